/*
 * Drives outputs and encoders through start, capture, failure, stop and destruction, and checks
 * what a front end can observe: signals and their order, stop codes, log lines and last-error
 * texts. A test typically attaches an encoder to an output, starts it, pushes frames by hand and
 * waits on the output's Recording for "stop" before it copies the recorded signals or events. That
 * wait matters because "stop" can come from another thread than the test's. The Recording is held
 * by shared_ptr, so it can still be read after the output is released. Other tests race threads
 * over the last-error text, or call back into the core from a "stop" handler.
 */
#include "output_fixture.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using core_test::LogCapture;
using namespace output_test;

namespace
{

// Order and duplicates are kept, so comparing the result with a literal list checks the sequence,
// the count and the absence of other signals at once.
std::vector<std::string> names_of(const std::vector<Signal> &signals)
{
	std::vector<std::string> names;
	for (const Signal &s : signals)
		names.push_back(s.name);
	return names;
}

// Gives the first match, or null when there is none. The pointer leads into the caller's vector,
// so it is valid only as long as that vector lives unchanged.
const Signal *find(const std::vector<Signal> &signals, const std::string &name)
{
	for (const Signal &s : signals)
		if (s.name == name)
			return &s;
	return nullptr;
}

} // namespace

TEST_F(Media, NormalRunEmitsTheSignalsInOrder)
{
	LogCapture log;
	vek_encoder_t *encoder = video_encoder("venc", R"({"lead":0})");
	vek_output_t *out = output("run");
	vek_output_set_video_encoder(out, encoder);

	start(out);
	EXPECT_TRUE(vek_output_active(out));
	push_frames(0, 3);
	EXPECT_EQ(vek_output_get_total_frames(out), 3);
	stop(out);
	std::shared_ptr<Recording> rec = recording("run");
	// Without this wait the copy below could be taken before the end-capture thread has raised
	// "stop". It is an ASSERT since the later checks mean nothing without that signal.
	ASSERT_TRUE(rec->wait_signal("stop"));

	// A named copy, because the pointers from find() below lead into it.
	std::vector<Signal> got = rec->signals_copy();
	const std::vector<std::string> names = names_of(got);
	/* "stop" comes last, from the end-capture thread, once the output is
	 * detached and inactive */
	EXPECT_EQ(names, (std::vector<std::string>{"starting", "activate", "start", "stopping",
						   "deactivate", "stop"}));

	const Signal *stop_signal = find(got, "stop");
	const Signal *deactivate = find(got, "deactivate");
	// Guards the dereferences that follow: find() gives null for a signal that never came.
	ASSERT_TRUE(stop_signal && deactivate);
	EXPECT_EQ(stop_signal->code, 0);
	EXPECT_EQ(stop_signal->last_error, "");
	// Both signals must come from one thread, which shows that the end-capture thread raises
	// "stop" itself after "deactivate".
	EXPECT_EQ(stop_signal->thread, deactivate->thread);
	EXPECT_FALSE(stop_signal->active);
	for (const Signal &s : got)
		EXPECT_EQ(s.output, out) << s.name;

	/* the kind's own calls came in between */
	std::vector<std::string> events = rec->events_copy();
	EXPECT_EQ(events.front(), "kind start");
	EXPECT_LT(std::find(events.begin(), events.end(), "stopping"),
		  std::find(events.begin(), events.end(), "kind stop"));

	/* the frame totals, short forms without drops or lag */
	EXPECT_TRUE(log.has(LOG_INFO, "Output 'run': stopping"));
	EXPECT_TRUE(log.has(LOG_INFO, "Output 'run': Total frames output: 3"));
	EXPECT_TRUE(log.has(LOG_INFO, "Output 'run': Total drawn frames: 0"));

	vek_output_release(out);
	vek_encoder_release(encoder);
}

