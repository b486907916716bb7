#pragma once
/* UTF-8 as drivers and files have it, and the runtime's wide text. */

#include <string>

/* At most `max` bytes; a byte that starts no valid sequence stands for
 * itself. */
std::wstring CgWiden(const char *text, size_t max);
std::string CgNarrow(const std::wstring &text);
