/* Monitoring through a PulseAudio daemon of the test's own: what a
 * monitored source plays is recorded from the null sink's monitor. */

#include "monitor_test.hpp"
#include "pulse_daemon.hpp"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <mutex>
#include <thread>

using namespace monitor_test;

namespace
{

constexpr double tone_hz = 1000.0;

/* Pushes a sine in real time from its own thread, as a capture would. */
class TonePusher
{
      public:
	// Each block's time is worked out from its index and the common start, not by adding up block
	// lengths, so rounding does not build up over a long run. The same index gives the frame
	// offset handed to push. The thread uses the raw source pointer until it is joined.
	TonePusher(vek_source_t *source, float amplitude)
	{
		thread_ = std::thread([this, source, amplitude] {
			const uint64_t start = os_gettime_ns();
			for (uint64_t block = 0; !stop_; block++) {
				const uint64_t ts =
				    start + block * block_frames * 1000000000ULL / rate;
				os_sleepto_ns(ts);
				CoreWithMonitoring::push(source, ts, amplitude, tone_hz,
							 block * block_frames);
			}
		});
	}
	~TonePusher()
	{
		// The flag is tested once per block, so the join waits for the sleep and push in progress;
		// afterwards no block comes from this object.
		stop_ = true;
		thread_.join();
	}

      private:
	std::atomic<bool> stop_{false};
	std::thread thread_;
};

struct Heard {
	double rms = 0;
	double hz = 0;
};

/* Level and frequency of the first 0.2 s after the sound starts; false
 * when nothing is heard within 10 s. */
bool listen(const std::string &sink, Heard *heard)
{
	Recorder recorder(sink);
	std::vector<float> left;
	const size_t limit = rate * 10;
	size_t start = 0;
	while (true) {
		// The size asked for is a total, growing by 480 samples a turn, and the limit of ten
		// seconds is counted in samples received.
		if (!recorder.read(left, left.size() + 480) || left.size() > limit)
			return false;
		// start survives the outer loop, so samples already found quiet are not scanned again.
		for (; start < left.size() && std::fabs(left[start]) < 0.01f; start++) {
		}
		if (start < left.size())
			break;
	}
	/* skip the fade-in of the first block, then measure 0.2 s */
	const size_t from = start + 2400, count = rate / 5;
	if (!recorder.read(left, from + count))
		return false;
	double sum = 0;
	int crossings = 0;
	// One upward zero crossing is counted per cycle. The window is a fifth of a second, so 200
	// crossings times 5 give 1000 Hz, and a miscount by one shifts the result by 5 Hz. Reading
	// left[i - 1] is in range because from is at least 2400.
	for (size_t i = from; i < from + count; i++) {
		sum += (double)left[i] * left[i];
		if (left[i - 1] < 0 && left[i] >= 0)
			crossings++;
	}
	heard->rms = std::sqrt(sum / (double)count);
	heard->hz = crossings * 5.0;
	return true;
}

/* Whether only silence arrives for 0.2 s once recording runs. */
bool silent(const std::string &sink)
{
	Recorder recorder(sink);
	std::vector<float> left;
	// A failed recording also returns false, so a true result means that samples really arrived
	// and were quiet.
	if (!recorder.read(left, rate / 5))
		return false;
	for (float v : left)
		if (std::fabs(v) > 1e-4f)
			return false;
	return true;
}

size_t sink_inputs()
{
	// The short listing has one line per playing stream, so newlines are counted; empty output
	// gives 0.
	const std::string out = PulseDaemon::output("pactl list short sink-inputs 2>/dev/null");
	size_t lines = 0;
	for (char c : out)
		lines += c == '\n';
	return lines;
}

class PulseMonitoring : public CoreWithMonitoring
{
      protected:
	// One daemon serves the whole suite, so a test that stops it has to start it again. mkdtemp
	// writes the final name into its argument, which is why dir is an array and not a pointer to a
	// literal.
	static void SetUpTestSuite()
	{
		char dir[] = "/tmp/vek-pulse-XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		daemon = new PulseDaemon(dir);
		ASSERT_TRUE(daemon->start());
	}
	static void TearDownTestSuite()
	{
		delete daemon;
		daemon = nullptr;
	}