TEST_F(Media, ConnectFailureBeforeCaptureGivesOneStop)
{
	vek_encoder_t *encoder = video_encoder("venc");
	vek_output_t *out = output("refused", "test_video_recorder", R"({"connect_error":"x"})");
	vek_output_set_video_encoder(out, encoder);

	// The start itself succeeds. The refused connection is reported later, through the code
	// carried by "stop".
	ASSERT_TRUE(vek_output_start(out));
	std::shared_ptr<Recording> rec = recording("refused");
	ASSERT_TRUE(rec->wait_signal("stop"));
	std::vector<Signal> got = rec->signals_copy();
	// The exact list also proves that capture never began: there is no "activate", and so no
	// "deactivate" to match it.
	EXPECT_EQ(names_of(got), (std::vector<std::string>{"starting", "stop"}));
	EXPECT_EQ(find(got, "stop")->code, VEK_OUTPUT_CONNECT_FAILED);
	EXPECT_FALSE(vek_output_active(out));
	EXPECT_FALSE(vek_encoder_active(encoder));

	/* a later start waits for nothing: the stop has completed */
	vek_output_release(out);
	// Counted after the release, so that a signal raised while the output is being destroyed would
	// show up too.
	EXPECT_EQ(rec->count_signal("activate") + rec->count_signal("deactivate"), 0u);
	vek_encoder_release(encoder);
}

TEST_F(Media, OutputWhoseKindFailedToCreateCannotStart)
{
	LogCapture log;
	vek_output_t *out = output("broken", "test_video_recorder", R"({"fail_create":true})");
	// A kind that fails to create still leaves a usable output object, which has to be released
	// like any other.
	ASSERT_NE(out, nullptr);
	EXPECT_TRUE(log.has(LOG_ERROR, "Failed to create output 'broken'!"));

	int emitted = 0;
	// A global handler is called for whatever signal the output raises, so one counter is enough
	// to prove silence. The lambda captures nothing, as a C callback must, and reaches the counter
	// through param.
	signal_handler_connect_global(
	    vek_output_get_signal_handler(out),
	    [](void *param, const char *, calldata_t *) { ++*static_cast<int *>(param); },
	    &emitted);
	EXPECT_FALSE(vek_output_start(out));
	// Stopping an output that never started must be harmless and must not raise "stopping" or
	// "stop".
	vek_output_stop(out);
	EXPECT_EQ(emitted, 0);
	vek_output_release(out);

	/* an unknown id still gives an output, which cannot start either */
	vek_output_t *unknown = vek_output_create("no_such_output", "unknown", nullptr, nullptr);
	ASSERT_NE(unknown, nullptr);
	EXPECT_TRUE(log.has(LOG_ERROR, "Output ID 'no_such_output' not found"));
	EXPECT_STREQ(vek_output_get_id(unknown), "no_such_output");
	EXPECT_FALSE(vek_output_start(unknown));
	vek_output_release(unknown);
}

TEST_F(Media, DestroyingAnActiveOutputStopsItBeforeTheKindsDestroy)
{
	vek_encoder_t *encoder = video_encoder("venc");
	vek_output_t *out = output("doomed");
	vek_output_set_video_encoder(out, encoder);
	start(out);
	std::shared_ptr<Recording> rec = recording("doomed");

	// Released with no stop before it: the destruction has to end the capture on its own.
	vek_output_release(out);

	std::vector<std::string> events = rec->events_copy();
	// Gives a position in the copied events, or end() for a missing name. Since end() compares
	// greater than every real position, the presence checks come before the order checks;
	// otherwise a missing "kind destroy" would pass as the latest event.
	auto at = [&](const char *name) { return std::find(events.begin(), events.end(), name); };
	ASSERT_NE(at("kind destroy"), events.end());
	ASSERT_NE(at("deactivate"), events.end()) << "the end-capture thread ran";
	EXPECT_LT(at("kind stop"), at("kind destroy"));
	EXPECT_LT(at("deactivate"), at("kind destroy"));
	EXPECT_FALSE(vek_encoder_active(encoder));

	vek_encoder_release(encoder);
}

