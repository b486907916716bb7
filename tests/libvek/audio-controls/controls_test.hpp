/*
 * Runs each test inside a started core with 48 kHz stereo audio and shuts the core down
 * afterwards. SetUp starts the core before it registers the source kind and sets the audio format,
 * so make_source can then create sources by that id. push wraps float planes in a block stamped
 * with the current time and sends it out through such a source.
 */
#pragma once

/* A core with audio at 48 kHz and an audio source kind the tests push
 * blocks through. */

#include <gtest/gtest.h>

#include <util/platform.h>
#include <vek-internal.h>
#include <vek.h>

#include <cmath>
#include <vector>

namespace controls_test
{

constexpr uint32_t rate = 48000;

inline void register_audio_kind()
{
	struct vek_source_info info = {};
	info.id = "controls_audio";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_AUDIO;
	info.get_name = [](void *) { return "controls audio"; };
	// Sources of this kind share the address of one static, so destroy has nothing to free.
	info.create = [](vek_data_t *, vek_source_t *) -> void * {
		static int data;
		return &data;
	};
	info.destroy = [](void *) {};
	vek_register_source(&info);
}

class CoreWithAudio : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-audio-controls-test", nullptr));
		register_audio_kind();
		ASSERT_TRUE(reset_audio(SPEAKERS_STEREO));
	}
	void TearDown() override { vek_shutdown(); }

	static bool reset_audio(enum speaker_layout speakers)
	{
		struct vek_audio_info2 oai = {};
		oai.samples_per_sec = rate;
		oai.speakers = speakers;
		return vek_reset_audio2(&oai);
	}

	static vek_source_t *make_source(const char *name = "meter input")
	{
		return vek_source_create("controls_audio", name, nullptr, nullptr);
	}

	/* One block of float planar samples, a plane per channel. */
	static void push(vek_source_t *source, const std::vector<std::vector<float>> &planes)
	{
		struct vek_source_audio audio = {};
		for (size_t ch = 0; ch < planes.size(); ch++)
			audio.data[ch] = reinterpret_cast<const uint8_t *>(planes[ch].data());
		// The first plane sets the length, so planes must not be empty and no other plane may be
		// shorter.
		audio.frames = (uint32_t)planes[0].size();
		audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
		audio.speakers = (enum speaker_layout)planes.size();
		audio.samples_per_sec = rate;
		audio.timestamp = os_gettime_ns();
		vek_source_output_audio(source, &audio);
	}
};

inline std::vector<float> sine(size_t frames, float amplitude, double frequency, double phase = 0)
{
	std::vector<float> out(frames);
	// At 1000 Hz a period is 48000 / 1000 = 48 samples, so with phase 0 sample 12 is a crest.
	for (size_t i = 0; i < frames; i++)
		out[i] =
		    amplitude * (float)std::sin(2.0 * M_PI * frequency * (double)i / rate + phase);
	return out;
}

} // namespace controls_test
