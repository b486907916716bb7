/* Windows of the X display: requests go through XCB, which reports a window
 * that vanished mid-way as an error reply instead of ending the process. */

#include "window-helpers-internal.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vek_windows
{

namespace
{

// IconicState, the first value of the WM_STATE property while a window is minimised.
constexpr uint32_t wm_state_iconic = 3;

// Latin-1 code points equal their byte values, so each byte from 0x80 up becomes two UTF-8 bytes:
// 0xE9 gives C3 A9.
std::string latin1_to_utf8(const std::string &text)
{
	std::string out;
	for (unsigned char c : text) {
		if (c < 0x80) {
			out += char(c);
		} else {
			out += char(0xC0 | (c >> 6));
			out += char(0x80 | (c & 0x3F));
		}
	}
	return out;
}

std::string host_name()
{
	char name[HOST_NAME_MAX + 1] = {};
	if (gethostname(name, sizeof(name) - 1) != 0)
		return {};
	return name;
}

} // namespace

x_session::x_session()
{
	int screen_num = 0;
	conn = xcb_connect(nullptr, &screen_num);
	// xcb_connect returns an object even on failure, and that object still has to be released. A
	// null conn then marks the session as unconnected, which property, top_level and capturable
	// check for.
	if (xcb_connection_has_error(conn)) {
		xcb_disconnect(conn);
		conn = nullptr;
		return;
	}

	xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
	for (int i = 0; i < screen_num && it.rem; i++)
		xcb_screen_next(&it);
	if (!it.rem) {
		xcb_disconnect(conn);
		conn = nullptr;
		return;
	}
	root = it.data->root;
	intern_atoms();
}

x_session::~x_session()
{
	if (conn)
		xcb_disconnect(conn);
}

/* Atoms that do not exist yet are left 0: no window carries them. */
void x_session::intern_atoms()
{
	// Names and slots are paired by position, so both lists must keep the same order; the
	// assertion below compares only their lengths.
	static const char *const names[] = {
	    "_NET_CLIENT_LIST",
	    "_NET_WM_NAME",
	    "UTF8_STRING",
	    "_NET_WM_PID",
	    "_NET_WM_STATE",
	    "_NET_WM_STATE_HIDDEN",
	    "WM_STATE",
	    "_NET_WM_WINDOW_TYPE",
	    "_NET_WM_WINDOW_TYPE_NORMAL",
	    "_NET_WM_WINDOW_TYPE_DIALOG",
	};
	xcb_atom_t *slots[] = {
	    &atom.net_client_list,
	    &atom.net_wm_name,
	    &atom.utf8_string,
	    &atom.net_wm_pid,
	    &atom.net_wm_state,
	    &atom.net_wm_state_hidden,
	    &atom.wm_state,
	    &atom.net_wm_window_type,
	    &atom.net_wm_window_type_normal,
	    &atom.net_wm_window_type_dialog,
	};
	static_assert(std::size(names) == std::size(slots));

	xcb_intern_atom_cookie_t cookies[std::size(names)];
	// The requests all go out before the first reply is read, so the names share about one round
	// trip instead of taking one each.
	for (size_t i = 0; i < std::size(names); i++)
		cookies[i] = xcb_intern_atom(conn, 1, (uint16_t)strlen(names[i]), names[i]);
	for (size_t i = 0; i < std::size(names); i++) {
		xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(conn, cookies[i], nullptr);
		*slots[i] = reply ? reply->atom : (xcb_atom_t)XCB_ATOM_NONE;
		free(reply);
	}
}

// Reads a whole property into bytes. False means no session, no such window or no such property. A
// property of another type than requested is reported as found but with empty bytes, so callers
// must check the content as well.
bool x_session::property(ms_window_t window, xcb_atom_t name, xcb_atom_t type, std::string &bytes,
			 xcb_atom_t *actual_type)
{
	bytes.clear();
	if (!conn || !window || name == XCB_ATOM_NONE)
		return false;

	xcb_get_property_cookie_t cookie =
	    xcb_get_property(conn, 0, (xcb_window_t)window, name, type, 0, UINT32_MAX / 4);
	xcb_generic_error_t *error = nullptr;
	xcb_get_property_reply_t *reply = xcb_get_property_reply(conn, cookie, &error);
	free(error);
	if (!reply)
		return false;

	bool found = reply->type != XCB_ATOM_NONE;
	if (found) {
		int len = xcb_get_property_value_length(reply);
		bytes.assign(static_cast<const char *>(xcb_get_property_value(reply)), (size_t)len);
		if (actual_type)
			*actual_type = reply->type;
	}
	free(reply);
	return found;
}

std::vector<uint32_t> x_session::property32(ms_window_t window, xcb_atom_t name, xcb_atom_t type)
{
	std::string bytes;
	std::vector<uint32_t> values;
	if (property(window, name, type, bytes)) {
		// XCB delivers 32-bit items as 4 bytes each, so 8 bytes give two values; an incomplete
		// tail is dropped.
		values.resize(bytes.size() / 4);
		memcpy(values.data(), bytes.data(), values.size() * 4);
	}
	return values;
}

std::vector<ms_window_t> x_session::client_list()
{
	std::vector<ms_window_t> windows;
	for (uint32_t id : property32(root, atom.net_client_list, XCB_ATOM_WINDOW))
		windows.push_back(id);
	return windows;
}

// Needs an open connection, which top_level checks first. A window that is gone yields an empty
// list.
std::vector<xcb_window_t> x_session::children(xcb_window_t window)
{
	std::vector<xcb_window_t> list;
	xcb_generic_error_t *error = nullptr;
	xcb_query_tree_reply_t *reply =
	    xcb_query_tree_reply(conn, xcb_query_tree(conn, window), &error);
	free(error);
	if (reply) {
		const xcb_window_t *ids = xcb_query_tree_children(reply);
		list.assign(ids, ids + xcb_query_tree_children_length(reply));
		free(reply);
	}
	return list;
}

bool x_session::has_wm_state(xcb_window_t window)
{
	std::string bytes;
	return property(window, atom.wm_state, XCB_GET_PROPERTY_TYPE_ANY, bytes);
}

/* The window inside a frame that the window manager marked as a client. */
xcb_window_t x_session::client_of(xcb_window_t frame, int depth)
{
	// Searches depth first and takes the first marked window. The depth bounds the number of
	// requests, each of which waits for the server.
	if (has_wm_state(frame))
		return frame;
	if (depth == 0)
		return 0;
	for (xcb_window_t child : children(frame)) {
		xcb_window_t client = client_of(child, depth - 1);
		if (client)
			return client;
	}
	return 0;
}

std::vector<ms_window_t> x_session::top_level()
{
	std::vector<ms_window_t> windows;
	if (!conn)
		return windows;

	/* The tree lists the bottom window first. */
	std::vector<xcb_window_t> list = children(root);
	std::reverse(list.begin(), list.end());
	for (xcb_window_t window : list) {
		// Checks the window and up to three levels below it. Without the WM_STATE atom no window
		// can be marked, so the search is skipped. A window with no client inside is kept as it
		// is.
		xcb_window_t client = atom.wm_state ? client_of(window, 3) : 0;
		windows.push_back(client ? client : window);
	}
	return windows;
}

bool x_session::capturable(ms_window_t window, enum ms_window_search_mode mode)
{
	if (!conn || !window)
		return false;

	xcb_generic_error_t *error = nullptr;
	xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
	    conn, xcb_get_window_attributes(conn, (xcb_window_t)window), &error);
	free(error);
	if (!attributes)
		return false;
	bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
	bool popup = attributes->override_redirect;
	bool input_only = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
	free(attributes);
	// Override-redirect windows, such as menus and tooltips, bypass the window manager, and
	// input-only windows have no content to capture.
	if (popup || input_only)
		return false;

	/* A minimised window is unmapped by the window manager but still
	 * counts as shown. */
	bool minimized = false;
	std::vector<uint32_t> wm_state = property32(window, atom.wm_state, atom.wm_state);
	if (!wm_state.empty() && wm_state[0] == wm_state_iconic)
		minimized = true;
	for (uint32_t state : property32(window, atom.net_wm_state, XCB_ATOM_ATOM))
		if (state == atom.net_wm_state_hidden)
			minimized = true;

	if (!viewable && !minimized)
		return false;
	if (mode == MS_EXCLUDE_MINIMIZED && minimized)
		return false;

	/* Docks, menus, tool palettes and the like are tool windows. */
	std::vector<uint32_t> types = property32(window, atom.net_wm_window_type, XCB_ATOM_ATOM);
	if (types.empty())
		return true;
	// The property may list several types; one normal or dialog entry is enough, wherever it
	// stands in the list.
	for (uint32_t type : types)
		if (type == atom.net_wm_window_type_normal ||
		    type == atom.net_wm_window_type_dialog)
			return true;
	return false;
}