/* The kind reports a lost connection and the front end releases the output
 * as soon as it sees the stop, while the end of capture still runs (held
 * here in "deactivate"): one stop, with the kind's code. */
TEST_F(Media, ReleaseRightAfterAReportedStopGivesNoSecondStop)
{
	vek_encoder_t *encoder = video_encoder("venc");
	vek_output_t *out = output("lost");
	vek_output_set_video_encoder(out, encoder);
	vek_output_set_reconnect_settings(out, 0, 0);
	signal_handler_connect(
	    vek_output_get_signal_handler(out), "deactivate",
	    [](void *, calldata_t *) {
		    // Sleeping inside the handler blocks the thread that raises "deactivate", which widens
		    // the window the release below has to hit.
		    std::this_thread::sleep_for(std::chrono::milliseconds(200));
	    },
	    nullptr);
	start(out);
	std::shared_ptr<Recording> rec = recording("lost");

	// The report comes from its own thread, as it would from a kind, so that this thread is free
	// to release the output in the meantime.
	std::thread kind([out] { vek_output_signal_stop(out, VEK_OUTPUT_DISCONNECTED); });
	ASSERT_TRUE(rec->wait_signal("stop"));
	vek_output_release(out);
	// Joined only after the release. Joining earlier would let the report finish first, and the
	// overlap under test could not happen.
	kind.join();

	EXPECT_EQ(rec->count_signal("stop"), 1u);
	// The temporary vector lives until the end of this full expression, so the pointer is good
	// here but must not be stored.
	EXPECT_EQ(find(rec->signals_copy(), "stop")->code, VEK_OUTPUT_DISCONNECTED);
	EXPECT_FALSE(vek_encoder_active(encoder));
	vek_encoder_release(encoder);
}

