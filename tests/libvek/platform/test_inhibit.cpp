#include <gtest/gtest.h>

#include <util/base.h>
#include <util/platform.h>

#include "test_util.hpp"

#include <atomic>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using vek_test::LogCapture;
using vek_test::TempDir;

namespace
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

class Inhibit : public ::testing::Test
{
      protected:
	TempDir dir;
	std::string no_bus;

	void SetUp() override
	{
		dbus_threads_init_default();
		no_bus = "unix:path=" + dir.path("no-bus");
		setenv("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str(), 1);
		setenv("DBUS_SYSTEM_BUS_ADDRESS", no_bus.c_str(), 1);
	}
	/* libdbus reads the bus addresses once per process until shut down. */
	void TearDown() override { dbus_shutdown(); }
};

} // namespace

TEST_F(Inhibit, WithoutABusTheFlagIsKeptAndTheMissingInhibitionLogged)
{
	os_inhibit_t *info = os_inhibit_sleep_create("VEK Video/audio");
	ASSERT_NE(info, nullptr);
	{
		LogCapture log;
		EXPECT_TRUE(os_inhibit_sleep_set_active(info, true));
		EXPECT_EQ(log.lines, "300:os_inhibit_sleep_set_active: no screen saver or login "
				     "service on D-Bus, sleep is not inhibited\n");
	}
	EXPECT_FALSE(os_inhibit_sleep_set_active(info, true));
	EXPECT_TRUE(os_inhibit_sleep_set_active(info, false));
	EXPECT_FALSE(os_inhibit_sleep_set_active(info, false));
	EXPECT_FALSE(os_inhibit_sleep_set_active(nullptr, true));
	os_inhibit_sleep_destroy(info);
	os_inhibit_sleep_destroy(nullptr);
}

TEST_F(Inhibit, AsksTheScreenSaverOnTheSessionBus)
{
	Bus bus(dir.path("session"));
	ASSERT_FALSE(bus.address.empty());
	setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
	{
		FakeService service(bus.address, "org.freedesktop.ScreenSaver");

		os_inhibit_t *info = os_inhibit_sleep_create("VEK Video/audio");
		EXPECT_TRUE(os_inhibit_sleep_set_active(info, true));
		EXPECT_EQ(service.taken(),
			  std::vector<std::string>{"org.freedesktop.ScreenSaver.Inhibit("
						   "'Devud-VEK-Real-Time' 'VEK Video/audio' )"});
		EXPECT_TRUE(os_inhibit_sleep_set_active(info, false));
		EXPECT_EQ(service.taken(),
			  std::vector<std::string>{"org.freedesktop.ScreenSaver.UnInhibit(77 )"});

		/* Destroying an active handle lifts the inhibition too. */
		EXPECT_TRUE(os_inhibit_sleep_set_active(info, true));
		os_inhibit_sleep_destroy(info);
		std::vector<std::string> calls = service.taken();
		ASSERT_EQ(calls.size(), 2u);
		EXPECT_EQ(calls[1], "org.freedesktop.ScreenSaver.UnInhibit(77 )");
	}
}

TEST_F(Inhibit, FallsBackToTheLoginManagerOnTheSystemBus)
{
	Bus bus(dir.path("system"));
	ASSERT_FALSE(bus.address.empty());
	setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address.c_str(), 1);
	{
		FakeService service(bus.address, "org.freedesktop.login1");

		os_inhibit_t *info = os_inhibit_sleep_create("Recording");
		EXPECT_TRUE(os_inhibit_sleep_set_active(info, true));
		EXPECT_EQ(service.taken(),
			  std::vector<std::string>{"org.freedesktop.login1.Manager.Inhibit("
						   "'sleep:idle' 'Devud-VEK-Real-Time' 'Recording' "
						   "'block' )"});
		EXPECT_TRUE(service.fd_held(false));

		EXPECT_TRUE(os_inhibit_sleep_set_active(info, false));
		EXPECT_FALSE(service.fd_held(true));
		os_inhibit_sleep_destroy(info);
	}
}
