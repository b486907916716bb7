/* Transitions on a fixed clock, without video: start rules, progress,
 * manual easing, side fitting, the hand-over with its signals, saved state
 * and the per-side audio mix. */

#include "scene_test.hpp"

#include <graphics/matrix4.h>

#include <cmath>
#include <string>
#include <vector>

using namespace scene_test;

namespace
{

constexpr uint64_t ms = 1000000ull;
// One second in nanoseconds. Being above zero, it leaves room for a clock reading just before the
// start, such as t0 - 1.
constexpr uint64_t t0 = 1000 * ms;

// The two gains add up to 1 at any t: at t = 0.25 side A weighs 0.75 and side B 0.25. The expected
// samples in AudioMixFollowsTheGains rely on this.
float gain_a(void *, float t)
{
	return 1.0f - t;
}

float gain_b(void *, float t)
{
	return t;
}

/* A transition kind with no blend of its own: the tests drive the core's
 * parts directly. */
struct TestTransition {
	// Raised by the start and stop callbacks, so a test can tell a real start or stop from a call
	// that merely returned true.
	int starts = 0, stops = 0;
	vek_source_t *self = nullptr;
};

// Registration does not outlive the core: ShutDownWithScenesStillHeld has to call this again after
// its second vek_startup.
void register_transition()
{
	// Zeroed first, so that callbacks not set below are null pointers.
	struct vek_source_info info = {};
	info.id = "test_transition";
	info.type = VEK_SOURCE_TYPE_TRANSITION;
	info.output_flags = VEK_SOURCE_VIDEO;
	info.get_name = [](void *) { return "Test transition"; };
	info.create = [](vek_data_t *, vek_source_t *source) -> void * {
		// Keeps the source itself, because audio_render is handed this object alone and needs the
		// source to call back into the core.
		return new TestTransition{0, 0, source};
	};
	info.destroy = [](void *data) { delete static_cast<TestTransition *>(data); };
	info.audio_render = [](void *data, uint64_t *ts, struct vek_source_audio_mix *audio,
			       uint32_t mixers, size_t channels, size_t rate) {
		return vek_transition_audio_render(static_cast<TestTransition *>(data)->self, ts,
						   audio, mixers, channels, rate, gain_a, gain_b);
	};
	info.transition_start = [](void *data) { static_cast<TestTransition *>(data)->starts++; };
	info.transition_stop = [](void *data) { static_cast<TestTransition *>(data)->stops++; };
	vek_register_source(&info);
}

/* Records the transition's own and the core's transition signals in order. */
class SignalLog
{
      public:
	// Connects three local and three global signals, with the hook at i + 3 serving the global
	// one. The addresses of the hooks are handed out here, so the log must stay where it is in
	// memory while connected.
	explicit SignalLog(vek_source_t *transition)
	    : handler_(vek_source_get_signal_handler(transition))
	{
		for (size_t i = 0; i < 3; i++) {
			hooks_[i] = {this, local[i]};
			hooks_[i + 3] = {this, global[i]};
			signal_handler_connect(handler_, local[i], on, &hooks_[i]);
			signal_handler_connect(vek_get_signal_handler(), global[i], on,
					       &hooks_[i + 3]);
		}
	}
	// Disconnects with the same callback and hook address as were connected. The log holds no
	// reference to the transition, so it has to go first; as a local of a test body it does, since
	// TearDown releases the transition later.
	~SignalLog()
	{
		for (size_t i = 0; i < 3; i++) {
			signal_handler_disconnect(handler_, local[i], on, &hooks_[i]);
			signal_handler_disconnect(vek_get_signal_handler(), global[i], on,
						  &hooks_[i + 3]);
		}
	}
	// Names in the order of arrival. Comparing the whole vector checks the order and also that
	// nothing else was signalled.
	std::vector<std::string> seen;

      private:
	// The callback gets a single pointer, so the hook pairs the log with the name under which the
	// signal was connected.
	struct Hook {
		SignalLog *log;
		const char *name;
	};
	static void on(void *param, calldata_t *)
	{
		auto *hook = static_cast<Hook *>(param);
		hook->log->seen.push_back(hook->name);
	}
	static constexpr const char *local[] = {"transition_start", "transition_video_stop",
						"transition_stop"};
	static constexpr const char *global[] = {
	    "source_transition_start", "source_transition_video_stop", "source_transition_stop"};
	signal_handler_t *handler_;
	Hook hooks_[6];
};

// Owns a reference to the transition and to both sides, which differ in size (40 x 30 and 80 x 60)
// so that scaling tests can tell them apart. A test that replaces or loses one of them must leave
// the pointer fit for the release in TearDown.
struct Transitions : Scenes {
	void SetUp() override
	{
		Scenes::SetUp();
		register_transition();
		transition_set_test_clock(t0);
		tr = vek_source_create("test_transition", "tr", nullptr, nullptr);
		ASSERT_NE(tr, nullptr);
		a = make_box("a", 40, 30);
		b = make_box("b", 80, 60);
	}
	void TearDown() override
	{
		vek_source_release(tr);
		vek_source_release(a);
		vek_source_release(b);
		// The clock belongs to no source, so it is put back here to keep a fixed time from leaking
		// into later tests.
		transition_set_test_clock(0);
		Scenes::TearDown();
	}

	/* A side as the audio tick leaves it: ready at ts with constant planes. */
	static void set_audio(vek_source_t *side, uint64_t ts, float value)
	{
		// Writes the core's own fields in place of an audio tick. A plane that is null is skipped
		// without notice, so a test that relies on the samples should first check that the planes
		// exist.
		side->audio_pending = false;
		side->audio_ts = ts;
		for (auto &mix : side->audio_output_buf)
			for (float *plane : mix)
				for (size_t i = 0; plane && i < AUDIO_OUTPUT_FRAMES; i++)
					plane[i] = value;
	}

