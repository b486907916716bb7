#pragma once

/* Which processes an application capture covers, and what the X server says
 * of the chosen window. */

#include <cstddef>
#include <cstdint>
#include <set>
#include <sys/types.h>

struct xcb_connection_t;

namespace wasapi
{

/* Parent id from the text of /proc/<pid>/stat; -1 when the text is not one.
 * The command name in it may hold any bytes, parentheses and spaces too. */
pid_t parse_stat_parent(const char *text, size_t size);

/* The process and all its descendants now, read from procfs. */
std::set<pid_t> process_tree(pid_t root);

/* A connection to the X server of $DISPLAY for one window's queries. */
class WindowProbe
{
      public:
	WindowProbe();
	~WindowProbe();
	WindowProbe(const WindowProbe &) = delete;
	WindowProbe &operator=(const WindowProbe &) = delete;

	/* The window's _NET_WM_PID; false when it has none. */
	bool process_id(unsigned long window, uint32_t *pid);
	/* Whether the server still knows the window. */
	bool exists(unsigned long window);

      private:
	bool same_machine(unsigned long window);

	::xcb_connection_t *conn_ = nullptr;
	uint32_t pid_atom_ = 0;
};

} // namespace wasapi
