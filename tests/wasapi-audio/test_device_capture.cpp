/* Input and output capture from the suite's daemon, on the capture thread
 * and on the work queue. */

#include "wasapi_test.hpp"

#include <util/platform.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

using namespace wasapi_test;

namespace
{

constexpr double tone_rms = 0.5 / 1.41421356;

void expect_tone(const Level &level, double hz)
{
	EXPECT_NEAR(level.rms, tone_rms, tone_rms * 0.1);
	EXPECT_NEAR(level.hz, hz, hz * 0.03);
}

void expect_rising(const std::vector<Block> &blocks)
{
	ASSERT_GT(blocks.size(), 2u);
	for (size_t i = 1; i < blocks.size(); i++)
		EXPECT_GT(blocks[i].timestamp, blocks[i - 1].timestamp) << "block " << i;
}

/* The daemon's index of the remap source module of that name. */
std::string remap_module(const std::string &modules, const std::string &name)
{
	std::istringstream in(modules);
	std::string line;
	while (std::getline(in, line))
		if (line.find("module-remap-source") != std::string::npos &&
		    line.find("source_name=" + name + " ") != std::string::npos)
			return line.substr(0, line.find('\t'));
	return {};
}

constexpr const char *mic_arguments =
	"load-module module-remap-source source_name=mic master=line.monitor "
	"source_properties=device.description=Mic";

class DeviceCapture : public CaptureCore, public ::testing::WithParamInterface<bool>
{
      protected:
	void SetUp() override
	{
		CaptureCore::SetUp();
		use_work_queue(GetParam());
	}
};

TEST_P(DeviceCapture, OutputCapturesTheDefaultSinkWithDeviceTiming)
{
	vek_source_t *source = create("wasapi_output_capture", nullptr);
	ASSERT_NE(source, nullptr);
	ASSERT_TRUE(wait_lines("WASAPI: Device 'Monitor_A' [48000 Hz] initialized", 1));

	expect_tone(capture_tone(source, "monitor_a", 1000), 1000);
	const std::vector<Block> seen = blocks(source);
	expect_rising(seen);
	/* device timing: the capture time less the stream's latency */
	for (const Block &b : seen) {
		EXPECT_LE(b.timestamp, b.arrived);
		EXPECT_LT(b.arrived - b.timestamp, 1000000000u);
	}
}

TEST_P(DeviceCapture, FlippingDeviceTimingKeepsTheStream)
{
	vek_source_t *source = create("wasapi_output_capture", nullptr);
	ASSERT_NE(source, nullptr);
	ASSERT_TRUE(wait_lines("initialized", 1));

	vek_data_t *settings = vek_data_create_from_json("{\"use_device_timing\": false}");
	vek_source_update(source, settings);
	vek_data_release(settings);
	EXPECT_EQ(lines("use device timing: 0"), 1u);

	expect_tone(capture_tone(source, "monitor_a", 1000), 1000);
	/* system-clock stamps: a packet ends when it is read */
	for (const Block &b : blocks(source))
		EXPECT_LE(b.timestamp, b.arrived);
	EXPECT_EQ(lines("initialized"), 1u);
}

TEST_P(DeviceCapture, DefaultSinkChangeMovesOnlyAFollowingSource)
{
	vek_source_t *following = create("wasapi_output_capture", nullptr);
	vek_source_t *pinned = create("wasapi_output_capture", "{\"device_id\": \"monitor_a\"}");
	ASSERT_TRUE(following && pinned);
	ASSERT_TRUE(wait_lines("WASAPI: Device 'Monitor_A' [48000 Hz] initialized", 2));

	pactl("set-default-sink monitor_b");
	EXPECT_TRUE(wait_lines("WASAPI: Default output device changed", 1));
	EXPECT_TRUE(wait_lines("WASAPI: Device 'Monitor_B' [48000 Hz] initialized", 1));

	std::vector<Level> heard = capture_tone({following, pinned}, "monitor_b", 1000);
	expect_tone(heard[0], 1000);
	EXPECT_EQ(heard[1].rms, 0.0);
	heard = capture_tone({pinned, following}, "monitor_a", 1000);
	expect_tone(heard[0], 1000);
	EXPECT_EQ(heard[1].rms, 0.0);

	EXPECT_EQ(lines("WASAPI: Default output device changed"), 1u);
	pactl("set-default-sink monitor_a");
}

TEST_P(DeviceCapture, LostInputComesBackWhenItsModuleReturns)
{
	vek_source_t *following = create("wasapi_input_capture", nullptr);
	vek_source_t *pinned = create("wasapi_input_capture", "{\"device_id\": \"mic\"}");
	ASSERT_TRUE(following && pinned);
	ASSERT_TRUE(wait_lines("WASAPI: Device 'Mic' [48000 Hz] initialized", 2));
	expect_tone(capture_tone(pinned, "line", 1000), 1000);

	const std::string index = remap_module(pactl("list short modules"), "mic");
	ASSERT_FALSE(index.empty());
	pactl("unload-module " + index);
	EXPECT_TRUE(wait_lines("Device 'Mic' invalidated.  Retrying (source: capture)", 2));
	/* a run of failed openings warns once for each source */
	EXPECT_TRUE(wait_lines("[WASAPISource::TryInitialize]", 2));

	pactl(mic_arguments);
	pactl("set-default-source mic");
	EXPECT_TRUE(wait_lines("WASAPI: Device 'Mic' [48000 Hz] initialized", 4));
	EXPECT_EQ(lines("[WASAPISource::TryInitialize]"), 2u);

	std::vector<Level> heard = capture_tone({pinned, following}, "line", 1000);
	expect_tone(heard[0], 1000);
	expect_tone(heard[1], 1000);
}

INSTANTIATE_TEST_SUITE_P(Modes, DeviceCapture, ::testing::Values(false, true),
			 [](const ::testing::TestParamInfo<bool> &info) {
				 return info.param ? "WorkQueue" : "CaptureThread";
			 });

/* Interfaces with a channel count no speaker layout has, or channels
 * without speaker positions: captured through the nearest layout, so that
 * the sound comes through. */
class WideDevices : public CaptureCore
{
};

TEST_F(WideDevices, CountsWithoutALayoutStillDeliverSound)
{
	std::string aux16;
	for (int i = 0; i < 16; i++)
		aux16 += (i ? ",aux" : "aux") + std::to_string(i);
	const struct {
		const char *name;
		int channels;
		std::string sink_map; /* the server's own when empty */
		const char *player_map;
		const char *logged;
	} cases[] = {
	    {"wide7", 7, "", "", "7 channels captured as 6"},
	    {"wide16", 16, "", "", "16 channels captured as 8"},
	    /* no positions: a remix would give silence */
	    {"aux16", 16, aux16, "aux0,aux1",
	     "'aux16': 16 channels without speaker positions, the first 8 captured"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string name = c.name;
		std::string args = "load-module module-null-sink sink_name=" + name +
				   " rate=48000 format=float32le channels=" +
				   std::to_string(c.channels) +
				   " sink_properties=device.description=" + name;
		if (!c.sink_map.empty())
			args += " channel_map=" + c.sink_map;
		const std::string index = pactl(args);
		ASSERT_GT(std::atoi(index.c_str()), 0) << index;

		const std::string json = "{\"device_id\": \"" + name + "\"}";
		vek_source_t *source = create("wasapi_output_capture", json.c_str());
		ASSERT_NE(source, nullptr);
		ASSERT_TRUE(wait_lines("WASAPI: Device '" + name + "' [48000 Hz] initialized", 1));
		EXPECT_EQ(lines(c.logged), 1u) << logged();
		const Level heard = capture_tone(source, name, 1000, c.player_map);
		/* the server spreads and gathers the channels: the level is
		 * not the tone's own, but it is there */
		EXPECT_GT(heard.rms, tone_rms * 0.3);
		EXPECT_NEAR(heard.hz, 1000, 30);

		destroy(source);
		pactl("unload-module " + std::to_string(std::atoi(index.c_str())));
	}
}

/* Timestamps: what the core must buffer for a capture is what it buffers
 * for stamps taken from the system clock as packets are read. */
class CaptureTiming : public CaptureCore
{
      protected:
	/* The audio buffering the core added for a source of the case while
	 * a tone played on its sink; the core is made anew afterwards. */
	int buffering_for(const DeviceCase &c, bool device_timed = true)
	{
		const size_t from = log.lines().size();
		vek_source_t *source = open_device(c);
		if (!source)
			return -1;
		expect_tone(capture_tone(source, c.sink, 1000), 1000);
		expect_tone(capture_tone(source, c.sink, 1000), 1000);
		/* players coming and going do not throw the stamps back */
		if (device_timed)
			expect_rising(blocks(source));
		const int added = buffering_ms(from);
		restart_core();
		return added;
	}
};

TEST_F(CaptureTiming, DeviceTimingAddsNoMoreBufferingThanTheSystemClock)
{
	const int clock = buffering_for(
	    {"wasapi_output_capture", "{\"use_device_timing\": false}", "monitor_a", "Monitor_A"},
	    false);
	for (const DeviceCase &c : device_timed) {
		SCOPED_TRACE(c.kind);
		const int device = buffering_for(c);
		EXPECT_GE(device, 0);
		EXPECT_LE(device, clock + 50) << "system clock: " << clock << " ms";
	}
}

/* A server whose only sources are monitors. */
class MonitorsOnly : public CaptureCore
{
      protected:
	void SetUp() override
	{
		CaptureCore::SetUp();
		pactl("unload-module " + remap_module(pactl("list short modules"), "mic"));
	}
	void TearDown() override
	{
		CaptureCore::TearDown();
		if (remap_module(pactl("list short modules"), "mic").empty())
			pactl(mic_arguments);
		pactl("set-default-source mic");
	}

	static void count(void *param, calldata_t *) { ++*static_cast<std::atomic<int> *>(param); }
};

TEST_F(MonitorsOnly, TheListSaysWhyAndTheRetryIsLoggedOnce)
{
	vek_properties_t *props = vek_get_source_properties("wasapi_input_capture");
	vek_property_t *list = vek_properties_get(props, "device_id");
	ASSERT_NE(list, nullptr);
	ASSERT_EQ(vek_property_list_item_count(list), 1u);
	const std::string why = vek_module_get_locale_text(module, "NoInputDevice");
	EXPECT_NE(why, "NoInputDevice");
	EXPECT_EQ(vek_property_list_item_name(list, 0), why);
	EXPECT_STREQ(vek_property_list_item_string(list, 0), "default");
	EXPECT_TRUE(vek_property_list_item_disabled(list, 0));
	vek_properties_destroy(props);

	vek_source_t *source = create("wasapi_input_capture", nullptr);
	ASSERT_NE(source, nullptr);
	std::atomic<int> refreshed{0};
	signal_handler_connect(vek_source_get_signal_handler(source), "update_properties", count,
			       &refreshed);
	ASSERT_TRUE(wait_lines("[WASAPISource::TryInitialize]:[default]", 1)) << logged();
	/* the retries go on every 100 ms meanwhile */
	os_sleep_ms(1000);
	EXPECT_EQ(lines("invalidated.  Retrying"), 1u) << logged();
	EXPECT_EQ(lines("Device 'default' invalidated.  Retrying (source: capture)"), 1u);
	EXPECT_EQ(refreshed.load(), 0);

	/* the device comes: the source opens it and says its list changed */
	pactl(mic_arguments);
	pactl("set-default-source mic");
	EXPECT_TRUE(wait_lines("WASAPI: Device 'Mic' [48000 Hz] initialized", 1));
	EXPECT_TRUE(wait_until([&] { return refreshed.load() == 1; }));
	EXPECT_EQ(lines("[WASAPISource::TryInitialize]"), 1u);
	expect_tone(capture_tone(source, "line", 1000), 1000);
	signal_handler_disconnect(vek_source_get_signal_handler(source), "update_properties",
				  count, &refreshed);
}

/* Retrying while inactive, and destruction, on the capture thread. */
class DeviceRetry : public CaptureCore
{
};

TEST_F(DeviceRetry, AnInactiveSourceRetriesOnlyOnceActivated)
{
	/* an active source whose device comes with the idle one's */
	vek_source_t *clock = create("wasapi_input_capture", "{\"device_id\": \"early\"}", true,
				     "clock");
	vek_source_t *idle = create("wasapi_input_capture", "{\"device_id\": \"late\"}", false,
				    "idle");
	ASSERT_TRUE(clock && idle);
	ASSERT_TRUE(wait_lines("WASAPI: Device 'late' failed to start (source: idle)", 1));

	pactl("load-module module-remap-source source_name=late master=line.monitor "
	      "source_properties=device.description=Late");
	pactl("load-module module-remap-source source_name=early master=line.monitor "
	      "source_properties=device.description=Early");
	/* the active one retried and found its device; several retry
	 * periods later the inactive one still waits */
	ASSERT_TRUE(wait_lines("WASAPI: Device 'Early' [48000 Hz] initialized", 1));
	os_sleep_ms(500);
	EXPECT_EQ(lines("WASAPI: Device 'Late' [48000 Hz] initialized"), 0u);
	EXPECT_EQ(lines("(source: idle)"), 2u); /* failed to start, retrying */

	activate(idle);
	EXPECT_TRUE(wait_lines("WASAPI: Device 'Late' [48000 Hz] initialized", 1));
	EXPECT_EQ(lines("[WASAPISource::TryInitialize]"), 2u);
	destroy(idle);
	destroy(clock);
	pactl("unload-module " + remap_module(pactl("list short modules"), "late"));
	pactl("unload-module " + remap_module(pactl("list short modules"), "early"));
}

TEST_F(DeviceRetry, DestroyingASourceThatNeverOpenedReturns)
{
	vek_source_t *source = create("wasapi_input_capture", "{\"device_id\": \"nowhere\"}",
				      false);
	ASSERT_NE(source, nullptr);
	ASSERT_TRUE(wait_lines("failed to start", 1));
	destroy(source);
	EXPECT_TRUE(wait_lines("WASAPI: Device '' Terminated", 1));
}

} // namespace
