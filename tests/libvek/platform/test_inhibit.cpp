/*
 * Checks which D-Bus calls the sleep inhibition makes, using private buses and fake services that
 * record what they are asked. The screen saver on the session bus is used in one test, the login
 * manager on the system bus in another, and one runs with no bus at all. Each test sets its bus
 * address before it activates the handle.
 */
#include <gtest/gtest.h>

#include <util/base.h>
#include <util/platform.h>

#include "dbus_fakes.hpp"
#include "test_util.hpp"

#include <dbus/dbus.h>
#include <string>
#include <vector>

using dbus_fakes::Bus;
using dbus_fakes::FakeService;
using vek_test::LogCapture;
using vek_test::TempDir;

namespace
{

// Points both buses at a socket path in the empty temporary folder, so no test reaches the real
// desktop; a test then overrides the one address it needs.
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

// The flag is kept apart from the inhibition: a change of state returns true even without a
// service, while setting the same state again returns false.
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
		// UnInhibit has to carry the number that the service returned for Inhibit. The list holds
		// only the calls made since the previous check.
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
		// The login manager's inhibition lasts as long as its descriptor is open, so closing it is
		// what lifts the inhibition.
		EXPECT_FALSE(service.fd_held(true));
		os_inhibit_sleep_destroy(info);
	}
}
