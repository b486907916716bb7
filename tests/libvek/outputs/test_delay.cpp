/*
 * Drives a stream output with a 10 s delay on a hand-advanced clock and checks when the kind's
 * side sees each step. A test starts the output, pushes numbered frames, moves the clock, then
 * compares the events, signals and frames the recording collected. The clock moves only when the
 * test says so, so the order of advancing and pushing decides what is due. Checks that depend on
 * another thread come after a wait for a signal or for the output to go inactive.
 */
#include "stream_fixture.hpp"

using core_test::LogCapture;
using namespace output_test;

namespace
{

/* Frame numbers the kind received, in order. */
std::vector<int> frames_of(Recording &rec)
{
	std::vector<int> frames;
	for (const Packet &p : rec.packets_copy())
		frames.push_back(p.frame());
	return frames;
}

} // namespace

/* The start, the packets and the stop wait 10 s each; only the kind's side
 * is delayed. */
TEST_F(Stream, DelayHoldsTheStartThePacketsAndTheStop)
{
	DrivenTime time;
	vek_output_t *out = stream("s");
	vek_output_set_delay(out, 10, 0);
	ASSERT_TRUE(vek_output_start(out));
	std::shared_ptr<Recording> rec = recording("s");
	EXPECT_EQ(rec->events_copy(), (std::vector<std::string>{"activate", "starting"}));
	EXPECT_EQ(vek_output_get_active_delay(out), 10u);
	EXPECT_EQ(vek_output_get_total_bytes(out), 0u) << "the kind has not begun";

	push_frames(0, 3);
	time.advance_ms(9000);
	push_frames(3, 1);
	EXPECT_EQ(rec->starts.load(), 0);

	/* 10.5 s after the start: the kind starts and gets the first frames */
	time.advance_ms(1500);
	// Frames 0 to 2 came at 0 s and are due at 10 s; frame 3 came at 9 s and is due at 19 s, so it
	// stays held.
	push_frames(4, 1);
	EXPECT_EQ(rec->starts.load(), 1);
	EXPECT_EQ(rec->count_signal("start"), 1u);
	EXPECT_EQ(frames_of(*rec), (std::vector<int>{0, 1, 2}));
	EXPECT_EQ(vek_output_get_total_bytes(out), 1234u);

	vek_output_stop(out);
	EXPECT_EQ(rec->count_signal("stopping"), 1u);
	std::vector<std::string> events = rec->events_copy();
	EXPECT_EQ(std::count(events.begin(), events.end(), "kind stop"), 0);

	time.advance_ms(10500);
	// The stop was asked for at 10.5 s and is due at 20.5 s. At 21 s frames 3 and 4 go out before
	// it, and frame 5 never reaches the kind.
	push_frames(5, 1);
	ASSERT_TRUE(rec->wait_signal("stop"));
	wait_inactive(out);
	EXPECT_EQ(frames_of(*rec), (std::vector<int>{0, 1, 2, 3, 4}));
	EXPECT_EQ(rec->signals_copy().back().name, "stop");
	EXPECT_EQ(vek_output_get_active_delay(out), 0u);

	events = rec->events_copy();
	const std::vector<std::string> order = {"activate", "starting",  "kind start",
						"start",    "stopping",  "kind stop",
						"deactivate", "stop"};
	auto at = events.begin();
	for (const std::string &e : order) {
		// Each search resumes where the last one matched, so other events may lie between the
		// expected ones.
		at = std::find(at, events.end(), e);
		ASSERT_NE(at, events.end()) << e << " missing or out of order";
	}
	finish(out);
}

TEST_F(Stream, StopBeforeTheDelayedStartReleasesBothInOrder)
{
	DrivenTime time;
	vek_output_t *out = stream("s");
	vek_output_set_delay(out, 10, 0);
	ASSERT_TRUE(vek_output_start(out));
	vek_output_stop(out);
	std::shared_ptr<Recording> rec = recording("s");
	EXPECT_EQ(rec->starts.load(), 0);

	time.advance_ms(10500);
	push_frames(0, 1);
	ASSERT_TRUE(rec->wait_signal("deactivate"));
	wait_inactive(out);

	std::vector<std::string> events = rec->events_copy();
	const auto start = std::find(events.begin(), events.end(), "kind start");
	const auto stop = std::find(events.begin(), events.end(), "kind stop");
	// Without these two checks a missing stop would pass, since any found start lies before the
	// end iterator.
	ASSERT_NE(start, events.end());
	ASSERT_NE(stop, events.end());
	EXPECT_LT(start, stop);
	EXPECT_EQ(rec->count_signal("stop"), 1u);
	finish(out);
}

/* A 4 s outage behind a 10 s delay: with preserve the delay grows by it and
 * nothing is lost; without, what fell due meanwhile is dropped. */
TEST_F(Stream, OutageBehindADelay)
{
	struct Case {
		bool preserve;
		uint32_t delay_after;
		bool gap;
	};
	for (const Case c : {Case{true, 14, false}, Case{false, 10, true}}) {
		SCOPED_TRACE(c.preserve);
		// The framework has already run SetUp once, so each case tears that down first to get a
		// fresh core.
		TearDown();
		SetUp();
		DrivenTime time;
		vek_output_t *out = stream("s");
		vek_output_set_delay(out, 10, c.preserve ? VEK_OUTPUT_DELAY_PRESERVE : 0);
		ASSERT_TRUE(vek_output_start(out));
		std::shared_ptr<Recording> rec = recording("s");

		int frame = 0;
		auto second = [&] {
			// The clock moves before the push, so frame n comes at n seconds.
			time.advance_ms(1000);
			push_frames(frame++, 1);
		};
		push_frames(frame++, 1);
		for (int i = 0; i < 12; i++)
			second();
		ASSERT_TRUE(rec->wait_signal("start"));

		// The outage runs from 12 s to 16 s, so frames pushed from about 3 s to 6 s fall due
		// during it.
		vek_output_signal_stop(out, VEK_OUTPUT_DISCONNECTED);
		time.waits_begun(1);
		for (int i = 0; i < 4; i++)
			second();
		time.release();
		ASSERT_TRUE(rec->wait_signal("reconnect_success"));
		wait_reconnected(out);
		for (int i = 0; i < 4; i++)
			second();
		EXPECT_EQ(vek_output_get_active_delay(out), c.delay_after);

		// 20 s is longer than even the grown 14 s delay, so the frames pushed during the outage
		// come out too.
		for (int i = 0; i < 20; i++)
			second();
		const std::vector<int> got = frames_of(*rec);
		ASSERT_GE(got.size(), 10u);
		EXPECT_EQ(got.front(), 0);
		bool gap = false;
		for (size_t i = 1; i < got.size(); i++)
			gap |= got[i] != got[i - 1] + 1;
		EXPECT_EQ(gap, c.gap);

		vek_output_force_stop(out);
		ASSERT_TRUE(rec->wait_signal("deactivate"));
		wait_inactive(out);
		finish(out);
	}
}

TEST_F(Stream, DelayOnARawOutputIsRefused)
{
	LogCapture log;
	vek_output_t *out = output("raw", "test_raw");
	vek_output_set_delay(out, 10, 0);
	EXPECT_TRUE(log.has(LOG_WARNING,
			    "Output 'raw': Tried to set a delay value on a non-encoded output"));
	EXPECT_EQ(vek_output_get_delay(out), 0u);
	vek_output_release(out);
}
