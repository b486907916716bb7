#include "xvfb.hpp"
#include "core_test.hpp"

#include <vek.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

namespace
{

/* A core whose hotkey thread reads a private Xvfb that the test types on. */
class HotkeysX11 : public ::testing::Test
{
      protected:
	static void SetUpTestSuite() { server = new Xvfb; }
	static void TearDownTestSuite()
	{
		delete server;
		server = nullptr;
	}

	void SetUp() override
	{
		ASSERT_TRUE(server->running()) << "Xvfb did not start";
		dpy = XOpenDisplay(server->display.c_str());
		ASSERT_NE(dpy, nullptr);
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-core-test", nullptr));
	}

	void TearDown() override
	{
		vek_shutdown();
		if (dpy)
			XCloseDisplay(dpy);
	}

	void key(KeySym sym, bool down)
	{
		KeyCode code = XKeysymToKeycode(dpy, sym);
		ASSERT_NE(code, 0) << XKeysymToString(sym);
		XTestFakeKeyEvent(dpy, code, down, 0);
		XSync(dpy, False);
	}

	static Xvfb *server;
	Display *dpy = nullptr;
};

Xvfb *HotkeysX11::server = nullptr;

/* Presses and releases with the name of the thread each came on; written
 * under the hotkey mutex. */
struct Recorder {
	os_event_t *pressed = nullptr;
	os_event_t *released = nullptr;
	std::vector<bool> events;
	std::vector<std::string> threads;

	Recorder()
	{
		os_event_init(&pressed, OS_EVENT_TYPE_MANUAL);
		os_event_init(&released, OS_EVENT_TYPE_MANUAL);
	}
	~Recorder()
	{
		os_event_destroy(pressed);
		os_event_destroy(released);
	}

	static void func(void *data, vek_hotkey_id, vek_hotkey_t *, bool down)
	{
		auto *self = static_cast<Recorder *>(data);
		char name[32] = "";
		pthread_getname_np(pthread_self(), name, sizeof(name));
		self->events.push_back(down);
		self->threads.push_back(name);
		os_event_signal(down ? self->pressed : self->released);
	}
};

} // namespace

TEST_F(HotkeysX11, HeldCtrlAFiresOnTheHotkeyThreadThenReleases)
{
	Recorder recorder;
	vek_hotkey_id id =
	    vek_hotkey_register_frontend("ctrl-a", "Ctrl+A", Recorder::func, &recorder);
	vek_key_combination_t combination = {0x4, VEK_KEY_A};
	vek_hotkey_load_bindings(id, &combination, 1);

	key(XK_Control_L, true);
	key(XK_a, true);
	ASSERT_EQ(os_event_timedwait(recorder.pressed, 10000), 0);

	key(XK_a, false);
	key(XK_Control_L, false);
	ASSERT_EQ(os_event_timedwait(recorder.released, 10000), 0);

	vek_hotkey_unregister(id);
	EXPECT_EQ(recorder.events, (std::vector<bool>{true, false}));
	for (const std::string &name : recorder.threads)
		EXPECT_EQ(name.rfind("libvek: hotkey", 0), 0u) << name;
}

TEST_F(HotkeysX11, ModifiersOnlyBindingFollowsItsModifier)
{
	Recorder recorder;
	vek_hotkey_id id =
	    vek_hotkey_register_frontend("shift", "Shift", Recorder::func, &recorder);
	vek_key_combination_t combination = {0x2, VEK_KEY_NONE};
	vek_hotkey_load_bindings(id, &combination, 1);

	key(XK_Shift_R, true);
	ASSERT_EQ(os_event_timedwait(recorder.pressed, 10000), 0);
	key(XK_Shift_R, false);
	ASSERT_EQ(os_event_timedwait(recorder.released, 10000), 0);

	vek_hotkey_unregister(id);
	EXPECT_EQ(recorder.events, (std::vector<bool>{true, false}));
}
