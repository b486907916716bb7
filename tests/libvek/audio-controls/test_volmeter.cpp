/* Meters: RMS, sample and true peak of known signals, partial groups of
 * samples, channels the source lacks, unaligned planes and muted blocks. */

#include "controls_test.hpp"

#include <mutex>

using namespace controls_test;

namespace
{

struct Levels {
	std::mutex mutex;
	int calls = 0;
	float magnitude[MAX_AUDIO_CHANNELS] = {};
	float peak[MAX_AUDIO_CHANNELS] = {};
	float input_peak[MAX_AUDIO_CHANNELS] = {};

	static void callback(void *param, const float magnitude[MAX_AUDIO_CHANNELS],
			     const float peak[MAX_AUDIO_CHANNELS],
			     const float input_peak[MAX_AUDIO_CHANNELS])
	{
		auto *self = static_cast<Levels *>(param);
		std::lock_guard lock(self->mutex);
		self->calls++;
		memcpy(self->magnitude, magnitude, sizeof(self->magnitude));
		memcpy(self->peak, peak, sizeof(self->peak));
		memcpy(self->input_peak, input_peak, sizeof(self->input_peak));
	}
};

float db(float value)
{
	return 20.0f * log10f(value);
}

class VolMeter : public CoreWithAudio
{
      protected:
	void attach(enum vek_peak_meter_type type = VEK_PEAK_METER_SAMPLE)
	{
		source = make_source();
		meter = vek_volmeter_create(VEK_FADER_LOG);
		ASSERT_NE(meter, nullptr);
		vek_volmeter_set_peak_meter_type(meter, type);
		ASSERT_TRUE(vek_volmeter_attach_source(meter, source));
		vek_volmeter_add_callback(meter, Levels::callback, &levels);
	}

	void TearDown() override
	{
		vek_volmeter_destroy(meter);
		vek_source_release(source);
		CoreWithAudio::TearDown();
	}

	/* Hands a block to the meter the way the source does, with planes as
	 * given (the source's own blocks are always aligned). */
	void deliver(const std::vector<const float *> &planes, uint32_t frames, bool muted)
	{
		struct audio_data data = {};
		for (size_t ch = 0; ch < planes.size(); ch++)
			data.data[ch] = reinterpret_cast<uint8_t *>(const_cast<float *>(planes[ch]));
		data.frames = frames;
		ASSERT_EQ(source->audio_cb_list.num, 1u);
		const auto &cb = source->audio_cb_list.array[0];
		cb.callback(cb.param, source, &data, muted);
	}

