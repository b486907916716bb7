/*
 * Asks an X server about one window over a private connection: which process it belongs to and
 * whether it still exists. The constructor connects and looks up the process-id atom once; the
 * queries then each make a blocking round trip and free their reply. A failed connection leaves
 * conn_ null, so the public queries answer false. A process id is reported only after the window's
 * host name has been compared with this machine's.
 */
#include "window-probe.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace wasapi
{

WindowProbe::WindowProbe()
{
	conn_ = xcb_connect(nullptr, nullptr);
	if (xcb_connection_has_error(conn_)) {
		xcb_disconnect(conn_);
		conn_ = nullptr;
		return;
	}
	static const char name[] = "_NET_WM_PID";
	// With only_if_exists set to 1, a name no client has interned yields XCB_ATOM_NONE, and
	// process_id then answers false.
	xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
	    conn_, xcb_intern_atom(conn_, 1, sizeof(name) - 1, name), nullptr);
	if (reply) {
		pid_atom_ = reply->atom;
		free(reply);
	}
}

WindowProbe::~WindowProbe()
{
	if (conn_)
		xcb_disconnect(conn_);
}

bool WindowProbe::same_machine(unsigned long window)
{
	xcb_get_property_reply_t *reply = xcb_get_property_reply(
	    conn_,
	    xcb_get_property(conn_, 0, (xcb_window_t)window, XCB_ATOM_WM_CLIENT_MACHINE,
			     XCB_ATOM_STRING, 0, 64),
	    nullptr);
	// A missing reply or an empty property counts as the same machine; only a differing name
	// rejects.
	if (!reply)
		return true;
	const int len = xcb_get_property_value_length(reply);
	bool same = true;
	if (len > 0) {
		char host[256] = {};
		gethostname(host, sizeof(host) - 1);
		const std::string machine(static_cast<const char *>(xcb_get_property_value(reply)),
					  (size_t)len);
		same = machine.c_str() == std::string(host);
	}
	free(reply);
	return same;
}

bool WindowProbe::process_id(unsigned long window, uint32_t *pid)
{
	if (!conn_ || pid_atom_ == XCB_ATOM_NONE)
		return false;
	xcb_get_property_reply_t *reply = xcb_get_property_reply(
	    conn_,
	    xcb_get_property(conn_, 0, (xcb_window_t)window, pid_atom_, XCB_ATOM_CARDINAL, 0, 1),
	    nullptr);
	if (!reply)
		return false;
	bool found = false;
	/* a process id means something only on the machine the window runs on */
	if (!same_machine(window)) {
		free(reply);
		return false;
	}
	if (reply->format == 32 && xcb_get_property_value_length(reply) == 4) {
		memcpy(pid, xcb_get_property_value(reply), 4);
		// Zero is stored in *pid but reported as not found.
		found = *pid != 0;
	}
	free(reply);
	return found;
}

bool WindowProbe::exists(unsigned long window)
{
	if (!conn_)
		return false;
	xcb_generic_error_t *error = nullptr;
	xcb_get_window_attributes_reply_t *reply = xcb_get_window_attributes_reply(
	    conn_, xcb_get_window_attributes(conn_, (xcb_window_t)window), &error);
	free(error);
	if (!reply)
		return false;
	free(reply);
	return true;
}

} // namespace wasapi
