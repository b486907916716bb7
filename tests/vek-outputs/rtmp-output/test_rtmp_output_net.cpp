/* The RTMP stream output in a real pipeline (video reset, x264 and AAC)
 * streaming to nginx with its RTMP module on loopback; the recordings are
 * read back with ffprobe. */

#include "rtmp_pipeline.hpp"
#include "../silent-encoders.hpp"
#include "flv-mux.h"
#include "rtmp.h"

#include <vek-avc.h>
#include <vek-internal.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <poll.h>
#include <thread>

using namespace rtmp_pipeline;
using namespace rtmp_servers;
using core_test::LogCapture;

namespace
{

class RtmpOutput : public Pipeline
{
      protected:
	std::string records;

	void SetUp() override
	{
		Pipeline::SetUp();
		records = make_temp_dir("vek-rtmp-records");
	}
	void TearDown() override
	{
		Pipeline::TearDown();
		remove_dir(records);
	}

	/* Frames the output counted when the stop was asked for, and in all. */
	struct Counted {
		int at_stop = 0, total = 0;
	};

	/* Streams about two seconds and stops. */
	Counted stream_and_stop()
	{
		Counted counted;
		EXPECT_TRUE(vek_output_start(output));
		if (!wait_frames(60)) {
			ADD_FAILURE() << "no frames";
			return counted;
		}
		counted.at_stop = vek_output_get_total_frames(output);
		vek_output_stop(output);
		EXPECT_TRUE(wait_stopped());
		std::lock_guard lock(signals.mutex);
		EXPECT_EQ(signals.stops, std::vector<int>{VEK_OUTPUT_SUCCESS});
		counted.total = vek_output_get_total_frames(output);
		return counted;
	}

	void expect_recording(const std::string &file, const Counted &counted)
	{
		const Recording rec = probe(file);
		EXPECT_EQ(rec.codecs, (std::vector<std::string>{"aac", "h264"}));
		/* a graceful stop sends every frame rendered before it; frames
		 * counted after it are not sent */
		EXPECT_GE(rec.video_frames, counted.at_stop);
		EXPECT_LE(rec.video_frames, counted.total);
		EXPECT_NEAR(rec.duration, rec.video_frames / 30.0, 0.1);
		EXPECT_EQ(vek_output_get_frames_dropped(output), 0);
	}
};

TEST_F(RtmpOutput, StreamsToNginx)
{
	const struct {
		const char *what;
		const char *settings;
		std::vector<std::string> lines;
	} cases[] = {
	    {"direct", "{}", {}},
	    {"socket loop",
	     R"({"new_socket_loop_enabled": true})",
	     {"[rtmp stream: 'test stream'] New socket loop enabled by user",
	      "socket_thread: Normal exit"}},
	    {"low latency",
	     R"({"new_socket_loop_enabled": true, "low_latency_mode_enabled": true})",
	     {"[rtmp stream: 'test stream'] Low latency mode enabled by user",
	      "socket_thread: Normal exit"}},
	};
	make_encoders();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		nginx_rtmp nginx;
		ASSERT_TRUE(nginx.start(false, records)) << nginx.error_log();
		make_output("rtmp://127.0.0.1:" + std::to_string(nginx.port) + "/live", "key",
			    c.settings);

		LogCapture log;
		const Counted counted = stream_and_stop();
		stop(nginx.pid, SIGQUIT);
		expect_recording(records + "/key.flv", counted);
		if (HasFailure())
			ADD_FAILURE() << log.text() << nginx.error_log();
		for (const std::string &line : c.lines)
			EXPECT_EQ(log.count(line), 1u) << line;
		EXPECT_EQ(log.count("socket_thread: Normal exit"), c.lines.empty() ? 0u : 1u);
		release_output();
	}
}

TEST_F(RtmpOutput, RtmpsTurnsTheSocketLoopOffInAnyCase)
{
	const std::string certs = make_temp_dir("vek-rtmp-certs");
	ASSERT_TRUE(make_ca(certs, "testca"));
	ASSERT_TRUE(make_server_cert(certs, "testca"));
	setenv("SSL_CERT_FILE", (certs + "/testca.pem").c_str(), 1);

	make_encoders();
	for (const char *scheme : {"rtmps", "RTMPS"}) {
		SCOPED_TRACE(scheme);
		nginx_rtmp nginx;
		ASSERT_TRUE(nginx.start(false, records));
		stunnel_front tunnel;
		ASSERT_TRUE(tunnel.start(certs, nginx.port));
		make_output(std::string(scheme) + "://localhost:" + std::to_string(tunnel.port) +
				"/live",
			    "key", R"({"new_socket_loop_enabled": true})");

		LogCapture log;
		const Counted counted = stream_and_stop();
		stop(nginx.pid, SIGQUIT);
		expect_recording(records + "/key.flv", counted);
		EXPECT_EQ(log.count("[rtmp stream: 'test stream'] Disabling network optimizations, "
				    "not compatible with RTMPS"),
			  1u);
		EXPECT_EQ(log.count("New socket loop enabled by user"), 0u);
		release_output();
	}
	unsetenv("SSL_CERT_FILE");
	remove_dir(certs);
}

/* One "stop" per start: a forced stop of an output that already ended,
 * whether stopped or disconnected, reports nothing more. */
