/* Scene and transition audio through the core's real tick, run by the test
 * with chosen times: an item's hide lands on the frame at which it was made,
 * and a transition mixes its sides by the kind's gains per frame. */

#include "audio_test.hpp"
#include "gl_kinds.hpp"

#include <vek-scene-internal.h>

#include <atomic>
#include <thread>

using namespace audio_test;

namespace
{

uint64_t frames_at(uint64_t ns)
{
	return (uint64_t)((unsigned __int128)ns * rate / 1000000000u);
}

struct SceneAudio : AudioCore {
	void SetUp() override
	{
		AudioCore::SetUp();
		scene = vek_scene_create("scene");
		ASSERT_NE(scene, nullptr);
	}
	void TearDown() override
	{
		vek_set_output_source(0, nullptr);
		vek_scene_release(scene);
		transition_set_test_clock(0);
		AudioCore::TearDown();
	}

	size_t pending_actions(vek_sceneitem_t *item)
	{
		pthread_mutex_lock(&item->actions_mutex);
		const size_t n = item->visibility_actions.num;
		pthread_mutex_unlock(&item->actions_mutex);
		return n;
	}

	vek_scene_t *scene = nullptr;
};

TEST_F(SceneAudio, AHideLandsOnItsFrame)
{
	vek_source_t *input = make();
	vek_sceneitem_t *item = vek_scene_add(scene, input);
	vek_source_t *scene_source = vek_scene_get_source(scene);
	vek_set_output_source(0, scene_source);

	/* nothing in the scene has audio yet: the show applies at once and the
	 * scene reports no audio */
	ASSERT_EQ(pending_actions(item), 1u);
	EXPECT_FALSE(item->audio_visible);
	tick(base - ticks_ns(100));
	EXPECT_TRUE(item->audio_visible);
	EXPECT_EQ(pending_actions(item), 0u);
	EXPECT_TRUE(vek_source_audio_pending(scene_source));

	ASSERT_TRUE(vek_sceneitem_set_visible(item, false));
	ASSERT_EQ(pending_actions(item), 1u);
	const uint64_t hidden_at = item->visibility_actions.array[0].timestamp;
	EXPECT_TRUE(vek_source_active(input)) << "still sounding until the hide is mixed";

	/* the tick starts 300 frames before the hide */
	const uint64_t origin = hidden_at - frames_ns(300);
	const uint64_t frame = frames_at(hidden_at - origin);
	ASSERT_GT(frame, 0u);
	push(input, origin, {0.5f, -0.25f});
	push(input, origin + ticks_ns(1), {0.5f, -0.25f});
	auto t = tick(origin, 1);
	ASSERT_TRUE(t->delivered);
	EXPECT_EQ(t->timestamp, origin);
	for (size_t i = 0; i < frames_per_tick; i++) {
		const bool heard = i < frame;
		ASSERT_EQ(t->at(0, 0, i), heard ? 0.5f : 0.0f) << i;
		ASSERT_EQ(t->at(0, 1, i), heard ? -0.25f : 0.0f) << i;
	}
	EXPECT_FALSE(item->audio_visible);
	EXPECT_EQ(pending_actions(item), 0u);
	EXPECT_FALSE(vek_source_active(input));
}

/* A show made during a tick starts the sound at its frame; a show still
 * beyond the tick waits for the next one. */
TEST_F(SceneAudio, AShowWaitsForItsFrame)
{
	vek_source_t *input = make();
	vek_sceneitem_t *item = vek_scene_add(scene, input);
	vek_set_output_source(0, vek_scene_get_source(scene));
	ASSERT_TRUE(vek_sceneitem_set_visible(item, false));
	tick(base - ticks_ns(100)); /* no audio: both applied at once */
	ASSERT_FALSE(item->audio_visible);

	/* a second source keeps the scene sounding while the item is hidden */
	vek_source_t *other = make("audio_input", "other");
	vek_scene_add(scene, other);
	tick(base - ticks_ns(90));

	ASSERT_TRUE(vek_sceneitem_set_visible(item, true));
	const uint64_t shown_at = item->visibility_actions.array[0].timestamp;
	const uint64_t origin = shown_at - ticks_ns(1) - frames_ns(100);
	for (uint64_t i = 0; i < 3; i++) {
		push(input, origin + ticks_ns(i), {0.5f, 0.5f});
		push(other, origin + ticks_ns(i), {0.125f, 0.125f});
	}

	auto t = tick(origin, 1);
	ASSERT_TRUE(t->delivered);
	EXPECT_EQ(t->at(0, 0, frames_per_tick - 1), 0.125f);
	EXPECT_EQ(pending_actions(item), 1u);

	t = tick(origin + ticks_ns(1), 1);
	ASSERT_TRUE(t->delivered);
	const uint64_t frame = frames_at(shown_at - (origin + ticks_ns(1)));
	ASSERT_LT(frame, frames_per_tick);
	for (size_t i = 0; i < frames_per_tick; i++)
		ASSERT_EQ(t->at(0, 0, i), i < frame ? 0.125f : 0.625f) << i;
	EXPECT_TRUE(item->audio_visible);
}

TEST_F(SceneAudio, TransitionMixFollowsTheGainsPerFrame)
{
	gl_kinds::register_kinds();
	vek_source_t *a = make("audio_input", "a");
	vek_source_t *b = make("audio_input", "b");
	vek_source_t *tr = make("test_mix_transition", "tr");
	transition_set_test_clock(base);
	vek_transition_set(tr, a);
	vek_set_output_source(0, tr);
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 100, b));

	const uint64_t origin = base + ticks_ns(2);
	push(a, origin, {0.5f, 0.5f});
	push(b, origin, {0.25f, 0.25f});
	auto t = tick(origin, 1);
	ASSERT_TRUE(t->delivered);
	for (size_t i = 0; i < frames_per_tick; i += 73) {
		const uint64_t at = origin + i * 1000000000ull / rate;
		const double p = (double)(at - base) / 100e6;
		const double want = 0.5 * (1.0 - p) + 0.25 * p;
		EXPECT_NEAR(t->at(0, 0, i), want, 1e-5) << i;
		EXPECT_NEAR(t->at(0, 1, i), want, 1e-5) << i;
	}
}

