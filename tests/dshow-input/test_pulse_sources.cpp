/*
 * Runs audio capture against a private PulseAudio daemon that each test starts in its own
 * temporary directory. A child process plays a generated tone into the sink monitor_a, a remapped
 * source picks it up from that sink's monitor, and the code under test captures it as a
 * microphone. The first test takes the samples through a filter graph and the second lets the
 * device render them to monitor_b. Start-up times vary, so both first search for the beginning of
 * the tone and measure its level only after that.
 */
#include "test-sink.hpp"

#include "../support/pulse_daemon.hpp"

#include <dshow-device.hpp>
#include <dshow-enum.hpp>
#include <dshow-pins.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>

using namespace DShow;
using namespace dshow_test;

namespace
{

/* A 1 kHz tone at half of full scale, 48 kHz 16-bit stereo. */
std::string writeTone(const std::string &dir, double seconds)
{
	const std::string path = dir + "/tone.raw";
	FILE *f = fopen(path.c_str(), "wb");
	if (!f)
		return {};
	const int frames = (int)(48000 * seconds);
	for (int i = 0; i < frames; i++) {
		// The peak is about 16383, and one period takes 48 frames.
		const auto v = (int16_t)(0.5 * 32767 * sin(2 * M_PI * 1000 * i / 48000.0));
		const int16_t frame[2] = {v, v};
		fwrite(frame, sizeof(frame), 1, f);
	}
	fclose(f);
	return path;
}

/* Plays a raw file into a sink until it ends or is stopped. */
class Player
{
      public:
	Player(const std::string &sink, const std::string &file)
	{
		// The child makes the file its standard input and becomes pacat. If opening or exec fails
		// it leaves with 127, without running the test runner's exit handlers.
		pid = fork();
		if (pid == 0) {
			const int fd = open(file.c_str(), O_RDONLY);
			if (fd < 0)
				_exit(127);
			dup2(fd, STDIN_FILENO);
			const std::string device = "--device=" + sink;
			execlp("pacat", "pacat", device.c_str(), "--raw", "--format=s16le",
			       "--rate=48000", "--channels=2", (char *)nullptr);
			_exit(127);
		}
	}
	~Player()
	{
		// The check matters when fork has failed: kill with a pid of -1 would signal every process
		// the user may signal. Waiting afterwards reaps the child so that no zombie remains.
		if (pid > 0) {
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
		}
	}

      private:
	pid_t pid = -1;
};

class PulseSources : public ::testing::Test
{
      protected:
	// A writable array, because mkdtemp replaces the trailing X characters in place.
	char dir[64] = "/tmp/vek-pulse-sources-XXXXXX";
	std::unique_ptr<monitor_test::PulseDaemon> daemon;
	std::string server;

