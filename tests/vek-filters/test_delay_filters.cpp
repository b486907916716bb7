/* The render delay on llvmpipe with a source whose colour changes every
 * tick, and the video delay through the core with an asynchronous source
 * whose frames the test pushes. */

#include "filters_test.hpp"

#include <vek-internal.h>

#include <atomic>
#include <map>
#include <thread>

using namespace filters_test;

namespace
{

/* A synchronous source whose colour says which tick it is at. */
struct counter_source {
	int frame = -1;
	int renders = 0;
};

void register_counter_kind()
{
	struct vek_source_info info = {};
	info.id = "filters_test_counter";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW;
	info.get_name = [](void *) { return "Counter"; };
	info.create = [](vek_data_t *, vek_source_t *) -> void * { return new counter_source; };
	info.destroy = [](void *data) { delete static_cast<counter_source *>(data); };
	info.get_width = [](void *data) {
		return static_cast<counter_source *>(data)->frame < 1000 ? 8u : 16u;
	};
	info.get_height = [](void *) { return 4u; };
	info.video_tick = [](void *data, float) { static_cast<counter_source *>(data)->frame++; };
	info.video_render = [](void *data, gs_effect_t *) {
		auto *c = static_cast<counter_source *>(data);
		c->renders++;
		gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
		struct vec4 colour;
		vec4_set(&colour, (float)(20 + 9 * (c->frame % 26)) / 255.0f, 0.2f, 0.4f, 1.0f);
		gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &colour);
		/* a block in one corner so the picture is not one colour */
		while (gs_effect_loop(solid, "Solid"))
			gs_draw_sprite(nullptr, 0, 8, 4);
		vec4_set(&colour, 1.0f, 1.0f, 1.0f, 1.0f);
		gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &colour);
		while (gs_effect_loop(solid, "Solid"))
			gs_draw_sprite(nullptr, 0, 2, 2);
	};
	vek_register_source(&info);
}

class GpuDelay : public FilterCore
{
      protected:
	void SetUp() override
	{
		FilterCore::SetUp();
		register_counter_kind();
	}
	static counter_source *counter(vek_source_t *source)
	{
		return static_cast<counter_source *>(source->context.data);
	}
	/* Ticks both counters at 30000/1001 fps and draws them: what each
	 * showed, tick by tick. */
	struct Shown {
		std::vector<Pixels> plain, delayed;
	};
	Shown side_by_side(vek_source_t *plain, vek_source_t *delayed, int ticks)
	{
		Shown shown;
		for (int tick = 0; tick < ticks; tick++) {
			tick_all(plain, 1001.0f / 30000.0f);
			tick_all(delayed, 1001.0f / 30000.0f);
			shown.plain.push_back(draw(plain, 8, 4));
			shown.delayed.push_back(draw(delayed, 8, 4));
		}
		return shown;
	}
};

TEST_F(GpuDelay, ShowsTheFrameOfThirteenTicksBefore)
{
	reset_canvas(64, 64, 30000, 1001);
	vek_source_t *plain = create("filters_test_counter", "plain", "{}");
	vek_source_t *delayed = create("filters_test_counter", "delayed", "{}");
	vek_source_t *filter = attach(delayed, "gpu_delay", "{\"delay_ms\": 500}");
	ASSERT_NE(filter, nullptr);

	const Shown run = side_by_side(plain, delayed, 20);
	const std::vector<Pixels> &shown = run.plain;
	for (int tick = 0; tick < 20; tick++) {
		const Pixels &got = run.delayed[tick];
		SCOPED_TRACE("tick " + std::to_string(tick));
		if (tick < 13) {
			EXPECT_EQ(got.at(5, 3).a, 0) << "the ring is still filling";
		} else {
			EXPECT_EQ(got.data, shown[tick - 13].data);
			EXPECT_NE(got.data, shown[tick].data);
		}
	}
	EXPECT_EQ(shown[0].at(0, 0).r, 255) << "the corner block";

	/* a second view in the same frame draws the delayed frame again
	 * without rendering the target */
	const int renders = counter(delayed)->renders;
	EXPECT_EQ(draw(delayed, 8, 4).data, shown[19 - 13].data);
	EXPECT_EQ(counter(delayed)->renders, renders);

	/* at 60 fps the ring grows to 30 entries: 29 frames of delay once the
	 * old frames have gone through */
	reset_canvas(64, 64, 60, 1);
	std::map<int, std::vector<uint8_t>> by_frame;
	for (int tick = 0; tick < 60; tick++) {
		tick_all(plain, 1.0f / 60.0f);
		tick_all(delayed, 1.0f / 60.0f);
		ASSERT_EQ(counter(plain)->frame, counter(delayed)->frame);
		by_frame[counter(plain)->frame] = draw(plain, 8, 4).data;
		const Pixels got = draw(delayed, 8, 4);
		if (tick >= 45)
			EXPECT_EQ(got.data, by_frame[counter(delayed)->frame - 29]) << tick;
	}

	/* a new size frees the ring: the delay starts again */
	counter(delayed)->frame = 1000;
	tick_all(delayed, 1.0f / 60.0f);
	EXPECT_EQ(draw(delayed, 16, 4).at(5, 3).a, 0);
}