	/* Sides with audio in place of the boxes. */
	void use_sound_sides()
	{
		// Releases the boxes before overwriting the pointers, so TearDown still releases one
		// reference for each pointer. Call it before the sides are set on the transition, or the
		// transition keeps the boxes.
		vek_source_release(a);
		vek_source_release(b);
		a = vek_source_create("test_sound", "a", nullptr, nullptr);
		b = vek_source_create("test_sound", "b", nullptr, nullptr);
	}

	// Valid for sources of the test kind alone: the cast trusts that the data came from the create
	// callback above.
	TestTransition *kind() { return static_cast<TestTransition *>(vek_obj_get_data(tr)); }

	/* An audio tick of a transition on an output channel whose sides are
	 * silent: the audio thread mixes it. */
	void mix_silent_sides()
	{
		// The mix is zeroed, so its planes are null pointers; use this with sides that have no
		// audio. What the tests need is its side effect: the core notes that the transition is
		// being mixed, and from then on the end of the video no longer ends the audio side as
		// well.
		struct vek_source_audio_mix mix = {};
		uint64_t ts = 0;
		vek_transition_audio_render(tr, &ts, &mix, 1, 2, 48000, gain_a, gain_b);
	}

	vek_source_t *tr = nullptr, *a = nullptr, *b = nullptr;
};

// Gives back the reference at once, so the result is good for comparing while someone else holds
// the source. An empty side yields null, which passes through the release too.
vek_source_t *side(vek_source_t *tr, enum vek_transition_target target)
{
	vek_source_t *s = vek_transition_get_source(tr, target);
	vek_source_release(s);
	return s;
}

TEST_F(Transitions, StartRules)
{
	vek_transition_set(tr, a);
	SignalLog log(tr);

	/* towards side A while idle: nothing */
	EXPECT_FALSE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 300, a));
	EXPECT_TRUE(log.seen.empty());
	EXPECT_EQ(kind()->starts, 0);

	// Manual mode keeps the clock out of the test: the position changes through the manual time
	// and a tick.
	EXPECT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_MANUAL, 300, b));
	EXPECT_EQ(side(tr, VEK_TRANSITION_SOURCE_B), b);
	// The core's global signal comes before the transition's own at the start; at the end of a run
	// the stop pair keeps the same order, but the video stop pair is reversed.
	EXPECT_EQ(log.seen,
		  (std::vector<std::string>{"source_transition_start", "transition_start"}));

	/* a second manual start towards B keeps the position */
	vek_transition_set_manual_time(tr, 0.4f);
	// The manual time is a target that a video tick takes over. With the torque a new transition
	// has, a single tick reaches it in full.
	vek_source_video_tick(tr, 0.016f);
	EXPECT_FLOAT_EQ(vek_transition_get_time(tr), 0.4f);
	// Returns true although nothing restarts: the position stays at 0.4 and the start callback has
	// still run just once.
	EXPECT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_MANUAL, 300, b));
	EXPECT_FLOAT_EQ(vek_transition_get_time(tr), 0.4f);
	EXPECT_EQ(kind()->starts, 1);
}

/* The swap pair moves a running state's sides, run and targets to another
 * transition and leaves the first one empty. */
TEST_F(Transitions, SwapMovesTheSides)
{
	vek_source_t *other = vek_source_create("test_transition", "other", nullptr, nullptr);
	ASSERT_NE(other, nullptr);
	/* a run of other's own, left behind when it was swapped out */
	vek_transition_set(other, a);
	ASSERT_TRUE(vek_transition_start(other, VEK_TRANSITION_MODE_MANUAL, 900, b));
	vek_transition_set(tr, a);
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 300, b));
	// Halfway through the 300 ms run, so the progress that moves along must read 150 / 300 = 0.5.
	transition_set_test_clock(t0 + 150 * ms);
	// Copied before the swap, as the fields they come from are exchanged by it.
	gs_texrender_t *targets[2] = {tr->transition_texrender[0], tr->transition_texrender[1]};
	gs_texrender_t *other_targets[2] = {other->transition_texrender[0],
					    other->transition_texrender[1]};

	// The first argument receives and the second gives. The manual 900 ms run that the receiver
	// had of its own must be replaced in full, which is why mode and duration are checked as well
	// as the sides.
	vek_transition_swap_begin(other, tr);
	vek_transition_swap_end(other, tr);
	EXPECT_EQ(side(other, VEK_TRANSITION_SOURCE_A), a);
	EXPECT_EQ(side(other, VEK_TRANSITION_SOURCE_B), b);
	EXPECT_EQ(side(tr, VEK_TRANSITION_SOURCE_A), nullptr);
	EXPECT_EQ(side(tr, VEK_TRANSITION_SOURCE_B), nullptr);
	EXPECT_TRUE(other->transitioning_video && other->transitioning_audio);
	EXPECT_FALSE(tr->transitioning_video || tr->transitioning_audio);
	EXPECT_FLOAT_EQ(vek_transition_get_time(other), 0.5f);
	EXPECT_EQ(other->transition_mode, VEK_TRANSITION_MODE_AUTO);
	EXPECT_EQ(other->transition_duration, 300 * ms);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(other->transition_texrender[i], targets[i]);
		// The render targets are exchanged rather than dropped, so both transitions still own a
		// pair afterwards.
		EXPECT_EQ(tr->transition_texrender[i], other_targets[i]);
	}

	/* with itself: nothing moves */
	vek_transition_swap_begin(other, other);
	vek_transition_swap_end(other, other);
	EXPECT_EQ(side(other, VEK_TRANSITION_SOURCE_B), b);

	/* a manual run taken back: the sides move, the destination is idle */
	vek_transition_set(other, a);
	ASSERT_TRUE(vek_transition_start(other, VEK_TRANSITION_MODE_MANUAL, 300, b));
	// Same pair with the roles turned round. Unlike the automatic run above, a manual one is not
	// carried on: both sides arrive, but neither running flag is set.
	vek_transition_swap_begin(tr, other);
	vek_transition_swap_end(tr, other);
	EXPECT_EQ(side(tr, VEK_TRANSITION_SOURCE_A), a);
	EXPECT_EQ(side(tr, VEK_TRANSITION_SOURCE_B), b);
	EXPECT_FALSE(tr->transitioning_video || tr->transitioning_audio);
	vek_source_release(other);
}