	void SetUp() override
	{
		ASSERT_NE(mkdtemp(dir), nullptr);
		// Remembered before the daemon is created so that TearDown can put it back.
		const char *previous = getenv("PULSE_SERVER");
		server = previous ? previous : "";
		daemon = std::make_unique<monitor_test::PulseDaemon>(dir);
		ASSERT_TRUE(daemon->start());
		// Whatever is played into monitor_a appears on this source, which gives the tests a
		// microphone with known content.
		ASSERT_TRUE(monitor_test::PulseDaemon::run(
		    "pactl load-module module-remap-source master=monitor_a.monitor "
		    "source_name=remap_mic source_properties=device.description=Remap_Mic "
		    ">/dev/null"));
	}
	void TearDown() override
	{
		// The daemon goes first, while the directory it was given still exists.
		daemon.reset();
		setenv("PULSE_SERVER", server.c_str(), 1);
		EXPECT_EQ(system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
	}
};

} // namespace

TEST_F(PulseSources, RemapSourceListedAndToneCaptured)
{
	std::vector<AudioDeviceEntry> list;
	ASSERT_TRUE(ListAudioDevices(list));
	/* the sinks' monitors are not capture devices */
	ASSERT_EQ(list.size(), 1u);
	EXPECT_EQ(list[0].name, L"Remap_Mic");
	EXPECT_TRUE(list[0].path.empty());
	ASSERT_EQ(list[0].caps.size(), 1u);
	EXPECT_EQ(list[0].caps[0].format, AudioFormatCode::Pcm16Bit);
	EXPECT_EQ(list[0].caps[0].minChannels, 1);
	EXPECT_EQ(list[0].caps[0].maxChannels, 8);
	EXPECT_EQ(list[0].caps[0].minSampleRate, 8000);
	EXPECT_EQ(list[0].caps[0].maxSampleRate, 192000);

	CgPtr<IBaseFilter> mic(
	    FindFilterByNameAndPath(CLSID_AudioInputDeviceCategory, L"Remap_Mic", L""));
	ASSERT_TRUE(mic);
	AudioConfig request;
	// Differs from the 48 kHz of the tone on purpose, so the captured data must have been
	// converted to the requested rate.
	request.sampleRate = 44100;
	request.channels = 2;
	request.format = AudioFormatCode::Pcm16Bit;
	AM_MEDIA_TYPE mt{};
	ASSERT_TRUE(GetClosestAudioMediaType(mic.get(), request, mt));

	CgPtr<IFilterGraph> graph;
	CgPtr<ICaptureGraphBuilder2> builder;
	CgPtr<IMediaControl> control;
	ASSERT_TRUE(CreateGraphObjects(graph.out(), builder.out(), control.out()));
	CgPtr<TestSink> sink(new TestSink);
	sink->checkBytes = false;
	sink->keepBytes = true;
	ASSERT_EQ(graph->AddFilter(mic.get(), L"Audio"), S_OK);
	ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
	CgPtr<IPin> out(
	    FindPinByCategory(mic.get(), MEDIATYPE_Audio, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT));
	ASSERT_EQ(graph->ConnectDirect(out.get(), static_cast<IPin *>(sink.get()), &mt), S_OK);
	MediaTypeFree(mt);

	Player player("monitor_a", writeTone(dir, 2.0));
	ASSERT_EQ(control->Run(), S_OK);
	/* half a second of tone from shortly after its first sound: the player
	 * starts in a process of its own, later on a loaded machine */
	const size_t frameBytes = 4, span = 44100 / 2 * frameBytes,
		     margin = 44100 / 20 * frameBytes;
	size_t onset = SIZE_MAX;
	// Waits for half a second more on each pass, at most 16 times, and scans from the start again
	// for the first loud sample.
	for (size_t want = span; onset == SIZE_MAX && want <= 8 * 44100 * frameBytes;
	     want += span) {
		if (!sink->waitForBytes(want))
			break;
		const std::vector<BYTE> got = sink->bytes();
		for (size_t at = 0; at + frameBytes <= got.size() && onset == SIZE_MAX;
		     at += frameBytes) {
			int16_t left;
			memcpy(&left, got.data() + at, sizeof(left));
			// The threshold is about 6 percent of the tone's peak, so silence and faint noise do
			// not count as its start.
			if (left > 1000 || left < -1000)
				onset = at;
		}
	}
	ASSERT_NE(onset, SIZE_MAX) << "no tone within 8 s of capture";
	// The margin keeps the transition at the start of the tone out of the measurement.
	const size_t skip = onset + margin;
	ASSERT_TRUE(sink->waitForBytes(skip + span));
	EXPECT_EQ(control->Stop(), S_OK);

	const auto samples = sink->taken();
	ASSERT_FALSE(samples.empty());
	EXPECT_TRUE(samples[0].carriedType);
	EXPECT_EQ(samples[0].typeRate, 44100u);
	/* each block's time span is its frames at the asked rate */
	for (auto &s : samples)
		EXPECT_NEAR((double)(s.stop - s.start), s.length / 4 * 1e7 / 44100, 1.0);

	const std::vector<BYTE> bytes = sink->bytes();
	double sum = 0;
	size_t n = 0;
	for (size_t at = skip; at + frameBytes <= skip + span; at += frameBytes, n++) {
		int16_t left;
		memcpy(&left, bytes.data() + at, sizeof(left));
		sum += (double)left * left;
	}
	// Divided by full scale, so a sine of amplitude 0.5 should come out near 0.354.
	const double rms = sqrt(sum / (double)n) / 32767;
	/* a sine of amplitude 0.5 */
	EXPECT_NEAR(rms, 0.5 / sqrt(2.0), 0.05);
}

TEST_F(PulseSources, DirectSoundModePlaysInsteadOfDelivering)
{
	// The renderer plays to the default sink. Moving that to monitor_b keeps its output apart from
	// monitor_a, where the tone is fed in.
	ASSERT_TRUE(monitor_test::PulseDaemon::run("pactl set-default-sink monitor_b"));
	// Declared outside the block so that it outlives the device whose callback increments it, and
	// is read after the device is gone.
	std::atomic<int> delivered{0};
	{
		Device device;
		AudioConfig config;
		config.name = L"Remap_Mic";
		config.mode = AudioMode::DirectSound;
		config.callback = [&](const AudioConfig &, unsigned char *, uint64_t, int64_t,
				      int64_t) { delivered++; };
		ASSERT_TRUE(device.SetAudioConfig(&config));
		ASSERT_TRUE(device.ConnectFilters());

		Player player("monitor_a", writeTone(dir, 3.0));
		monitor_test::Recorder recorder("monitor_b");
		ASSERT_EQ(device.Start(), Result::Success);
		/* the renderer's sink, read until a quarter second carries the
		 * tone, however long start-up takes; the quarter after it is
		 * measured */
		constexpr size_t quarter = 12000;
		std::vector<float> left;
		// Covers the quarter second starting at the given index, so the caller must have read at
		// least that much into left beforehand.
		auto rms = [&](size_t at) {
			double sum = 0;
			for (size_t i = at; i < at + quarter; i++)
				sum += (double)left[i] * left[i];
			return sqrt(sum / quarter);
		};
		size_t loud = 0;
		// Looks at up to 40 quarters, ten seconds of recording. Since loud holds the end of a
		// quarter it is never 0 once found, and 0 can mean that nothing was heard.
		for (size_t end = quarter; end <= 40 * quarter && !loud; end += quarter) {
			ASSERT_TRUE(recorder.read(left, end));
			if (rms(end - quarter) > 0.2)
				loud = end;
		}
		ASSERT_NE(loud, 0u) << "no tone reached the renderer's sink";
		// The quarter that passed the 0.2 threshold may contain the start of the tone, so the
		// level is taken from the one that follows.
		ASSERT_TRUE(recorder.read(left, loud + quarter));
		EXPECT_NEAR(rms(loud), 0.5 / sqrt(2.0), 0.1);
	}
	// In this mode the sound goes to the renderer, and the callback must not have been called even
	// once.
	EXPECT_EQ(delivered.load(), 0);
}
