#pragma once

/* What the X server says of the window an application capture follows. */

#include <cstdint>

struct xcb_connection_t;

namespace wasapi
{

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