TEST_F(Transitions, ClockRestartsOnlyTowardsAnotherSource)
{
	vek_transition_set(tr, a);
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 300, b));
	EXPECT_EQ(tr->transition_start_time, t0);

	transition_set_test_clock(t0 + 100 * ms);
	// A repeated start towards the same source returns true yet changes nothing: the run keeps its
	// start at t0 and its 300 ms, not the 500 passed here.
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 500, b));
	EXPECT_EQ(tr->transition_start_time, t0);
	EXPECT_EQ(tr->transition_duration, 300 * ms);

	vek_source_t *c = make_box("c", 10, 10);
	// A different destination does restart: the start time becomes the current clock, t0 + 100 ms,
	// and the new duration of 500 ms counts.
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 500, c));
	EXPECT_EQ(tr->transition_start_time, t0 + 100 * ms);
	EXPECT_EQ(tr->transition_duration, 500 * ms);
	EXPECT_EQ(side(tr, VEK_TRANSITION_SOURCE_B), c);
	vek_source_release(c);
}

TEST_F(Transitions, FixedDurationAndProgressEnds)
{
	vek_transition_set(tr, a);
	// While fixed, the 1000 ms set here win over the 300 passed to the start below.
	vek_transition_enable_fixed(tr, true, 1000);
	EXPECT_TRUE(vek_transition_fixed(tr));
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 300, b));
	EXPECT_EQ(tr->transition_duration, 1000 * ms);

	const struct {
		// Clock readings and the progress they must give, for a run of 1000 ms from t0: 250 ms in
		// is 0.25. The row before t0 matters because the times are unsigned: a plain difference
		// would wrap to a huge value and read as finished.
		uint64_t at;
		float want;
	} table[] = {{t0 - 1, 0.0f},
		     {t0, 0.0f},
		     {t0 + 250 * ms, 0.25f},
		     {t0 + 1000 * ms, 1.0f},
		     {t0 + 5000 * ms, 1.0f}};
	for (const auto &row : table) {
		transition_set_test_clock(row.at);
		EXPECT_EQ(vek_transition_get_time(tr), row.want) << row.at;
	}

	vek_transition_enable_fixed(tr, false, 0);
	vek_source_t *c = make_box("c", 10, 10);
	// The table left the clock five seconds on, so it goes back before the next run takes its
	// start time from it.
	transition_set_test_clock(t0);
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 0, c));
	// With a duration of 0 there is nothing to divide by; one nanosecond after the start the run
	// must already read as complete.
	transition_set_test_clock(t0 + 1);
	EXPECT_EQ(vek_transition_get_time(tr), 1.0f);
	vek_source_release(c);
}

/* However a run ends early, the transition is idle at its end: a caller
 * asking whether a run is under way must not read the old run's clock. */
TEST_F(Transitions, ARunCutShortLeavesTheTransitionAtItsEnd)
{
	vek_source_t *other = vek_source_create("test_transition", "other", nullptr, nullptr);
	ASSERT_NE(other, nullptr);
	// The lambdas capture nothing so that they convert to plain function pointers; the sources
	// they need come in as arguments.
	const struct {
		const char *how;
		void (*end)(vek_source_t *tr, vek_source_t *other, vek_source_t *a);
	} ways[] = {
	    {"set", [](vek_source_t *tr, vek_source_t *, vek_source_t *a) { vek_transition_set(tr, a); }},
	    {"cleared", [](vek_source_t *tr, vek_source_t *, vek_source_t *) { vek_transition_clear(tr); }},
	    {"swapped out",
	     [](vek_source_t *tr, vek_source_t *other, vek_source_t *) {
		     vek_transition_swap_begin(other, tr);
		     vek_transition_swap_end(other, tr);
	     }},
	};
	for (const auto &way : ways) {
		SCOPED_TRACE(way.how);
		// The previous pass left the clock at t0 + 150 ms; without this the new run would start
		// there and the progress below would be 0, not 0.5.
		transition_set_test_clock(t0);
		vek_transition_set(tr, a);
		ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 300, b));
		transition_set_test_clock(t0 + 150 * ms);
		EXPECT_FLOAT_EQ(vek_transition_get_time(tr), 0.5f);
		way.end(tr, other, a);
		// The clock still stands in the middle of the old run, so a value worked out from its
		// start time would be 0.5 here.
		EXPECT_EQ(vek_transition_get_time(tr), 1.0f);
		// After the swap row this transition holds the run and its sides; emptying it readies it
		// for the swap further down.
		vek_transition_set(other, nullptr);
	}

	/* the run taken over goes on at its own time */
	vek_transition_set(tr, a);
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 300, b));
	// The clock was still at t0 + 150 ms when this run started, so at t0 + 300 ms it has played
	// 150 of 300 ms, which is the 0.5 expected after the swap.
	transition_set_test_clock(t0 + 300 * ms);
	vek_transition_swap_begin(other, tr);
	vek_transition_swap_end(other, tr);
	EXPECT_FLOAT_EQ(vek_transition_get_time(other), 0.5f);
	vek_source_release(other);
}

