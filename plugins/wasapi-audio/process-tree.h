#pragma once

/* Which processes an application capture covers. */

#include <cstddef>
#include <cstdint>
#include <set>
#include <sys/types.h>

namespace wasapi
{

/* Parent id from the text of /proc/<pid>/stat; -1 when the text is not one.
 * The command name in it may hold any bytes, parentheses and spaces too. */
pid_t parse_stat_parent(const char *text, size_t size);

/* The process and all its descendants now, read from procfs. */
std::set<pid_t> process_tree(pid_t root);

} // namespace wasapi
