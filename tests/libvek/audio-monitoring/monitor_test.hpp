/*
 * Starts the core with stereo audio at 48000 Hz for each test and registers three source kinds
 * with different audio flags. Tests derive from CoreWithMonitoring, create sources with make() and
 * feed them blocks with push(). The fixture keeps a list of the sources and releases them before
 * the core shuts down.
 */
#pragma once

/* A core with audio and a source kind with audio and asynchronous video
 * whose blocks the tests push. */

#include <gtest/gtest.h>

#include <util/platform.h>
#include <vek-internal.h>
#include <vek.h>

#include <vector>

namespace monitor_test
{

constexpr uint32_t rate = 48000;
constexpr uint32_t block_frames = AUDIO_OUTPUT_FRAMES;

// Registers one info struct three times with a new id and flags, so the type and callbacks set for
// the first kind carry over to the others. Needs a started core.
inline void register_kinds()
{
	struct vek_source_info info = {};
	info.id = "monitored_av";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_AUDIO | VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC;
	info.get_name = [](void *) { return "monitored"; };
	// Sources of these kinds have no state, so they share one static int as their data and destroy
	// has nothing to free.
	info.create = [](vek_data_t *, vek_source_t *) -> void * {
		static int data;
		return &data;
	};
	info.destroy = [](void *) {};
	vek_register_source(&info);

	/* a capture of a device, which must not play back into it */
	info.id = "device_capture";
	info.output_flags = VEK_SOURCE_AUDIO | VEK_SOURCE_DO_NOT_SELF_MONITOR;
	vek_register_source(&info);

	info.id = "monitored_audio";
	info.output_flags = VEK_SOURCE_AUDIO;
	vek_register_source(&info);
}

class CoreWithMonitoring : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-monitoring-test", nullptr));
		register_kinds();
		struct vek_audio_info2 oai = {};
		oai.samples_per_sec = rate;
		oai.speakers = SPEAKERS_STEREO;
		ASSERT_TRUE(vek_reset_audio2(&oai));
	}

	void TearDown() override
	{
		// Undoes make() in reverse and switches monitoring off first, while the source is still
		// alive and active. All of it has to happen before the shutdown.
		for (vek_source_t *s : sources) {
			vek_source_set_monitoring_type(s, VEK_MONITORING_TYPE_NONE);
			vek_source_deactivate(s, MAIN_VIEW);
			vek_source_release(s);
		}
		vek_shutdown();
	}

	// The fixture owns the returned reference, so a test must not release it.
	vek_source_t *make(const char *id, vek_data_t *settings = nullptr)
	{
		vek_source_t *s = vek_source_create(id, "monitored", settings, nullptr);
		sources.push_back(s);
		vek_source_activate(s, MAIN_VIEW);
		return s;
	}

      public:
	/* One stereo block of constant value, or of a sine when hz is set. */
	static void push(vek_source_t *source, uint64_t ts, float value, double hz = 0,
			 uint64_t first_frame = 0)
	{
		std::vector<float> plane(block_frames, value);
		// Pass first_frame as the number of frames already pushed, 1024 for the second block, to
		// keep the sine's phase continuous.
		if (hz > 0)
			for (uint32_t i = 0; i < block_frames; i++)
				plane[i] = value * (float)sin(2.0 * M_PI * hz *
							      (double)(first_frame + i) / rate);
		struct vek_source_audio audio = {};
		audio.data[0] = reinterpret_cast<const uint8_t *>(plane.data());
		// Both channels point at the same plane, so left and right are identical.
		audio.data[1] = audio.data[0];
		audio.frames = block_frames;
		audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
		audio.speakers = SPEAKERS_STEREO;
		audio.samples_per_sec = rate;
		audio.timestamp = ts;
		vek_source_output_audio(source, &audio);
	}

      protected:
	std::vector<vek_source_t *> sources;
};

} // namespace monitor_test
