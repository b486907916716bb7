/* The FTL stream output against the tests' fake ingest on loopback: canned
 * packets handed to the kind, and a real pipeline (x264 and an Opus kind of
 * the tests) whose reassembled video ffprobe reads. */

#include "../rtmp-output/rtmp_pipeline.hpp"
#include "../silent-encoders.hpp"
#include "opus-test-encoder.hpp"

#include <ftl-stream.h>
#include <vek-internal.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <thread>
#include <send_queue_probe.hpp>

using namespace rtmp_pipeline;
using namespace rtmp_servers;
using core_test::LogCapture;

namespace
{

std::vector<uint8_t> bytes_of(const std::string &hex)
{
	std::vector<uint8_t> out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
	return out;
}

/* An Annex B unit of a type with filler bytes. */
std::vector<uint8_t> unit(uint8_t header, size_t size)
{
	std::vector<uint8_t> u = {0, 0, 0, 1, header};
	for (size_t i = 1; i < size; i++)
		u.push_back((uint8_t)(i * 13 + header));
	return u;
}

std::vector<uint8_t> body(const std::vector<uint8_t> &annex_b_unit)
{
	return std::vector<uint8_t>(annex_b_unit.begin() + 4, annex_b_unit.end());
}

class FtlOutput : public Pipeline
{
      protected:
	python_server ingest;

	void SetUp() override
	{
		modules = {"vek-x264", "stream-services"};
		Pipeline::SetUp();
		vek_register_output(&ftl_output_info);
		silent_encoders::register_silent_kinds();
		opus_test::register_kind();
	}

	ftl_stream_state *state() { return static_cast<ftl_stream_state *>(output->context.data); }

	void make_silent_encoders(int video_kbps)
	{
		vek_data_t *vs = vek_data_create();
		vek_data_set_int(vs, "bitrate", video_kbps);
		video_encoder =
		    vek_video_encoder_create("test_silent_h264", "silent video", vs, nullptr);
		vek_data_release(vs);
		vek_encoder_set_video(video_encoder, vek_get_video());
		audio_encoder = vek_audio_encoder_create("test_silent_opus", "silent audio",
							 nullptr, 0, nullptr);
		vek_encoder_set_audio(audio_encoder, tone);
	}

	void make_real_encoders()
	{
		vek_data_t *vs = vek_data_create_from_json(
		    R"({"bitrate": 800, "rate_control": "CBR", "keyint_sec": 1, "preset": "ultrafast", "bf": 2})");
		video_encoder = vek_video_encoder_create("vek_x264", "test x264", vs, nullptr);
		vek_data_release(vs);
		vek_encoder_set_video(video_encoder, vek_get_video());
		audio_encoder =
		    vek_audio_encoder_create("test_libopus", "test opus", nullptr, 0, nullptr);
		ASSERT_NE(audio_encoder, nullptr);
		vek_encoder_set_audio(audio_encoder, tone);
	}

	void make_ftl_output(const std::string &url, const char *key)
	{
		vek_data_t *ss = vek_data_create();
		vek_data_set_string(ss, "server", url.c_str());
		vek_data_set_string(ss, "key", key);
		service = vek_service_create("rtmp_custom", "test service", ss, nullptr);
		vek_data_release(ss);
		output = vek_output_create("ftl_output", "test ftl", nullptr, nullptr);
		ASSERT_NE(output, nullptr);
		vek_output_set_video_encoder(output, video_encoder);
		vek_output_set_audio_encoder(output, audio_encoder, 0);
		vek_output_set_service(output, service);
		vek_output_set_reconnect_settings(output, 0, 0);
		signal_handler_connect(vek_output_get_signal_handler(output), "stop",
				       Signals::on_stop, &signals);
	}

	std::string ingest_url() { return "ftl://127.0.0.1:" + std::to_string(ingest.port); }

	/* Bounded: the connect includes a one-second speed test. */
	bool wait_active()
	{
		for (int i = 0; i < 3000; i++) {
			if (state()->active)
				return true;
			if (!stops().empty())
				return false;
			usleep(10000);
		}
		return false;
	}

	std::vector<int> stops()
	{
		std::lock_guard lock(signals.mutex);
		return signals.stops;
	}

