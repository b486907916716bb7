#include "stream_fixture.hpp"

#include <dlfcn.h>

#include <cmath>

using core_test::LogCapture;
using namespace output_test;

namespace
{

/* Set to n, the n-th thread the process creates from then on fails to
 * start. */
std::atomic<int> threads_until_failure{0};

/* The waits of one reconnect run: the first, then each times the growth
 * factor, truncated, never above 15 minutes. */
std::vector<uint32_t> expected_waits(float factor, int tries)
{
	std::vector<uint32_t> waits = {2000};
	while (static_cast<int>(waits.size()) < tries) {
		const float next = static_cast<float>(waits.back()) * factor;
		waits.push_back(next >= 900000.0f ? 900000u : static_cast<uint32_t>(next));
	}
	return waits;
}

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
			      void *arg)
{
	using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
	static auto next = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
	int left = threads_until_failure.load();
	while (left > 0 && !threads_until_failure.compare_exchange_weak(left, left - 1)) {
	}
	if (left == 1)
		return EAGAIN;
	return next(thread, attr, start, arg);
}

TEST(ReconnectWaits, GrowByTheFactorUpToFifteenMinutes)
{
	const std::vector<uint32_t> waits = expected_waits(1.5f, 20);
	EXPECT_EQ(waits[0], 2000u);
	EXPECT_EQ(waits[1], 3000u);
	EXPECT_EQ(waits[2], 4500u);
	EXPECT_EQ(waits[5], 15187u);
	for (uint32_t w : waits)
		EXPECT_LE(w, 900000u);
	EXPECT_EQ(waits.back(), 900000u);
}

TEST_F(Stream, DisconnectWithoutRetriesStopsAtOnce)
{
	DrivenTime time;
	vek_output_t *out = stream("s");
	vek_output_set_reconnect_settings(out, 0, 2);
	start(out);

	vek_output_signal_stop(out, VEK_OUTPUT_DISCONNECTED);
	std::shared_ptr<Recording> rec = recording("s");
	ASSERT_TRUE(rec->wait_signal("stop"));
	EXPECT_EQ(last_stop_code(*rec), VEK_OUTPUT_DISCONNECTED);
	EXPECT_EQ(rec->count_signal("reconnect"), 0u);
	wait_inactive(out);
	EXPECT_FALSE(vek_output_reconnecting(out));
	finish(out);
}

/* A retry that connects gives "reconnect_success", not "start"; "reconnect"
 * tells the wait in whole seconds. */
TEST_F(Stream, RetryThatConnectsReportsSuccess)
{
	DrivenTime time;
	vek_output_t *out = stream("s");
	vek_output_set_reconnect_settings(out, 5, 3);
	start(out);
	std::shared_ptr<Recording> rec = recording("s");

	vek_output_signal_stop(out, VEK_OUTPUT_DISCONNECTED);
	ASSERT_TRUE(rec->wait_signal("reconnect"));
	EXPECT_TRUE(vek_output_reconnecting(out));
	EXPECT_TRUE(vek_output_active(out));
	for (const Signal &s : rec->signals_copy()) {
		if (s.name == "reconnect") {
			EXPECT_EQ(s.timeout_sec, 3);
		}
	}
	EXPECT_EQ(time.waits_begun(1), (std::vector<uint32_t>{3000}));

	wait_capture_ended(out);
	time.release();
	ASSERT_TRUE(rec->wait_signal("reconnect_success"));
	EXPECT_EQ(rec->count_signal("start"), 1u);
	EXPECT_EQ(rec->count_signal("stop"), 0u);
	EXPECT_EQ(rec->starts.load(), 2);
	wait_reconnected(out);

	stop_run(out, 2);
	finish(out);
}

/* Every try whose start fails counts (the output would otherwise stay
 * "reconnecting" with no end); the waits follow the sequence; once the tries
 * are used up the run ends with "stop" -5. */
TEST_F(Stream, FailedStartsAreRetriedThenTheRunEnds)
{
	DrivenTime time;
	vek_output_t *out = stream("s");
	constexpr int tries = 25;
	vek_output_set_reconnect_settings(out, tries, 2);
	start(out);
	std::shared_ptr<Recording> rec = recording("s");
	rec->fail_starts = 1000;

	vek_output_signal_stop(out, VEK_OUTPUT_DISCONNECTED);
	time.release(tries);
	ASSERT_TRUE(rec->wait_signal("stop"));
	EXPECT_EQ(last_stop_code(*rec), VEK_OUTPUT_DISCONNECTED);
	EXPECT_EQ(time.waits(), expected_waits(out->reconnect_retry_exp, tries));
	EXPECT_EQ(rec->count_signal("reconnect"), static_cast<size_t>(tries));
	EXPECT_EQ(rec->starts.load(), 1 + tries);
	EXPECT_FALSE(vek_output_reconnecting(out));
	wait_inactive(out);
	finish(out);
}