	void SetUp() override
	{
		CoreWithMonitoring::SetUp();
		// Each test begins on the default device, since one of them switches to monitor_b.
		ASSERT_TRUE(vek_set_audio_monitoring_device("Default", "default"));
	}

	static PulseDaemon *daemon;
};

PulseDaemon *PulseMonitoring::daemon = nullptr;

TEST_F(PulseMonitoring, AMonitoredToneIsHeardAtItsVolume)
{
	vek_source_t *source = make("monitored_audio");
	vek_source_set_monitoring_type(source, VEK_MONITORING_TYPE_MONITOR_AND_OUTPUT);
	ASSERT_NE(source->monitor, nullptr);

	const struct {
		float volume;
	} cases[] = {{1.0f}, {0.5f}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.volume);
		/* what the server still held of the case before must not be
		 * measured as this one's tone */
		bool quiet = false;
		// Each try records 0.2 s, so 50 tries allow about ten seconds of sound for the server to
		// drain.
		for (int i = 0; i < 50 && !quiet; i++)
			quiet = silent("monitor_a");
		ASSERT_TRUE(quiet);
		vek_source_set_volume(source, c.volume);
		// Scoped to the loop body: its destructor stops the tone before the next case waits for
		// quiet.
		TonePusher pusher(source, 0.5f);
		Heard heard;
		ASSERT_TRUE(listen("monitor_a", &heard));
		// A sine of amplitude A has an RMS of A / sqrt(2): volume 1 expects about 0.354 within
		// 0.02, volume 0.5 about 0.177 within 0.01.
		EXPECT_NEAR(heard.rms, 0.5 * c.volume / std::sqrt(2.0), 0.02 * c.volume);
		EXPECT_NEAR(heard.hz, tone_hz, 20.0);
	}
}

TEST_F(PulseMonitoring, AMutedSourceKeepsItsStreamWithSilence)
{
	vek_source_t *source = make("monitored_audio");
	vek_source_set_monitoring_type(source, VEK_MONITORING_TYPE_MONITOR_ONLY);
	vek_source_set_muted(source, true);
	TonePusher pusher(source, 0.5f);
	EXPECT_TRUE(silent("monitor_a"));
	// Silence would also be recorded with no stream at all; the count tells a muted stream from a
	// missing one.
	EXPECT_EQ(sink_inputs(), 1u);
}

TEST_F(PulseMonitoring, ChangingTheDeviceMovesPlayback)
{
	vek_source_t *source = make("monitored_audio");
	vek_source_set_monitoring_type(source, VEK_MONITORING_TYPE_MONITOR_ONLY);
	// The device changes after monitoring was turned on, so playback that is already set up has to
	// follow.
	ASSERT_TRUE(vek_set_audio_monitoring_device("Monitor_B", "monitor_b"));
	TonePusher pusher(source, 0.5f);
	Heard heard;
	ASSERT_TRUE(listen("monitor_b", &heard));
	EXPECT_NEAR(heard.rms, 0.5 / std::sqrt(2.0), 0.02);
	// The pusher is still running here, so quiet on the old sink means the tone left it, not that
	// it ended.
	EXPECT_TRUE(silent("monitor_a"));
}

TEST_F(PulseMonitoring, ACaptureOfTheMonitoringDeviceIsNotPlayedBack)
{
	vek_data_t *settings = vek_data_create();
	vek_data_set_string(settings, "device_id", "monitor_a");
	vek_source_t *source = make("device_capture", settings);
	vek_data_release(settings);
	vek_source_set_monitoring_type(source, VEK_MONITORING_TYPE_MONITOR_ONLY);
	// The monitor object exists even though its device is the one being captured; the stream count
	// after a pushed block shows that nothing is played.
	EXPECT_NE(source->monitor, nullptr);
	push(source, os_gettime_ns(), 0.5f, tone_hz);
	EXPECT_EQ(sink_inputs(), 0u);
}

