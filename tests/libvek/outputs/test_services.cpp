/*
 * Checks the getters of outputs and services against three kinds of subject: one whose kind
 * implements the call, one whose kind does not, and a null pointer. It then follows a service
 * through assignment, streaming and release. The service kinds write their callbacks to a shared
 * call log, which a test clears first and compares in full at the end, so an extra, missing or
 * misplaced callback fails it.
 */
#include "stream_fixture.hpp"

using core_test::LogCapture;
using namespace output_test;

/* A kind without statistics gives neutral values; congestion is clamped. */
TEST_F(Stream, StatisticsForwardOrReadNeutral)
{
	vek_output_t *plain = output("plain", "test_recorder");
	// One row per getter. The lambdas capture nothing and so convert to plain function pointers,
	// and the cast to long long lets getters with different return types share one table.
	struct Getter {
		const char *name;
		long long (*get)(const vek_output_t *);
		long long neutral;
	};
	const Getter getters[] = {
#define GETTER(fn, neutral) {#fn, [](const vek_output_t *o) { return (long long)fn(o); }, neutral}
	    GETTER(vek_output_get_total_bytes, 0),
	    GETTER(vek_output_get_frames_dropped, 0),
	    GETTER(vek_output_get_connect_time_ms, -1),
	    GETTER(vek_output_get_transport_bytes_sent, 0),
	    GETTER(vek_output_get_transport_bytes_received, 0),
	    GETTER(vek_output_get_video_packets_sent, 0),
	    GETTER(vek_output_get_video_bytes_sent, 0),
	    GETTER(vek_output_get_video_fir_count, 0),
	    GETTER(vek_output_get_video_pli_count, 0),
	    GETTER(vek_output_get_video_nack_count, 0),
	    GETTER(vek_output_get_video_qp_sum, 0),
	    GETTER(vek_output_get_audio_packets_sent, 0),
	    GETTER(vek_output_get_audio_bytes_sent, 0),
	    GETTER(vek_output_get_track_audio_level, 0),
	    GETTER(vek_output_get_track_total_audio_energy, 0),
	    GETTER(vek_output_get_track_total_samples_duration, 0),
	    GETTER(vek_output_get_track_frame_width, 0),
	    GETTER(vek_output_get_track_frame_height, 0),
	    GETTER(vek_output_get_track_frames_sent, 0),
	    GETTER(vek_output_get_track_huge_frames_sent, 0),
#undef GETTER
	};
	for (const Getter &g : getters) {
		EXPECT_EQ(g.get(plain), g.neutral) << g.name;
		EXPECT_EQ(g.get(nullptr), g.neutral) << g.name;
	}
	EXPECT_EQ(vek_output_get_stats_list(plain), nullptr);
	EXPECT_EQ(vek_output_get_congestion(plain), 0.0f);

	vek_output_t *out = stream("s");
	std::shared_ptr<Recording> rec = recording("s");
	for (const auto &[reported, read] :
	     {std::pair{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}}) {
		// The value is set on the recording and read back through the output: 1.7 must read as 1
		// and -0.2 as 0, while 0.25 lies in range and passes unchanged.
		rec->congestion = reported;
		EXPECT_EQ(vek_output_get_congestion(out), read) << reported;
	}
	// The counterpart to the neutral 0 above: this kind reports a byte count, and it has to arrive
	// unchanged.
	EXPECT_EQ(vek_output_get_total_bytes(out), 1234u);

	vek_output_release(plain);
	finish(out);
}

TEST_F(Stream, UnknownServiceIsRefused)
{
	LogCapture log;
	// The failure shows twice, as a null result for the caller and as an error naming the
	// requested kind.
	EXPECT_EQ(vek_service_create("nope", "n", nullptr, nullptr), nullptr);
	EXPECT_TRUE(log.has(LOG_ERROR, "Service 'nope' not found"));
}

