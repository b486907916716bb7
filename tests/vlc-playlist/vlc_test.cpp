/*
 * Generates the test clips and drives a source of the VLC kind by hand. SetUp starts the core and
 * loads the module, create() builds a source from JSON and hooks up its callbacks, and each tick
 * advances the core's video time and records the frame then showing. Sound and end signals arrive
 * through the static callbacks, which may run on other threads, so everything they collect is
 * guarded by one mutex and handed to the tests as copies. TearDown unhooks the callbacks before
 * the sources and the core go away.
 */
#include "vlc_test.hpp"

#include <util/platform.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace vlc_test
{

namespace
{

// `metadata` goes into the shell command as it stands, so it must bring its own option name and
// quotes.
std::string make_clip(const fs::path &dir, const char *name, const char *size, const char *metadata)
{
	/* cases run in processes of their own: each writes its copy aside and
	 * moves it in whole */
	const std::string out = (dir / name).string();
	// The process id goes in front, as in 1234-small.mkv, so the extension from which ffmpeg picks
	// the container survives. Staying in the same directory lets the rename replace the target in
	// one step.
	const std::string made = (dir / (std::to_string(getpid()) + "-" + name)).string();
	const std::string cmd =
	    std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + size +
	    ":rate=25:duration=2 -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=2 "
	    "-c:v mpeg4 -q:v 4 -c:a pcm_s16le " +
	    metadata + " '" + made + "'";
	EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
	fs::rename(made, out);
	return out;
}

} // namespace

const Clips &clips()
{
	// A static local is initialized once, so later calls return the same paths without running
	// ffmpeg again.
	static const Clips made = [] {
		Clips c;
		c.dir = fs::path(VEK_TEST_BINARY_DIR) / "vlc-playlist" / "clips";
		fs::create_directories(c.dir);
		c.small = make_clip(c.dir, "small.mkv", "160x120", "-metadata title='First Clip'");
		c.large = make_clip(c.dir, "large.mkv", "320x240", "");
		return c;
	}();
	return made;
}

void VlcCore::SetUp()
{
	ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
	struct vek_audio_info oai = {core_rate, SPEAKERS_STEREO};
	ASSERT_TRUE(vek_reset_audio(&oai));

	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	ASSERT_EQ(vek_open_module(&module, (rundir + "/vek-plugins/vlc-playlist.so").c_str(),
				  (rundir + "/data/vek-plugins/vlc-playlist").c_str()),
		  MODULE_OPEN_SUCCESS);
	ASSERT_TRUE(vek_init_module(module));
	ASSERT_NE(vek_source_get_display_name("vlc_source"), nullptr);
	// Made here so that encoding does not use up the time a test waits for playback.
	clips();
}

void VlcCore::TearDown()
{
	// Both callbacks hold a pointer to this fixture, so they are removed before the source is
	// released and the fixture destroyed.
	for (vek_source_t *source : sources) {
		signal_handler_disconnect(vek_source_get_signal_handler(source), "media_ended",
					  on_ended, this);
		vek_source_remove_audio_capture_callback(source, capture, this);
		vek_source_release(source);
	}
	sources.clear();
	vek_shutdown();
}

// Paths and `extra` are pasted in unescaped, so they must already be valid inside JSON. Paths /a
// and /b with `"loop": true` give {"playlist": [{"value": "/a"}, {"value": "/b"}], "loop": true}.
vek_source_t *VlcCore::create(const std::vector<std::string> &paths, const std::string &extra)
{
	std::string json = "{\"playlist\": [";
	for (size_t i = 0; i < paths.size(); i++)
		json += (i ? ", " : "") + std::string("{\"value\": \"") + paths[i] + "\"}";
	json += "]" + (extra.empty() ? std::string() : ", " + extra) + "}";
	vek_data_t *settings = vek_data_create_from_json(json.c_str());
	vek_source_t *source = vek_source_create("vlc_source", "vlc", settings, nullptr);
	vek_data_release(settings);
	if (!source)
		return nullptr;
	sources.push_back(source);
	vek_source_add_audio_capture_callback(source, capture, this);
	signal_handler_connect(vek_source_get_signal_handler(source), "media_ended", on_ended,
			       this);
	tick(source); /* the core hands a video source its settings here */
	return source;
}

void VlcCore::tick(vek_source_t *source)
{
	const uint64_t now = os_gettime_ns();
	// The first tick has no predecessor and reports 0 seconds; later ones convert nanoseconds, so
	// 10000000 becomes 0.01.
	const float seconds = last_tick ? (float)(now - last_tick) / 1e9f : 0.0f;
	last_tick = now;
	// Set before the source is ticked, so that the tick works with the current time.
	__atomic_store_n(&vek->video.video_time, now, __ATOMIC_RELAXED);
	vek_source_video_tick(source, seconds);

	FrameSeen frame;
	if (current_frame(source, &frame)) {
		std::lock_guard lock(mutex);
		// At 25 frames a second a frame lasts 40 ms, about four ticks, and is stored only once.
		if (seen.empty() || seen.back().timestamp != frame.timestamp)
			seen.push_back(frame);
	}
}

bool VlcCore::wait_until(vek_source_t *source, const std::function<bool()> &check)
{
	// 3000 rounds with a 10 ms sleep give up after 30 seconds at the earliest. The check runs with
	// the mutex free, so it may call frames() or samples(), which lock it.
	for (int i = 0; i < 3000; i++) {
		tick(source);
		if (check())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return false;
}

bool VlcCore::current_frame(vek_source_t *source, FrameSeen *out)
{
	// The values are copied out under the source's own lock, because the frame may be replaced
	// once it is released. `out` stays untouched when there is no frame.
	pthread_mutex_lock(&source->async_mutex);
	const vek_source_frame *frame = source->async_active ? source->cur_async_frame : nullptr;
	if (frame)
		*out = {frame->width, frame->height, frame->timestamp};
	pthread_mutex_unlock(&source->async_mutex);
	return frame != nullptr;
}

std::vector<FrameSeen> VlcCore::frames()
{
	std::lock_guard lock(mutex);
	return seen;
}

int VlcCore::media_ended()
{
	std::lock_guard lock(mutex);
	return ended;
}

std::vector<float> VlcCore::samples()
{
	std::lock_guard lock(mutex);
	return audio;
}

void VlcCore::capture(void *param, vek_source_t *, const struct audio_data *data, bool)
{
	auto *self = static_cast<VlcCore *>(param);
	// Only the first channel is kept, read as float samples, so one entry stands for one audio
	// frame.
	const auto *left = reinterpret_cast<const float *>(data->data[0]);
	std::lock_guard lock(self->mutex);
	self->audio.insert(self->audio.end(), left, left + data->frames);
}

void VlcCore::on_ended(void *param, calldata_t *)
{
	auto *self = static_cast<VlcCore *>(param);
	std::lock_guard lock(self->mutex);
	self->ended++;
}

} // namespace vlc_test
