#pragma once

/* The program's application object and the core with audio at 48 kHz, an
 * audio source kind the tests push blocks through, and a clock the meters
 * read instead of the system's. */

#include "forms_fixture.hpp"
#include "widgets/volume-meter.hpp"

#include <QImage>

#include <util/platform.h>

#include <cmath>

#include <atomic>

/* An audio source kind whose blocks the test pushes. */
inline void RegisterPushedAudioKind()
{
	struct vek_source_info info = {};
	info.id = "mixer_audio";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_AUDIO;
	info.get_name = [](void *) { return "mixer audio"; };
	info.create = [](vek_data_t *, vek_source_t *) -> void * {
		static int data;
		return &data;
	};
	info.destroy = [](void *) {};
	vek_register_source(&info);
}

inline bool ResetAudio(enum speaker_layout speakers)
{
	struct vek_audio_info2 oai = {};
	oai.samples_per_sec = 48000;
	oai.speakers = speakers;
	return vek_reset_audio2(&oai);
}

struct MixerTest : FormsTest {
	static inline std::atomic<uint64_t> clockNow{0};
	static uint64_t Clock() { return clockNow.load(); }
	static void Step(double seconds) { clockNow += (uint64_t)llround(seconds * 1e9); }

	void SetUp() override
	{
		FormsTest::SetUp();
		clockNow = 1000000000000ULL;
		ASSERT_TRUE(vek_startup("en-US", (t.path / "core").c_str(), nullptr));
		RegisterPushedAudioKind();
		ASSERT_TRUE(ResetAudio(SPEAKERS_STEREO));
	}
	void TearDown() override
	{
		vek_shutdown();
		FormsTest::TearDown();
	}

	/* A source whose layout is that of the block it delivered: channels
	 * planes of silence. */
	static vek_source_t *SourceWithChannels(size_t channels, const char *name = "input")
	{
		vek_source_t *source = vek_source_create("mixer_audio", name, nullptr, nullptr);
		std::vector<float> silence(480, 0.0f);
		struct vek_source_audio audio = {};
		for (size_t ch = 0; ch < channels; ch++)
			audio.data[ch] = reinterpret_cast<const uint8_t *>(silence.data());
		audio.frames = (uint32_t)silence.size();
		audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
		audio.speakers = (enum speaker_layout)channels;
		audio.samples_per_sec = 48000;
		audio.timestamp = os_gettime_ns();
		vek_source_output_audio(source, &audio);
		return source;
	}

	static void Levels(float out[MAX_AUDIO_CHANNELS], float value)
	{
		for (int i = 0; i < MAX_AUDIO_CHANNELS; i++)
			out[i] = value;
	}
};
