/* The compressor's sidechain on the real core: sources pushing blocks, the
 * lookup by name on a replaced clock, the capture callback and its queues. */

#include "audio_filters_test.hpp"
#include "compressor-filter.hpp"

using namespace audio_filters_test;

namespace
{

struct FakeClock {
	uint64_t now = 1000000000000ULL;
	static uint64_t read(void *param) { return static_cast<FakeClock *>(param)->now; }
};

class Sidechain : public AudioFilters
{
      protected:
	void SetUp() override
	{
		AudioFilters::SetUp();
		if (HasFatalFailure())
			return;
		input = make("audio_input", "input");
		comp = filter("compressor_filter", "{}", input);
		ASSERT_NE(comp, nullptr);
		state()->clock = {FakeClock::read, &clock};
		vek_source_add_audio_capture_callback(input, capture, this);
	}
	void TearDown() override
	{
		if (input)
			vek_source_remove_audio_capture_callback(input, capture, this);
		AudioFilters::TearDown();
	}

	filters::compressor_state *state()
	{
		return static_cast<filters::compressor_state *>(comp->context.data);
	}
	void tick() { comp->info.video_tick(comp->context.data, 0.0f); }
	size_t queued()
	{
		std::lock_guard guard(state()->sidechain_data_lock);
		return state()->sidechain_queues[0].size / sizeof(float);
	}
	bool has_sidechain()
	{
		std::lock_guard guard(state()->sidechain_lock);
		return state()->sidechain_ref != nullptr;
	}

	/* Blocks of 480 on the sidechain and 1024 on the input, in step. */
	void play(vek_source_t *side, float side_level, float input_level, int blocks)
	{
		for (int b = 0; b < blocks; b++) {
			while (side && side_frames < input_frames + 1024) {
				push(side, side_frames * 20833, {side_level, side_level}, 480);
				side_frames += 480;
			}
			push(input, input_frames * 20833, {input_level, input_level}, 1024);
			input_frames += 1024;
		}
	}

	static void capture(void *param, vek_source_t *, const struct audio_data *audio, bool)
	{
		auto *self = static_cast<Sidechain *>(param);
		const auto *samples = reinterpret_cast<const float *>(audio->data[0]);
		self->last_output = samples[audio->frames - 1];
	}

	FakeClock clock;
	vek_source_t *input = nullptr, *comp = nullptr;
	uint64_t side_frames = 0, input_frames = 0;
	float last_output = 0.0f;
};

TEST_F(Sidechain, LoudSourceChosenByNameDucksTheInput)
{
	update(comp, "{\"sidechain_source\": \"side\"}");
	clock.now += 1;
	tick(); /* no such source yet: retried 3 s after this try */
	EXPECT_FALSE(has_sidechain());

	vek_source_t *side = make("audio_input", "side");
	clock.now += 3000000000ULL;
	tick();
	EXPECT_FALSE(has_sidechain());
	clock.now += 1;
	tick();
	ASSERT_TRUE(has_sidechain());

	/* a steady -20 dB input under a -6 dB sidechain: 0.9 x (-18 + 6) */
	const float side_level = from_db(-6.0f), input_level = from_db(-20.0f);
	play(side, side_level, input_level, 40);
	EXPECT_NEAR(db(last_output / input_level), 0.9f * (-18.0f + 6.0f), 0.01f);

	/* the input alone, below the threshold, would pass unchanged */
	play(side, 0.0f, input_level, 40);
	EXPECT_NEAR(last_output, input_level, 1e-6f);

	/* queues stay near three of the largest blocks while nothing takes
	 * them */
	for (int b = 0; b < 40; b++)
		push(side, 0, {side_level, side_level}, 480);
	EXPECT_LE(queued(), 3u * 1024u);
	EXPECT_GT(queued(), 1024u);

	update(comp, "{\"sidechain_source\": \"none\"}");
	EXPECT_FALSE(has_sidechain());
	const size_t before = queued();
	push(side, 0, {side_level, side_level}, 480);
	EXPECT_EQ(queued(), before);
}

TEST_F(Sidechain, SheetListsAudioSourcesButTheParent)
{
	make("audio_input", "music");
	vek_properties_t *props = vek_source_properties(comp);
	vek_property_t *list = vek_properties_get(props, "sidechain_source");
	ASSERT_NE(list, nullptr);
	std::vector<std::string> values;
	for (size_t i = 0; i < vek_property_list_item_count(list); i++)
		values.emplace_back(vek_property_list_item_string(list, i));
	EXPECT_EQ(values, (std::vector<std::string>{"none", "music"}));
	vek_properties_destroy(props);
}

} // namespace