TEST_F(GpuDelay, ShorterThanAFrameIsSkipped)
{
	for (const char *json : {"{}", "{\"delay_ms\": 30}"}) {
		SCOPED_TRACE(json);
		vek_source_t *plain = create("filters_test_counter", "plain", "{}");
		vek_source_t *delayed = create("filters_test_counter", "delayed", "{}");
		ASSERT_NE(attach(delayed, "gpu_delay", json), nullptr);
		for (int tick = 0; tick < 3; tick++) {
			tick_all(plain, 1.0f / 30.0f);
			tick_all(delayed, 1.0f / 30.0f);
			EXPECT_EQ(draw(delayed, 8, 4).data, draw(plain, 8, 4).data);
		}
	}
}

TEST_F(GpuDelay, DelaysBeyondTheSheetAreClamped)
{
	/* -1 once became centuries of frames, allocated on the graphics
	 * thread until memory ran out; 500 ms is the sheet's longest */
	reset_canvas(64, 64, 30000, 1001);
	const struct {
		const char *json;
		int frames; /* of delay */
	} cases[] = {
	    {"{\"delay_ms\": -1}", 0},
	    {"{\"delay_ms\": -9223372036854775807}", 0},
	    {"{\"delay_ms\": 100000000}", 13},
	    {"{\"delay_ms\": 9223372036854775807}", 13},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.json);
		vek_source_t *plain = create("filters_test_counter", "plain", "{}");
		vek_source_t *delayed = create("filters_test_counter", "delayed", "{}");
		ASSERT_NE(attach(delayed, "gpu_delay", c.json), nullptr);
		const Shown run = side_by_side(plain, delayed, 16);
		for (int tick = c.frames; tick < 16; tick++)
			EXPECT_EQ(run.delayed[tick].data, run.plain[tick - c.frames].data)
			    << "tick " << tick;
	}
}

/* An asynchronous source of the test; the test pushes its frames. */
void register_async_kind()
{
	struct vek_source_info info = {};
	info.id = "filters_test_async";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC;
	info.get_name = [](void *) { return "Async frames"; };
	info.create = [](vek_data_t *, vek_source_t *source) -> void * { return source; };
	info.destroy = [](void *) {};
	vek_register_source(&info);
}

class AsyncDelay : public FilterCore
{
      protected:
	void SetUp() override
	{
		FilterCore::SetUp();
		register_async_kind();
		source = create("filters_test_async", "async", "{}");
		ASSERT_NE(source, nullptr);
	}
	/* A 4x4 RGBA frame whose red says its number, with a white corner. */
	void push(int number, uint64_t timestamp)
	{
		std::vector<uint8_t> rgba(4 * 4 * 4);
		for (int i = 0; i < 16; i++) {
			const bool corner = i == 0;
			rgba[i * 4] = corner ? 255 : (uint8_t)(10 + number * 5);
			rgba[i * 4 + 1] = corner ? 255 : 80;
			rgba[i * 4 + 2] = corner ? 255 : 160;
			rgba[i * 4 + 3] = 255;
		}
		struct vek_source_frame frame = {};
		frame.format = VIDEO_FORMAT_RGBA;
		frame.width = frame.height = 4;
		frame.data[0] = rgba.data();
		frame.linesize[0] = 16;
		frame.timestamp = timestamp;
		frame.full_range = true;
		vek_source_output_video(source, &frame);
	}
	/* The number of the frame shown after one tick of `seconds`, or -1. */
	int shown(float seconds)
	{
		tick_all(source, seconds);
		const Pixels got = draw(source, 4, 4);
		if (got.at(2, 2).a == 0)
			return -1;
		EXPECT_EQ(got.at(0, 0).r, 255) << "the corner";
		return (got.at(2, 2).r - 10 + 2) / 5;
	}
	vek_source_t *source = nullptr;
};