TEST_F(RtmpOutput, ForcedStopAfterTheEndReportsNoSecondStop)
{
	const struct {
		const char *what;
		const char *settings;
		bool lose_server;
		int code;
	} cases[] = {
	    {"direct, stopped", "{}", false, VEK_OUTPUT_SUCCESS},
	    {"socket loop, stopped", R"({"new_socket_loop_enabled": true})", false,
	     VEK_OUTPUT_SUCCESS},
	    {"direct, server lost", "{}", true, VEK_OUTPUT_DISCONNECTED},
	    {"socket loop, server lost", R"({"new_socket_loop_enabled": true})", true,
	     VEK_OUTPUT_DISCONNECTED},
	};
	make_encoders();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		nginx_rtmp nginx;
		ASSERT_TRUE(nginx.start(false, records));
		make_output("rtmp://127.0.0.1:" + std::to_string(nginx.port) + "/live", "key",
			    c.settings);
		ASSERT_TRUE(vek_output_start(output));
		ASSERT_TRUE(wait_frames(30));
		if (c.lose_server)
			stop(nginx.pid, SIGTERM);
		else
			vek_output_stop(output);
		ASSERT_TRUE(wait_stopped());
		vek_output_force_stop(output);
		vek_output_force_stop(output);
		/* the release joins every thread that could still report */
		vek_output_release(output);
		output = nullptr;
		{
			std::lock_guard lock(signals.mutex);
			EXPECT_EQ(signals.stops, std::vector<int>{c.code});
		}
		if (!c.lose_server)
			stop(nginx.pid, SIGQUIT);
		release_output();
	}
}

TEST_F(RtmpOutput, PublishesThroughTheHttpTunnel)
{
	nginx_rtmp nginx;
	ASSERT_TRUE(nginx.start(false, records));
	/* the tests' tunnel server relaying request bodies to nginx */
	python_server tunnel;
	ASSERT_TRUE(tunnel.start("rtmpt_server.py", {"relay", std::to_string(nginx.port)}));

	make_encoders();
	make_output("rtmpt://127.0.0.1:" + std::to_string(tunnel.port) + "/live", "key");
	LogCapture log;
	const Counted counted = stream_and_stop();
	stop(nginx.pid, SIGQUIT);
	expect_recording(records + "/key.flv", counted);
	if (HasFailure())
		ADD_FAILURE() << log.text() << nginx.error_log();
}

TEST_F(RtmpOutput, ConnectFailures)
{
	const int refused = free_port();
	const struct {
		const char *what;
		std::string url;
		const char *settings;
		int code;
		const char *last_error;
		const char *line = nullptr;
	} cases[] = {
	    {"empty URL", "", "{}", VEK_OUTPUT_BAD_PATH, nullptr,
	     "[rtmp stream: 'test stream'] Connection to  failed: -1"},
	    {"refused port", "rtmp://127.0.0.1:" + std::to_string(refused) + "/live", "{}",
	     VEK_OUTPUT_CONNECT_FAILED, nullptr},
	    {"bind address not on the machine",
	     "rtmp://127.0.0.1:" + std::to_string(refused) + "/live", R"({"bind_ip": "192.0.2.1"})",
	     VEK_OUTPUT_CONNECT_FAILED, "The address is not available."},
	};
	make_encoders();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		make_output(c.url, "key", c.settings);
		LogCapture log;
		ASSERT_TRUE(vek_output_start(output));
		ASSERT_TRUE(wait_stopped());
		/* the connect thread logs its failure after reporting the stop */
		if (c.line) {
			for (int i = 0; i < 1000 && log.count(c.line) == 0; i++)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			EXPECT_EQ(log.count(c.line), 1u) << log.text();
		}
		EXPECT_EQ(log.count("(null)"), 0u) << log.text();
		{
			std::lock_guard lock(signals.mutex);
			EXPECT_EQ(signals.stops, std::vector<int>{c.code});
		}
		if (c.last_error) {
			const char *text = vek_output_get_last_error(output);
			ASSERT_NE(text, nullptr);
			EXPECT_EQ(std::string(text).rfind(c.last_error, 0), 0u) << text;
		}
		release_output();
	}
}

/* Waits until a line of the scripted server's log holds text. */
bool wait_server_line(const python_server &server, const std::string &text)
{
	for (int i = 0; i < 6000; i++) {
		for (const std::string &line : server.lines())
			if (line.find(text) != std::string::npos)
				return true;
		usleep(10000);
	}
	return false;
}

bool server_logged(const python_server &server, const std::string &text)
{
	for (const std::string &line : server.lines())
		if (line.find(text) != std::string::npos)
			return true;
	return false;
}

void count_signal(void *param, calldata_t *)
{
	++*static_cast<std::atomic_int *>(param);
}

/* The same pipeline against the tests' scripted server playing a server
 * that misbehaves (its own suite: these cases wait on purpose). */
class RtmpMisbehavingServer : public RtmpOutput
{
};

/* Stop and destroy against the connect thread (their own suite: these run
 * under ThreadSanitizer too). */
class RtmpConnectCancel : public RtmpOutput
{
};

/* The caller may release the service as soon as the start returns: the
 * output holds it only once capture begins, and the connect thread reads
 * what the start took from it. A port nobody listens on ends each connect. */
TEST_F(RtmpConnectCancel, ServiceReleasedRightAfterTheStart)
{
	make_encoders();
	for (int round = 0; round < 20; round++) {
		SCOPED_TRACE(round);
		make_output("rtmp://127.0.0.1:" + std::to_string(free_port()) + "/live", "key");
		ASSERT_TRUE(vek_output_start(output));
		vek_service_release(service);
		service = nullptr;
		ASSERT_TRUE(wait_stopped());
		{
			std::lock_guard lock(signals.mutex);
			EXPECT_EQ(signals.stops, std::vector<int>{VEK_OUTPUT_CONNECT_FAILED});
		}
		release_output();
	}
}

/* A stop or destroy while the connect waits on a server that never answers,
 * answers a byte at a time or answers too late ends the connect: the start
 * ends with one "stop" (0), capture never began and nothing was published. */