TEST_F(Media, RefusalsWhileActiveAndWrongKindsAreLogged)
{
	vek_encoder_t *venc = video_encoder("venc");
	vek_encoder_t *other = video_encoder("other");
	vek_encoder_t *aenc = audio_encoder("aenc");
	vek_output_t *out = output("busy", "test_recorder");
	vek_output_set_video_encoder(out, venc);
	vek_output_set_audio_encoder(out, aenc, 0);
	start(out);

	// Pairs a call that must be refused with the warning it must log. std::function lets lambdas
	// with different captures share one array.
	struct Case {
		std::function<void()> call;
		const char *line;
	};
	const Case cases[] = {
	    {[&] { vek_output_set_video_encoder(out, other); },
	     "vek_output_set_video_encoder: tried to set video encoder on output \"busy\" while "
	     "the output is still active!"},
	    {[&] { vek_output_set_audio_encoder(out, nullptr, 0); },
	     "vek_output_set_audio_encoder: tried to set audio encoder 0 on output \"busy\" while "
	     "the output is still active!"},
	    {[&] { vek_output_set_preferred_size(out, 16, 8); },
	     "output 'busy': Cannot set the preferred resolution while the output is active"},
	    {[&] { vek_encoder_set_scaled_size(venc, 16, 8); },
	     "encoder 'venc': Cannot set the scaled resolution while the encoder is active"},
	    {[&] { vek_output_set_video_encoder(out, aenc); },
	     "vek_output_set_video_encoder: encoder passed is not a video encoder"},
	    {[&] { vek_output_set_audio_encoder(out, venc, 0); },
	     "vek_output_set_audio_encoder: encoder passed is not an audio encoder"},
	    {[&] { vek_encoder_set_video(aenc, video); },
	     "vek_encoder_set_video: encoder 'aenc' is not a video encoder"},
	    {[&] { vek_encoder_set_audio(venc, audio->audio); },
	     "vek_encoder_set_audio: encoder 'venc' is not an audio encoder"},
	    {[&] { vek_encoder_set_scaled_size(aenc, 1, 1); },
	     "vek_encoder_set_scaled_size: encoder 'aenc' is not a video encoder"},
	    {[&] { EXPECT_EQ(vek_encoder_get_width(aenc), 0u); },
	     "vek_encoder_get_width: encoder 'aenc' is not a video encoder"},
	    {[&] { EXPECT_EQ(vek_encoder_get_height(aenc), 0u); },
	     "vek_encoder_get_height: encoder 'aenc' is not a video encoder"},
	    {[&] { EXPECT_EQ(vek_encoder_get_sample_rate(venc), 0u); },
	     "vek_encoder_get_sample_rate: encoder 'venc' is not an audio encoder"},
	    {[&] { EXPECT_EQ(vek_encoder_get_frame_size(venc), 0u); },
	     "vek_encoder_get_frame_size: encoder 'venc' is not an audio encoder"},
	    {[&] { EXPECT_EQ(vek_encoder_video(aenc), nullptr); },
	     "vek_encoder_video: encoder 'aenc' is not a video encoder"},
	    {[&] { EXPECT_EQ(vek_encoder_audio(venc), nullptr); },
	     "vek_encoder_audio: encoder 'venc' is not an audio encoder"},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		// A new capture for each case, so a warning logged by an earlier call cannot satisfy this
		// one.
		LogCapture log;
		c.call();
		EXPECT_TRUE(log.has(LOG_WARNING, c.line)) << log.text();
	}

	/* nothing changed */
	EXPECT_EQ(vek_output_get_video_encoder(out), venc);
	EXPECT_EQ(vek_output_get_audio_encoder(out, 0), aenc);
	// Still the original width, not the 16 that both the preferred size and the scaled size calls
	// asked for.
	EXPECT_EQ(vek_output_get_width(out), 32u);
	EXPECT_EQ(vek_encoder_audio(aenc), audio->audio);
	EXPECT_EQ(vek_encoder_video(venc), video);

	// Stopped only now, because the refusals in the first cases depend on the output and its
	// encoder being active.
	stop(out);
	vek_output_release(out);
	vek_encoder_release(venc);
	vek_encoder_release(other);
	vek_encoder_release(aenc);
}

TEST_F(Media, TheFailingEncodersLastErrorReachesTheOutput)
{
	vek_encoder_t *encoder = video_encoder("venc", R"({"create_error":"no device left"})");
	vek_output_t *out = output("errored");
	vek_output_set_video_encoder(out, encoder);

	// The encoder's create error does not make the start return false; it arrives with "stop" as
	// VEK_OUTPUT_ERROR and the encoder's text.
	ASSERT_TRUE(vek_output_start(out));
	std::shared_ptr<Recording> rec = recording("errored");
	ASSERT_TRUE(rec->wait_signal("stop"));
	std::vector<Signal> got = rec->signals_copy();
	EXPECT_EQ(find(got, "stop")->code, VEK_OUTPUT_ERROR);
	EXPECT_EQ(find(got, "stop")->last_error, "no device left");
	EXPECT_STREQ(vek_output_get_last_error(out), "no device left");
	EXPECT_EQ(find(got, "activate"), nullptr);

	/* the output's own error comes first; a start clears it */
	vek_output_set_last_error(out, "own");
	EXPECT_STREQ(vek_output_get_last_error(out), "own");
	// Null removes the output's own message, and the encoder's, which was only hidden behind it,
	// shows through again.
	vek_output_set_last_error(out, nullptr);
	EXPECT_STREQ(vek_output_get_last_error(out), "no device left");

	vek_output_release(out);
	vek_encoder_release(encoder);
}

/* Run under ThreadSanitizer too. */
struct OutputErrorThreads : Media {
};