TEST_F(AsyncDelay, HoldsFramesForTheDelay)
{
	vek_source_t *filter = attach(source, "async_delay_filter", "{\"delay_ms\": 1000}");
	ASSERT_NE(filter, nullptr);
	/* the core hands a frame to its filters at the tick after it arrives */
	const uint64_t step = 250000000ULL;
	std::vector<int> seen;
	for (int n = 0; n < 8; n++) {
		push(n, 1000000000ULL + n * step);
		seen.push_back(shown(0.25f));
	}
	/* frame 4 arrives 1000 ms after frame 0: from then on one out per in */
	EXPECT_EQ(seen, (std::vector<int>{-1, -1, -1, -1, -1, 0, 1, 2}));

	/* a jump forward of more than a second, and one backwards, start the
	 * delay again */
	const struct {
		const char *what;
		int first;
		uint64_t start;
		int held; /* what shows while the delay starts again */
	} jumps[] = {{"forward", 10, 10000000000ULL, 3}, {"backward", 20, 2000000000ULL, 10}};
	for (const auto &j : jumps) {
		SCOPED_TRACE(j.what);
		const int next = j.held;
		seen.clear();
		for (int n = 0; n < 6; n++) {
			push(j.first + n, j.start + n * step);
			seen.push_back(shown(0.25f));
		}
		EXPECT_EQ(seen, (std::vector<int>{next, next, next, next, next, j.first}));
	}

	/* a shorter delay gives the queued frames back at once and shows the
	 * next frame as it comes */
	vek_data_t *settings = vek_data_create_from_json("{\"delay_ms\": 0}");
	vek_source_update(filter, settings);
	vek_data_release(settings);
	push(30, 3500000000ULL);
	EXPECT_EQ(shown(0.25f), 25);
	push(31, 3750000000ULL);
	EXPECT_EQ(shown(0.25f), 30);
}

TEST_F(AsyncDelay, DelaysBeyondTheSheetAreClamped)
{
	/* -1 once held every frame for centuries: the queue grew with each
	 * frame and nothing was shown */
	vek_source_t *filter = attach(source, "async_delay_filter", "{\"delay_ms\": -1}");
	ASSERT_NE(filter, nullptr);
	push(0, 1000000000ULL);
	EXPECT_EQ(shown(0.25f), 0) << "no delay";

	/* the sheet's longest, 20 s: frame 80 of a frame every 250 ms is the
	 * first to reach it; until then frame 0 of before stays, and from
	 * then on the frames follow one a tick */
	vek_data_t *settings = vek_data_create_from_json("{\"delay_ms\": 4000000000000}");
	vek_source_update(filter, settings);
	vek_data_release(settings);
	const uint64_t step = 250000000ULL;
	std::vector<int> seen;
	for (int n = 0; n < 90; n++) {
		/* numbers 1 to 40, told apart from frame 0 */
		push(1 + n % 40, 2000000000ULL + n * step);
		seen.push_back(shown(0.25f));
	}
	for (int n = 0; n <= 80; n++)
		EXPECT_EQ(seen[n], 0) << n;
	EXPECT_GE(seen[89], 2) << "the first delayed frames have shown";
	for (int n = 86; n < 90; n++)
		EXPECT_EQ(seen[n], seen[n - 1] + 1) << n;
}

/* Settings changes and removal race the frames: the queue stays whole
 * and every frame goes back exactly once. */
using AsyncDelayRace = AsyncDelay;

TEST_F(AsyncDelayRace, UpdateRacesFrameDelivery)
{
	vek_source_t *filter = attach(source, "async_delay_filter", "{\"delay_ms\": 50}");
	ASSERT_NE(filter, nullptr);
	auto *info = &filter->info;
	void *data = filter->context.data;
	std::atomic<bool> done{false};
	std::thread changer([&] {
		for (int i = 0; !done.load(); i++) {
			vek_data_t *settings = vek_data_create();
			vek_data_set_int(settings, "delay_ms", i % 2 ? 50 : 10);
			info->update(data, settings);
			vek_data_release(settings);
		}
	});
	int out = 0;
	for (int n = 0; n < 2000; n++) {
		/* made as the core makes its frames; the last reference destroys */
		auto *frame = static_cast<struct vek_source_frame *>(
		    core_zalloc(sizeof(struct vek_source_frame)));
		vek_source_frame_init(frame, VIDEO_FORMAT_RGBA, 4, 4);
		frame->refs = 1;
		frame->timestamp = (uint64_t)n * 5000000ULL;
		struct vek_source_frame *shown = info->filter_video(data, frame);
		if (shown) {
			out++;
			vek_source_release_frame(source, shown);
		}
	}
	done = true;
	changer.join();
	info->filter_remove(data, source);
	EXPECT_GT(out, 0);
}

} // namespace