TEST_F(RtmpConnectCancel, StopOrDestroyDuringTheConnectCancelsIt)
{
	make_encoders();
	for (const char *scenario : {"silent", "drip", "late"}) {
		for (const bool destroy : {false, true}) {
			SCOPED_TRACE(std::string(scenario) + (destroy ? " destroy" : " stop"));
			python_server server;
			ASSERT_TRUE(server.start("rtmp_script_server.py", {scenario}));
			make_output("rtmp://127.0.0.1:" + std::to_string(server.port) + "/live",
				    "key");
			std::atomic_int activations{0};
			signal_handler_connect(vek_output_get_signal_handler(output), "activate",
					       count_signal, &activations);

			ASSERT_TRUE(vek_output_start(output));
			ASSERT_TRUE(wait_server_line(server, "\"accepted\""));
			if (destroy) {
				/* returns without waiting for the server */
				vek_output_release(output);
				output = nullptr;
				std::lock_guard lock(signals.mutex);
				EXPECT_TRUE(signals.stops.empty());
			} else {
				vek_output_stop(output);
				ASSERT_TRUE(wait_stopped());
				EXPECT_FALSE(vek_output_active(output));
				EXPECT_EQ(vek_output_get_total_frames(output), 0);
			}
			if (std::string(scenario) == "late")
				ASSERT_TRUE(wait_server_line(server, "\"answering\""));
			{
				std::lock_guard lock(signals.mutex);
				EXPECT_EQ(signals.stops,
					  destroy ? std::vector<int>{}
						  : std::vector<int>{VEK_OUTPUT_SUCCESS});
			}
			EXPECT_EQ(activations, 0);
			EXPECT_FALSE(server_logged(server, "\"publish\""));
			release_output();
		}
	}
}

/* A name look-up that the resolver never answers holds neither a stop nor a
 * destroy: each returns while the look-up is still held, a stop with one
 * "stop" (0), a destroy with none, and the server hears nothing. The look-up
 * left behind frees its answer once the resolver returns. */
TEST_F(RtmpConnectCancel, StopOrDestroyDuringTheNameLookUp)
{
	make_encoders();
	for (const bool destroy : {false, true}) {
		SCOPED_TRACE(destroy ? "destroy" : "stop");
		python_server server;
		ASSERT_TRUE(server.start("rtmp_script_server.py", {"publish"}));
		held_resolver resolver;
		make_output("rtmp://127.0.0.1:" + std::to_string(server.port) + "/live", "key");
		ASSERT_TRUE(vek_output_start(output));
		ASSERT_TRUE(resolver.wait_held());
		EXPECT_TRUE(end_during_lookup(resolver, destroy));
		ASSERT_TRUE(resolver.wait_all_freed());
		EXPECT_EQ(resolver.freed(), resolver.answered());
		{
			std::lock_guard lock(signals.mutex);
			EXPECT_EQ(signals.stops, destroy ? std::vector<int>{}
							 : std::vector<int>{VEK_OUTPUT_SUCCESS});
		}
		EXPECT_FALSE(server_logged(server, "\"cmd\""));
		release_output();
	}
}

/* A server that publishes and then stops reading, the socket loop off and
 * on: a graceful stop ends once max_shutdown_time_sec is spent, a forced one
 * at once, and without a stop the connection fails after the send time-out. */
TEST_F(RtmpMisbehavingServer, ServerThatStopsReading)
{
	enum class Stop { graceful, forced, none };
	const struct {
		const char *what;
		const char *settings;
		Stop how;
		int code;
	} cases[] = {
	    {"direct, graceful", R"({"max_shutdown_time_sec": 2})", Stop::graceful,
	     VEK_OUTPUT_SUCCESS},
	    {"direct, forced", R"({"max_shutdown_time_sec": 2})", Stop::forced, VEK_OUTPUT_SUCCESS},
	    {"direct, no stop", R"({"max_shutdown_time_sec": 2})", Stop::none,
	     VEK_OUTPUT_DISCONNECTED},
	    {"socket loop, graceful",
	     R"({"max_shutdown_time_sec": 2, "new_socket_loop_enabled": true})", Stop::graceful,
	     VEK_OUTPUT_SUCCESS},
	    {"socket loop, forced",
	     R"({"max_shutdown_time_sec": 2, "new_socket_loop_enabled": true})", Stop::forced,
	     VEK_OUTPUT_SUCCESS},
	    {"socket loop, no stop",
	     R"({"max_shutdown_time_sec": 2, "new_socket_loop_enabled": true})", Stop::none,
	     VEK_OUTPUT_DISCONNECTED},
	};
	/* The kernel's send buffer on loopback grows to about 4 MB before the
	 * output sees a backlog; a high (filler-padded) rate fills it in two
	 * seconds rather than seven. */
	make_encoders(16000);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		python_server server;
		ASSERT_TRUE(server.start("rtmp_script_server.py", {"stall"}));
		make_output("rtmp://127.0.0.1:" + std::to_string(server.port) + "/live", "key",
			    c.settings);
		ASSERT_TRUE(vek_output_start(output));
		ASSERT_TRUE(wait_server_line(server, "\"stalled\""));
		if (c.how != Stop::none) {
			/* packets pile up behind the full socket */
			bool backlog = false;
			for (int i = 0; i < 6000 && !backlog; i++) {
				backlog = vek_output_get_congestion(output) > 0.5f;
				usleep(10000);
			}
			ASSERT_TRUE(backlog);
			if (c.how == Stop::graceful)
				vek_output_stop(output);
			else
				vek_output_force_stop(output);
		}
		ASSERT_TRUE(wait_stopped());
		{
			std::lock_guard lock(signals.mutex);
			EXPECT_EQ(signals.stops, std::vector<int>{c.code});
		}
		release_output();
	}
}

/* Waits up to seconds for the output's first "stop". */
bool stopped_within(Signals &signals, int seconds)
{
	std::unique_lock lock(signals.mutex);
	return signals.changed.wait_for(lock, std::chrono::seconds(seconds),
					[&] { return !signals.stops.empty(); });
}

/* Releases the output on a thread of its own; true when the release
 * returned within seconds (it is waited for either way). */
bool released_within(vek_output_t *output, int seconds)
{
	auto release = std::async(std::launch::async, [output] { vek_output_release(output); });
	const bool in_time =
	    release.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
	release.wait();
	return in_time;
}

