/* Application capture under a private X server: windows the test makes name
 * the process whose playback is captured. */

#include "tone_share.hpp"
#include "wasapi_test.hpp"
#include "xvfb.hpp"

#include <util/platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace wasapi_test;

namespace
{

constexpr const char *window_setting = "{\"window\": \"Tone Player:Player:player\", "
				       "\"priority\": 1}";

/* A top-level window of the test's X connection, titled "Tone Player". */
class TestWindow
{
      public:
	TestWindow(uint32_t pid, const char *machine = nullptr)
	{
		conn = xcb_connect(nullptr, nullptr);
		if (xcb_connection_has_error(conn))
			return;
		xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
		window = xcb_generate_id(conn);
		xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 64, 48,
				  0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
				  nullptr);
		const char title[] = "Tone Player";
		xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
				    XCB_ATOM_STRING, 8, sizeof(title) - 1, title);
		const char cls[] = "player\0Player";
		xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
				    XCB_ATOM_STRING, 8, sizeof(cls), cls);
		if (machine)
			xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window,
					    XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
					    (uint32_t)strlen(machine), machine);
		static const char name[] = "_NET_WM_PID";
		xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
			conn, xcb_intern_atom(conn, 0, sizeof(name) - 1, name), nullptr);
		if (atom) {
			xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom->atom,
					    XCB_ATOM_CARDINAL, 32, 1, &pid);
			free(atom);
		}
		xcb_map_window(conn, window);
		free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
	}
	~TestWindow() { close(); }

	/* False when the server refused the connection: no window was made. */
	bool shown() const { return window != 0; }

	void close()
	{
		if (!conn)
			return;
		/* the server ends a disconnected client's windows in its own time;
		 * the next case must not find this one still there */
		if (window) {
			xcb_destroy_window(conn, window);
			free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
		}
		xcb_disconnect(conn);
		conn = nullptr;
	}

      private:
	xcb_connection_t *conn = nullptr;
	xcb_window_t window = 0;
};

/* A process whose child plays the tone on the default sink once started;
 * the parent waits for it, so that only the child's playback is its own. */
class PlayerFamily
{
      public:
	PlayerFamily(double hz, double seconds)
	{
		const int fd = tone_file(hz, 0.5f, seconds);
		const std::string sink = "monitor_a";
		int go[2];
		if (pipe(go) != 0)
			return;
		pid = fork();
		if (pid != 0) {
			close(fd);
			close(go[0]);
			go_ = go[1];
			return;
		}
		/* little but waiting and spawning after fork in a threaded process */
		close(go[1]);
		char c;
		if (read(go[0], &c, 1) == 1) {
			const pid_t child = spawn_player(fd, sink);
			int status = 0;
			waitpid(child, &status, 0);
		}
		_exit(0);
	}
	~PlayerFamily()
	{
		if (go_ >= 0)
			close(go_);
		wait_process(pid);
	}
	void start()
	{
		const char c = 1;
		EXPECT_EQ(write(go_, &c, 1), 1);
	}

	pid_t pid = -1;

      private:
	int go_ = -1;
};

class AppCapture : public CaptureCore
{
      protected:
	static void SetUpTestSuite()
	{
		PulseSuite::SetUpTestSuite();
		xvfb = new Xvfb;
		ASSERT_TRUE(xvfb->running());
	}
	static void TearDownTestSuite()
	{
		delete xvfb;
		xvfb = nullptr;
		PulseSuite::TearDownTestSuite();
	}

	/* What the source delivered from the given sample on. */
	Level heard_since(vek_source_t *source, size_t from)
	{
		Delivery &d = delivery(source);
		std::lock_guard lock(d.mutex);
		return measure({d.left.begin() + (ptrdiff_t)std::min(from, d.left.size()),
				d.left.end()});
	}
	size_t delivered(vek_source_t *source)
	{
		Delivery &d = delivery(source);
		std::lock_guard lock(d.mutex);
		return d.left.size();
	}
	/* Waits until the players ended and their sound arrived. */
	void wait_played(vek_source_t *source, std::initializer_list<pid_t> players)
	{
		for (pid_t p : players)
			wait_process(p);
		size_t seen = 0;
		int still = 0;
		wait_until([&] {
			const size_t now = delivered(source);
			still = now == seen && now > 0 ? still + 1 : 0;
			seen = now;
			return still >= 20;
		});
	}

	static Xvfb *xvfb;
};

Xvfb *AppCapture::xvfb = nullptr;