TEST_F(OutputErrorThreads, AnEncodersErrorIsReadWhileAnotherOutputRetriesIt)
{
	/* Each retry shuts the shared encoder down, which drops its message,
	 * and the failing create sets it again. */
	vek_encoder_t *encoder = video_encoder("venc", R"({"create_error":"no device left"})");
	vek_output_t *retrying = output("retrying");
	vek_output_t *reading = output("reading");
	vek_output_set_video_encoder(retrying, encoder);
	vek_output_set_video_encoder(reading, encoder);

	std::atomic<bool> done{false};
	std::thread retry([&] {
		for (int i = 0; i < 500; i++)
			EXPECT_FALSE(vek_output_initialize_encoders(retrying, VEK_OUTPUT_VIDEO));
		// Set after the last retry, so the reading loop below keeps overlapping the retries until
		// they are finished.
		done = true;
	});
	while (!done) {
		const char *error = vek_output_get_last_error(reading);
		// Null is a valid answer here: a read may fall between the shut-down that drops the
		// message and the create that sets it. When there is a text, it must be complete.
		if (error) {
			EXPECT_STREQ(error, "no device left");
		}
	}
	retry.join();
	// With the retry thread joined the result is fixed: its last step was a failing create, so the
	// message must be present for both outputs.
	EXPECT_STREQ(vek_output_get_last_error(reading), "no device left");
	EXPECT_STREQ(vek_output_get_last_error(retrying), "no device left");

	vek_output_release(retrying);
	vek_output_release(reading);
	vek_encoder_release(encoder);
}

/* A kind's thread sets the output's own message while the UI reads it: each
 * read is a whole message that stays readable until that thread reads again. */
TEST_F(OutputErrorThreads, TheOutputsErrorIsReadWhileItsThreadSetsIt)
{
	vek_output_t *out = output("failing");
	// The texts differ in letter and in length, 200 against 300, so a read that mixed them or was
	// cut short would equal neither.
	const std::string first(200, 'a'), second(300, 'b');
	std::atomic<bool> done{false};
	std::thread kind_thread([&] {
		for (int i = 0; i < 2000; i++) {
			// Odd rounds set the first text and even rounds the second; every seventh round clears
			// it at once. Round 0, for example, sets the 300 letters and then null, so the reader
			// meets both changes of length and missing messages.
			vek_output_set_last_error(out, i % 2 ? first.c_str() : second.c_str());
			if (i % 7 == 0)
				vek_output_set_last_error(out, nullptr);
		}
		// Gives the loop a known final message, which the checks after the join rely on.
		vek_output_set_last_error(out, "last");
		done = true;
	});
	bool whole = true;
	while (!done) {
		const char *error = vek_output_get_last_error(out);
		if (error) {
			// Copied once, so that all three comparisons judge the same text.
			const std::string copy = error;
			whole = whole && (copy == first || copy == second || copy == "last");
		}
	}
	kind_thread.join();
	EXPECT_TRUE(whole);

	/* the pointer handed out outlives a change on another thread */
	const char *held = vek_output_get_last_error(out);
	// Joined at once, so the change is certain to be complete before the held pointer is read.
	std::thread([&] { vek_output_set_last_error(out, "other"); }).join();
	// Must come before the next call that gets the error on this thread, since that call may end
	// the life of the held text.
	EXPECT_STREQ(held, "last");
	EXPECT_STREQ(vek_output_get_last_error(out), "other");
	vek_output_release(out);
}