/* Waits (bounded) until packets pile up behind a peer that takes too
 * little: the send thread is held in a socket wait. */
bool wait_backlog(vek_output_t *output)
{
	for (int i = 0; i < 6000; i++) {
		if (vek_output_get_congestion(output) > 0.5f)
			return true;
		usleep(10000);
	}
	return false;
}

enum class StopBy { graceful, forced, destroy };

/* The direct path against a server that sends one message a byte a second
 * after publishing (the send thread is held reading it), or one that reads
 * 4 KB/s of a 2 MB/s stream (held sending a frame of about 66 KB): every
 * stop and a destroy end within the shutdown time (2 s) with one "stop" 0,
 * not after the socket's 30 s receive time-out restarted at every byte or a
 * frame's send that cannot be interrupted. */
TEST_F(RtmpMisbehavingServer, StopsEndSendsAndReadsThatWaitOnTheServer)
{
	const struct {
		const char *scenario;
		StopBy how;
	} cases[] = {
	    {"trickle", StopBy::graceful}, {"trickle", StopBy::forced},
	    {"trickle", StopBy::destroy},  {"slow", StopBy::graceful},
	    {"slow", StopBy::forced},      {"slow", StopBy::destroy},
	};
	make_encoders(16000);
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.scenario) + " " +
			     (c.how == StopBy::graceful ? "graceful"
			      : c.how == StopBy::forced ? "forced"
							: "destroy"));
		python_server server;
		ASSERT_TRUE(server.start("rtmp_script_server.py", {c.scenario}));
		make_output("rtmp://127.0.0.1:" + std::to_string(server.port) + "/live", "key",
			    R"({"max_shutdown_time_sec": 2})");
		ASSERT_TRUE(vek_output_start(output));
		ASSERT_TRUE(wait_frames(30));
		ASSERT_TRUE(wait_backlog(output));

		if (c.how == StopBy::destroy) {
			EXPECT_TRUE(released_within(output, 10));
			output = nullptr;
		} else {
			if (c.how == StopBy::graceful)
				vek_output_stop(output);
			else
				vek_output_force_stop(output);
			EXPECT_TRUE(stopped_within(signals, 10));
			/* capture ended with the stop */
			EXPECT_FALSE(vek_output_active(output));
			vek_output_release(output);
			output = nullptr;
		}
		{
			/* the release joined every thread that could report */
			std::lock_guard lock(signals.mutex);
			EXPECT_EQ(signals.stops, std::vector<int>{VEK_OUTPUT_SUCCESS});
		}
		release_output();
	}
}

/* The last count of bytes the scripted server logged as "trickled". */
int trickled(const python_server &server)
{
	int count = 0;
	for (const std::string &line : server.lines()) {
		const size_t at = line.find("\"trickled\": ");
		if (at != std::string::npos)
			count = std::atoi(line.c_str() + at + 12);
	}
	return count;
}

/* Nobody stops a stream whose server drips a message a byte a second after
 * publishing (the direct path, the default): the read of that message as a
 * whole gets the send time-out (6 s), and the connection then fails with
 * the time-out's error while the server is still dripping, where each byte
 * restarted the socket's 30 s receive wait and the stream sat idle for as
 * long as the server liked. */
TEST_F(RtmpMisbehavingServer, ServerDrippingAMessageFailsTheConnection)
{
	make_encoders();
	python_server server;
	ASSERT_TRUE(server.start("rtmp_script_server.py", {"trickle"}));
	make_output("rtmp://127.0.0.1:" + std::to_string(server.port) + "/live", "key");
	ASSERT_TRUE(vek_output_start(output));
	ASSERT_TRUE(wait_server_line(server, "\"trickled\": 1"));
	ASSERT_TRUE(stopped_within(signals, 60));
	/* 40 bytes over 40 s: the read gave up long before */
	EXPECT_FALSE(server_logged(server, "\"trickle over\""));
	EXPECT_LT(trickled(server), 40);
	{
		std::lock_guard lock(signals.mutex);
		EXPECT_EQ(signals.stops, std::vector<int>{VEK_OUTPUT_DISCONNECTED});
	}
	const char *text = vek_output_get_last_error(output);
	ASSERT_NE(text, nullptr);
	EXPECT_STREQ(text, "The connection timed out. Check the network connection.");
	release_output();
}

/* Through the HTTP tunnel, the same server: a graceful stop with the default
 * shutdown time (30 s) ends the read of the dripped message as it ends it on
 * the socket, a second after the stop, where the tunnel's quick polls kept
 * every wait short and the read went on until the shutdown time was spent,
 * capture running all along. "stop" 0 comes within a few of the server's
 * bytes (one a second), and capture has ended with it. */
TEST_F(RtmpMisbehavingServer, StopThroughTheTunnelEndsADrippedRead)
{
	make_encoders();
	python_server server;
	ASSERT_TRUE(server.start("rtmp_script_server.py", {"trickle"}));
	python_server tunnel;
	ASSERT_TRUE(tunnel.start("rtmpt_server.py", {"relay", std::to_string(server.port)}));
	make_output("rtmpt://127.0.0.1:" + std::to_string(tunnel.port) + "/live", "key");
	ASSERT_TRUE(vek_output_start(output));
	ASSERT_TRUE(wait_server_line(server, "\"trickled\": 1"));
	ASSERT_TRUE(wait_frames(15));

	const int at_stop = trickled(server);
	vek_output_stop(output);
	ASSERT_TRUE(stopped_within(signals, 60));
	EXPECT_LE(trickled(server), at_stop + 3);
	EXPECT_FALSE(vek_output_active(output));
	{
		std::lock_guard lock(signals.mutex);
		EXPECT_EQ(signals.stops, std::vector<int>{VEK_OUTPUT_SUCCESS});
	}
	release_output();
}