TEST_F(Transitions, ManualTorqueZeroJumpsAtNextTick)
{
	vek_transition_set(tr, a);
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_MANUAL, 300, b));
	vek_transition_set_manual_torque(tr, 0.0f, 0.0f);
	vek_transition_set_manual_time(tr, 0.7f);
	// Setting the manual time moves nothing by itself; the position changes at the tick below, and
	// with zero torque it gets there however short the tick is.
	EXPECT_EQ(vek_transition_get_time(tr), 0.0f);
	vek_source_video_tick(tr, 0.001f);
	EXPECT_EQ(vek_transition_get_time(tr), 0.7f);

	/* with torque the position eases towards the target */
	vek_transition_set_manual_torque(tr, 2.0f, 0.0f);
	vek_transition_set_manual_time(tr, 0.0f);
	// Eases from 0.7 down towards 0. The checks ask for a value strictly in between, not an exact
	// one, so they do not tie the test to the easing curve.
	vek_source_video_tick(tr, 0.1f);
	const float eased = vek_transition_get_time(tr);
	EXPECT_GT(eased, 0.0f);
	EXPECT_LT(eased, 0.7f);
}

/* Placement of a 40 x 30 and an 80 x 60 side in areas of given sizes. */
TEST_F(Transitions, SidesFitTheArea)
{
	// One area with the scale and offset expected for side A and the scale for side B. A 120 x 60
	// area with the aspect kept gives side A min(120 / 40, 60 / 30) = 2, hence 80 x 60, and
	// aligned right it starts at 120 - 80 = 40. Side B fitted into 60 x 60 gets min(60 / 80, 60 /
	// 60) = 0.75.
	struct Row {
		enum vek_transition_scale_type type;
		uint32_t cx, cy;
		uint32_t align;
		float sx, sy, ox, oy; /* side A */
		float bx, by;         /* side B scale */
	};
	const Row table[] = {
	    /* smaller side kept at scale 1 top left, larger one fitted */
	    {VEK_TRANSITION_SCALE_MAX_ONLY, 60, 60, VEK_ALIGN_LEFT | VEK_ALIGN_TOP, 1, 1, 0, 0,
	     0.75f, 0.75f},
	    {VEK_TRANSITION_SCALE_MAX_ONLY, 60, 60, VEK_ALIGN_CENTER, 1, 1, 10, 15, 0.75f, 0.75f},
	    {VEK_TRANSITION_SCALE_ASPECT, 120, 60, VEK_ALIGN_LEFT | VEK_ALIGN_TOP, 2, 2, 0, 0, 1,
	     1},
	    {VEK_TRANSITION_SCALE_ASPECT, 120, 60, VEK_ALIGN_RIGHT | VEK_ALIGN_TOP, 2, 2, 40, 0, 1,
	     1},
	    {VEK_TRANSITION_SCALE_STRETCH, 120, 60, VEK_ALIGN_LEFT | VEK_ALIGN_TOP, 3, 2, 0, 0,
	     1.5f, 1},
	};
	vek_source_set_enabled(tr, true);
	vek_transition_set(tr, a);
	// Both sides must be present for both matrices to be checked, and a manual run does not end by
	// the clock in the meantime.
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_MANUAL, 300, b));
	EXPECT_EQ(vek_transition_get_alignment(tr), (uint32_t)(VEK_ALIGN_LEFT | VEK_ALIGN_TOP));

	for (const Row &row : table) {
		SCOPED_TRACE(testing::Message() << row.type << " " << row.cx << "x" << row.cy);
		vek_transition_set_scale_type(tr, row.type);
		vek_transition_set_size(tr, row.cx, row.cy);
		vek_transition_set_alignment(tr, row.align);
		// A tick of zero length brings the placement up to date without moving the run on.
		vek_source_video_tick(tr, 0.0f);
		const struct matrix4 &ma = tr->transition_matrices[0];
		const struct matrix4 &mb = tr->transition_matrices[1];
		// The diagonal of the matrix holds the scale and its t row the offset.
		EXPECT_FLOAT_EQ(ma.x.x, row.sx);
		EXPECT_FLOAT_EQ(ma.y.y, row.sy);
		EXPECT_FLOAT_EQ(ma.t.x, row.ox);
		EXPECT_FLOAT_EQ(ma.t.y, row.oy);
		EXPECT_FLOAT_EQ(mb.x.x, row.bx);
		EXPECT_FLOAT_EQ(mb.y.y, row.by);
	}

	/* the source size is the largest side; a side of size 0 keeps its matrix */
	vek_transition_set_size(tr, 0, 0);
	vek_source_video_tick(tr, 0.0f);
	EXPECT_EQ(vek_source_get_width(tr), 80u);
	EXPECT_EQ(vek_source_get_height(tr), 60u);
	// A copy, not a reference as in the loop above, since it is compared with the same matrix
	// after the next tick.
	const struct matrix4 before = tr->transition_matrices[0];
	// A width or height of 0 leaves no scale to compute. The area changes at the same time, so an
	// update of the matrix would show.
	set_size(a, 0, 0);
	vek_transition_set_size(tr, 300, 300);
	vek_source_video_tick(tr, 0.0f);
	EXPECT_EQ(memcmp(&before, &tr->transition_matrices[0], sizeof(before)), 0);
}

/* Audio ends first, then video: side A becomes the destination, B is empty,
 * and the video stop comes before the stop. */
