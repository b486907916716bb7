/* A recording of the canvas drawn on llvmpipe, converted to NV12, encoded by
 * the x264 and AAC modules and muxed by the FFmpeg module's muxer, read back
 * with ffmpeg: the picture arrives the right way up. */

#include "../libvek/audio-io/ffprobe_util.hpp"
#include "upright_picture.hpp"
#include "video_test.hpp"

#include <util/platform.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{

constexpr uint32_t rec_w = 320, rec_h = 180;

bool load_module(const char *name)
{
	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	if (vek_open_module(&module, (rundir + "/vek-plugins/" + name + ".so").c_str(),
			    (rundir + "/data/vek-plugins/" + name).c_str()) != MODULE_OPEN_SUCCESS)
		return false;
	return vek_init_module(module);
}

class CanvasRecording : public video_test::Core
{
      protected:
	void SetUp() override
	{
		unsetenv("DISPLAY");
		video_test::Core::SetUp();
		struct vek_audio_info oai = {48000, SPEAKERS_STEREO};
		ASSERT_TRUE(vek_reset_audio(&oai));
		for (const char *name : {"vek-ffmpeg", "vek-x264", "aac-coreaudio"})
			ASSERT_TRUE(load_module(name)) << name;
		vek_add_main_render_callback(upright::draw, nullptr);
		dir = ::testing::TempDir() + "vek-canvas-rec-" + std::to_string(getpid()) + "/";
		os_mkdirs(dir.c_str());
	}

	void TearDown() override
	{
		vek_remove_main_render_callback(upright::draw, nullptr);
		video_test::Core::TearDown();
		unlink(path().c_str());
		rmdir(dir.c_str());
	}

	std::string path() const { return dir + "canvas.mkv"; }

	/* Records some frames of the canvas and checks the first one. */
	void record_and_check();

	std::string dir;
};

void CanvasRecording::record_and_check()
{
	vek_data_t *vs = vek_data_create_from_json(R"({"bitrate":4000,"preset":"ultrafast"})");
	vek_encoder_t *venc = vek_video_encoder_create("vek_x264", "video", vs, nullptr);
	vek_data_release(vs);
	vek_data_t *as = vek_data_create_from_json(R"({"bitrate":128})");
	vek_encoder_t *aenc = vek_audio_encoder_create("CoreAudio_AAC", "audio", as, 0, nullptr);
	vek_data_release(as);
	ASSERT_NE(venc, nullptr);
	ASSERT_NE(aenc, nullptr);
	vek_encoder_set_video(venc, vek_get_video());
	vek_encoder_set_audio(aenc, vek_get_audio());

	const std::string json = "{\"path\":\"" + path() + "\"}";
	vek_data_t *settings = vek_data_create_from_json(json.c_str());
	vek_output_t *out = vek_output_create("ffmpeg_muxer", "rec", settings, nullptr);
	vek_data_release(settings);
	ASSERT_NE(out, nullptr);
	vek_output_set_video_encoder(out, venc);
	vek_output_set_audio_encoder(out, aenc, 0);
	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);

	/* some frames into the file, whatever the machine's speed */
	video_test::FrameCounter counter;
	EXPECT_TRUE(counter.wait_frames(30));
	vek_output_stop(out);
	for (int i = 0; i < 6000 && vek_output_active(out); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_FALSE(vek_output_active(out));
	vek_output_release(out);
	vek_encoder_release(venc);
	vek_encoder_release(aenc);

	/* The first frame as decoded by ffmpeg; its luma plane comes first. */
	int status = 0;
	const std::string luma =
	    media_probe::run_program({"ffmpeg", "-v", "error", "-i", path(), "-map", "0:v:0", "-f",
				      "rawvideo", "-pix_fmt", "yuv420p", "-frames:v", "1", "-"},
				     &status);
	ASSERT_EQ(status, 0);
	ASSERT_EQ(luma.size(), (size_t)rec_w * rec_h * 3 / 2);

	for (const upright::Spot &spot : upright::spots(rec_w, rec_h)) {
		const upright::Rgb c = upright::colour_at(spot.x, spot.y, rec_w, rec_h);
		const int want = video_test::rec709_limited(c.r, c.g, c.b).y;
		const int got = (uint8_t)luma[(size_t)spot.y * rec_w + spot.x];
		EXPECT_NEAR(got, want, 8) << spot.where;
	}
}

TEST_F(CanvasRecording, PictureArrivesUpright)
{
	/* GPU conversion, as on a hardware device, and the CPU path
	 * llvmpipe gets by itself */
	for (bool keep_gpu : {true, false}) {
		SCOPED_TRACE(keep_gpu ? "GPU conversion" : "CPU conversion");
		vek_video_keep_gpu_conversion_on_software(keep_gpu);
		struct vek_video_info ovi = video_test::video_info("libvek-opengl", rec_w, rec_h,
								   rec_w, rec_h, VIDEO_FORMAT_NV12);
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		record_and_check();
		unlink(path().c_str());
	}
}

} // namespace