/* A graceful stop against a server that takes nothing at all gives up
 * within about a second, with the socket loop off and on, long before the
 * shutdown time (30 s) or the 6 s send time-out. */
TEST_F(RtmpMisbehavingServer, GracefulStopGivesUpOnAStalledServer)
{
	make_encoders(16000);
	for (const char *settings :
	     {R"({"max_shutdown_time_sec": 30})",
	      R"({"max_shutdown_time_sec": 30, "new_socket_loop_enabled": true})"}) {
		SCOPED_TRACE(settings);
		python_server server;
		ASSERT_TRUE(server.start("rtmp_script_server.py", {"stall"}));
		make_output("rtmp://127.0.0.1:" + std::to_string(server.port) + "/live", "key",
			    settings);
		ASSERT_TRUE(vek_output_start(output));
		ASSERT_TRUE(wait_server_line(server, "\"stalled\""));
		ASSERT_TRUE(wait_backlog(output));
		vek_output_stop(output);
		EXPECT_TRUE(stopped_within(signals, 4));
		ASSERT_TRUE(wait_stopped());
		{
			std::lock_guard lock(signals.mutex);
			EXPECT_EQ(signals.stops, std::vector<int>{VEK_OUTPUT_SUCCESS});
		}
		release_output();
	}
}

/* A reply far over what set-up needs is refused from its header: the
 * connection fails instead of the client reading and decoding 16 MiB. */
TEST_F(RtmpMisbehavingServer, HugeReplyFailsTheConnection)
{
	python_server server;
	ASSERT_TRUE(server.start("rtmp_script_server.py", {"huge"}));
	make_encoders();
	const std::string url = "rtmp://127.0.0.1:" + std::to_string(server.port) + "/live";
	make_output(url, "key");
	LogCapture log;
	ASSERT_TRUE(vek_output_start(output));
	ASSERT_TRUE(wait_stopped());
	/* the connect thread logs its failure after reporting the stop */
	const std::string line =
	    "[rtmp stream: 'test stream'] Connection to " + url + " failed: -3";
	for (int i = 0; i < 1000 && log.count(line) == 0; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	std::lock_guard lock(signals.mutex);
	EXPECT_EQ(signals.stops, std::vector<int>{VEK_OUTPUT_INVALID_STREAM});
	EXPECT_EQ(log.count(line), 1u) << log.text();
	EXPECT_EQ(log.count("RTMP_ReadPacket, message of 16777215 bytes before publishing"), 1u);
}

/* Replies to connect that set-up cannot take fail the connect as soon as
 * they are read, not at the connect's 10 s deadline: the first chunks of
 * 64 KiB messages on 4,000 chunk streams (what they would hold in all is
 * over the limit), and a result of more values than one object may have.
 * The server holds the connection after either. */
TEST_F(RtmpMisbehavingServer, RepliesOverTheSetUpLimitsFailTheConnectAtOnce)
{
	const struct {
		const char *scenario;
		std::vector<std::string> lines;
	} cases[] = {
	    {"partials",
	     {"RTMP_ReadPacket, partial messages would hold 65700 bytes before publishing, at "
	      "most 65554"}},
	    {"props",
	     {"AMF_AddProp, more than 4096 properties in one object",
	      "HandleInvoke, error decoding invoke packet"}},
	};
	make_encoders();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.scenario);
		python_server server;
		ASSERT_TRUE(server.start("rtmp_script_server.py", {c.scenario}));
		const std::string url = "rtmp://127.0.0.1:" + std::to_string(server.port) + "/live";
		make_output(url, "key");
		LogCapture log;
		ASSERT_TRUE(vek_output_start(output));
		/* well within the deadline, which would end the connect too */
		ASSERT_TRUE(stopped_within(signals, 5)) << log.text();
		{
			std::lock_guard lock(signals.mutex);
			EXPECT_EQ(signals.stops, std::vector<int>{VEK_OUTPUT_INVALID_STREAM});
		}
		for (const std::string &line : c.lines)
			EXPECT_EQ(log.count(line), 1u) << line << "\n" << log.text();
		EXPECT_EQ(log.count("wait for the socket ended"), 0u) << log.text();
		EXPECT_TRUE(server_logged(server, "\"" + std::string(c.scenario) + "\": true"));
		release_output();
	}
}

TEST_F(RtmpOutput, ThirdAudioTrackFailsAfterTheConnect)
{
	nginx_rtmp nginx;
	ASSERT_TRUE(nginx.start());
	make_encoders();
	extra_audio = {audio("second aac", 1), audio("third aac", 2)};
	make_output("rtmp://127.0.0.1:" + std::to_string(nginx.port) + "/live", "key");
	vek_output_set_mixers(output, 0x7);
	vek_output_set_audio_encoder(output, extra_audio[0], 1);
	vek_output_set_audio_encoder(output, extra_audio[1], 2);

	LogCapture log;
	ASSERT_TRUE(vek_output_start(output));
	ASSERT_TRUE(wait_stopped());
	std::lock_guard lock(signals.mutex);
	EXPECT_EQ(signals.stops, std::vector<int>{VEK_OUTPUT_DISCONNECTED});
	EXPECT_EQ(log.count("Connection to rtmp://127.0.0.1:" + std::to_string(nginx.port) +
			    "/live successful"),
		  1u);
	EXPECT_EQ(log.count("Additional audio streams not supported"), 1u);
}

/* The core's reconnect after the server is lost: the real timed wait of the
 * reconnect thread, the output started again on the same port. */
