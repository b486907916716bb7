/*
 * Reads the window manager's properties from the X server and turns window ids into titles. Each
 * public call opens its own XConnection and goes on only when Ok holds, then reads window ids
 * through Atom and Values and asks the window helpers for process and title. A failed property
 * lookup is no error here: it yields no atom or an empty list.
 */
#include "window-titles.hpp"

#include <util/dstr.h>
#include <util/window-helpers.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace
{

class XConnection
{
      public:
	xcb_connection_t *conn = nullptr;
	xcb_window_t root = 0;

	XConnection()
	{
		int screen_number = 0;
		conn = xcb_connect(nullptr, &screen_number);
		if (xcb_connection_has_error(conn))
			return;
		xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
		for (int i = 0; it.rem && i < screen_number; i++)
			xcb_screen_next(&it);
		// A screen number past the list leaves root at 0, which makes Ok false.
		if (it.rem)
			root = it.data->root;
	}
	~XConnection()
	{
		if (conn)
			xcb_disconnect(conn);
	}
	bool Ok() const { return conn && !xcb_connection_has_error(conn) && root; }

	xcb_atom_t Atom(const char *name)
	{
		// The 1 asks for existing atoms only: a name no client has registered gives XCB_ATOM_NONE
		// instead of a new atom.
		xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
		    conn, xcb_intern_atom(conn, 1, (uint16_t)strlen(name), name), nullptr);
		xcb_atom_t atom = reply ? reply->atom : (xcb_atom_t)XCB_ATOM_NONE;
		free(reply);
		return atom;
	}

	/* The 32-bit values of a property. */
	std::vector<uint32_t> Values(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
	{
		std::vector<uint32_t> values;
		if (property == XCB_ATOM_NONE)
			return values;
		xcb_get_property_reply_t *reply = xcb_get_property_reply(
		    conn, xcb_get_property(conn, 0, window, property, type, 0, 65536), nullptr);
		if (reply && reply->format == 32) {
			auto *data = static_cast<uint32_t *>(xcb_get_property_value(reply));
			// The length is in bytes, so 12 bytes are 3 values.
			int count = xcb_get_property_value_length(reply) / 4;
			values.assign(data, data + count);
		}
		free(reply);
		return values;
	}
};

/* The one reading of a title, shared by both calls: false when the window
 * has no title text. */
bool ReadWindowTitle(ms_window_t window, std::string &title)
{
	struct dstr text = {};
	ms_get_window_title(&text, window);
	bool found = text.length > 0;
	if (found)
		title = text.text;
	dstr_free(&text);
	return found;
}

bool OfOtherProcess(ms_window_t window)
{
	// Only the helper's result counts; the name it fills in is thrown away.
	struct dstr exe = {};
	bool other = ms_get_window_exe(&exe, window);
	dstr_free(&exe);
	return other;
}

} // namespace

void ForegroundWindowTitle(std::string &title)
{
	XConnection x;
	if (!x.Ok())
		return;
	std::vector<uint32_t> active =
	    x.Values(x.root, x.Atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
	if (active.empty() || !active[0])
		return;
	if (!OfOtherProcess(active[0])) {
		title.clear();
		return;
	}
	ReadWindowTitle(active[0], title);
}

void ListWindowTitles(std::vector<std::string> &list)
{
	XConnection x;
	if (!x.Ok())
		return;
	std::vector<uint32_t> stacking =
	    x.Values(x.root, x.Atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
	xcb_atom_t typeAtom = x.Atom("_NET_WM_WINDOW_TYPE");
	const xcb_atom_t skipped[] = {
	    x.Atom("_NET_WM_WINDOW_TYPE_UTILITY"), x.Atom("_NET_WM_WINDOW_TYPE_TOOLBAR"),
	    x.Atom("_NET_WM_WINDOW_TYPE_MENU"), x.Atom("_NET_WM_WINDOW_TYPE_DOCK"),
	    x.Atom("_NET_WM_WINDOW_TYPE_SPLASH")};

	/* The stacking list runs bottom to top. */
	for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
		xcb_window_t window = *it;
		xcb_get_window_attributes_reply_t *attrs = xcb_get_window_attributes_reply(
		    x.conn, xcb_get_window_attributes(x.conn, window), nullptr);
		// No reply comes for a window that closed after the list was read; it counts as not
		// viewable.
		bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
		free(attrs);
		if (!viewable)
			continue;
		bool skip = false;
		// A window may list several types and one skipped type is enough. Atoms the server does
		// not know are NONE and must not match.
		for (uint32_t type : x.Values(window, typeAtom, XCB_ATOM_ATOM))
			for (xcb_atom_t s : skipped)
				skip = skip || (s != XCB_ATOM_NONE && type == s);
		if (skip || !OfOtherProcess(window))
			continue;
		std::string title;
		if (ReadWindowTitle(window, title))
			list.push_back(title);
	}
}