TEST_F(AppCapture, OnlyTheWindowsProcessTreeIsHeard)
{
	PlayerFamily family(440, 0.4);
	TestWindow window((uint32_t)family.pid);
	vek_source_t *source = create("wasapi_process_output_capture", window_setting);
	ASSERT_NE(source, nullptr);
	ASSERT_TRUE(wait_lines(
		"WASAPI: Device '[VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK]' [48000 Hz] initialized",
		1));
	family.start();
	const pid_t other = play_async("monitor_a", 880, 0.5f, 0.4);
	wait_played(source, {family.pid, other});

	const Level level = heard_since(source, 0);
	EXPECT_NEAR(level.hz, 440, 440 * 0.03);
	{
		Delivery &d = delivery(source);
		std::lock_guard lock(d.mutex);
		EXPECT_LT(tone_share(d.left, 880, rate), 0.01);
	}
	EXPECT_NEAR(level.rms, 0.5 / std::sqrt(2.0), 0.05);
}

TEST_F(AppCapture, ANewMatchingWindowResumesAtItsOwnTimeWithoutBuffering)
{
	/* the core's buffering for stamps taken from the system clock as
	 * packets are read: an output capture of the same sink without
	 * device timing */
	size_t from = log.lines().size();
	vek_source_t *output = create("wasapi_output_capture", "{\"use_device_timing\": false}");
	ASSERT_NE(output, nullptr);
	ASSERT_TRUE(wait_lines("WASAPI: Device 'Monitor_A' [48000 Hz] initialized", 1));
	capture_tone(output, "monitor_a", 440);
	const int clock = buffering_ms(from);
	restart_core();

	/* an application that plays, goes, and comes back with more */
	from = log.lines().size();
	PlayerFamily first(440, 0.5);
	auto window = std::make_unique<TestWindow>((uint32_t)first.pid);
	vek_source_t *source = create("wasapi_process_output_capture", window_setting);
	ASSERT_NE(source, nullptr);
	const char *opened =
	    "WASAPI: Device '[VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK]' [48000 Hz] initialized";
	ASSERT_TRUE(wait_lines(opened, 1));
	first.start();
	wait_played(source, {first.pid});
	const std::vector<Block> before = blocks(source);
	ASSERT_FALSE(before.empty());

	window->close();
	EXPECT_TRUE(wait_lines("[WASAPISource::ProcessCaptureData] window disappeared", 1));

	PlayerFamily second(440, 0.5);
	window = std::make_unique<TestWindow>((uint32_t)second.pid);
	ASSERT_TRUE(wait_lines(opened, 2));
	second.start();
	wait_played(source, {second.pid});

	const std::vector<Block> after = blocks(source);
	ASSERT_GT(after.size(), before.size());
	/* stamped when it was played, after the first stream ended: a count
	 * of frames going on across the pause would put it in the past */
	const Block &last = before.back();
	const Block &next = after[before.size()];
	const uint64_t end = last.timestamp + (uint64_t)last.frames * 1000000000u / rate;
	EXPECT_GT(next.timestamp, end);
	EXPECT_LT(next.arrived - next.timestamp, 1000000000u);
	/* each packet was played before it was read */
	for (const Block &b : after)
		EXPECT_LE(b.timestamp, b.arrived);
	EXPECT_NEAR(heard_since(source, 0).hz, 440, 440 * 0.03);
	/* Stamps counted on across the pause would buffer about the pause; a
	 * loaded machine may add a tick or a few to either run. */
	const int pause_ms = (int)(((int64_t)next.timestamp - (int64_t)end) / 1000000);
	EXPECT_LE(buffering_ms(from), clock + std::max(50, pause_ms / 2))
	    << "system clock: " << clock << " ms, pause: " << pause_ms << " ms";
}

TEST_F(AppCapture, OpeningFailsWithoutAUsableWindow)
{
	const struct {
		const char *settings;
		const char *machine;
		const char *message;
	} cases[] = {
		{nullptr, nullptr, "Failed to find window"},
		{window_setting, "another-machine", "Failed to get process id of window"},
	};
	for (const auto &c : cases) {
		TestWindow window((uint32_t)getpid() + 1, c.machine);
		ASSERT_TRUE(window.shown()) << c.message;
		vek_source_t *source = create("wasapi_process_output_capture", c.settings);
		ASSERT_NE(source, nullptr);
		EXPECT_TRUE(wait_lines(std::string("[WASAPISource::TryInitialize]:["
						   "[VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK]] ") +
					       c.message,
				       1))
			<< c.message << "\n" << logged();
		destroy(source);
	}
}

} // namespace