/* The scene reads its child's time on the audio thread while the child's
 * own thread re-bases it on every jumping block (ThreadSanitizer runs
 * this). */
TEST_F(SceneAudio, TheChildsTimeIsReadWhileItRebases)
{
	vek_source_t *input = make();
	ASSERT_NE(vek_scene_add(scene, input), nullptr);
	vek_set_output_source(0, vek_scene_get_source(scene));

	/* The pusher starts once the mix has ticked, so the two overlap even
	 * when this thread is slow to be scheduled. */
	std::atomic<bool> ticking{false}, done{false};
	std::thread pusher([&] {
		while (!ticking)
			std::this_thread::yield();
		uint64_t ts = base;
		for (int i = 0; i < 100; i++, ts += 3000000000ULL)
			push(input, ts, {0.5f, 0.5f});
		done = true;
	});
	uint64_t ticks = 0;
	do {
		tick_at(base, ticks++);
		ticking = true;
	} while (!done);
	pusher.join();

	/* a jump re-bases the child on the time it arrived */
	const uint64_t before = os_gettime_ns();
	push(input, base + 400000000000ULL, {0.5f, 0.5f});
	const uint64_t after = os_gettime_ns();
	EXPECT_GE(vek_source_get_audio_timestamp(input), before);
	EXPECT_LE(vek_source_get_audio_timestamp(input), after);
}

/* The operator replaces an item's transitions while the scene mixes on the
 * audio thread; the replaced ones go only once the mix is done with them
 * (ThreadSanitizer and AddressSanitizer run this). */
TEST_F(SceneAudio, AnItemsTransitionsAreReplacedWhileTheSceneMixes)
{
	gl_kinds::register_kinds();
	vek_source_t *input = make();
	vek_sceneitem_t *item = vek_scene_add(scene, input);
	ASSERT_NE(item, nullptr);
	vek_set_output_source(0, vek_scene_get_source(scene));

	std::atomic<bool> done{false};
	std::atomic<uint64_t> ticks{0};
	std::thread mixer([&] {
		for (uint64_t t = 0; !done; t++) {
			push(input, base + ticks_ns(t), {0.5f, 0.5f});
			tick_at(base, t);
			ticks = t + 1;
		}
	});
	vek_source_t *last = nullptr;
	for (int i = 0; i < 200; i++) {
		vek_source_t *fade = vek_source_create_private("test_mix_transition", "fade", nullptr);
		EXPECT_NE(fade, nullptr);
		vek_sceneitem_set_show_transition(item, fade);
		vek_sceneitem_set_hide_transition(item, fade);
		vek_sceneitem_set_visible(item, i % 2 == 1);
		last = fade;
		vek_source_release(fade);
	}
	done = true;
	mixer.join();
	EXPECT_GT(ticks.load(), 0u);
	EXPECT_EQ(vek_sceneitem_get_show_transition(item), last);
	EXPECT_EQ(vek_sceneitem_get_hide_transition(item), last);
}

} // namespace
