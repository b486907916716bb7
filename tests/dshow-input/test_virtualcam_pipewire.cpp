/* The virtual camera as other programs on Linux open it: the output run in
 * a core on llvmpipe over a scene with a red block top left, green over the
 * rest of the top half and blue below, its PipeWire node read by
 * GStreamer's pipewiresrc from a PipeWire daemon the test starts. */

#include "source-test-media.hpp"

#include "../support/pipewire_daemon.hpp"

#include <vcam-queue.h>
#include <video_test.hpp>

#include <vek-module.h>
#include <vek.h>

#include <set>
#include <sys/mman.h>
#include <sys/stat.h>

using namespace dshow_source_test;
using pipewire_test::PipeWireDaemon;

namespace
{

/* lines not a multiple of 8: readers pad I420's chroma lines apart */
constexpr int kCx = 324, kCy = 182;
const char kNode[] = "vek-virtualcam";

class VirtualCamPipeWire : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		have = pipewire_test::HavePrograms(
		    {"pipewire", "pw-cli", "pw-link", "gst-launch-1.0"});
		if (!have)
			return;
		setenv("EGL_PLATFORM", "surfaceless", 0);
		unsetenv("DISPLAY");
		log = new video_test::LogCapture;
		ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
		struct vek_video_info ovi =
		    video_test::video_info("libvek-opengl", kCx, kCy, kCx, kCy, VIDEO_FORMAT_BGRA);
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		struct vek_audio_info oai = {48000, SPEAKERS_STEREO};
		ASSERT_TRUE(vek_reset_audio(&oai));
		loadModule("dshow-input");
		loadModule("picture-source");
	}
	static void TearDownTestSuite()
	{
		if (!log)
			return;
		vek_shutdown();
		delete log;
		log = nullptr;
	}

	void SetUp() override
	{
		if (!have)
			GTEST_SKIP() << "PipeWire's programs are not installed";
		char dir[] = "/tmp/vek-vcam-pw-XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		dir_ = dir;
		for (const char *name :
		     {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "XDG_CONFIG_HOME"})
			if (const char *value = getenv(name))
				saved_.emplace_back(name, value);
		/* the size file goes here, and a daemon's socket would */
		setenv("XDG_CONFIG_HOME", dir, 1);
		setenv("XDG_RUNTIME_DIR", dir, 1);
		setenv("PIPEWIRE_RUNTIME_DIR", dir, 1);
		shm_unlink(vcam_queue_name().c_str());

		scene = vek_scene_create("camera scene");
		colourSource(scene, "blue", 0xFFFF0000, kCx, kCy);
		colourSource(scene, "green", 0xFF00FF00, kCx, kCy / 2);
		colourSource(scene, "red", 0xFF0000FF, kCx / 2, kCy / 2);
		vek_set_output_source(0, vek_scene_get_source(scene));
		output = vek_output_create("virtualcam_output", "vcam", nullptr, nullptr);
		ASSERT_NE(output, nullptr);
	}
	void TearDown() override
	{
		if (!have)
			return;
		if (output) {
			StopOutput();
			vek_output_release(output);
		}
		vek_set_output_source(0, nullptr);
		vek_scene_release(scene);
		for (const char *name :
		     {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "XDG_CONFIG_HOME"})
			unsetenv(name);
		for (const auto &[name, value] : saved_)
			setenv(name.c_str(), value.c_str(), 1);
		EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
	}

	/* The node's id once the daemon lists it, -1 after a bounded wait. */
	static PipeWireDaemon::Node WaitForNode(bool present)
	{
		PipeWireDaemon::Node node;
		for (int i = 0; i < 200; i++) {
			node = PipeWireDaemon::FindNode(kNode);
			if ((node.id >= 0) == present)
				break;
			os_sleep_ms(50);
		}
		return node;
	}

	/* Starts gst-launch-1.0 with a pipewiresrc named "vek-test-reader"
	 * followed by `rest`, and links the node to it (no session manager
	 * here to do it); the reader's process id, or -1. */
	static pid_t StartReader(int buffers, const std::vector<std::string> &rest)
	{
		std::vector<std::string> args = {"gst-launch-1.0",
						 "-q",
						 "pipewiresrc",
						 std::string("target-object=") + kNode,
						 "client-name=vek-test-reader",
						 "num-buffers=" + std::to_string(buffers)};
		args.insert(args.end(), rest.begin(), rest.end());
		const pid_t reader = pipewire_test::Spawn(args);
		if (reader <= 0)
			return -1;
		std::string from, to;
		/* gst-launch-1.0 may first build its plug-in registry */
		for (int i = 0; i < 400 && (from.empty() || to.empty()); i++) {
			from = PipeWireDaemon::FindPort("-o", kNode);
			to = PipeWireDaemon::FindPort("-i", "vek-test-reader");
			if (from.empty() || to.empty())
				os_sleep_ms(50);
		}
		if (from.empty() || to.empty() ||
		    system(("timeout 10 pw-link '" + from + "' '" + to + "'").c_str()) != 0) {
			pipewire_test::Reap(reader, 0);
			return -1;
		}
		return reader;
	}

	/* The next frame completes a stop. */
	void StopOutput()
	{
		vek_output_stop(output);
		for (int i = 0; i < 1000 && vek_output_active(output); i++)
			os_sleep_ms(10);
		EXPECT_FALSE(vek_output_active(output));
	}

	/* Lines at `level` that begin with `prefix`. */
	static size_t CountStarting(int level, const std::string &prefix)
	{
		size_t n = 0;
		for (const std::string &line : log->at(level))
			n += line.rfind(prefix, 0) == 0;
		return n;
	}

	static bool have;
	static video_test::LogCapture *log;
	std::string dir_;
	std::vector<std::pair<std::string, std::string>> saved_;
	vek_scene_t *scene = nullptr;
	vek_output_t *output = nullptr;
};