TEST_F(Transitions, HandOverAfterTheRun)
{
	use_sound_sides();
	vek_transition_set(tr, a);
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 100, b));
	// Attached after the start, so it records the signals of the end alone.
	SignalLog log(tr);

	// Twice the length of the run. The audio blocks are stamped with the same time, so for the
	// audio as well the run is already over at their first frame.
	transition_set_test_clock(t0 + 200 * ms);
	set_audio(a, t0 + 200 * ms, 0.0f);
	set_audio(b, t0 + 200 * ms, 0.0f);
	struct vek_source_audio_mix mix = {};
	// One buffer for all planes: the plane of mix m and channel c begins at (m *
	// MAX_AUDIO_CHANNELS + c) * AUDIO_OUTPUT_FRAMES.
	std::vector<float> storage(MAX_AUDIO_MIXES * MAX_AUDIO_CHANNELS * AUDIO_OUTPUT_FRAMES);
	for (size_t m = 0; m < MAX_AUDIO_MIXES; m++)
		for (size_t c = 0; c < MAX_AUDIO_CHANNELS; c++)
			mix.output[m].data[c] =
			    storage.data() + (m * MAX_AUDIO_CHANNELS + c) * AUDIO_OUTPUT_FRAMES;
	uint64_t ts = 0;
	EXPECT_TRUE(vek_transition_audio_render(tr, &ts, &mix, 1, 2, 48000, gain_a, gain_b));
	EXPECT_FALSE(tr->transitioning_audio);
	EXPECT_TRUE(tr->transitioning_video);
	// The audio side ending first is silent: signals and the move of the sides wait until the
	// video is done too.
	EXPECT_TRUE(log.seen.empty());

	// Returns false as there is no run left to draw, and on the way ends the video side, which
	// completes the run and moves side B to side A.
	EXPECT_FALSE(vek_transition_video_render_direct(tr, VEK_TRANSITION_SOURCE_B));
	EXPECT_EQ(side(tr, VEK_TRANSITION_SOURCE_A), b);
	EXPECT_EQ(side(tr, VEK_TRANSITION_SOURCE_B), nullptr);
	EXPECT_EQ(log.seen,
		  (std::vector<std::string>{"transition_video_stop", "source_transition_video_stop",
					    "source_transition_stop", "transition_stop"}));
	EXPECT_EQ(kind()->stops, 1);
	EXPECT_FALSE(vek_transition_video_render_direct(tr, VEK_TRANSITION_SOURCE_B));
}

/* Once the video side has ended the picture is side B: a run to another
 * source, or to nothing, starts from there while the audio side is still
 * finishing. */
TEST_F(Transitions, RunAfterTheVideoSideEndedStartsFromItsDestination)
{
	vek_source_t *c = make_box("c", 10, 10);
	// Covers a new source and an empty destination. The cast gives both list entries the same
	// type, which the braced list needs.
	for (vek_source_t *next : {c, (vek_source_t *)nullptr}) {
		vek_transition_set(tr, a);
		transition_set_test_clock(t0);
		ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 100, b));
		// Marks the transition as mixed. Without it the video pass below would end the audio side
		// too, and the state this test is about would not arise.
		mix_silent_sides();
		transition_set_test_clock(t0 + 200 * ms);
		vek_transition_video_render_direct(tr, VEK_TRANSITION_SOURCE_B);
		ASSERT_FALSE(tr->transitioning_video);
		ASSERT_TRUE(tr->transitioning_audio);

		ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 100, next));
		// Side A is now the old destination, not the source the first run started from, so the
		// picture does not jump back.
		EXPECT_EQ(side(tr, VEK_TRANSITION_SOURCE_A), b);
		EXPECT_EQ(side(tr, VEK_TRANSITION_SOURCE_B), next);
		EXPECT_TRUE(tr->transitioning_video && tr->transitioning_audio);
		EXPECT_EQ(tr->transition_start_time, t0 + 200 * ms);
	}
	vek_source_release(c);
}

/* Without audio on either side the audio path ends the run once video has. */
TEST_F(Transitions, SilentSidesEndAtTheNextAudioTick)
{
	vek_transition_set(tr, a);
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 100, b));
	// Must come before the video pass, which would otherwise end the whole run by itself.
	mix_silent_sides();
	transition_set_test_clock(t0 + 200 * ms);
	EXPECT_FALSE(vek_transition_video_render_direct(tr, VEK_TRANSITION_SOURCE_B) &&
		     tr->transitioning_video);
	// The video is over, but the sides stay as they are until the audio path has finished as well.
	EXPECT_EQ(side(tr, VEK_TRANSITION_SOURCE_B), b);

	SignalLog log(tr);
	struct vek_source_audio_mix mix = {};
	// Starts at 1 so that the 0 checked below proves that the call wrote it.
	uint64_t ts = 1;
	EXPECT_FALSE(vek_transition_audio_render(tr, &ts, &mix, 1, 2, 48000, gain_a, gain_b));
	EXPECT_EQ(ts, 0u);
	EXPECT_EQ(side(tr, VEK_TRANSITION_SOURCE_A), b);
	EXPECT_EQ(log.seen.back(), "transition_stop");
}

/* On no output channel the audio thread never mixes the transition, so the
 * video side ends the whole run: one "transition_stop", also once the
 * audio thread mixes it afterwards. A run whose video side ended while it
 * was mixed ends there when the mixing stops. */