	/* Hands an Annex B video packet or an audio packet to the kind. */
	void deliver(enum vek_encoder_type type, int64_t frame, const std::vector<uint8_t> &data,
		     bool keyframe = false)
	{
		std::vector<uint8_t> copy = data;
		struct encoder_packet p = {};
		p.data = copy.data();
		p.size = copy.size();
		p.type = type;
		p.dts = p.pts = frame;
		p.timebase_num = 1;
		p.timebase_den = 30;
		p.dts_usec = p.sys_dts_usec = frame * 100000;
		p.keyframe = keyframe;
		p.encoder = type == VEK_ENCODER_VIDEO ? video_encoder : audio_encoder;
		/* counted data, as the core hands out */
		struct encoder_packet counted;
		vek_duplicate_encoder_packet(&counted, &p);
		output->info.encoded_packet(output->context.data, &counted);
		vek_encoder_packet_release(&counted);
	}

	std::vector<nlohmann::json> events(const std::string &kind)
	{
		std::vector<nlohmann::json> out;
		for (const std::string &l : ingest.lines()) {
			auto j = nlohmann::json::parse(l, nullptr, false);
			if (!j.is_discarded() && j["event"] == kind)
				out.push_back(j);
		}
		return out;
	}

	std::vector<nlohmann::json> wait_events(const std::string &kind, size_t n)
	{
		for (int i = 0; i < 1000; i++) {
			auto e = events(kind);
			if (e.size() >= n)
				return e;
			usleep(10000);
		}
		return events(kind);
	}
};

TEST_F(FtlOutput, IngestReassemblesTheFramesSent)
{
	/* the second and fourth video packets are lost once and resent */
	ASSERT_TRUE(ingest.start("ftl_ingest_server.py", {"--lose", "1,3"}));
	make_silent_encoders(5000);
	make_ftl_output(ingest_url(), "123-secret");
	LogCapture log;
	ASSERT_TRUE(vek_output_start(output));
	ASSERT_TRUE(wait_active());

	const std::string host = "127.0.0.1:" + std::to_string(ingest.port);
	EXPECT_EQ(
	    log.count("[ftl stream: 'test ftl'] Connecting to FTL Ingest URL " + host + "..."), 1u);
	EXPECT_EQ(log.count("Speed test completed: User desired bitrate 5000, Peak kbps "), 1u);
	EXPECT_EQ(state()->peak_kbps, 6000);
	EXPECT_EQ(state()->params.peak_kbps, 6000);

	/* a keyframe behind an access unit delimiter and SEI, large enough to
	 * be fragmented; the headers go first, the two filtered units not */
	const auto aud = unit(0x09, 2), sei = unit(0x06, 8);
	const auto idr = unit(0x65, 3000), p1 = unit(0x41, 400), p2 = unit(0x41, 300);
	std::vector<uint8_t> key = aud;
	key.insert(key.end(), sei.begin(), sei.end());
	key.insert(key.end(), idr.begin(), idr.end());
	deliver(VEK_ENCODER_VIDEO, 0, key, true);
	const std::vector<uint8_t> opus = {0xfc, 0xff, 0xfe, 1, 2, 3};
	deliver(VEK_ENCODER_AUDIO, 0, opus);
	deliver(VEK_ENCODER_VIDEO, 1, p1);
	/* only an access unit delimiter and SEI: nothing is sent */
	std::vector<uint8_t> empty = aud;
	empty.insert(empty.end(), sei.begin(), sei.end());
	deliver(VEK_ENCODER_VIDEO, 2, empty);
	/* 101 units: the first 100 go, none marked as the frame's end */
	std::vector<uint8_t> many;
	for (int i = 0; i < 101; i++) {
		const auto u = unit(0x41, 3);
		many.insert(many.end(), u.begin(), u.end());
	}
	deliver(VEK_ENCODER_VIDEO, 3, many);
	deliver(VEK_ENCODER_VIDEO, 4, p2);

	const auto frames = wait_events("frame", 4);
	ASSERT_EQ(frames.size(), 4u);
	const std::vector<uint8_t> sps(silent_encoders::sps_pps + 4, silent_encoders::sps_pps + 12);
	const std::vector<uint8_t> pps(silent_encoders::sps_pps + 16,
				       silent_encoders::sps_pps + sizeof(silent_encoders::sps_pps));
	auto nals = [](const nlohmann::json &f) {
		std::vector<std::vector<uint8_t>> out;
		for (const auto &n : f["nals"])
			out.push_back(bytes_of(n));
		return out;
	};
	EXPECT_EQ(nals(frames[0]), (std::vector<std::vector<uint8_t>>{sps, pps, body(idr)}));
	EXPECT_EQ(frames[0]["ts"], 0);
	EXPECT_TRUE(frames[0]["marker"]);
	EXPECT_EQ(nals(frames[1]), (std::vector<std::vector<uint8_t>>{body(p1)}));
	EXPECT_EQ(frames[1]["ts"], 9000);
	EXPECT_EQ(nals(frames[2]).size(), 100u);
	EXPECT_FALSE(frames[2]["marker"]);
	EXPECT_EQ(frames[2]["ts"], 27000);
	EXPECT_EQ(nals(frames[3]), (std::vector<std::vector<uint8_t>>{body(p2)}));
	EXPECT_EQ(
	    log.count("[ftl stream: 'test ftl'] ERROR: cannot continue, nalu buffers are full"),
	    1u);
	EXPECT_EQ(events("nack").size(), 2u);
	const auto audio = wait_events("audio", 1);
	ASSERT_EQ(audio.size(), 1u);
	EXPECT_EQ(bytes_of(audio[0]["data"]), opus);
	EXPECT_GT(vek_output_get_total_bytes(output), idr.size());

	/* no later packet would carry out a timed stop */
	vek_output_force_stop(output);
	ASSERT_TRUE(wait_stopped());
	EXPECT_EQ(stops(), std::vector<int>{VEK_OUTPUT_SUCCESS});
	EXPECT_EQ(wait_events("disconnect", 1).size(), 1u);
	/* the key is never logged */
	EXPECT_EQ(log.text().find("secret"), std::string::npos);
}

TEST_F(FtlOutput, ServiceUrlsAndKeys)
{
	ASSERT_TRUE(ingest.start("ftl_ingest_server.py", {"--key", "123-secret"}));
	const std::string host = "127.0.0.1:" + std::to_string(ingest.port);
	const struct {
		std::string url;
		const char *key;
		int stop;
		std::string line;
	} cases[] = {
	    /* upper case is not the prefix: the kit cannot read that host */
	    {"FTL://" + host, "123-secret", VEK_OUTPUT_ERROR,
	     "Ingest connect failed with: Bad parameter (1)"},
	    {"ftl://" + host, "123-wrong", VEK_OUTPUT_INVALID_STREAM,
	     "Invalid Key (Invalid stream key)"},
	    {"ftl://" + host, "no channel", VEK_OUTPUT_INVALID_STREAM,
	     "Invalid Key (Invalid stream key)"},
	    {"ftl://", "123-secret", VEK_OUTPUT_BAD_PATH, "[ftl stream: 'test ftl'] URL is empty"},
	};
	make_silent_encoders(1000);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.url + " " + c.key);
		make_ftl_output(c.url, c.key);
		LogCapture log;
		ASSERT_TRUE(vek_output_start(output));
		ASSERT_TRUE(wait_stopped());
		EXPECT_EQ(stops(), std::vector<int>{c.stop});
		EXPECT_EQ(log.count(c.line), 1u) << log.text();
		release_output();
	}

	const struct {
		const char *url, *path;
	} paths[] = {{"ftl://host", "host"},
		     {"FTL://host", "FTL://host"},
		     {"host", "host"},
		     {"ftl:/host", "ftl:/host"}};
	for (const auto &p : paths)
		EXPECT_STREQ(ftl_ingest_path(p.url), p.path);

	const struct {
		ftl_status_t status;
		int stop;
	} codes[] = {{FTL_SUCCESS, VEK_OUTPUT_SUCCESS},
		     {FTL_USER_DISCONNECT, VEK_OUTPUT_SUCCESS},
		     {FTL_BAD_STREAM_KEY, VEK_OUTPUT_INVALID_STREAM},
		     {FTL_CONNECT_ERROR, VEK_OUTPUT_CONNECT_FAILED},
		     {FTL_DNS_FAILURE, VEK_OUTPUT_CONNECT_FAILED},
		     {FTL_BAD_REQUEST, VEK_OUTPUT_CONNECT_FAILED},
		     {FTL_UNSUPPORTED_CODEC, VEK_OUTPUT_CONNECT_FAILED},
		     {FTL_SOCKET_ERROR, VEK_OUTPUT_CONNECT_FAILED},
		     {FTL_CHANNEL_IN_USE, VEK_OUTPUT_CONNECT_FAILED},
		     {FTL_INGEST_SOCKET_CLOSED, VEK_OUTPUT_CONNECT_FAILED},
		     {FTL_INGEST_SOCKET_TIMEOUT, VEK_OUTPUT_CONNECT_FAILED},
		     {FTL_INGEST_SERVER_TERMINATE, VEK_OUTPUT_CONNECT_FAILED},
		     {FTL_INGEST_NO_RESPONSE, VEK_OUTPUT_DISCONNECTED},
		     {FTL_BAD_PARAMETER, VEK_OUTPUT_ERROR},
		     {FTL_PROTOCOL_ERROR, VEK_OUTPUT_ERROR}};
	for (const auto &c : codes)
		EXPECT_EQ(ftl_connect_stop_code(c.status), c.stop) << c.status;
}

