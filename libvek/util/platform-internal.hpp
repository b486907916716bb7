#pragma once

/* Helpers shared by the platform layer's sources; not part of the interface. */

#include <cstdio>
#include <string>

namespace vek_platform
{

/* The whole file from its start; empty when it is empty or cannot be read. */
std::string read_whole_file(FILE *file);

bool write_file(const char *path, const char *str, size_t len, bool marker, bool sync);

/* A library path with "/" separators and ".so" appended when it holds none. */
std::string module_file_name(const char *path);

/* Matches a name against a pattern of "*" and "?" wildcards. */
bool wildcard_match(const char *pattern, const char *name);

} // namespace vek_platform