TEST_F(PulseMonitoring, TheDeviceListNamesTheSinks)
{
	std::vector<std::pair<std::string, std::string>> devices;
	vek_enum_audio_monitoring_devices(
	    [](void *param, const char *name, const char *id) {
		    // The lambda captures nothing, so the vector reaches it through param.
		    static_cast<decltype(devices) *>(param)->emplace_back(name, id);
		    return true;
	    },
	    &devices);
	EXPECT_NE(std::find(devices.begin(), devices.end(),
			    std::make_pair(std::string("Monitor_A"), std::string("monitor_a"))),
		  devices.end());
	EXPECT_NE(std::find(devices.begin(), devices.end(),
			    std::make_pair(std::string("Monitor_B"), std::string("monitor_b"))),
		  devices.end());
}

TEST_F(PulseMonitoring, ARestartedServerIsOpenedAgainByALaterBlock)
{
	vek_source_t *source = make("monitored_audio");
	vek_source_set_monitoring_type(source, VEK_MONITORING_TYPE_MONITOR_ONLY);
	ASSERT_NE(source->monitor, nullptr);
	daemon->stop();
	/* blocks while the server is gone find the stream lost */
	for (int i = 0; i < 3; i++)
		push(source, os_gettime_ns(), 0.5f, tone_hz);
	ASSERT_TRUE(daemon->start());

	// Monitoring is not set up again after the restart: further blocks alone must bring the stream
	// back.
	TonePusher pusher(source, 0.5f);
	Heard heard;
	ASSERT_TRUE(listen("monitor_a", &heard));
	EXPECT_NEAR(heard.hz, tone_hz, 20.0);
}

/* No server at all: warnings, no monitor, and the source still mixed. */
class LogLines
{
      public:
	LogLines() { base_set_log_handler(handler, this); }
	// A null handler puts the default one back, so logging never reaches this object after it is
	// gone.
	~LogLines() { base_set_log_handler(nullptr, nullptr); }
	bool has(const std::string &text)
	{
		std::lock_guard lock(mutex_);
		for (const auto &l : lines_)
			if (l == text)
				return true;
		return false;
	}

      private:
	// Keeps warnings alone, formatted before the lock is taken. Since has() compares whole lines,
	// a message over 1023 characters would be stored cut and not match its full text.
	static void handler(int level, const char *format, va_list args, void *param)
	{
		if (level != LOG_WARNING)
			return;
		char buf[1024];
		vsnprintf(buf, sizeof(buf), format, args);
		auto *self = static_cast<LogLines *>(param);
		std::lock_guard lock(self->mutex_);
		self->lines_.emplace_back(buf);
	}
	std::mutex mutex_;
	std::vector<std::string> lines_;
};

// A fixture of its own keeps this test out of the suite that owns a running daemon.
class NoPulseServer : public CoreWithMonitoring
{
};

TEST_F(NoPulseServer, MonitoringWarnsAndMixingGoesOn)
{
	char dir[] = "/tmp/vek-nopulse-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	// The variables point the client at a fresh, empty directory, and this must happen before
	// monitoring is turned on below, where the connection is tried.
	setenv("XDG_RUNTIME_DIR", dir, 1);
	setenv("HOME", dir, 1);
	unsetenv("PULSE_SERVER");

	LogLines log;
	vek_source_t *source = make("monitored_audio");
	vek_source_set_monitoring_type(source, VEK_MONITORING_TYPE_MONITOR_AND_OUTPUT);
	EXPECT_EQ(source->monitor, nullptr);
	EXPECT_TRUE(log.has("[audio monitoring: 'monitored'] audio_monitor_init_wasapi: Failed to "
			    "create IMMDeviceEnumerator: 00000006"));

	/* The audio thread takes what it mixes from the source's buffer; held
	 * off, the block is all there. */
	pthread_mutex_lock(&vek->data.audio_sources_mutex);
	push(source, os_gettime_ns(), 0.5f);
	const size_t stored = source->audio_input_buf[0].size;
	pthread_mutex_unlock(&vek->data.audio_sources_mutex);
	EXPECT_EQ(stored, block_frames * sizeof(float));
}

} // namespace