TEST_F(RtmpOutput, ServerLostThenReconnectsToTheSamePort)
{
	nginx_rtmp first;
	ASSERT_TRUE(first.start(false, records));
	make_encoders();
	make_output("rtmp://127.0.0.1:" + std::to_string(first.port) + "/live", "key");
	vek_output_set_reconnect_settings(output, 20, 1);

	ASSERT_TRUE(vek_output_start(output));
	ASSERT_TRUE(wait_frames(30));
	stop(first.pid, SIGTERM);
	ASSERT_TRUE(signals.wait([](Signals &s) { return s.reconnects > 0; }));
	EXPECT_EQ(output->stop_code, VEK_OUTPUT_DISCONNECTED);

	/* the same port again, with a recording folder of its own */
	const std::string second_records = make_temp_dir("vek-rtmp-records2");
	nginx_rtmp second;
	second.fixed_port = first.port;
	ASSERT_TRUE(second.start(false, second_records)) << second.error_log();
	ASSERT_TRUE(signals.wait([](Signals &s) { return s.reconnect_successes > 0; }));
	const int before = vek_output_get_total_frames(output);
	ASSERT_TRUE(wait_frames(before + 30));
	vek_output_stop(output);
	ASSERT_TRUE(wait_stopped());
	stop(second.pid, SIGQUIT);

	const Recording rec = probe(second_records + "/key.flv");
	EXPECT_EQ(rec.codecs, (std::vector<std::string>{"aac", "h264"}));
	EXPECT_GE(rec.video_frames, 30);
	remove_dir(second_records);
}

/* A relay between the output and nginx that can slip a message of type
 * 0x20 (the server's request to reconnect) into the server's direction. */
class Relay
{
      public:
	int port = -1;
	std::atomic_bool inject{false};
	std::atomic_int connections{0};

	explicit Relay(int backend) : backend_(backend)
	{
		listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(a);
		bind(listener_, (sockaddr *)&a, len);
		listen(listener_, 4);
		getsockname(listener_, (sockaddr *)&a, &len);
		port = ntohs(a.sin_port);
		thread_ = std::thread([this] { run(); });
	}
	~Relay()
	{
		stop_ = true;
		thread_.join();
		close(listener_);
	}

      private:
	int backend_;
	int listener_;
	std::atomic_bool stop_{false};
	std::thread thread_;

	static int connect_to(int port)
	{
		int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		a.sin_port = htons((uint16_t)port);
		if (connect(s, (sockaddr *)&a, sizeof(a)) != 0) {
			close(s);
			return -1;
		}
		return s;
	}

	void run()
	{
		int client = -1, server = -1;
		while (!stop_) {
			std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
			if (client >= 0) {
				fds.push_back({client, POLLIN, 0});
				fds.push_back({server, POLLIN, 0});
			}
			if (poll(fds.data(), fds.size(), 20) < 0)
				break;
			if (fds[0].revents & POLLIN) {
				/* a new connection replaces the old one */
				if (client >= 0) {
					close(client);
					close(server);
				}
				client = accept(listener_, nullptr, nullptr);
				server = connect_to(backend_);
				connections++;
				continue;
			}
			if (client < 0)
				continue;
			if (!pass(fds[1], client, server) || !pass(fds[2], server, client)) {
				close(client);
				close(server);
				client = server = -1;
				continue;
			}
			if (inject.exchange(false)) {
				/* chunk stream 3, type 0x20, stream 0, a 4-byte body */
				const uint8_t message[] = {0x03, 0, 0, 0, 0, 0, 4, 0x20,
							   0,    0, 0, 0, 1, 2, 3, 4};
				if (write(client, message, sizeof(message)) < 0)
					break;
			}
		}
		if (client >= 0) {
			close(client);
			close(server);
		}
	}

	static bool pass(const pollfd &p, int from, int to)
	{
		if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
			return true;
		char buf[65536];
		const ssize_t n = read(from, buf, sizeof(buf));
		if (n <= 0)
			return false;
		for (ssize_t done = 0; done < n;) {
			const ssize_t w = write(to, buf + done, (size_t)(n - done));
			if (w <= 0)
				return false;
			done += w;
		}
		return true;
	}
};

TEST_F(RtmpOutput, SilentReconnectOnTheServersRequest)
{
	nginx_rtmp nginx;
	ASSERT_TRUE(nginx.start(false, records));
	Relay relay(nginx.port);
	make_encoders();
	make_output("rtmp://127.0.0.1:" + std::to_string(relay.port) + "/live", "key");

	LogCapture log;
	ASSERT_TRUE(vek_output_start(output));
	ASSERT_TRUE(wait_frames(30));
	relay.inject = true;
	for (int i = 0; i < 3000 && relay.connections < 2; i++)
		usleep(10000);
	ASSERT_EQ(relay.connections, 2);
	const int before = vek_output_get_total_frames(output);
	ASSERT_TRUE(wait_frames(before + 45));
	{
		std::lock_guard lock(signals.mutex);
		EXPECT_TRUE(signals.stops.empty());
		EXPECT_EQ(signals.reconnects, 0);
	}
	EXPECT_EQ(log.count("Silent reconnect signal received from server"), 1u);

	vek_output_stop(output);
	ASSERT_TRUE(wait_stopped());
	stop(nginx.pid, SIGQUIT);

	/* the second publish is recorded afresh and starts at 0 */
	const std::string errors = nginx.error_log();
	size_t publishes = 0;
	for (size_t pos = errors.find("publish: name='key'"); pos != std::string::npos;
	     pos = errors.find("publish: name='key'", pos + 1))
		publishes++;
	EXPECT_EQ(publishes, 2u) << errors;
	const Recording rec = probe(records + "/key.flv");
	EXPECT_EQ(rec.codecs, (std::vector<std::string>{"aac", "h264"}));
	EXPECT_NEAR(rec.first_video_pts, 0.0, 0.001);
}

TEST_F(RtmpOutput, NullOutputStartStopStart)
{
	make_encoders();
	vek_output_t *null_out = vek_output_create("null_output", "null", nullptr, nullptr);
	ASSERT_NE(null_out, nullptr);
	EXPECT_STREQ(vek_output_get_display_name("null_output"), "Null Encoding Output");
	vek_output_set_video_encoder(null_out, video_encoder);
	vek_output_set_audio_encoder(null_out, audio_encoder, 0);
	ASSERT_TRUE(vek_output_start(null_out));
	vek_output_stop(null_out);
	ASSERT_TRUE(vek_output_start(null_out));
	EXPECT_TRUE(vek_output_active(null_out));
	/* the encoders run into it */
	output = null_out;
	EXPECT_TRUE(wait_frames(10));
	output = nullptr;
	vek_output_stop(null_out);
	vek_output_release(null_out);
}

