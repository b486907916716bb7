#include "xvfb_test.hpp"
#include "core_test.hpp"

#include <vek.h>

#include <X11/keysym.h>

#include <string>
#include <vector>

namespace
{

/* A core whose hotkey thread reads the suite's Xvfb. */
class HotkeysX11 : public XvfbTest
{
      protected:
	void SetUp() override
	{
		XvfbTest::SetUp();
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-core-test", nullptr));
	}
	void TearDown() override
	{
		vek_shutdown();
		XvfbTest::TearDown();
	}
};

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

/* Keys go down in order and up in reverse; the callback comes on the
 * hotkey thread, then its release. */
TEST_F(HotkeysX11, HeldBindingsFireOnTheHotkeyThreadThenRelease)
{
	const struct {
		const char *what;
		vek_key_combination_t binding;
		std::vector<KeySym> keys;
	} cases[] = {
	    {"Ctrl+A", {0x4, VEK_KEY_A}, {XK_Control_L, XK_a}},
	    {"Shift alone", {0x2, VEK_KEY_NONE}, {XK_Shift_R}},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Recorder recorder;
		vek_hotkey_id id =
		    vek_hotkey_register_frontend(c.what, c.what, Recorder::func, &recorder);
		vek_key_combination_t binding = c.binding;
		vek_hotkey_load_bindings(id, &binding, 1);

		for (KeySym sym : c.keys)
			key(sym, true);
		EXPECT_EQ(os_event_timedwait(recorder.pressed, 10000), 0);
		for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it)
			key(*it, false);
		EXPECT_EQ(os_event_timedwait(recorder.released, 10000), 0);

		vek_hotkey_unregister(id);
		EXPECT_EQ(recorder.events, (std::vector<bool>{true, false}));
		for (const std::string &name : recorder.threads)
			EXPECT_EQ(name.rfind("libvek: hotkey", 0), 0u) << name;
	}
}
