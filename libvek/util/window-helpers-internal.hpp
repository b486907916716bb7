#pragma once

/* The window system behind the window helpers: one connection to the X
 * display for the length of one operation. */

#include "window-helpers.h"

#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace vek_windows
{

class x_session
{
      public:
	x_session();
	~x_session();
	x_session(const x_session &) = delete;
	x_session &operator=(const x_session &) = delete;

	bool connected() const { return conn != nullptr; }

	/* The window manager's client list; empty without a window manager
	 * that publishes one. */
	std::vector<ms_window_t> client_list();
	/* The root's children, topmost first, each replaced by the client
	 * window inside it when it is a window manager's frame. */
	std::vector<ms_window_t> top_level();

	bool capturable(ms_window_t window, enum ms_window_search_mode mode);

	/* False for a window of this process. */
	bool exe(ms_window_t window, std::string &name);
	std::string title(ms_window_t window);
	std::string window_class(ms_window_t window);

      private:
	struct atoms {
		xcb_atom_t net_client_list;
		xcb_atom_t net_wm_name;
		xcb_atom_t utf8_string;
		xcb_atom_t net_wm_pid;
		xcb_atom_t net_wm_state;
		xcb_atom_t net_wm_state_hidden;
		xcb_atom_t wm_state;
		xcb_atom_t net_wm_window_type;
		xcb_atom_t net_wm_window_type_normal;
		xcb_atom_t net_wm_window_type_dialog;
	};

	xcb_connection_t *conn = nullptr;
	xcb_window_t root = 0;
	atoms atom = {};

	void intern_atoms();
	bool property(ms_window_t window, xcb_atom_t name, xcb_atom_t type, std::string &bytes,
		      xcb_atom_t *actual_type = nullptr);
	std::vector<uint32_t> property32(ms_window_t window, xcb_atom_t name, xcb_atom_t type);
	bool has_wm_state(xcb_window_t window);
	xcb_window_t client_of(xcb_window_t frame, int depth);
	std::vector<xcb_window_t> children(xcb_window_t window);
};

} // namespace vek_windows