TEST_F(RtmpOutput, KindsInOrder)
{
	std::vector<std::string> ids;
	const char *id;
	for (size_t i = 0; vek_enum_output_types(i, &id); i++)
		ids.emplace_back(id);
	EXPECT_EQ(ids,
		  (std::vector<std::string>{"rtmp_output", "null_output", "flv_output",
					    "orvex_output", "webrtc_custom_output", "ftl_output"}));
	EXPECT_EQ(vek_get_output_flags("rtmp_output"), 0x1fu);
	EXPECT_EQ(vek_get_output_flags("null_output"), 0x7u);
	EXPECT_EQ(vek_get_output_flags("flv_output"), 0x7u);
	EXPECT_EQ(vek_get_output_flags("orvex_output"), 0xbu);
	EXPECT_EQ(vek_get_output_flags("webrtc_custom_output"), 0xbu);
	EXPECT_EQ(vek_get_output_flags("ftl_output"), 0xfu);
	/* the FTL kind's name comes from the module's texts */
	EXPECT_STREQ(vek_output_get_display_name("ftl_output"), "FTL Stream");
}

} // namespace

namespace
{

/* Packets the test hands to the output as an encoder thread would; the video
 * starts late (its time offset counts), one packet composes later than it
 * decodes, two span several chunks and audio repeats a size. */
struct WirePacket {
	enum vek_encoder_type type;
	int64_t dts, pts;
	size_t size;
	bool keyframe;
	size_t track = 0;
};
const WirePacket wire_packets[] = {
    {VEK_ENCODER_VIDEO, 90, 90, 64, true},
    {VEK_ENCODER_AUDIO, 144000, 144000, 300, false},
    {VEK_ENCODER_VIDEO, 91, 93, 10000, false},
    {VEK_ENCODER_AUDIO, 145024, 145024, 300, false},
    {VEK_ENCODER_AUDIO, 146048, 146048, 300, false},
    {VEK_ENCODER_VIDEO, 92, 92, 64, false},
    {VEK_ENCODER_VIDEO, 93, 93, 9000, true},
    {VEK_ENCODER_AUDIO, 147072, 147072, 5, false},
};
/* A second audio track's packets, after the first run. */
const WirePacket second_track_packets[] = {
    {VEK_ENCODER_AUDIO, 144000, 144000, 200, false, 1},
    {VEK_ENCODER_AUDIO, 145024, 145024, 5000, false, 1},
};

std::vector<WirePacket> wire_run(bool second_track)
{
	std::vector<WirePacket> run(std::begin(wire_packets), std::end(wire_packets));
	if (second_track)
		run.insert(run.end(), std::begin(second_track_packets),
			   std::end(second_track_packets));
	return run;
}

std::vector<uint8_t> wire_data(const WirePacket &w)
{
	std::vector<uint8_t> data(w.size);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (uint8_t)(i * 31 + w.dts);
	if (w.type == VEK_ENCODER_VIDEO) {
		const uint8_t nal[] = {0, 0, 0, 1, (uint8_t)(w.keyframe ? 0x65 : 0x41)};
		memcpy(data.data(), nal, sizeof(nal));
	}
	return data;
}

struct encoder_packet wire_packet(const WirePacket &w, std::vector<uint8_t> &data,
				  vek_encoder_t *encoder, int64_t sys_dts_usec)
{
	struct encoder_packet p = {};
	p.data = data.data();
	p.size = data.size();
	p.type = w.type;
	p.dts = w.dts;
	p.pts = w.pts;
	p.timebase_num = 1;
	p.timebase_den = w.type == VEK_ENCODER_VIDEO ? 30 : 48000;
	p.dts_usec = p.sys_dts_usec = sys_dts_usec;
	p.keyframe = w.keyframe;
	p.track_idx = w.track;
	p.priority = w.keyframe ? VEK_NAL_PRIORITY_HIGHEST : VEK_NAL_PRIORITY_HIGH;
	p.encoder = encoder;
	return p;
}

/* Hands a packet to the output as the core does: in a counted buffer. */
void deliver_wire(vek_output_t *output, const WirePacket &w, vek_encoder_t *encoder,
		  int64_t sys_dts_usec)
{
	std::vector<uint8_t> data = wire_data(w);
	struct encoder_packet p = wire_packet(w, data, encoder, sys_dts_usec);
	struct encoder_packet counted;
	vek_duplicate_encoder_packet(&counted, &p);
	output->info.encoded_packet(output->context.data, &counted);
	vek_encoder_packet_release(&counted);
}

/* The bytes the library hands to the connection. */
int collect(RTMPSockBuf *, const char *buf, int len, void *param)
{
	static_cast<std::string *>(param)->append(buf, (size_t)len);
	return len;
}

/* What the stream puts on the wire after publishing: each message as an FLV
 * tag through RTMP_Write, on the stream the scripted server created first
 * (7). The metadata goes with a full header, so the channel's earlier
 * commands do not shape the rest. */
std::string reference_wire(vek_output_t *output, bool second_track)
{
	RTMPSession r;
	RTMP_InitSession(&r);
	r.m_nOutChunkSize = 4096;
	r.m_streams[0].id = 7;
	std::string wire;
	r.m_bCustomSend = true;
	r.m_pfnCustomSend = collect;
	r.m_pCustomSendParam = &wire;
	const auto write_tag = [&r](uint8_t *tag, size_t size) {
		EXPECT_EQ(RTMP_Write(&r, (const char *)tag, (int)size, 0), (int)size);
		bfree(tag);
	};

	uint8_t *tag;
	size_t size;
	flv_metadata_tag(output, &tag, &size, false);
	write_tag(tag, size);
	if (second_track) {
		flv_additional_metadata_tag(&tag, &size);
		write_tag(tag, size);
	}
	struct encoder_packet header = {};
	header.timebase_den = 1;
	header.type = VEK_ENCODER_AUDIO;
	header.data = const_cast<uint8_t *>(silent_encoders::aac_config);
	header.size = sizeof(silent_encoders::aac_config);
	flv_packet_tag(&header, 0, &tag, &size, true);
	write_tag(tag, size);
	header.type = VEK_ENCODER_VIDEO;
	header.keyframe = true;
	header.size = vek_parse_avc_header(&header.data, silent_encoders::sps_pps,
					   sizeof(silent_encoders::sps_pps));
	flv_packet_tag(&header, 0, &tag, &size, true);
	bfree(header.data);
	write_tag(tag, size);
	if (second_track) {
		header.type = VEK_ENCODER_AUDIO;
		header.keyframe = false;
		header.data = const_cast<uint8_t *>(silent_encoders::aac_config);
		header.size = sizeof(silent_encoders::aac_config);
		flv_additional_packet_tag(&header, 0, &tag, &size, true, 1);
		write_tag(tag, size);
	}

	const int32_t offset = (int32_t)(wire_packets[0].dts * 1000 / 30);
	for (const WirePacket &w : wire_run(second_track)) {
		std::vector<uint8_t> data = wire_data(w);
		struct encoder_packet p = wire_packet(w, data, nullptr, 0);
		struct encoder_packet parsed;
		if (w.type == VEK_ENCODER_VIDEO)
			vek_parse_avc_packet(&parsed, &p);
		else
			parsed = p;
		if (w.track)
			flv_additional_packet_tag(&parsed, offset, &tag, &size, false, w.track);
		else
			flv_packet_tag(&parsed, offset, &tag, &size, false);
		if (w.type == VEK_ENCODER_VIDEO)
			vek_encoder_packet_release(&parsed);
		write_tag(tag, size);
	}
	RTMP_CloseSession(&r);
	RTMP_TLS_FreeContext(&r);

	/* the close: FCUnpublish("key") and deleteStream(7) on the command
	 * channel, transactions 6 and 7 */
	static const char goodbye[] = "C\x00\x00\x00\x00\x00\x1e\x14\x02\x00\x0b"
				      "FCUnpublish\x00@\x18\x00\x00\x00\x00\x00\x00\x05\x02"
				      "\x00\x03keyC\x00\x00\x00\x00\x00\"\x14\x02\x00\x0c"
				      "deleteStream\x00@\x1c\x00\x00\x00\x00\x00\x00\x05\x00@"
				      "\x1c\x00\x00\x00\x00\x00\x00";
	wire.append(goodbye, sizeof(goodbye) - 1);
	return wire;
}

std::string read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(f), {});
}

} // namespace

