/* Keeping the machine awake through D-Bus: the desktop's screen saver service
 * on the session bus (display and idle), else the login manager on the system
 * bus (sleep and idle). Without either the handle still keeps its flag, and
 * the missing inhibition is logged. */

#include "platform.h"
#include "base.h"
#include "bmem.h"

#include <dbus/dbus.h>
#include <cstdlib>
#include <new>
#include <string>
#include <unistd.h>

namespace
{

const char *const app_name = "Devud-VEK-Real-Time";
const int call_timeout_ms = 2000;

/* Without an address libdbus would autolaunch a session bus through the X
 * display, which blocks the caller and leaves a daemon behind: only the
 * user's bus socket is tried then. */
DBusConnection *open_session_bus(DBusError *err)
{
	const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
	if (address && *address)
		return dbus_bus_get_private(DBUS_BUS_SESSION, err);
	const char *runtime = getenv("XDG_RUNTIME_DIR");
	if (!runtime || !*runtime)
		return nullptr;
	std::string socket = std::string(runtime) + "/bus";
	if (access(socket.c_str(), F_OK) != 0)
		return nullptr;
	std::string fallback = "unix:path=" + socket;
	DBusConnection *conn = dbus_connection_open_private(fallback.c_str(), err);
	if (conn && !dbus_bus_register(conn, err)) {
		dbus_connection_close(conn);
		dbus_connection_unref(conn);
		return nullptr;
	}
	return conn;
}

DBusConnection *connect_bus(DBusBusType type)
{
	DBusError err;
	dbus_error_init(&err);
	DBusConnection *conn =
	    type == DBUS_BUS_SESSION ? open_session_bus(&err) : dbus_bus_get_private(type, &err);
	dbus_error_free(&err);
	/* Losing the bus must not end our process. */
	if (conn)
		dbus_connection_set_exit_on_disconnect(conn, FALSE);
	return conn;
}

void close_bus(DBusConnection *conn)
{
	if (!conn)
		return;
	dbus_connection_close(conn);
	dbus_connection_unref(conn);
}

DBusMessage *call(DBusConnection *conn, DBusMessage *msg)
{
	if (!msg)
		return nullptr;
	DBusError err;
	dbus_error_init(&err);
	DBusMessage *reply =
	    dbus_connection_send_with_reply_and_block(conn, msg, call_timeout_ms, &err);
	dbus_message_unref(msg);
	dbus_error_free(&err);
	return reply;
}

} // namespace

struct os_inhibit_info {
	bool active = false;
	std::string reason;

	/* The screen saver drops an inhibition when its client leaves the bus,
	 * so the connection stays open while active. */
	DBusConnection *session = nullptr;
	uint32_t cookie = 0;

	/* The login manager holds it while this descriptor is open. */
	int login_fd = -1;
};

static bool inhibit_screensaver(os_inhibit_t *info)
{
	DBusConnection *conn = connect_bus(DBUS_BUS_SESSION);
	if (!conn)
		return false;

	DBusMessage *msg = dbus_message_new_method_call("org.freedesktop.ScreenSaver",
							"/org/freedesktop/ScreenSaver",
							"org.freedesktop.ScreenSaver", "Inhibit");
	const char *app = app_name, *reason = info->reason.c_str();
	if (msg)
		dbus_message_append_args(msg, DBUS_TYPE_STRING, &app, DBUS_TYPE_STRING, &reason,
					 DBUS_TYPE_INVALID);

	DBusMessage *reply = call(conn, msg);
	dbus_uint32_t cookie = 0;
	bool ok = reply && dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &cookie,
						 DBUS_TYPE_INVALID);
	if (reply)
		dbus_message_unref(reply);

	if (!ok) {
		close_bus(conn);
		return false;
	}
	info->session = conn;
	info->cookie = cookie;
	return true;
}

static void uninhibit_screensaver(os_inhibit_t *info)
{
	DBusMessage *msg = dbus_message_new_method_call("org.freedesktop.ScreenSaver",
							"/org/freedesktop/ScreenSaver",
							"org.freedesktop.ScreenSaver", "UnInhibit");
	dbus_uint32_t cookie = info->cookie;
	if (msg)
		dbus_message_append_args(msg, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
	DBusMessage *reply = call(info->session, msg);
	if (reply)
		dbus_message_unref(reply);

	close_bus(info->session);
	info->session = nullptr;
	info->cookie = 0;
}

static bool inhibit_login(os_inhibit_t *info)
{
	DBusConnection *conn = connect_bus(DBUS_BUS_SYSTEM);
	if (!conn)
		return false;

	DBusMessage *msg =
	    dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
					 "org.freedesktop.login1.Manager", "Inhibit");
	const char *what = "sleep:idle", *who = app_name, *why = info->reason.c_str(),
		   *mode = "block";
	if (msg)
		dbus_message_append_args(msg, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
					 DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode,
					 DBUS_TYPE_INVALID);

	DBusMessage *reply = call(conn, msg);
	int fd = -1;
	bool ok = reply &&
		  dbus_message_get_args(reply, nullptr, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID);
	if (reply)
		dbus_message_unref(reply);
	close_bus(conn);

	if (!ok)
		return false;
	info->login_fd = fd;
	return true;
}

static void release(os_inhibit_t *info)
{
	if (info->session)
		uninhibit_screensaver(info);
	if (info->login_fd >= 0) {
		close(info->login_fd);
		info->login_fd = -1;
	}
}

os_inhibit_t *os_inhibit_sleep_create(const char *reason)
{
	void *mem = bmalloc(sizeof(os_inhibit_t));
	auto *info = new (mem) os_inhibit_t();
	info->reason = reason ? reason : "";
	return info;
}

bool os_inhibit_sleep_set_active(os_inhibit_t *info, bool active)
{
	if (!info || info->active == active)
		return false;

	if (active) {
		dbus_threads_init_default();
		if (!inhibit_screensaver(info) && !inhibit_login(info))
			blog(LOG_INFO, "os_inhibit_sleep_set_active: no screen saver or login "
				       "service on D-Bus, sleep is not inhibited");
	} else {
		release(info);
	}

	info->active = active;
	return true;
}

void os_inhibit_sleep_destroy(os_inhibit_t *info)
{
	if (!info)
		return;
	if (info->active)
		release(info);
	info->~os_inhibit_info();
	bfree(info);
}
