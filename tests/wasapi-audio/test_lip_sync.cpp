/* Lip sync: a click played on a sink and a flash drawn for the moment the
 * click is heard are recorded together, the sound through a capture source,
 * the picture from a core drawing on llvmpipe; in the file, read back with
 * ffmpeg, the two stand at the same time. */

#include "wasapi_test.hpp"
#include "../libvek/audio-io/ffprobe_util.hpp"
#include "upright_picture.hpp"
#include "video_test.hpp"

#include <util/platform.h>

#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace wasapi_test;

namespace
{

constexpr uint32_t rec_w = 64, rec_h = 36;

/* The frame time from which the canvas is white; black before. */
std::atomic<uint64_t> flash_at{UINT64_MAX};

void draw_flash(void *, uint32_t cx, uint32_t cy)
{
	const bool lit = vek_get_video_frame_time() >= flash_at.load();
	const upright::Rgb colour = lit ? upright::Rgb{255, 255, 255} : upright::Rgb{0, 0, 0};
	upright::fill_rect(0, 0, cx, cy, colour);
}

/* Plays quiet, a 10 ms click and quiet again on the sink; the system time
 * at which the server plays the click's first frame, from the latency the
 * server gives for what was written. 0 when it could not play. */
uint64_t play_click(const std::string &sink)
{
	const pa_sample_spec spec = {PA_SAMPLE_FLOAT32LE, rate, 2};
	pa_buffer_attr attr;
	attr.maxlength = attr.prebuf = attr.minreq = (uint32_t)-1;
	attr.tlength = (uint32_t)pa_usec_to_bytes(20000, &spec);
	attr.fragsize = (uint32_t)-1;
	int error = 0;
	pa_simple *s = pa_simple_new(nullptr, "lip sync", PA_STREAM_PLAYBACK, sink.c_str(), "click",
				     &spec, nullptr, &attr, &error);
	if (!s)
		return 0;
	const std::vector<float> quiet(rate / 10 * 2, 0.0f);
	std::vector<float> click(rate / 100 * 2);
	for (size_t i = 0; i < click.size() / 2; i++)
		click[2 * i] = click[2 * i + 1] =
		    0.9f * (float)std::sin(2.0 * M_PI * 1000.0 * (double)i / rate);

	uint64_t at = 0;
	bool ok = true;
	for (int i = 0; i < 5 && ok; i++)
		ok = pa_simple_write(s, quiet.data(), quiet.size() * sizeof(float), &error) == 0;
	if (ok && pa_simple_write(s, click.data(), click.size() * sizeof(float), &error) == 0) {
		const pa_usec_t latency = pa_simple_get_latency(s, &error);
		const uint64_t now = os_gettime_ns();
		/* the click is the last that was written */
		at = now + latency * 1000 - 10000000;
		flash_at = at;
		for (int i = 0; i < 5; i++)
			pa_simple_write(s, quiet.data(), quiet.size() * sizeof(float), &error);
		pa_simple_drain(s, &error);
	}
	pa_simple_free(s);
	return at;
}

bool load(const char *name)
{
	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *m = nullptr;
	if (vek_open_module(&m, (rundir + "/vek-plugins/" + name + ".so").c_str(),
			    (rundir + "/data/vek-plugins/" + name).c_str()) != MODULE_OPEN_SUCCESS)
		return false;
	return vek_init_module(m);
}

std::vector<double> numbers(const std::vector<std::string> &texts)
{
	std::vector<double> out;
	for (const std::string &t : texts)
		out.push_back(std::atof(t.c_str()));
	return out;
}

class LipSync : public CaptureCore
{
      protected:
	void SetUp() override
	{
		unsetenv("DISPLAY");
		CaptureCore::SetUp();
		for (const char *name : {"vek-ffmpeg", "vek-x264", "aac-coreaudio"})
			ASSERT_TRUE(load(name)) << name;
		struct vek_video_info ovi = video_test::video_info("libvek-opengl", rec_w, rec_h,
								   rec_w, rec_h, VIDEO_FORMAT_NV12);
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		flash_at = UINT64_MAX;
		vek_add_main_render_callback(draw_flash, nullptr);
		path = ::testing::TempDir() + "vek-lip-sync-" + std::to_string(getpid()) + ".mkv";
	}

	void TearDown() override
	{
		vek_remove_main_render_callback(draw_flash, nullptr);
		vek_set_output_source(1, nullptr);
		CaptureCore::TearDown();
		unlink(path.c_str());
	}