bool VirtualCamPipeWire::have = false;
video_test::LogCapture *VirtualCamPipeWire::log = nullptr;

/* The picture's colour at (x, y) of an RGB frame, against the one wanted. */
std::string ColourOff(const uint8_t *rgb, int x, int y, int r, int g, int b)
{
	const uint8_t *p = rgb + ((size_t)y * kCx + x) * 3;
	if (std::abs(p[0] - r) <= 6 && std::abs(p[1] - g) <= 6 && std::abs(p[2] - b) <= 6)
		return "";
	return "at " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(p[0]) +
	       " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
}

} // namespace

TEST_F(VirtualCamPipeWire, ReaderGetsTheProgramUprightAndStopRemovesTheNode)
{
	PipeWireDaemon daemon(dir_);
	ASSERT_TRUE(daemon.Start());
	ASSERT_TRUE(vek_output_start(output));

	PipeWireDaemon::Node node = WaitForNode(true);
	ASSERT_GE(node.id, 0);
	EXPECT_EQ(node.mediaClass, "Video/Source");

	/* readers as other programs read cameras, one per format the node
	 * offers. pipewiresrc of PipeWire 0.3.65 drops the format's colour
	 * properties and guesses by size (BT.601 below 720 lines): it is told
	 * what the node declares. */
	for (const char *format : {"NV12", "I420", "YUY2"}) {
		SCOPED_TRACE(format);
		const std::string frames = dir_ + "/frames-" + format + ".rgb";
		const int count = 4;
		const std::string takes =
		    std::string("Virtual output: PipeWire reader takes ") + format;
		const size_t taken = log->count(LOG_INFO, takes);
		const pid_t reader = StartReader(
		    count, {"!", std::string("video/x-raw,colorimetry=bt709,format=") + format, "!",
			    "videoconvert", "!", "video/x-raw,format=RGB", "!", "filesink",
			    "location=" + frames});
		ASSERT_GT(reader, 0);
		EXPECT_EQ(pipewire_test::Reap(reader, 30000), 0);
		EXPECT_EQ(log->count(LOG_INFO, takes), taken + 1);

		struct stat st = {};
		ASSERT_EQ(stat(frames.c_str(), &st), 0);
		const size_t frameSize = (size_t)kCx * kCy * 3;
		ASSERT_EQ((size_t)st.st_size, frameSize * count);
		std::vector<uint8_t> rgb(frameSize);
		FILE *f = fopen(frames.c_str(), "rb");
		ASSERT_NE(f, nullptr);
		fseek(f, (long)(frameSize * (count - 1)), SEEK_SET);
		ASSERT_EQ(fread(rgb.data(), 1, frameSize, f), frameSize);
		fclose(f);
		std::string off;
		for (int x : {4, kCx / 4, kCx / 2 - 4})
			for (int y : {4, kCy / 4, kCy / 2 - 4})
				off += ColourOff(rgb.data(), x, y, 255, 0, 0) +
				       ColourOff(rgb.data(), kCx - 1 - x, y, 0, 255, 0) +
				       ColourOff(rgb.data(), x, kCy - 1 - y, 0, 0, 255) +
				       ColourOff(rgb.data(), kCx - 1 - x, kCy - 1 - y, 0, 0, 255);
		EXPECT_EQ(off, "");
	}
	for (const std::string &line : log->at(LOG_WARNING))
		EXPECT_NE(line.rfind("Virtual output", 0), 0u) << line;
	/* the log names the node readers look for */
	std::string announced;
	for (const std::string &line : log->at(LOG_INFO))
		if (line.rfind("Virtual output: PipeWire camera node ", 0) == 0)
			announced = line;
	EXPECT_EQ(announced, "Virtual output: PipeWire camera node " + std::to_string(node.id) +
				 " \"" + kNode + "\"");

	StopOutput();
	EXPECT_LT(WaitForNode(false).id, 0);
}