bool x_session::exe(ms_window_t window, std::string &name)
{
	// Set first, so that each early return of true below leaves a usable name.
	name = "unknown";

	std::vector<uint32_t> pid = property32(window, atom.net_wm_pid, XCB_ATOM_CARDINAL);
	if (pid.empty() || pid[0] == 0)
		return true;

	/* A process id means nothing for a client of another machine. */
	std::string machine;
	if (property(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, machine)) {
		// Cuts the name at its first zero byte, since a trailing one would make the comparison
		// fail.
		machine.resize(strnlen(machine.c_str(), machine.size()));
		if (machine != host_name())
			return true;
	}

	// Checked after the machine name, since a remote client may have the same process number as
	// this one.
	if ((pid_t)pid[0] == getpid())
		return false;

	char link[64];
	snprintf(link, sizeof(link), "/proc/%u/exe", pid[0]);
	char path[PATH_MAX];
	// readlink does not terminate the path, so one byte is kept for that. An unreadable link, as
	// for another user's process, leaves the name "unknown".
	ssize_t n = readlink(link, path, sizeof(path) - 1);
	if (n <= 0)
		return true;
	path[n] = 0;
	const char *slash = strrchr(path, '/');
	name = slash ? slash + 1 : path;
	return true;
}

std::string x_session::title(ms_window_t window)
{
	std::string bytes;
	if (property(window, atom.net_wm_name, atom.utf8_string, bytes) && !bytes.empty())
		return bytes;

	xcb_atom_t type = XCB_ATOM_NONE;
	if (!property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, bytes, &type))
		return {};
	if (type == XCB_ATOM_STRING)
		return latin1_to_utf8(bytes);
	return bytes;
}

std::string x_session::window_class(ms_window_t window)
{
	/* WM_CLASS holds the instance name, then the class name. */
	std::string bytes;
	if (!property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, bytes))
		return {};
	// "xterm\0XTerm\0" is 12 bytes: the instance name has 5, so the class name starts at 6. With
	// no second name the instance name is used instead.
	std::string instance = bytes.c_str();
	size_t second = instance.size() + 1;
	std::string cls = second < bytes.size() ? std::string(bytes.c_str() + second) : "";
	return latin1_to_utf8(cls.empty() ? instance : cls);
}

} // namespace vek_windows
