#pragma once

/* A private D-Bus message bus and a desktop service on it that records the
 * calls it takes: what the sleep inhibition talks to. */

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dbus_fakes
{

/* A private message bus started for the test. */
struct Bus {
	pid_t pid = -1;
	std::string address;

	explicit Bus(const std::string &socket)
	{
		int out[2];
		EXPECT_EQ(pipe(out), 0);
		pid = fork();
		if (pid == 0) {
			dup2(out[1], 1);
			close(out[0]);
			std::string addr = "--address=unix:path=" + socket;
			execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork",
			       "--print-address=1", addr.c_str(), (char *)nullptr);
			_exit(127);
		}
		close(out[1]);
		/* The daemon prints its address once it listens. */
		char buf[512];
		ssize_t n, total = 0;
		while (total < (ssize_t)sizeof(buf) - 1 &&
		       (n = read(out[0], buf + total, sizeof(buf) - 1 - total)) > 0) {
			total += n;
			if (memchr(buf, '\n', (size_t)total))
				break;
		}
		close(out[0]);
		buf[total > 0 ? total : 0] = 0;
		address = buf;
		if (!address.empty() && address.back() == '\n')
			address.pop_back();
	}
	~Bus()
	{
		if (pid > 0) {
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
		}
	}
};

/* Stands in for the desktop service that takes the inhibition calls. */
struct FakeService {
	DBusConnection *conn = nullptr;
	std::thread thread;
	std::atomic<bool> stop{false};
	std::mutex mutex;
	std::vector<std::string> calls;
	int held_fd = -1;

	FakeService(const std::string &address, const char *name)
	{
		DBusError err;
		dbus_error_init(&err);
		conn = dbus_connection_open_private(address.c_str(), &err);
		EXPECT_NE(conn, nullptr) << (err.message ? err.message : "");
		dbus_error_free(&err);
		if (!conn)
			return;
		dbus_connection_set_exit_on_disconnect(conn, FALSE);
		EXPECT_TRUE(dbus_bus_register(conn, nullptr));
		EXPECT_EQ(dbus_bus_request_name(conn, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr),
			  DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
		thread = std::thread([this] { run(); });
	}

	~FakeService()
	{
		stop = true;
		if (thread.joinable())
			thread.join();
		if (conn) {
			dbus_connection_close(conn);
			dbus_connection_unref(conn);
		}
		if (held_fd >= 0)
			close(held_fd);
	}

	void run()
	{
		while (!stop && dbus_connection_read_write(conn, 20)) {
			while (DBusMessage *msg = dbus_connection_pop_message(conn)) {
				handle(msg);
				dbus_message_unref(msg);
			}
		}
	}

	void handle(DBusMessage *msg)
	{
		if (dbus_message_get_type(msg) != DBUS_MESSAGE_TYPE_METHOD_CALL)
			return;
		std::string call = std::string(dbus_message_get_interface(msg)) + "." +
				   dbus_message_get_member(msg) + "(";
		DBusMessageIter it;
		if (dbus_message_iter_init(msg, &it)) {
			do {
				if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
					const char *s;
					dbus_message_iter_get_basic(&it, &s);
					call += std::string("'") + s + "' ";
				} else if (dbus_message_iter_get_arg_type(&it) ==
					   DBUS_TYPE_UINT32) {
					dbus_uint32_t u;
					dbus_message_iter_get_basic(&it, &u);
					call += std::to_string(u) + " ";
				}
			} while (dbus_message_iter_next(&it));
		}
		call += ")";
		{
			std::lock_guard lock(mutex);
			calls.push_back(call);
		}

		DBusMessage *reply = dbus_message_new_method_return(msg);
		const std::string member = dbus_message_get_member(msg);
		if (member == "Inhibit" && call.rfind("org.freedesktop.ScreenSaver", 0) == 0) {
			dbus_uint32_t cookie = 77;
			dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie,
						 DBUS_TYPE_INVALID);
		} else if (member == "Inhibit") {
			/* The caller holds the inhibition by the read end. The
			 * write end is filled up so that polling it waits for
			 * the last reader to go. */
			int p[2];
			EXPECT_EQ(pipe2(p, O_NONBLOCK), 0);
			dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &p[0],
						 DBUS_TYPE_INVALID);
			close(p[0]);
			char block[4096] = {};
			while (write(p[1], block, sizeof(block)) > 0) {
			}
			held_fd = p[1];
		}
		dbus_connection_send(conn, reply, nullptr);
		dbus_connection_flush(conn);
		dbus_message_unref(reply);
	}

	std::vector<std::string> taken()
	{
		std::lock_guard lock(mutex);
		return std::exchange(calls, {});
	}

	/* Whether someone still holds the read end handed out. The bus daemon
	 * drops its own passing copy a little later, so a release is waited
	 * for (the limit only guards against a hang). */
	bool fd_held(bool expect_released)
	{
		struct pollfd pfd = {held_fd, POLLOUT, 0};
		int ret = poll(&pfd, 1, expect_released ? 10000 : 0);
		return !(ret > 0 && (pfd.revents & POLLERR));
	}
};

} // namespace dbus_fakes