TEST_F(VirtualCamPipeWire, AStalledReaderHoldsUpNoFrames)
{
	PipeWireDaemon daemon(dir_);
	ASSERT_TRUE(daemon.Start());
	ASSERT_TRUE(vek_output_start(output));
	ASSERT_GE(WaitForNode(true).id, 0);
	/* a reader that keeps each buffer for 5 s */
	const pid_t reader =
	    StartReader(100, {"!", "identity", "sleep-time=5000000", "!", "fakesink"});
	ASSERT_GT(reader, 0);

	/* the queue goes on at the video's pace meanwhile; frames to the node
	 * are dropped while the reader has no buffer free */
	vcam_queue_t *queue = vcam_queue_open();
	ASSERT_NE(queue, nullptr);
	vcam_scaler scaler;
	vcam_scaler_init(&scaler, VCAM_SCALE_NV12, 2, 2, kCx, kCy);
	uint8_t pixel[6];
	std::set<uint64_t> stamps;
	for (int i = 0; i < 4000 && stamps.size() < 60; i++) {
		uint64_t ts = 0;
		if (vcam_queue_get_state(queue) == VCAM_QUEUE_READY &&
		    vcam_queue_read(queue, &scaler, pixel, &ts))
			stamps.insert(ts);
		os_sleep_ms(2);
	}
	EXPECT_GE(stamps.size(), 60u);
	vcam_queue_close(queue);
	/* a reader still holding its buffer does not hold up the stop */
	StopOutput();
	EXPECT_LT(WaitForNode(false).id, 0);
	pipewire_test::Reap(reader, 0);
}

/* The daemon going away under a running camera is said once, however long
 * it stays away; when it comes back the node is there again and a reader
 * gets frames from it. */
TEST_F(VirtualCamPipeWire, NodeComesBackWithTheDaemon)
{
	PipeWireDaemon daemon(dir_);
	ASSERT_TRUE(daemon.Start());
	ASSERT_TRUE(vek_output_start(output));
	ASSERT_GE(WaitForNode(true).id, 0);

	const std::string gone = "Virtual output: PipeWire daemon went away";
	const std::string back = "Virtual output: PipeWire daemon is back";
	const size_t goneBefore = CountStarting(LOG_WARNING, gone);
	const size_t backBefore = CountStarting(LOG_INFO, back);
	daemon.Stop();
	for (int i = 0; i < 1000 && CountStarting(LOG_WARNING, gone) == goneBefore; i++)
		os_sleep_ms(10);
	EXPECT_EQ(CountStarting(LOG_WARNING, gone), goneBefore + 1);
	/* away for a few of the camera's retries */
	os_sleep_ms(1500);

	ASSERT_TRUE(daemon.Start());
	const PipeWireDaemon::Node node = WaitForNode(true);
	ASSERT_GE(node.id, 0);
	EXPECT_EQ(node.mediaClass, "Video/Source");
	EXPECT_EQ(CountStarting(LOG_INFO, back), backBefore + 1);
	const pid_t reader = StartReader(3, {"!", "fakesink"});
	ASSERT_GT(reader, 0);
	EXPECT_EQ(pipewire_test::Reap(reader, 30000), 0);
	EXPECT_EQ(CountStarting(LOG_WARNING, gone), goneBefore + 1);
	EXPECT_EQ(CountStarting(LOG_WARNING, "Virtual output: PipeWire node failed"), 0u);

	StopOutput();
	EXPECT_LT(WaitForNode(false).id, 0);
}

TEST_F(VirtualCamPipeWire, WithoutADaemonTheQueueStillRuns)
{
	const size_t before =
	    log->count(LOG_INFO, "Virtual output: no PipeWire daemon, no PipeWire camera node");
	ASSERT_TRUE(vek_output_start(output));
	EXPECT_EQ(
	    log->count(LOG_INFO, "Virtual output: no PipeWire daemon, no PipeWire camera node"),
	    before + 1);
	vcam_queue_t *reader = vcam_queue_open();
	ASSERT_NE(reader, nullptr);
	for (int i = 0; i < 1000 && vcam_queue_get_state(reader) != VCAM_QUEUE_READY; i++)
		os_sleep_ms(10);
	EXPECT_EQ(vcam_queue_get_state(reader), VCAM_QUEUE_READY);
	StopOutput();
	EXPECT_EQ(vcam_queue_get_state(reader), VCAM_QUEUE_STOPPING);
	vcam_queue_close(reader);
}