/* The caller may release the service as soon as the start returns: the
 * connect thread uses what the start took from it. */
TEST_F(FtlOutput, ServiceReleasedRightAfterTheStart)
{
	make_silent_encoders(1000);
	python_server silent;
	ASSERT_TRUE(silent.start("ftl_ingest_server.py", {"--silent"}));
	auto accepts = [&] {
		size_t n = 0;
		for (const std::string &l : silent.lines())
			n += l.find("\"accept\"") != std::string::npos;
		return n;
	};
	for (int round = 0; round < 10; round++) {
		SCOPED_TRACE(round);
		const size_t before = accepts();
		make_ftl_output("ftl://127.0.0.1:" + std::to_string(silent.port), "123-secret");
		ASSERT_TRUE(vek_output_start(output));
		vek_service_release(service);
		service = nullptr;
		/* the connect reached the ingest with the service's address */
		bool accepted = false;
		for (int i = 0; i < 6000 && !accepted; i++) {
			accepted = accepts() > before;
			usleep(10000);
		}
		ASSERT_TRUE(accepted);
		vek_output_stop(output);
		ASSERT_TRUE(wait_stopped());
		EXPECT_EQ(stops(), std::vector<int>{VEK_OUTPUT_SUCCESS});
		release_output();
	}
}

