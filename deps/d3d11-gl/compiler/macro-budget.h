#pragma once

#include <string>

/* glslang's preprocessor expands macros without any bound: thirty levels of
 * macros that each use the one below twice make a billion tokens. Before it
 * runs, the text's expansion is played through here with a budget of tokens
 * (sixteen per token of the text, plus 65536, as the core allows effect
 * text) and a bound on macro arguments nested in one another; the text is
 * refused when either runs out. Every definition of a name counts wherever
 * it stands (conditional blocks and #undef are not followed), so the count
 * is never below what glslang will make. Returns the error text, or an
 * empty string. */
std::string find_macro_overrun(const std::string &preamble, const char *text, size_t size);