	/* Seconds from the flash to the click in a recording of source. */
	double offset_of(vek_source_t *source, const std::string &sink);

	std::string path;
};

double LipSync::offset_of(vek_source_t *source, const std::string &sink)
{
	vek_set_output_source(1, source);
	vek_data_t *vs = vek_data_create_from_json(R"({"bitrate":500,"preset":"ultrafast"})");
	vek_encoder_t *venc = vek_video_encoder_create("vek_x264", "video", vs, nullptr);
	vek_data_release(vs);
	vek_data_t *as = vek_data_create_from_json(R"({"bitrate":128})");
	vek_encoder_t *aenc = vek_audio_encoder_create("CoreAudio_AAC", "audio", as, 0, nullptr);
	vek_data_release(as);
	EXPECT_TRUE(venc && aenc);
	vek_encoder_set_video(venc, vek_get_video());
	vek_encoder_set_audio(aenc, vek_get_audio());
	const std::string json = "{\"path\":\"" + path + "\"}";
	vek_data_t *settings = vek_data_create_from_json(json.c_str());
	vek_output_t *out = vek_output_create("ffmpeg_muxer", "rec", settings, nullptr);
	vek_data_release(settings);
	vek_output_set_video_encoder(out, venc);
	vek_output_set_audio_encoder(out, aenc, 0);
	EXPECT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);

	/* the click after the capture has run a while: its first packets
	 * are the ones stamped wrong most easily */
	flash_at = UINT64_MAX;
	os_sleep_ms(500);
	EXPECT_NE(play_click(sink), 0u);

	vek_output_stop(out);
	EXPECT_TRUE(wait_until([&] { return !vek_output_active(out); }));
	vek_output_release(out);
	vek_encoder_release(venc);
	vek_encoder_release(aenc);
	vek_set_output_source(1, nullptr);

	using media_probe::ffprobe;
	const auto video =
	    ffprobe(path, {"-select_streams", "v:0", "-show_entries", "frame=pts_time"});
	const std::vector<double> frame_times = numbers(media_probe::all(video, "pts_time"));
	int status = 0;
	const std::string luma =
	    media_probe::run_program({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0",
				      "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
				     &status);
	EXPECT_EQ(status, 0);
	const size_t frame_bytes = (size_t)rec_w * rec_h;
	EXPECT_EQ(luma.size(), frame_times.size() * frame_bytes);
	double flash = -1;
	for (size_t f = 0; f < frame_times.size() && (f + 1) * frame_bytes <= luma.size(); f++) {
		if ((uint8_t)luma[f * frame_bytes + frame_bytes / 2] > 128) {
			flash = frame_times[f];
			break;
		}
	}

	const auto audio =
	    ffprobe(path, {"-select_streams", "a:0", "-show_entries", "stream=start_time"});
	const std::vector<double> starts = numbers(media_probe::all(audio, "start_time"));
	const std::string pcm = media_probe::run_program(
	    {"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-f", "f32le", "-"},
	    &status);
	EXPECT_EQ(status, 0);
	std::vector<float> samples(pcm.size() / sizeof(float));
	memcpy(samples.data(), pcm.data(), samples.size() * sizeof(float));
	double click = -1;
	for (size_t i = 0; i < samples.size() && !starts.empty(); i++) {
		if (std::fabs(samples[i]) > 0.3f) {
			click = starts[0] + (double)i / rate;
			break;
		}
	}
	EXPECT_GE(flash, 0) << "no flash in the file";
	EXPECT_GE(click, 0) << "no click in the file";
	return click - flash;
}

TEST_F(LipSync, TheClickIsWhereTheFlashIs)
{
	/* within a few frames (33 ms each): the flash shows from the first
	 * frame drawn at or after the click, the server's latency figures
	 * are good to some milliseconds; a capture stamped wrong was off by
	 * a quarter to half a second */
	for (const DeviceCase &c : device_timed) {
		SCOPED_TRACE(c.kind);
		vek_source_t *source = open_device(c);
		ASSERT_NE(source, nullptr);
		const double offset = offset_of(source, c.sink);
		std::printf("%s: click %.3f s after the flash\n", c.kind, offset);
		EXPECT_NEAR(offset, 0.0, 0.08);
		destroy(source);
		unlink(path.c_str());
	}
}

} // namespace