	vek_source_t *source = nullptr;
	vek_volmeter_t *meter = nullptr;
	Levels levels;
};

TEST_F(VolMeter, ASineGivesItsRmsAndPeak)
{
	attach();
	/* 1 kHz at 48 kHz: a sample falls on every crest; 960 frames hold
	 * whole periods */
	const std::vector<float> tone = sine(960, 0.5f, 1000.0);
	push(source, {tone, tone});
	ASSERT_EQ(levels.calls, 1);
	for (size_t ch = 0; ch < 2; ch++) {
		EXPECT_NEAR(levels.magnitude[ch], db(0.5f / sqrtf(2.0f)), 0.01f);
		EXPECT_NEAR(levels.peak[ch], db(0.5f), 0.01f);
		EXPECT_NEAR(levels.input_peak[ch], db(0.5f), 0.01f);
	}
	EXPECT_EQ(vek_volmeter_get_nr_channels(meter), 2);

	/* the source volume scales magnitude and peak, not the input peak */
	vek_source_set_volume(source, 0.5f);
	push(source, {tone, tone});
	EXPECT_NEAR(levels.magnitude[0], db(0.25f / sqrtf(2.0f)), 0.01f);
	EXPECT_NEAR(levels.peak[0], db(0.25f), 0.01f);
	EXPECT_NEAR(levels.input_peak[0], db(0.5f), 0.01f);
}

TEST_F(VolMeter, TruePeakFindsWhatFallsBetweenSamples)
{
	/* a quarter of the rate, a crest half-way between two samples: every
	 * sample is at 0.707 of the crest */
	const std::vector<float> tone = sine(1024, 0.5f, rate / 4.0, M_PI / 4);
	float found[2] = {};
	for (auto type : {VEK_PEAK_METER_SAMPLE, VEK_PEAK_METER_TRUE}) {
		attach(type);
		push(source, {tone, tone});
		push(source, {tone, tone});
		found[type] = levels.peak[0];
		vek_volmeter_destroy(meter);
		vek_source_release(source);
		meter = nullptr;
		source = nullptr;
	}
	EXPECT_NEAR(found[VEK_PEAK_METER_SAMPLE], db(0.5f * sqrtf(0.5f)), 0.01f);
	/* the four-point interpolation reaches the crest (and overshoots it
	 * a little this close to the top of the band) */
	EXPECT_GT(found[VEK_PEAK_METER_TRUE], db(0.5f) - 0.5f);
	EXPECT_LT(found[VEK_PEAK_METER_TRUE], db(0.5f) + 2.0f);
}

TEST_F(VolMeter, APartialGroupCountsForRmsAndWaitsForThePeak)
{
	attach();
	/* 1022 frames: the peak sees the first 1020, the RMS all of them */
	std::vector<float> block(1022, 0.1f);
	block[1021] = 0.9f;
	deliver({block.data()}, 1022, false);
	EXPECT_NEAR(levels.peak[0], db(0.1f), 0.01f);
	EXPECT_NEAR(levels.magnitude[0], db(sqrtf((1021 * 0.01f + 0.81f) / 1022)), 0.01f);

	/* the last samples lead into the next block's peak */
	std::vector<float> quiet(1024, 0.1f);
	deliver({quiet.data()}, 1024, false);
	EXPECT_NEAR(levels.peak[0], db(0.9f), 0.01f);
	deliver({quiet.data()}, 1024, false);
	EXPECT_NEAR(levels.peak[0], db(0.1f), 0.01f);
}

TEST_F(VolMeter, ChannelsTheSourceLacksReadMinusInfinity)
{
	ASSERT_TRUE(reset_audio(SPEAKERS_5POINT1));
	attach();
	const std::vector<float> tone = sine(1024, 0.5f, 1000.0);
	push(source, {tone, tone});
	ASSERT_EQ(levels.calls, 1);
	EXPECT_EQ(vek_volmeter_get_nr_channels(meter), 2);
	EXPECT_NEAR(levels.peak[0], db(0.5f), 0.1f);
	EXPECT_NEAR(levels.peak[1], db(0.5f), 0.1f);
	for (size_t ch = 2; ch < MAX_AUDIO_CHANNELS; ch++) {
		EXPECT_EQ(levels.peak[ch], -INFINITY) << ch;
		EXPECT_EQ(levels.magnitude[ch], -INFINITY) << ch;
	}
}

TEST_F(VolMeter, AnUnalignedPlaneIsMeasuredLikeAnyOther)
{
	attach();
	alignas(16) float storage[1024 + 4];
	for (float &v : storage)
		v = 0.25f;
	const float *unaligned = storage + 1;
	ASSERT_NE(reinterpret_cast<uintptr_t>(unaligned) % 16, 0u);
	deliver({storage, unaligned}, 1024, false);
	EXPECT_NEAR(levels.peak[0], db(0.25f), 0.01f);
	EXPECT_NEAR(levels.peak[1], db(0.25f), 0.01f);
	EXPECT_NEAR(levels.input_peak[1], db(0.25f), 0.01f);
}

TEST_F(VolMeter, AMutedBlockOfAnUnmutedSourceReadsSilent)
{
	attach();
	std::vector<float> block(1024, 0.5f);
	const struct {
		const char *name;
		bool source_muted, block_muted, heard;
	} cases[] = {
	    {"muted block, unmuted source", false, true, false},
	    {"muted block, muted source", true, true, true},
	    {"unmuted", false, false, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		vek_source_set_muted(source, c.source_muted);
		deliver({block.data()}, 1024, c.block_muted);
		EXPECT_NEAR(levels.input_peak[0], db(0.5f), 0.01f);
		if (c.heard) {
			EXPECT_NEAR(levels.peak[0], db(0.5f), 0.01f);
			EXPECT_NEAR(levels.magnitude[0], db(0.5f), 0.01f);
		} else {
			EXPECT_EQ(levels.peak[0], -INFINITY);
			EXPECT_EQ(levels.magnitude[0], -INFINITY);
		}
	}
}

TEST_F(VolMeter, SettingsAndNullHandles)
{
	attach();
	EXPECT_EQ(vek_volmeter_get_update_interval(meter), 0u);
	vek_volmeter_set_update_interval(meter, 50);
	vek_volmeter_set_update_interval(meter, 0);
	EXPECT_EQ(vek_volmeter_get_update_interval(meter), 50u);
	EXPECT_EQ(vek_volmeter_get_update_interval(nullptr), 0u);
	EXPECT_FALSE(vek_volmeter_attach_source(meter, nullptr));
	EXPECT_EQ(vek_volmeter_get_nr_channels(nullptr), 0);

	/* a removed callback hears nothing more */
	vek_volmeter_remove_callback(meter, Levels::callback, &levels);
	std::vector<float> block(1024, 0.5f);
	deliver({block.data()}, 1024, false);
	EXPECT_EQ(levels.calls, 0);
}

} // namespace
