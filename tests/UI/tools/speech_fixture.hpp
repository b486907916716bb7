#pragma once

/* The core with audio only, for the captions tool's speech layer. */

#include <gtest/gtest.h>
#include <vek.h>

#include "captions-handler.hpp"

class SpeechCore : public ::testing::Test {
      protected:
	void SetUp() override
	{
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-captions-speech-test", nullptr));
		struct vek_audio_info ai = {rate, SPEAKERS_MONO};
		ASSERT_TRUE(vek_reset_audio(&ai));
	}
	void TearDown() override { vek_shutdown(); }

	/* Float planar mono blocks at the core's rate, as a source gives them. */
	template <typename Handler> static void Submit(Handler &handler, const float *samples, uint32_t frames)
	{
		struct audio_data block = {};
		block.data[0] = reinterpret_cast<uint8_t *>(const_cast<float *>(samples));
		block.frames = frames;
		handler.submit_audio(&block);
	}

	static constexpr uint32_t rate = 16000;
};