TEST_F(Transitions, OnNoOutputChannelTheVideoSideEndsTheRun)
{
	// What the end of a whole run emits, whichever side finishes it. The last part of the test
	// expects the same list although two video passes share the work.
	const std::vector<std::string> whole_end = {"transition_video_stop",
						    "source_transition_video_stop",
						    "source_transition_stop", "transition_stop"};
	vek_transition_set(tr, a);
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 100, b));
	SignalLog log(tr);
	transition_set_test_clock(t0 + 200 * ms);
	EXPECT_FALSE(vek_transition_video_render_direct(tr, VEK_TRANSITION_SOURCE_B));
	EXPECT_FALSE(tr->transitioning_video || tr->transitioning_audio);
	EXPECT_EQ(side(tr, VEK_TRANSITION_SOURCE_A), b);
	EXPECT_EQ(log.seen, whole_end);
	EXPECT_EQ(kind()->stops, 1);

	// Neither another video pass nor a late audio tick may end the run again, so the log and the
	// stop count must not change.
	vek_transition_video_render_direct(tr, VEK_TRANSITION_SOURCE_B);
	mix_silent_sides();
	EXPECT_EQ(log.seen, whole_end);
	EXPECT_EQ(kind()->stops, 1);

	/* taken off its channel after the video side ended */
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 100, a));
	// Drops the signals of the first run and of this start, leaving the end alone to compare.
	log.seen.clear();
	mix_silent_sides();
	transition_set_test_clock(t0 + 400 * ms);
	vek_transition_video_render_direct(tr, VEK_TRANSITION_SOURCE_B);
	EXPECT_TRUE(tr->transitioning_audio);
	// Puts the noted time of the last mixing back by a second instead of waiting, so the next
	// video pass takes the transition as no longer mixed and ends the audio side itself.
	tr->transition_audio_mixed_ns -= 1000 * ms;
	vek_transition_video_render_direct(tr, VEK_TRANSITION_SOURCE_B);
	EXPECT_FALSE(tr->transitioning_audio);
	EXPECT_EQ(side(tr, VEK_TRANSITION_SOURCE_A), a);
	EXPECT_EQ(log.seen, whole_end);
	EXPECT_EQ(kind()->stops, 2);
}

/* Each output frame is A x (1 - t) + B x t at that frame's own time; a side
 * whose block starts 1024 frames late adds nothing. */
TEST_F(Transitions, AudioMixFollowsTheGains)
{
	use_sound_sides();
	// The helper that fills the samples skips missing planes, so this makes sure there is
	// something to mix.
	ASSERT_NE(a->audio_output_buf[0][0], nullptr);
	vek_transition_set(tr, a);
	const uint64_t rate = 48000;
	// 1024 frames at 48000 per second are 21333333 ns, the fraction cut off.
	const uint64_t block_ns = AUDIO_OUTPUT_FRAMES * 1000000000ull / rate;
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 0, b));
	// The start call takes whole milliseconds, so the length is written straight into the field to
	// make it an exact multiple of the block.
	tr->transition_duration = 4 * block_ns; /* a few blocks long */

	struct vek_source_audio_mix mix = {};
	std::vector<float> storage(MAX_AUDIO_MIXES * MAX_AUDIO_CHANNELS * AUDIO_OUTPUT_FRAMES);
	// Clears the samples and points the planes at the buffer, so that the second mix does not
	// start from the results of the first.
	auto reset = [&] {
		std::fill(storage.begin(), storage.end(), 0.0f);
		for (size_t m = 0; m < MAX_AUDIO_MIXES; m++)
			for (size_t c = 0; c < MAX_AUDIO_CHANNELS; c++)
				mix.output[m].data[c] =
				    storage.data() +
				    (m * MAX_AUDIO_CHANNELS + c) * AUDIO_OUTPUT_FRAMES;
	};

	// One block into a run of four, so t is 0.25 at the first frame and close to 0.5 at the last.
	const uint64_t at = t0 + block_ns;
	reset();
	set_audio(a, at, 0.5f);
	set_audio(b, at, 0.25f);
	uint64_t ts = 0;
	// The mixers argument is a bit mask: 0x1 asks for mix 0, on two channels.
	ASSERT_TRUE(vek_transition_audio_render(tr, &ts, &mix, 0x1, 2, rate, gain_a, gain_b));
	EXPECT_EQ(ts, at);
	for (size_t i : {size_t(0), size_t(511), size_t(1023)}) {
		const uint64_t frame_ts = at + i * 1000000000ull / rate;
		const double t = (double)(frame_ts - t0) / (double)(4 * block_ns);
		// This reduces to 0.5 - 0.25 * t: 0.4375 at the first frame and about 0.375 at the last.
		// One gain for the whole block would miss the later frames.
		const float want = 0.5f * (1.0f - (float)t) + 0.25f * (float)t;
		EXPECT_NEAR(mix.output[0].data[0][i], want, 1e-5) << i;
		EXPECT_NEAR(mix.output[0].data[1][i], want, 1e-5) << i;
	}
	/* a mix not asked for stays untouched */
	EXPECT_EQ(mix.output[1].data[0][0], 0.0f);

	/* side B exactly one block late: only A is heard */
	reset();
	set_audio(a, at, 0.5f);
	set_audio(b, at + block_ns, 0.25f);
	ASSERT_TRUE(vek_transition_audio_render(tr, &ts, &mix, 0x1, 1, rate, gain_a, gain_b));
	// t is 0.25 here, so side A alone gives 0.5 * 0.75 = 0.375; with side B mixed in it would be
	// 0.4375.
	const float t_first = (float)((double)(at - t0) / (double)(4 * block_ns));
	EXPECT_NEAR(mix.output[0].data[0][0], 0.5f * (1.0f - t_first), 1e-5);
}