/* The bytes a server receives after publishing, for a fixed run of packets,
 * with and without the socket loop, and with a second audio track: the
 * metadata, the decoder configurations and every packet, chunked exactly as
 * their FLV tags were by RTMP_Write. */
TEST_F(RtmpOutput, WireBytesForAFixedPacketRun)
{
	silent_encoders::register_silent_kinds();
	video_encoder =
	    vek_video_encoder_create("test_silent_h264", "silent video", nullptr, nullptr);
	vek_encoder_set_video(video_encoder, vek_get_video());
	audio_encoder =
	    vek_audio_encoder_create("test_silent_aac", "silent audio", nullptr, 0, nullptr);
	vek_encoder_set_audio(audio_encoder, tone);
	vek_encoder_t *second =
	    vek_audio_encoder_create("test_silent_aac", "second audio", nullptr, 1, nullptr);
	vek_encoder_set_audio(second, tone);
	extra_audio = {second};

	const struct {
		const char *settings;
		bool second_track;
	} cases[] = {{"{}", false},
		     {R"({"new_socket_loop_enabled": true})", false},
		     {"{}", true},
		     {R"({"new_socket_loop_enabled": true})", true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.settings) + (c.second_track ? " two tracks" : ""));
		python_server server;
		ASSERT_TRUE(server.start("rtmp_script_server.py", {"capture"}));
		make_output("rtmp://127.0.0.1:" + std::to_string(server.port) + "/live", "key",
			    c.settings);
		if (c.second_track) {
			vek_output_set_mixers(output, 0x3);
			vek_output_set_audio_encoder(output, second, 1);
		}
		ASSERT_TRUE(vek_output_start(output));
		for (int i = 0; i < 3000 && !vek_output_active(output); i++)
			usleep(10000);
		ASSERT_TRUE(vek_output_active(output));

		int64_t sys_dts = 1;
		for (const WirePacket &w : wire_run(c.second_track))
			deliver_wire(output, w,
				     w.type == VEK_ENCODER_VIDEO ? video_encoder
				     : w.track                   ? second
								 : audio_encoder,
				     sys_dts++);
		vek_output_stop(output);
		/* the first packet at the stop's time carries it out unsent */
		deliver_wire(output, {VEK_ENCODER_VIDEO, 94, 94, 64, false}, video_encoder,
			     (int64_t)(os_gettime_ns() / 1000) + 1000000);
		ASSERT_TRUE(wait_stopped());
		{
			std::lock_guard lock(signals.mutex);
			EXPECT_EQ(signals.stops, std::vector<int>{VEK_OUTPUT_SUCCESS});
		}
		ASSERT_TRUE(wait_server_line(server, "\"captured\""));

		const std::string expected = reference_wire(output, c.second_track);
		const std::string wire = read_file(server.log_path + ".wire");
		EXPECT_EQ(wire.size(), expected.size());
		EXPECT_TRUE(wire == expected);
		release_output();
	}
}