/* Every getter forwards to the kind, or gives the neutral value. */
TEST_F(Stream, ServiceGettersForwardOrReadNeutral)
{
	// The log is shared between tests, so entries left from an earlier one would break the exact
	// comparison at the end.
	clear_service_calls();
	vek_service_t *full = vek_service_create("test_service", "full", nullptr, nullptr);
	vek_service_t *bare = vek_service_create_private("test_service_bare", "bare", nullptr);
	ASSERT_TRUE(full && bare);

	struct Text {
		const char *(*get)(const vek_service_t *);
		const char *full;
	};
	const Text texts[] = {
	    {vek_service_get_url, "rtmp://127.0.0.1/live"},
	    {vek_service_get_key, "key"},
	    {vek_service_get_username, "key"},
	    {vek_service_get_password, "key"},
	    {vek_service_get_room, "key"},
	    {vek_service_get_codec, "key"},
	    {vek_service_get_protocol, "key"},
	    {vek_service_get_sourceId, "key"},
	    {vek_service_get_publishApiUrl, "rtmp://127.0.0.1/live"},
	    {vek_service_get_output_type, "test_service_stream"},
	};
	// A missing text is a null pointer, not an empty string, both for a kind without the callback
	// and for a null service, so callers must check before using it.
	for (const Text &t : texts) {
		EXPECT_STREQ(t.get(full), t.full);
		EXPECT_EQ(t.get(bare), nullptr);
		EXPECT_EQ(t.get(nullptr), nullptr);
	}
	EXPECT_TRUE(vek_service_get_simulcast(full));
	EXPECT_FALSE(vek_service_get_simulcast(bare));
	EXPECT_TRUE(vek_service_get_multisource(full));
	EXPECT_FALSE(vek_service_get_multisource(bare));
	// Type and id both give the name of the kind, while the name belongs to the instance. The
	// display name is looked up by kind and needs no instance.
	EXPECT_STREQ(vek_service_get_type(full), "test_service");
	EXPECT_STREQ(vek_service_get_id(bare), "test_service_bare");
	EXPECT_STREQ(vek_service_get_name(full), "full");
	EXPECT_STREQ(vek_service_get_display_name("test_service"), "Test service");

	const char **codecs = vek_service_get_supported_video_codecs(full);
	ASSERT_NE(codecs, nullptr);
	EXPECT_STREQ(codecs[0], "h264");
	EXPECT_EQ(vek_service_get_supported_video_codecs(bare), nullptr);
	EXPECT_EQ(vek_service_get_supported_video_codecs(nullptr), nullptr);

	// Starting at -1 makes a written 0 distinguishable from a variable the getter never touched.
	int fps = -1, video = -1, audio = -1;
	vek_service_get_max_fps(full, &fps);
	EXPECT_EQ(fps, 60);
	// fps still holds 60 from the full service, so reading 0 proves that the getter overwrites its
	// result even when the kind has no answer.
	vek_service_get_max_fps(bare, &fps);
	EXPECT_EQ(fps, 0);
	vek_service_get_max_bitrate(full, &video, &audio);
	EXPECT_EQ(video, 6000);
	EXPECT_EQ(audio, 160);
	video = audio = -1;
	vek_service_get_max_bitrate(nullptr, &video, &audio);
	EXPECT_EQ(video, 0) << "zeroed even for a null service";
	EXPECT_EQ(audio, 0);

	struct vek_service_resolution *res = nullptr;
	size_t count = 9;
	vek_service_get_supported_resolutions(full, &res, &count);
	ASSERT_EQ(count, 2u);
	EXPECT_EQ(res[1].cx, 1280);
	// Both results still describe the full service's two entries. They must be reset to null and
	// 0, or a caller would go on using the earlier list.
	vek_service_get_supported_resolutions(bare, &res, &count);
	EXPECT_EQ(count, 0u);
	EXPECT_EQ(res, nullptr);

	vek_service_release(full);
	vek_service_release(bare);
	// With no output holding them, both services are destroyed by their release, in release order.
	// The getters leave no entries in this log.
	EXPECT_EQ(service_calls(), (std::vector<std::string>{"full:create", "bare:create",
							     "full:destroy", "bare:destroy"}));
}

/* Assigning moves the service; released during a stream it serves until
 * the end of capture deactivates it, then it goes. */
TEST_F(Stream, ServiceReleasedDuringAStreamLivesUntilDeactivation)
{
	clear_service_calls();
	vek_service_t *svc = vek_service_create("test_service", "svc", nullptr, nullptr);
	vek_output_t *other = output("other", "test_service_stream");
	vek_output_t *out = stream("s", "test_service_stream");

	vek_output_set_service(other, svc);
	EXPECT_EQ(vek_output_get_service(other), svc);
	// A service belongs to one output at a time, so the second assignment also clears the first
	// output's pointer.
	vek_output_set_service(out, svc);
	EXPECT_EQ(vek_output_get_service(other), nullptr) << "moved";
	EXPECT_EQ(vek_output_get_service(out), svc);

	start(out);
	// Gives up the test's own reference in mid-stream. The pointer read from the output on the
	// next line must still be usable, because destruction waits for deactivation.
	vek_service_release(svc);
	EXPECT_STREQ(vek_service_get_url(vek_output_get_service(out)), "rtmp://127.0.0.1/live");

	// Capturing begins after the release, so the destroy message found below must come from the
	// stop.
	LogCapture log;
	stop(out);
	EXPECT_TRUE(log.has(LOG_DEBUG, "service 'svc' destroyed"));
	EXPECT_EQ(vek_output_get_service(out), nullptr);
	// Assigned to two outputs, the service is still initialized only once, and deactivation comes
	// before destruction.
	EXPECT_EQ(service_calls(),
		  (std::vector<std::string>{"svc:create", "svc:initialize", "svc:activate",
					    "svc:deactivate", "svc:destroy"}));

	vek_output_release(other);
	finish(out);
}