TEST_F(Transitions, SavedStateReadsBack)
{
	vek_transition_set(tr, a);
	vek_transition_set_alignment(tr, VEK_ALIGN_RIGHT | VEK_ALIGN_BOTTOM);
	vek_transition_set_scale_type(tr, VEK_TRANSITION_SCALE_STRETCH);
	vek_transition_set_size(tr, 320, 240);
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_MANUAL, 300, b));

	vek_data_t *data = vek_data_create();
	// Saved in the middle of a run on purpose: side A is still a, yet the name stored for it must
	// be that of b.
	transition_save(tr, data);
	/* a run in progress saves its destination */
	EXPECT_STREQ(vek_data_get_string(data, "transition_source_a"), "b");

	vek_source_t *copy = vek_source_create("test_transition", "copy", nullptr, nullptr);
	transition_load(copy, data);
	// The saved name leads back to the very same source, not to a new one.
	EXPECT_EQ(side(copy, VEK_TRANSITION_SOURCE_A), b);
	EXPECT_EQ(vek_transition_get_alignment(copy),
		  (uint32_t)(VEK_ALIGN_RIGHT | VEK_ALIGN_BOTTOM));
	EXPECT_EQ(vek_transition_get_scale_type(copy), VEK_TRANSITION_SCALE_STRETCH);
	EXPECT_EQ(copy->transition_mode, VEK_TRANSITION_MODE_MANUAL);
	uint32_t cx = 0, cy = 0;
	vek_transition_get_size(copy, &cx, &cy);
	EXPECT_EQ(cx, 320u);
	EXPECT_EQ(cy, 240u);

	/* a missing source, then one that would close a cycle */
	vek_data_set_string(data, "transition_source_a", "nowhere");
	transition_load(copy, data);
	EXPECT_EQ(log.count(LOG_WARNING, "Failed to find source 'nowhere' for transition 'copy'"),
		  1u);

	// Makes copy a child of tr, so loading tr into copy would close the circle tr, copy, tr. The
	// load must refuse it, log it once and leave side A empty.
	vek_transition_set(tr, copy);
	vek_data_set_string(data, "transition_source_a", "tr");
	transition_load(copy, data);
	EXPECT_EQ(
	    log.count(LOG_WARNING,
		      "Cannot set transition 'copy' to source 'tr' due to infinite recursion"),
	    1u);
	EXPECT_EQ(side(copy, VEK_TRANSITION_SOURCE_A), nullptr);

	// Takes copy out of tr before the test gives up its own reference.
	vek_transition_clear(tr);
	vek_source_release(copy);
	vek_data_release(data);
}

TEST_F(Transitions, NullAndWrongTypeAreIgnored)
{
	EXPECT_FALSE(vek_transition_start(nullptr, VEK_TRANSITION_MODE_AUTO, 300, a));
	EXPECT_EQ(log.count(LOG_DEBUG, "vek_transition_start: Null 'transition' parameter"), 1u);
	// A box is a valid source but no transition, so the start is refused and its side reads as
	// null.
	EXPECT_FALSE(vek_transition_start(a, VEK_TRANSITION_MODE_AUTO, 300, b));
	EXPECT_EQ(vek_transition_get_source(a, VEK_TRANSITION_SOURCE_A), nullptr);
	// Set to 7 so that the zeros below show that the call writes the size even for a wrong type.
	uint32_t cx = 7, cy = 7;
	vek_transition_get_size(a, &cx, &cy);
	EXPECT_EQ(cx, 0u);
	EXPECT_EQ(cy, 0u);
}

} // namespace

/* ------------------------------------------------------------------------- */
/* An item's own show and hide transitions */

namespace
{

// Adds a scene with one item showing box a and gives the item a transition of its own for each
// direction. Durations are left unset, and the clock stays at t0 until a test moves it.
struct ItemTransitions : Transitions {
	void SetUp() override
	{
		Transitions::SetUp();
		scene = vek_scene_create("scene");
		scene_source = vek_scene_get_source(scene);
		/* shown, so that active children show too */
		vek_source_inc_showing(scene_source);
		item = vek_scene_add(scene, a);
		show = vek_source_create_private("test_transition", "show", nullptr);
		hide = vek_source_create_private("test_transition", "hide", nullptr);
		vek_sceneitem_set_show_transition(item, show);
		vek_sceneitem_set_hide_transition(item, hide);
	}
	void TearDown() override
	{
		// Undoes the showing count taken in SetUp before the scene goes. The base fixture comes
		// last, as it releases the box that the item shows.
		vek_source_dec_showing(scene_source);
		vek_source_release(show);
		vek_source_release(hide);
		vek_scene_release(scene);
		Transitions::TearDown();
	}

	/* Runs the transition to its end as the video and audio passes do. */
	static void finish(vek_source_t *transition)
	{
		// The caller first moves the clock to the end of the run. Video goes first because, for
		// silent sides, the audio path closes the run once the video has ended.
		vek_transition_video_render_direct(transition, VEK_TRANSITION_SOURCE_B);
		struct vek_source_audio_mix mix = {};
		uint64_t ts = 0;
		vek_transition_audio_render(transition, &ts, &mix, 1, 2, 48000, gain_a, gain_b);
	}

	static int stops(vek_source_t *transition)
	{
		return static_cast<TestTransition *>(vek_obj_get_data(transition))->stops;
	}