/* A stop or destroy while the control connection waits on an ingest that
 * never answers ends the connect: one "stop" (0) for a stop, none for a
 * destroy, and the output never went live. */
TEST_F(FtlOutput, StopOrDestroyDuringTheConnectCancelsIt)
{
	make_silent_encoders(1000);
	for (const bool destroy : {false, true}) {
		SCOPED_TRACE(destroy ? "destroy" : "stop");
		python_server silent;
		ASSERT_TRUE(silent.start("ftl_ingest_server.py", {"--silent"}));
		make_ftl_output("ftl://127.0.0.1:" + std::to_string(silent.port), "123-secret");
		ASSERT_TRUE(vek_output_start(output));
		bool accepted = false;
		for (int i = 0; i < 6000 && !accepted; i++) {
			for (const std::string &l : silent.lines())
				accepted = accepted || l.find("\"accept\"") != std::string::npos;
			usleep(10000);
		}
		ASSERT_TRUE(accepted);
		if (destroy) {
			vek_output_release(output);
			output = nullptr;
			/* returns without waiting for the ingest, reporting nothing */
			EXPECT_EQ(stops(), std::vector<int>{});
		} else {
			vek_output_stop(output);
			ASSERT_TRUE(wait_stopped());
			EXPECT_EQ(stops(), std::vector<int>{VEK_OUTPUT_SUCCESS});
			EXPECT_FALSE(state()->active);
		}
		release_output();
	}
}

/* A look-up of the ingest's name that the resolver never answers holds
 * neither a stop nor a destroy: each returns while the look-up is held, a
 * stop with one "stop" (0), a destroy with none, and the ingest hears
 * nothing. The look-up left behind frees its answer once the resolver
 * returns. */
TEST_F(FtlOutput, StopOrDestroyDuringTheNameLookUp)
{
	make_silent_encoders(1000);
	for (const bool destroy : {false, true}) {
		SCOPED_TRACE(destroy ? "destroy" : "stop");
		python_server ingest_unasked;
		ASSERT_TRUE(ingest_unasked.start("ftl_ingest_server.py", {"--key", "123-secret"}));
		held_resolver resolver;
		make_ftl_output("ftl://127.0.0.1:" + std::to_string(ingest_unasked.port),
				"123-secret");
		ASSERT_TRUE(vek_output_start(output));
		ASSERT_TRUE(resolver.wait_held());
		EXPECT_TRUE(end_during_lookup(resolver, destroy));
		EXPECT_EQ(stops(),
			  destroy ? std::vector<int>{} : std::vector<int>{VEK_OUTPUT_SUCCESS});
		if (!destroy) {
			EXPECT_FALSE(state()->active);
		}
		ASSERT_TRUE(resolver.wait_all_freed());
		EXPECT_EQ(resolver.freed(), resolver.answered());
		for (const std::string &l : ingest_unasked.lines())
			EXPECT_EQ(l.find("\"login\""), std::string::npos) << l;
		release_output();
	}
}