TEST_F(Media, TracksMixersAndSizes)
{
	vek_output_t *single = output("single", "test_recorder");
	vek_encoder_t *aenc = audio_encoder("aenc");
	vek_encoder_t *venc = video_encoder("venc");

	/* a track other than 0 of a single-track output is ignored quietly */
	LogCapture log;
	vek_output_set_audio_encoder(single, aenc, 1);
	EXPECT_EQ(vek_output_get_audio_encoder(single, 1), nullptr);
	EXPECT_EQ(log.text(), "");

	// The mask has one bit per mixer and the single index names the set bit: 0b100 is mixer 2, an
	// empty mask reads as 0, and mixer 3 gives 0b1000.
	vek_output_set_mixers(single, 0b100);
	EXPECT_EQ(vek_output_get_mixer(single), 2u);
	vek_output_set_mixers(single, 0);
	EXPECT_EQ(vek_output_get_mixer(single), 0u);
	vek_output_set_mixer(single, 3);
	EXPECT_EQ(vek_output_get_mixers(single), 0b1000u);

	/* a preferred size reaches the encoder set later */
	vek_output_set_preferred_size(single, 16, 8);
	vek_output_set_video_encoder(single, venc);
	EXPECT_EQ(vek_encoder_get_width(venc), 16u);
	EXPECT_EQ(vek_output_get_height(single), 8u);

	/* kind look-ups */
	EXPECT_EQ(vek_get_output_flags("test_video_recorder"),
		  static_cast<uint32_t>(VEK_OUTPUT_VIDEO | VEK_OUTPUT_ENCODED));
	EXPECT_STREQ(vek_output_get_display_name("test_recorder"), "Test recorder");
	EXPECT_STREQ(vek_output_get_supported_audio_codecs(single), "aac");
	EXPECT_EQ(vek_output_defaults("none"), nullptr);

	vek_output_release(single);
	/* the encoders outlive the output: their lists no longer name it */
	EXPECT_EQ(venc->outputs.num, 0u);
	vek_encoder_release(venc);
	vek_encoder_release(aenc);
}

/* A "stop" handler may start its output again or release it, also when the
 * kind ends capture from a packet on the encoder's thread, as a file
 * recording does: "stop" is raised with no lock of the core held. */
struct StopHandlers : Media {
	// Shared between the test and the thread that raises "stop". The test fills in out and restart
	// before connecting; the results are written under the mutex, and calls tells the test when
	// they are ready.
	struct Handler {
		vek_output_t *out = nullptr;
		bool restart = false;
		std::mutex mutex;
		std::condition_variable cv;
		int calls = 0;
		// Starts as true, the failing value, so the test passes only if the handler really stored
		// what it saw.
		bool active_inside = true;
		bool started_again = false;

		static void on_stop(void *param, calldata_t *)
		{
			auto *self = static_cast<Handler *>(param);
			// Read first, because the restart below makes the output active again and the release
			// may destroy it.
			const bool active = vek_output_active(self->out);
			bool started = false;
			// Only the first "stop" restarts. The one from the later forced stop is merely
			// counted, or the output would never come to rest.
			if (self->restart && self->calls == 0)
				started = vek_output_start(self->out);
			else if (!self->restart)
				vek_output_release(self->out);
			// Taken after the calls into the core, so this mutex is never held while the core
			// runs.
			std::lock_guard lock(self->mutex);
			if (self->calls++ == 0) {
				self->active_inside = active;
				self->started_again = started;
			}
			// Notified with the mutex still held: the waiter cannot return, and the Handler on its
			// stack cannot go away, while this call uses cv.
			self->cv.notify_all();
		}
		bool wait_calls(int n)
		{
			std::unique_lock lock(mutex);
			// The predicate covers a call made before the wait began and wake-ups without cause;
			// the result is false only if the count is not reached in time.
			return cv.wait_for(lock, hang_guard, [&] { return calls >= n; });
		}
	};
};