	vek_scene_t *scene = nullptr;
	vek_source_t *scene_source = nullptr;
	vek_sceneitem_t *item = nullptr;
	vek_source_t *show = nullptr, *hide = nullptr;
};

TEST_F(ItemTransitions, SettersHoldReferences)
{
	// The flag picks the direction: true means show and false hide, matching the getters that name
	// it.
	EXPECT_EQ(vek_sceneitem_get_transition(item, true), show);
	EXPECT_EQ(vek_sceneitem_get_hide_transition(item), hide);
	// Sets the hide duration alone; the show duration must still read 0.
	vek_sceneitem_set_transition_duration(item, false, 450);
	EXPECT_EQ(vek_sceneitem_get_hide_transition_duration(item), 450u);
	EXPECT_EQ(vek_sceneitem_get_show_transition_duration(item), 0u);
	EXPECT_EQ(vek_sceneitem_get_transition(nullptr, true), nullptr);
	EXPECT_EQ(vek_sceneitem_get_transition_duration(nullptr, true), 0u);
}

TEST_F(ItemTransitions, HideThenShowStopsTheHideFirst)
{
	// Hiding runs from the item's source to nothing. The transition takes the item's own 40 x 30
	// as its size and is centred with the aspect kept, unlike the top left default of a fresh
	// transition.
	ASSERT_TRUE(vek_sceneitem_set_visible(item, false));
	ASSERT_TRUE(transition_is_running(hide));
	EXPECT_EQ(hide->transition_duration, 300 * ms); /* duration 0 plays 300 ms */
	EXPECT_EQ(side(hide, VEK_TRANSITION_SOURCE_A), a);
	EXPECT_EQ(side(hide, VEK_TRANSITION_SOURCE_B), nullptr);
	EXPECT_TRUE(vek_source_showing(hide));
	uint32_t cx = 0, cy = 0;
	vek_transition_get_size(hide, &cx, &cy);
	EXPECT_EQ(cx, 40u);
	EXPECT_EQ(cy, 30u);
	EXPECT_EQ(vek_transition_get_alignment(hide), (uint32_t)VEK_ALIGN_CENTER);
	EXPECT_EQ(vek_transition_get_scale_type(hide), VEK_TRANSITION_SCALE_ASPECT);

	vek_sceneitem_set_show_transition_duration(item, 500);
	ASSERT_TRUE(vek_sceneitem_set_visible(item, true));
	// The hide was still at its start, so this stop comes from the show cutting it off, not from
	// the clock.
	EXPECT_EQ(stops(hide), 1);
	EXPECT_FALSE(vek_source_showing(hide));
	ASSERT_TRUE(transition_is_running(show));
	EXPECT_EQ(show->transition_duration, 500 * ms);
	// The mirror image of the hide: the source is now the destination.
	EXPECT_EQ(side(show, VEK_TRANSITION_SOURCE_B), a);
}

TEST_F(ItemTransitions, AfterTheHideEndsTheTransitionLeavesTheTree)
{
	ASSERT_TRUE(vek_sceneitem_set_visible(item, false));
	ASSERT_TRUE(vek_source_showing(hide));
	// Exactly the length of a run without a set duration, at which progress reaches 1.
	transition_set_test_clock(t0 + 300 * ms);
	finish(hide);
	EXPECT_FALSE(transition_is_running(hide));
	EXPECT_EQ(stops(hide), 1);
	EXPECT_FALSE(vek_source_showing(hide));
}

TEST_F(ItemTransitions, WithoutTransitionsNothingStarts)
{
	// The fixture keeps its own reference, so the hide transition can still be asked below whether
	// it runs.
	vek_sceneitem_set_show_transition(item, nullptr);
	vek_sceneitem_set_hide_transition(item, nullptr);
	ASSERT_TRUE(vek_sceneitem_set_visible(item, false));
	EXPECT_FALSE(vek_sceneitem_visible(item));
	EXPECT_FALSE(transition_is_running(hide));
}

TEST_F(ItemTransitions, GroupStartsItsVisibleChildren)
{
	vek_sceneitem_t *group = vek_scene_add_group(scene, "group");
	vek_sceneitem_group_add_item(group, item);
	vek_source_t *c = make_box("c", 10, 10);
	vek_sceneitem_t *hidden = vek_scene_add(scene, c);
	vek_sceneitem_group_add_item(group, hidden);
	vek_source_t *hidden_show = vek_source_create_private("test_transition", "hs", nullptr);
	vek_sceneitem_set_show_transition(hidden, hidden_show);
	// Hidden by itself inside the group, so showing the group must not start its show transition.
	vek_sceneitem_set_visible(hidden, false);
	vek_source_t *group_show = vek_source_create_private("test_transition", "gs", nullptr);
	vek_sceneitem_set_show_transition(group, group_show);

	// Hidden first so that the second call is a real change; the item inside stays marked visible
	// and plays its own show along with the group's.
	ASSERT_TRUE(vek_sceneitem_set_visible(group, false));
	ASSERT_TRUE(vek_sceneitem_set_visible(group, true));
	EXPECT_TRUE(transition_is_running(group_show));
	EXPECT_TRUE(transition_is_running(show));
	EXPECT_FALSE(transition_is_running(hidden_show));

	vek_source_release(group_show);
	vek_source_release(hidden_show);
	vek_source_release(c);
}

/* Whatever still holds scenes, groups and a transition at shut-down, every
 * source goes, each exactly once, and the count is logged. */
TEST_F(Transitions, ShutDownWithScenesStillHeld)
{
	// The first pass shuts down the core that the fixture started; the second starts a new one,
	// registers the kinds again and leaves a run under way. The boxes are not made again, hence
	// one held source rather than three.
	for (bool running : {false, true}) {
		SCOPED_TRACE(running ? "transition running" : "transition idle");
		int held = 3; /* the fixture's transition and its two boxes */
		if (running) {
			ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
			register_kinds();
			register_transition();
			tr = vek_source_create("test_transition", "tr", nullptr, nullptr);
			held = 1;
		}
		held += leave_scenes_behind(running ? tr : nullptr);
		if (running)
			ASSERT_TRUE(transition_is_running(tr));

		// In place before the shut-down, so that it catches the line with the count.
		LogCapture shut_down;
		vek_shutdown();
		EXPECT_FALSE(vek_initialized());
		EXPECT_EQ(shut_down.count(LOG_INFO, "\t" + std::to_string(held) +
							" source(s) were remaining"),
			  1u);
		// The sources went with the core. The pointers are cleared so that TearDown does not
		// release them a second time.
		tr = a = b = nullptr;
	}
}

} // namespace