/* A stop during the speed test, in its one-second burst or while the ingest
 * never answers its count, ends it: the stop returns at once (not after the
 * burst and the 5 s reply time-out) with one "stop" (0), and the output never
 * went live. */
TEST_F(FtlOutput, StopDuringTheSpeedTestEndsIt)
{
	make_silent_encoders(1000);
	for (const char *event : {"\"attributes_done\"", "\"speedtest\""}) {
		SCOPED_TRACE(event);
		python_server ingest_silent;
		ASSERT_TRUE(ingest_silent.start("ftl_ingest_server.py", {"--speedtest-silent"}));
		make_ftl_output("ftl://127.0.0.1:" + std::to_string(ingest_silent.port),
				"123-secret");
		ASSERT_TRUE(vek_output_start(output));
		bool seen = false;
		for (int i = 0; i < 6000 && !seen; i++) {
			for (const std::string &l : ingest_silent.lines())
				seen = seen || l.find(event) != std::string::npos;
			if (!seen)
				usleep(10000);
		}
		ASSERT_TRUE(seen);
		auto stopping = std::async(std::launch::async, [this] { vek_output_stop(output); });
		EXPECT_EQ(stopping.wait_for(std::chrono::seconds(3)), std::future_status::ready);
		stopping.wait();
		ASSERT_TRUE(wait_stopped());
		EXPECT_FALSE(state()->active);
		vek_output_release(output);
		output = nullptr;
		EXPECT_EQ(stops(), std::vector<int>{VEK_OUTPUT_SUCCESS});
		release_output();
	}
}

TEST_F(FtlOutput, IngestDisconnectStopsOnceWithDisconnected)
{
	ASSERT_TRUE(ingest.start("ftl_ingest_server.py",
				 {"--disconnect-after-frames", "1", "--reason", "410 Replaced"}));
	make_silent_encoders(1000);
	make_ftl_output(ingest_url(), "123-secret");
	LogCapture log;
	ASSERT_TRUE(vek_output_start(output));
	ASSERT_TRUE(wait_active());
	deliver(VEK_ENCODER_VIDEO, 0, unit(0x65, 100), true);
	ASSERT_TRUE(wait_stopped());
	/* destroy joins every thread: no second stop can follow */
	vek_output_release(output);
	output = nullptr;
	EXPECT_EQ(stops(), std::vector<int>{VEK_OUTPUT_DISCONNECTED});
	EXPECT_EQ(log.count("Disconnected from ingest with reason: The ingest ended the stream"),
		  1u);
	EXPECT_EQ(log.count("410 Replaced"), 1u);
	EXPECT_TRUE(log.has(LOG_WARNING, "Reconnecting to Ingest"));
	EXPECT_EQ(log.count("[ftl stream: 'test ftl'] Disconnected from 127.0.0.1"), 1u);
}