TEST_F(StopHandlers, RestartOrReleaseTheOutput)
{
	for (bool restart : {true, false}) {
		SCOPED_TRACE(restart ? "restart" : "release");
		vek_encoder_t *encoder = video_encoder("venc", R"({"lead":0})");
		vek_output_t *out =
		    output("handled", "test_video_recorder", R"({"end_on_packet":true})");
		vek_output_set_video_encoder(out, encoder);
		// A weak reference lets the test see the output go without using out, which may dangle
		// once the handler has released it.
		vek_weak_output_t *weak = vek_output_get_weak_output(out);
		Handler handler;
		handler.out = out;
		handler.restart = restart;
		signal_handler_connect(vek_output_get_signal_handler(out), "stop",
				       Handler::on_stop, &handler);
		std::shared_ptr<Recording> rec = recording("handled");

		start(out);
		push_frames(0, 3);
		vek_output_stop(out);
		/* the packet that ends capture */
		push_frames(3, 1);
		ASSERT_TRUE(handler.wait_calls(1)) << "the stop handler never ran";
		EXPECT_FALSE(handler.active_inside);

		if (restart) {
			EXPECT_TRUE(handler.started_again);
			ASSERT_TRUE(rec->wait_signal("start"));
			// Packets from the first run are in the same recording, so the restarted run is
			// measured by growth: two more frames, two more packets.
			const size_t before = rec->packets_copy().size();
			push_frames(4, 2);
			EXPECT_TRUE(rec->wait_packets(before + 2));
			vek_output_force_stop(out);
			ASSERT_TRUE(handler.wait_calls(2));
			wait_inactive(out);
			// Disconnected before the release, because the Handler is a local of this loop round
			// and must not be called after it.
			signal_handler_disconnect(vek_output_get_signal_handler(out), "stop",
						  Handler::on_stop, &handler);
			vek_output_release(out);
		} else {
			/* the handler's release was the last: the output goes */
			const auto until = std::chrono::steady_clock::now() + hang_guard;
			// Polled with a deadline, so an output that is never destroyed fails the check below
			// instead of hanging the test.
			while (!vek_weak_object_expired(weak) &&
			       std::chrono::steady_clock::now() < until)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			EXPECT_TRUE(vek_weak_object_expired(weak));
			/* the destroy queue ends it; an encoder released meanwhile
			 * on this thread would race that end */
			os_task_queue_wait(vek->destruction_task_thread);
		}
		vek_weak_output_release(weak);
		vek_encoder_release(encoder);
	}
}

/* A kind that never ends its capture after a forced stop holds the
 * shut-down only for a while: the core ends the capture in its place, names
 * the output and raises its one "stop". */
TEST_F(Media, ShutDownEndsTheCaptureOfAStuckOutput)
{
	vek_encoder_t *encoder = video_encoder("venc", R"({"lead":0})");
	vek_output_t *out = output("stuck", "test_video_recorder", R"({"ignore_stop":true})");
	vek_output_set_video_encoder(out, encoder);
	std::shared_ptr<Recording> rec = recording("stuck");
	start(out);
	push_frames(0, 2);
	// Makes sure that capture is really running, so the shut-down meets an output that is
	// delivering packets.
	ASSERT_TRUE(rec->wait_packets(1));

	LogCapture log;
	std::atomic<bool> shut{false};
	// Shut down on a separate thread, so that a shut-down that never returns becomes a test
	// failure and not a hang.
	std::thread closer([&] {
		vek_shutdown();
		shut = true;
	});
	const auto until = std::chrono::steady_clock::now() + hang_guard;
	while (!shut && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	if (!shut) {
		// Destroying a thread object that is still joinable ends the whole process, so it is
		// detached before FAIL returns from the test.
		closer.detach();
		FAIL() << "the shut-down waits for the stuck output";
	}
	closer.join();

	EXPECT_EQ(log.count("Output 'stuck' (test_video_recorder) did not stop within 5 s of the "
			    "shut-down; its capture is ended without it"),
		  1u);
	EXPECT_EQ(rec->count_signal("stop"), 1u);
	const std::vector<std::string> events = rec->events_copy();
	// The kind was asked to stop even though it ignores that, and it is still destroyed once the
	// core has ended its capture.
	EXPECT_NE(std::find(events.begin(), events.end(), "kind stop"), events.end());
	EXPECT_NE(std::find(events.begin(), events.end(), "kind destroy"), events.end());
}