/* Twenty tries whose connection fails after the kind started: the next
 * stop report ends the run with -5. */
TEST_F(Stream, TheStopReportAfterTwentyTriesEndsTheRun)
{
	DrivenTime time;
	vek_output_t *out = stream("s");
	start(out);
	std::shared_ptr<Recording> rec = recording("s");
	rec->hold_capture = true;

	vek_output_signal_stop(out, VEK_OUTPUT_DISCONNECTED);
	for (int i = 1; i <= 20; i++) {
		SCOPED_TRACE(i);
		time.release();
		const auto until = std::chrono::steady_clock::now() + hang_guard;
		while (rec->starts.load() < 1 + i) {
			ASSERT_LT(std::chrono::steady_clock::now(), until);
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		ASSERT_EQ(rec->count_signal("stop"), 0u);
		vek_output_signal_stop(out, VEK_OUTPUT_CONNECT_FAILED);
	}
	ASSERT_TRUE(rec->wait_signal("stop"));
	EXPECT_EQ(last_stop_code(*rec), VEK_OUTPUT_DISCONNECTED);
	EXPECT_EQ(rec->count_signal("reconnect"), 20u);
	wait_inactive(out);
	finish(out);
}

TEST_F(Stream, StopDuringAWaitEndsItWithOneStop)
{
	DrivenTime time;
	vek_output_t *out = stream("s");
	start(out);
	std::shared_ptr<Recording> rec = recording("s");

	vek_output_signal_stop(out, VEK_OUTPUT_DISCONNECTED);
	time.waits_begun(1);
	vek_output_stop(out);
	ASSERT_TRUE(rec->wait_signal("stop"));
	wait_inactive(out);

	EXPECT_EQ(rec->count_signal("stop"), 1u);
	EXPECT_EQ(last_stop_code(*rec), 0);
	time.release(10);
	EXPECT_EQ(rec->starts.load(), 1) << "no further start";
	EXPECT_FALSE(vek_output_reconnecting(out));
	finish(out);
}

/* Without a reconnect thread the front end still learns that the stream is
 * gone. */
TEST_F(Stream, NoReconnectThreadGivesStop)
{
	DrivenTime time;
	LogCapture log;
	vek_output_t *out = stream("s");
	start(out);
	std::shared_ptr<Recording> rec = recording("s");

	/* the end-capture thread starts, the reconnect thread does not */
	threads_until_failure = 2;
	vek_output_signal_stop(out, VEK_OUTPUT_DISCONNECTED);
	ASSERT_TRUE(rec->wait_signal("stop"));
	EXPECT_TRUE(log.has(LOG_WARNING, "Failed to create reconnect thread"));
	EXPECT_EQ(last_stop_code(*rec), VEK_OUTPUT_DISCONNECTED);
	EXPECT_EQ(rec->count_signal("reconnect"), 0u);
	wait_inactive(out);
	EXPECT_FALSE(vek_output_reconnecting(out));
	finish(out);
}

/* Stops and losses during start-up (their own suite: these run under
 * ThreadSanitizer too). */
class StreamStartUp : public Stream
{
};

/* Before the kind has begun capture: a stop reaches the kind, which ends the
 * start with one "stop" (0); a connection the kind reports lost ends the
 * start with -5 instead of reconnecting a stream that never ran. */
TEST_F(StreamStartUp, StopOrLossBeforeCaptureEndsTheStart)
{
	for (const bool lost : {false, true}) {
		SCOPED_TRACE(lost ? "lost" : "stopped");
		DrivenTime time;
		vek_output_t *out = stream(lost ? "lost" : "stopped");
		vek_output_set_reconnect_settings(out, 5, 2);
		std::shared_ptr<Recording> rec = recording(vek_output_get_name(out));
		rec->hold_capture = true;

		ASSERT_TRUE(vek_output_start(out));
		if (lost)
			vek_output_signal_stop(out, VEK_OUTPUT_DISCONNECTED);
		else
			vek_output_stop(out);
		ASSERT_TRUE(rec->wait_signal("stop"));
		EXPECT_EQ(last_stop_code(*rec), lost ? VEK_OUTPUT_DISCONNECTED : VEK_OUTPUT_SUCCESS);
		EXPECT_EQ(rec->count_signal("stop"), 1u);
		EXPECT_EQ(rec->count_signal("reconnect"), 0u);
		EXPECT_EQ(rec->count_signal("activate"), 0u);
		const std::vector<std::string> events = rec->events_copy();
		EXPECT_EQ(std::count(events.begin(), events.end(), "kind stop"), lost ? 0 : 1);
		EXPECT_FALSE(vek_output_active(out));
		EXPECT_FALSE(vek_output_reconnecting(out));
		finish(out);
	}
}