TEST_F(FtlOutput, StatusAndDropRules)
{
	make_silent_encoders(1000);
	make_ftl_output("ftl://127.0.0.1:1", "123-secret");
	ftl_stream_state *s = state();

	/* NACK totals of 3, then 7 add 3, then 4 */
	ftl_status_msg_t msg = {};
	msg.type = FTL_STATUS_VIDEO_PACKETS;
	msg.msg.pkt_stats.period = 5000;
	msg.msg.pkt_stats.sent = 100;
	for (const auto &[total, dropped] : {std::pair{3, 3}, std::pair{7, 7}}) {
		msg.msg.pkt_stats.nack_requests = total;
		EXPECT_EQ(ftl_handle_status(s, &msg), FTL_STATUS_NEXT_CONTINUE);
		EXPECT_EQ(s->queue.dropped(), dropped);
		EXPECT_EQ(vek_output_get_frames_dropped(output), dropped);
	}

	/* a requested disconnect ends the status loop; any other reason marks
	 * the output disconnected and wakes the send thread */
	msg = {};
	msg.type = FTL_STATUS_EVENT;
	msg.msg.event.type = FTL_EVENT_DISCONNECTED;
	msg.msg.event.reason = FTL_REASON_API_REQUEST;
	EXPECT_EQ(ftl_handle_status(s, &msg), FTL_STATUS_NEXT_LEAVE);
	EXPECT_FALSE(s->disconnected);
	msg.msg.event.reason = FTL_REASON_INGEST;
	EXPECT_EQ(ftl_handle_status(s, &msg), FTL_STATUS_NEXT_END);
	EXPECT_TRUE(s->disconnected);
	const vek_send_loop leave_at_once = {[](void *) { return true; }, nullptr};
	EXPECT_EQ(s->queue.run(leave_at_once), vek_send_end::left);
	s->disconnected = false;

	/* defaults: the drop thresholds and shutdown time of the RTMP output */
	vek_data_t *defaults = vek_output_defaults("ftl_output");
	EXPECT_EQ(vek_data_get_int(defaults, "drop_threshold_ms"), 700);
	EXPECT_EQ(vek_data_get_int(defaults, "pframe_drop_threshold_ms"), 900);
	EXPECT_EQ(vek_data_get_int(defaults, "max_shutdown_time_sec"), 30);
	vek_data_release(defaults);

	/* a zero threshold gives a finite congestion */
	auto packet = [](int64_t ms, int priority) {
		static const uint8_t bytes[] = {0, 0, 0, 2, 0x41, 1};
		encoder_packet src = {};
		src.data = const_cast<uint8_t *>(bytes);
		src.size = sizeof(bytes);
		src.type = VEK_ENCODER_VIDEO;
		src.timebase_num = 1;
		src.timebase_den = 1000;
		src.dts = ms;
		src.dts_usec = ms * 1000;
		src.drop_priority = priority;
		encoder_packet out;
		vek_duplicate_encoder_packet(&out, &src);
		return out;
	};
	const struct {
		int64_t drop_us, pframe_us;
		float congestion;
		size_t kept;
	} limits[] = {{700000, 900000, 80.0f / 700.0f, 6}, {0, 0, 0.0f, 0}};
	for (const auto &l : limits) {
		s->drop_limit_us = l.drop_us;
		s->pframe_drop_limit_us = l.pframe_us;
		vek_send_queue_probe::min_drop_priority(s->queue) = 0;
		for (int i = 0; i <= 5; i++) {
			encoder_packet p = packet(i * 20, 1);
			s->queue.push(&p);
		}
		{
			std::lock_guard lock(vek_send_queue_probe::mutex(s->queue));
			EXPECT_EQ(vek_send_queue_probe::congestion(s->queue), l.congestion);
			EXPECT_EQ(vek_send_queue_probe::packets(s->queue).size(), l.kept);
		}
		ftl_free_packets(s);
	}
}

TEST_F(FtlOutput, PipelineStreamsWhatFfprobeReads)
{
	const std::string dir = make_temp_dir("vek-ftl-output");
	const std::string record = dir + "/ingest.h264";
	ASSERT_TRUE(ingest.start("ftl_ingest_server.py", {"--record", record}));
	make_real_encoders();
	make_ftl_output(ingest_url(), "123-secret");
	ASSERT_TRUE(vek_output_start(output));
	ASSERT_TRUE(wait_active());
	ASSERT_TRUE(wait_frames(60));
	const int counted_at_stop = vek_output_get_total_frames(output);
	vek_output_stop(output);
	ASSERT_TRUE(wait_stopped());
	EXPECT_EQ(stops(), std::vector<int>{VEK_OUTPUT_SUCCESS});
	wait_events("disconnect", 1);

	const auto frames = events("frame");
	const int counted = vek_output_get_total_frames(output);
	EXPECT_GE((int)frames.size(), counted_at_stop);
	EXPECT_LE((int)frames.size(), counted);
	/* the encoder was told to make no B-frames */
	vek_data_t *vs = vek_encoder_get_settings(video_encoder);
	EXPECT_EQ(vek_data_get_int(vs, "bf"), 0);
	vek_data_release(vs);
	EXPECT_GT(events("audio").size(), 50u);

	auto streams = media_probe::ffprobe(record, {"-show_entries", "stream=codec_name"});
	EXPECT_EQ(media_probe::all(streams, "codec_name"), std::vector<std::string>{"h264"});
	auto video = media_probe::ffprobe(
	    record, {"-count_frames", "-show_entries", "stream=nb_read_frames"});
	const auto n = media_probe::all(video, "nb_read_frames");
	ASSERT_EQ(n.size(), 1u);
	EXPECT_EQ(std::stoi(n[0]), (int)frames.size());
	remove_dir(dir);
}

} // namespace
