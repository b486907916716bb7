#pragma once

#include <string>

/* Shapes of preprocessed text that glslang 12's HLSL front end cannot
 * survive, refused before it parses them:
 * - nesting (brackets, and chains of prefix operators, assignments and
 *   conditionals, which it parses by recursion) deeper than max_parse_nesting
 *   overflows its stack;
 * - a postfix ++ or -- that fails to apply (to a constant, a uniform, a
 *   structure, a call) yields no value, and any expression that takes that
 *   value dereferences it. A postfix step is therefore taken only as a
 *   statement of its own or as a for loop's step; ++ or -- inside a call's
 *   arguments is refused in either form, as before;
 * - a global declared under a name that a global before it has (glslang
 *   looks the first up as a constant and dereferences what it did not find);
 * - a scalar, vector or matrix type's word as the name after a structure's
 *   body;
 * - in, out or inout as the text's last word.
 * Returns the error text, or an empty string when the text may be parsed. */
std::string find_unparseable_shape(const std::string &preprocessed);

/* Above the core's bound for effect and shader text (256), so that a
 * translated effect is never refused here alone. */
inline constexpr int max_parse_nesting = 512;
