#pragma once

#include <string>

/* glslang 12 dereferences a null argument when ++ or -- inside a call's
 * arguments fails to apply (to a constant, a structure, a type name) and
 * takes the whole process down. Effects never step a value inside a call,
 * so that shape is refused before glslang sees it. Give it the preprocessed
 * text, so that a macro cannot hide the operator. Returns the error text, or
 * an empty string when the text has no such step. */
std::string find_stepped_call_argument(const std::string &text);
