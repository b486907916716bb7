/* The MPEG-TS stream output against real peers on loopback: the test's own
 * UDP reader, srt-live-transmit and ristreceiver; what arrives is read back
 * with ffprobe. */

#include "canned_media.hpp"
#include "media_feed.hpp"
#include "outputs/common/ffmpeg-output.h"
#include "outputs/mpegts/mpegts-transport.h"
#include "../support/free_port.hpp"
#include "../support/held_resolver.hpp"
#include "outputs/mpegts/srt-api.h"

#include <util/platform.h>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

using namespace plugin_test;
using namespace media_feed;

namespace
{

/* A service whose URL is its "server" setting. */
struct UrlService {
	std::string url;
};

void *url_service_create(vek_data_t *settings, vek_service_t *)
{
	return new UrlService{vek_data_get_string(settings, "server")};
}

void url_service_destroy(void *data)
{
	delete static_cast<UrlService *>(data);
}

const char *url_service_url(void *data)
{
	return static_cast<UrlService *>(data)->url.c_str();
}

const char *url_service_name(void *)
{
	return "URL service";
}

/* A UDP socket bound on loopback to an ephemeral port. */
int bound_udp(int &port)
{
	const int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
		return -1;
	socklen_t len = sizeof(addr);
	getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
	port = ntohs(addr.sin_port);
	return fd;
}

/* Writes every datagram that arrives to a file, until stopped. */
struct UdpReader {
	int fd = -1;
	int port = 0;
	std::atomic<bool> done{false};
	std::thread thread;
	size_t received = 0;

	explicit UdpReader(const std::string &path)
	{
		fd = bound_udp(port);
		/* a sender at full speed overruns the default buffer while this
		 * thread waits for a loaded core; as root the cap can be passed */
		const int bytes = 16 << 20;
		if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0)
			setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
		thread = std::thread([this, path] {
			std::ofstream out(path, std::ios::binary);
			char buf[65536];
			/* once told to end, what is still queued is read */
			for (;;) {
				const bool last = done;
				pollfd p = {fd, POLLIN, 0};
				if (poll(&p, 1, last ? 0 : 20) <= 0) {
					if (last)
						break;
					continue;
				}
				const ssize_t n = recv(fd, buf, sizeof(buf), 0);
				if (n > 0) {
					out.write(buf, n);
					received += (size_t)n;
				}
			}
		});
	}
	~UdpReader()
	{
		done = true;
		thread.join();
		close(fd);
	}
};

/* A peer program, its standard output in a file; ended at destruction. */
struct Peer {
	pid_t pid = -1;

	Peer(const std::vector<std::string> &args, const std::string &out_path)
	{
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
						 O_WRONLY | O_CREAT | O_TRUNC, 0600);
		posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
		std::vector<char *> argv;
		for (const std::string &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
			pid = -1;
		posix_spawn_file_actions_destroy(&actions);
	}
	/* Waits for the peer to end by itself; true when it did. */
	bool wait_exit()
	{
		const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
		while (std::chrono::steady_clock::now() < until) {
			int status;
			if (waitpid(pid, &status, WNOHANG) == pid) {
				pid = -1;
				return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return false;
	}
	void end()
	{
		if (pid > 0) {
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
			pid = -1;
		}
	}
	~Peer() { end(); }
};

/* An SRT listener on loopback that takes one caller and writes what it
 * sends to a file, until the caller closes: what is still buffered then is
 * read too. (srt-live-transmit stops reading as soon as its source breaks,
 * so a receiver that lags behind on a loaded machine loses the end of what
 * was delivered and acknowledged to it.) */
struct SrtReader {
	SRTSOCKET listener = SRT_INVALID_SOCK;
	int port = 0;
	std::atomic<bool> finished{false};
	std::atomic<bool> quit{false};
	std::thread thread;

	explicit SrtReader(const std::string &path)
	{
		srt_startup();
		listener = srt_create_socket();
		/* play-out timing on, as every real receiver has it; late packets
		 * are not dropped, so a loaded machine loses nothing here */
		const int no = 0;
		srt_setsockopt(listener, 0, SRTO_TLPKTDROP, &no, sizeof(no));
		sockaddr_in addr = {};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		int len = sizeof(addr);
		if (srt_bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
		    srt_getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
		    srt_listen(listener, 1) != 0)
			return;
		port = ntohs(addr.sin_port);
		thread = std::thread([this, path] {
			std::ofstream out(path, std::ios::binary);
			const SRTSOCKET s = srt_accept(listener, nullptr, nullptr);
			const int step_ms = 100;
			srt_setsockopt(s, 0, SRTO_RCVTIMEO, &step_ms, sizeof(step_ms));
			char buf[1500];
			/* libsrt may report the connection lost while packets it
			 * acknowledged are still on their way to the reader: once
			 * broken, reading goes on until 200 reads in a row, a
			 * millisecond apart, found nothing (counted in reads, not
			 * time: a loaded machine may not run this thread for a
			 * while) */
			int empty_reads = 0;
			bool broken = false;
			while (s != SRT_INVALID_SOCK && !quit) {
				const int n = srt_recvmsg(s, buf, sizeof(buf));
				if (n > 0) {
					out.write(buf, n);
					empty_reads = 0;
					continue;
				}
				if (n < 0 && srt_getlasterror(nullptr) == SRT_EASYNCRCV && !broken)
					continue;
				/* libsrt's receive buffer now and then answers a read
				 * with nothing while the connection stands ("nothing
				 * to read"): only a connection no longer standing has
				 * ended */
				if (!broken && srt_getsockstate(s) == SRTS_CONNECTED) {
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
					continue;
				}
				broken = true;
				if (++empty_reads >= 200)
					break;
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
			if (s != SRT_INVALID_SOCK)
				srt_close(s);
			finished = true;
		});
	}
	/* Waits for the caller to close and its data to be read. */
	bool wait_finished()
	{
		const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
		while (!finished && std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		return finished;
	}
	~SrtReader()
	{
		quit = true;
		srt_close(listener);
		if (thread.joinable())
			thread.join();
		srt_cleanup();
	}
};

/* Codec and packet count of each stream of a transport stream, by index
 * (ffprobe lists a program's streams a second time). */
std::map<int, std::pair<std::string, int>> ts_streams(const std::string &path)
{
	const auto probe = ffprobe(
	    path, {"-count_packets", "-show_entries", "stream=index,codec_name,nb_read_packets"});
	const std::vector<std::string> index = all(probe, "index");
	const std::vector<std::string> codec = all(probe, "codec_name");
	const std::vector<std::string> packets = all(probe, "nb_read_packets");
	std::map<int, std::pair<std::string, int>> out;
	for (size_t i = 0; i < index.size() && i < codec.size() && i < packets.size(); i++)
		out[std::stoi(index[i])] = {codec[i], std::stoi(packets[i])};
	return out;
}

std::vector<std::string> codecs_of(const std::map<int, std::pair<std::string, int>> &streams)
{
	std::vector<std::string> out;
	for (const auto &s : streams)
		out.push_back(s.second.first);
	return out;
}

class Mpegts : public MediaFeed
{
      protected:
	std::string dir;
	vek_encoder_t *venc = nullptr;
	vek_encoder_t *aenc = nullptr;
	vek_encoder_t *aenc2 = nullptr;
	/* the output holds no reference to its service */
	std::vector<vek_service_t *> services;

	void SetUp() override
	{
		MediaFeed::SetUp();
		ASSERT_TRUE(load_plugin("vek-ffmpeg"));
		struct vek_service_info info = {};
		info.id = "test_url_service";
		info.get_name = url_service_name;
		info.create = url_service_create;
		info.destroy = url_service_destroy;
		info.get_url = url_service_url;
		vek_register_service(&info);
		dir = ::testing::TempDir() + "vek-mpegts-" + std::to_string(getpid()) + "/";
		os_mkdirs(dir.c_str());
	}

	void TearDown() override
	{
		for (vek_encoder_t *e : {venc, aenc, aenc2})
			if (e)
				vek_encoder_release(e);
		for (vek_service_t *s : services)
			vek_service_release(s);
		MediaFeed::TearDown();
		for (const char *f : {"out.ts", "second.ts"})
			unlink((dir + f).c_str());
		rmdir(dir.c_str());
	}

	/* An output streaming 320x180 H.264 and two AAC tracks to `url`. */
	vek_output_t *stream_to(const std::string &url)
	{
		if (!venc) {
			media(320, 180);
			venc = x264("video", R"({"preset":"ultrafast","keyint_sec":1})");
			aenc = aac("Track1");
			aenc2 = aac("Track2");
		}
		vek_data_t *settings = vek_data_create();
		vek_data_set_string(settings, "server", url.c_str());
		vek_service_t *service =
		    vek_service_create("test_url_service", "svc", settings, nullptr);
		vek_data_release(settings);
		vek_output_t *out =
		    vek_output_create("ffmpeg_mpegts_muxer", "ts", nullptr, nullptr);
		vek_output_set_service(out, service);
		services.push_back(service);
		vek_output_set_media(out, video, audio->audio);
		vek_output_set_video_encoder(out, venc);
		vek_output_set_audio_encoder(out, aenc, 0);
		vek_output_set_audio_encoder(out, aenc2, 1);
		signal_handler_connect(vek_output_get_signal_handler(out), "stop",
				       StopWatch::on_stop, &stops);
		return out;
	}

	/* Lets the writer send what is queued: the byte count settles. */
	static void settle(vek_output_t *out)
	{
		const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
		uint64_t last = ~0ULL;
		int same = 0;
		while (same < 5 && std::chrono::steady_clock::now() < until) {
			const uint64_t now = vek_output_get_total_bytes(out);
			same = now == last ? same + 1 : 0;
			last = now;
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
	}

	/* Waits until a file stops growing: a peer passing data on. */
	static void settle_file(const std::string &path)
	{
		const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
		uint64_t last = ~0ULL;
		int same = 0;
		while (same < 5 && std::chrono::steady_clock::now() < until) {
			const uint64_t now = os_get_file_size(path.c_str());
			same = now == last ? same + 1 : 0;
			last = now;
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
	}

	/* Encoders that hand out a packet per frame at once. */
	void use_canned_encoders()
	{
		ASSERT_FALSE(canned::get().video.empty()) << "libavcodec lacks libx264 or aac";
		media(canned::width, canned::height);
		canned::make_encoders(video, audio->audio, &venc, &aenc);
	}

	void stop_and_wait(vek_output_t *out)
	{
		vek_output_stop(out);
		wait_ended(out);
	}
};

TEST_F(Mpegts, UdpReaderGetsATransportStream)
{
	const std::string path = dir + "out.ts";
	int sent = 0;
	{
		UdpReader reader(path);
		vek_output_t *out =
		    stream_to("udp://127.0.0.1:" + std::to_string(reader.port) + "?pkt_size=1316");
		ASSERT_TRUE(vek_output_start(out));
		ASSERT_TRUE(wait_started(out)) << vek_output_get_last_error(out);
		feed(90);
		settle(out);
		sent = vek_output_get_total_frames(out);
		stop_and_wait(out);
		EXPECT_EQ(stops.copy(), (std::vector<long long>{0}));
		EXPECT_GT(vek_output_get_total_bytes(out), 0u);
		vek_output_release(out);
	}
	const auto streams = ts_streams(path);
	EXPECT_EQ(codecs_of(streams), (std::vector<std::string>{"h264", "aac"}));
	ASSERT_FALSE(streams.empty());
	EXPECT_EQ(streams.begin()->second.second, sent);
}

/* URLs no transport takes, and set-up failures: each stops the output with a
 * code and, where the output has one, a text. */
TEST_F(Mpegts, RefusedTargets)
{
	struct refused_case {
		std::string url;
		long long code;
		const char *error;
	};
	const refused_case cases[] = {
	    {"file:///tmp/out.ts", -1, "Invalid protocol"},
	    {"/tmp/out.ts", -1, "Invalid protocol"},
	    {"srt://127.0.0.1?mode=caller", -2, nullptr},
	    {"srt://127.0.0.1:9?mode=bogus", -22, nullptr},
	    {"", VEK_OUTPUT_INVALID_STREAM, "Empty URL"},
	};
	for (const refused_case &c : cases) {
		SCOPED_TRACE(c.url);
		stops.codes.clear();
		core_test::LogCapture log;
		vek_output_t *out = stream_to(c.url);
		ASSERT_TRUE(vek_output_start(out));
		EXPECT_EQ(wait_stop_code(), c.code);
		EXPECT_FALSE(vek_output_active(out));
		if (c.error) {
			ASSERT_NE(vek_output_get_last_error(out), nullptr);
			EXPECT_NE(std::string(vek_output_get_last_error(out)).find(c.error),
				  std::string::npos)
			    << vek_output_get_last_error(out);
		}
		if (c.code == -2) {
			EXPECT_TRUE(log.has(LOG_ERROR, "[vek-ffmpeg mpegts muxer / libsrt] : Port "
						       "missing in uri\n"));
		}
		vek_output_release(out);
	}

	/* Without a service the core refuses the start before set-up runs. */
	vek_output_t *out = vek_output_create("ffmpeg_mpegts_muxer", "bare", nullptr, nullptr);
	EXPECT_FALSE(vek_output_start(out));
	vek_output_release(out);
}

/* The caller may release the service as soon as the start returns: the
 * output holds it only once capture begins, and the set-up thread reads the
 * URL the start took from it. Each round ends on that URL's own refusal. */
TEST_F(Mpegts, ServiceReleasedRightAfterTheStart)
{
	for (int round = 0; round < 20; round++) {
		SCOPED_TRACE(round);
		stops.codes.clear();
		vek_output_t *out = stream_to("file:///tmp/out.ts");
		ASSERT_TRUE(vek_output_start(out));
		vek_service_release(services.back());
		services.pop_back();
		EXPECT_EQ(wait_stop_code(), -1);
		ASSERT_NE(vek_output_get_last_error(out), nullptr);
		EXPECT_NE(std::string(vek_output_get_last_error(out)).find("Invalid protocol"),
			  std::string::npos)
		    << vek_output_get_last_error(out);
		EXPECT_EQ(stops.copy().size(), 1u);
		vek_output_release(out);
	}
}

/* srt-live-transmit listens and writes what it gets to its standard
 * output. It delivers without its latency buffer: what that buffer holds
 * when the sender closes, it drops. Every frame arrives, with "linger" and
 * without it: there the sender is paced by "maxbw" (bytes per second), so
 * that libsrt still holds the end of the stream when the stop closes the
 * socket. Paced, packets wait in libsrt's buffer for most of a second, and
 * on a loaded machine longer: live mode drops what waits past its drop
 * delay (1 s at least), which "snddropdelay" -1 turns off. */
TEST_F(Mpegts, SrtCallerStreamsTrackZero)
{
	for (const char *query : {"?mode=caller&linger=5&timeout=10000000",
				  "?maxbw=1000000&snddropdelay=-1&timeout=10000000"}) {
		SCOPED_TRACE(query);
		stops.codes.clear();
		const int port = free_loopback_port();
		const std::string path = dir + "out.ts";
		unlink(path.c_str());
		Peer peer({"srt-live-transmit", "-q", "-a", "no",
			   "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener&tsbpdmode=0",
			   "file://con"},
			  path);
		ASSERT_GT(peer.pid, 0);
		core_test::LogCapture log;
		vek_output_t *out = stream_to("srt://127.0.0.1:" + std::to_string(port) + query);
		ASSERT_TRUE(vek_output_start(out));
		ASSERT_TRUE(wait_started(out)) << vek_output_get_last_error(out);
		feed(300);
		settle(out);
		const int sent = vek_output_get_total_frames(out);
		stop_and_wait(out);
		EXPECT_EQ(stops.copy(), (std::vector<long long>{0}));
		EXPECT_TRUE(log.has(LOG_INFO, "[vek-ffmpeg mpegts muxer / libsrt] : closing srt"));
		{
			std::lock_guard lock(log.mutex);
			EXPECT_NE(log.lines.find("bytes dropped [0.0 %]"), std::string::npos);
		}
		vek_output_release(out);
		EXPECT_TRUE(peer.wait_exit());

		/* of the two audio encoders only track 0 is streamed */
		const auto streams = ts_streams(path);
		EXPECT_EQ(codecs_of(streams), (std::vector<std::string>{"h264", "aac"}));
		ASSERT_FALSE(streams.empty());
		EXPECT_GT(sent, 0);
		EXPECT_EQ(streams.begin()->second.second, sent);
	}
}

} // namespace

namespace
{

/* The handshake's time-out for a peer on this machine: SRT's own 3 s is not
 * enough for a peer process starved on a loaded machine. */
const std::string peer_wait = "&connect_timeout=10000";

/* Waits for a peer to listen; srt-live-transmit binds on its own thread. */
void wait_listening(int port)
{
	const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
	while (std::chrono::steady_clock::now() < until) {
		sockaddr_in addr = {};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		addr.sin_port = htons((uint16_t)port);
		const int fd = socket(AF_INET, SOCK_DGRAM, 0);
		const bool taken = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0;
		close(fd);
		if (taken)
			return;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}

/* Everything logged; a secret must not be in it. */
std::string logged(core_test::LogCapture &log)
{
	std::lock_guard lock(log.mutex);
	return log.lines;
}

/* A stop or destroy while the SRT target's name is still being looked up
 * returns at once: a stop reports one "stop", a destroy none, and the
 * answer that comes later is freed. */
TEST_F(Mpegts, SrtStopOrDestroyDuringTheNameLookUp)
{
	for (const bool destroy : {false, true}) {
		SCOPED_TRACE(destroy ? "destroy" : "stop");
		held_resolver resolver;
		std::vector<long long> codes = stops.copy();
		if (!destroy)
			codes.push_back(VEK_OUTPUT_SUCCESS);
		vek_output_t *out =
		    stream_to("srt://127.0.0.1:" + std::to_string(free_loopback_port()));
		ASSERT_TRUE(vek_output_start(out));
		ASSERT_TRUE(resolver.wait_held());
		EXPECT_TRUE(resolver.returns_while_held([out, destroy] {
			if (destroy)
				vek_output_release(out);
			else
				vek_output_stop(out);
		}));
		if (!destroy)
			vek_output_release(out);
		ASSERT_TRUE(resolver.wait_all_freed());
		EXPECT_EQ(resolver.freed(), resolver.answered());
		EXPECT_EQ(stops.copy(), codes);
	}
}

TEST_F(Mpegts, SrtPassphrasesAndWaits)
{
	const std::string secret = "vek-test-secret-16";
	{
		/* matching passphrases stream; the passphrase is in no log line */
		const int port = free_loopback_port();
		const std::string path = dir + "out.ts";
		Peer peer({"srt-live-transmit", "-q", "-a", "no",
			   "srt://127.0.0.1:" + std::to_string(port) +
			       "?mode=listener&pbkeylen=16&passphrase=" + secret,
			   "file://con"},
			  path);
		wait_listening(port);
		core_test::LogCapture log;
		vek_output_t *out = stream_to("srt://127.0.0.1:" + std::to_string(port) +
					      "?linger=5&pbkeylen=16&passphrase=" + secret);
		ASSERT_TRUE(vek_output_start(out));
		ASSERT_TRUE(wait_started(out)) << vek_output_get_last_error(out);
		feed(60);
		settle(out);
		stop_and_wait(out);
		vek_output_release(out);
		EXPECT_TRUE(peer.wait_exit());
		EXPECT_EQ(codecs_of(ts_streams(path)), (std::vector<std::string>{"h264", "aac"}));
		EXPECT_EQ(logged(log).find(secret), std::string::npos);
	}
	{
		/* a wrong one is refused by the peer */
		const int port = free_loopback_port();
		Peer peer({"srt-live-transmit", "-q", "-a", "no",
			   "srt://127.0.0.1:" + std::to_string(port) +
			       "?mode=listener&pbkeylen=16&passphrase=" + secret,
			   "file://con"},
			  dir + "second.ts");
		wait_listening(port);
		stops.codes.clear();
		core_test::LogCapture log;
		vek_output_t *out =
		    stream_to("srt://127.0.0.1:" + std::to_string(port) +
			      "?pbkeylen=16&timeout=2000000&passphrase=wrong-passphrase-1");
		ASSERT_TRUE(vek_output_start(out));
		EXPECT_LT(wait_stop_code(), 0) << logged(log);
		EXPECT_FALSE(vek_output_active(out));
		EXPECT_EQ(logged(log).find("wrong-passphrase-1"), std::string::npos);
		vek_output_release(out);
	}
	{
		/* a "timeout" towards a port where nobody answers */
		int port = 0;
		const int silent = bound_udp(port);
		stops.codes.clear();
		vek_output_t *out =
		    stream_to("srt://127.0.0.1:" + std::to_string(port) + "?timeout=300000");
		ASSERT_TRUE(vek_output_start(out));
		EXPECT_EQ(wait_stop_code(), -138);
		vek_output_release(out);
		close(silent);
	}
	{
		/* A stop during a listen without limit returns, and capture never
		 * begins; the start thread ends (release joins it). */
		const int port = free_loopback_port();
		stops.codes.clear();
		core_test::LogCapture log;
		vek_output_t *out =
		    stream_to("srt://127.0.0.1:" + std::to_string(port) + "?mode=listener");
		ASSERT_TRUE(vek_output_start(out));
		wait_listening(port);
		/* the core's own stop does nothing before capture began */
		vek_output_force_stop(out);
		EXPECT_EQ(stops.copy(), (std::vector<long long>{0}));
		vek_output_release(out);
		EXPECT_TRUE(
		    log.has(LOG_ERROR, "[vek-ffmpeg mpegts muxer: 'ts'] failed to open the url"));
		EXPECT_EQ(stops.copy(), (std::vector<long long>{0}));
	}
}

/* A peer that stops reading: the graceful stop gives up at the URL's
 * "linger", on the queue and on what libsrt holds, and reports success. A
 * small send buffer fills while the peer is held. */
TEST_F(Mpegts, SrtGracefulStopGivesUpOnAStalledPeer)
{
	use_canned_encoders();
	const int port = free_loopback_port();
	Peer peer({"srt-live-transmit", "-q", "-a", "no",
		   "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener&tsbpdmode=0",
		   "file://con"},
		  dir + "out.ts");
	ASSERT_GT(peer.pid, 0);
	wait_listening(port);
	vek_output_t *out = stream_to("srt://127.0.0.1:" + std::to_string(port) +
				      "?linger=1&sndbuf=200000&timeout=10000000" + peer_wait);
	ASSERT_TRUE(vek_output_start(out));
	ASSERT_TRUE(wait_started(out)) << vek_output_get_last_error(out);
	kill(peer.pid, SIGSTOP);
	core_test::LogCapture log;
	feed(90);
	stop_and_wait(out);
	kill(peer.pid, SIGCONT);
	EXPECT_EQ(stops.copy(), (std::vector<long long>{0}));
	EXPECT_NE(logged(log).find("bytes not acknowledged at close"), std::string::npos)
	    << logged(log);
	vek_output_release(out);
}

/* Stopped right after the media was handed over, at full speed: the writer
 * still has packets queued and libsrt still holds what it was given (the
 * canned encoders hand out a packet per frame at once). A graceful stop
 * writes the queue, waits for the peer's acknowledgement and then for the
 * peer's play-out delay: every frame the output counted arrives, run after
 * run. Short runs: the fixture's
 * frame pace is what takes the time. The receiver reads what it was
 * delivered also after the close. */
TEST_F(Mpegts, SrtGracefulStopAtFullSpeedDeliversEveryFrame)
{
	use_canned_encoders();
	const std::string path = dir + "out.ts";
	for (int run = 0; run < 20; run++) {
		SCOPED_TRACE(run);
		stops.codes.clear();
		unlink(path.c_str());
		SrtReader reader(path);
		ASSERT_GT(reader.port, 0);
		vek_output_t *out = stream_to("srt://127.0.0.1:" + std::to_string(reader.port) +
					      "?timeout=10000000" + peer_wait);
		ASSERT_TRUE(vek_output_start(out));
		ASSERT_TRUE(wait_started(out)) << vek_output_get_last_error(out);
		feed(90);
		stop_and_wait(out);
		EXPECT_EQ(stops.copy(), (std::vector<long long>{0}));
		const int counted = frames_at_stop();
		vek_output_release(out);
		ASSERT_TRUE(reader.wait_finished());

		const auto streams = ts_streams(path);
		ASSERT_FALSE(streams.empty());
		EXPECT_GT(counted, 60);
		ASSERT_EQ(streams.begin()->second.second, counted);
	}
}

/* srt-live-transmit with play-out timing, at the default latency and at a
 * second: it hands each packet on its latency after it was sent and drops
 * what it still holds when the sender closes. A graceful stop waits for the
 * peer's delivery, not for its latency alone after the last
 * acknowledgement: every frame the output counted arrives. */
TEST_F(Mpegts, SrtGracefulStopDeliversEveryFrameAtAnyLatency)
{
	use_canned_encoders();
	const std::string path = dir + "out.ts";
	for (int run = 0; run < 4; run++) {
		const int latency_ms = run % 2 ? 120 : 1000;
		SCOPED_TRACE(latency_ms);
		stops.codes.clear();
		unlink(path.c_str());
		const int port = free_loopback_port();
		Peer peer({"srt-live-transmit", "-q", "-a", "no",
			   "srt://127.0.0.1:" + std::to_string(port) +
			       "?mode=listener&latency=" + std::to_string(latency_ms),
			   "file://con"},
			  path);
		ASSERT_GT(peer.pid, 0);
		wait_listening(port);
		vek_output_t *out = stream_to(
		    "srt://127.0.0.1:" + std::to_string(port) +
		    "?timeout=10000000&latency=" + std::to_string(latency_ms * 1000) + peer_wait);
		ASSERT_TRUE(vek_output_start(out));
		ASSERT_TRUE(wait_started(out)) << vek_output_get_last_error(out);
		feed(300);
		stop_and_wait(out);
		EXPECT_EQ(stops.copy(), (std::vector<long long>{0}));
		const int counted = frames_at_stop();
		vek_output_release(out);
		EXPECT_TRUE(peer.wait_exit());

		const auto streams = ts_streams(path);
		ASSERT_FALSE(streams.empty());
		EXPECT_GT(counted, 290);
		EXPECT_EQ(streams.begin()->second.second, counted);
	}
}

TEST(MpegtsConfig, GroupSizeAndPixelFormats)
{
	EXPECT_EQ(ffmpeg_gop_size(2, 60000, 1001), 119);
	EXPECT_EQ(ffmpeg_gop_size(0, 30, 1), 250);
	EXPECT_EQ(ffmpeg_gop_size(1, 30, 1), 30);
	EXPECT_EQ(ffmpeg_pixel_format(VIDEO_FORMAT_NV12), AV_PIX_FMT_NV12);
	EXPECT_EQ(ffmpeg_pixel_format(VIDEO_FORMAT_P010), AV_PIX_FMT_P010LE);
	EXPECT_EQ(ffmpeg_pixel_format(VIDEO_FORMAT_NONE), AV_PIX_FMT_NONE);
	EXPECT_EQ(ffmpeg_pixel_format(VIDEO_FORMAT_AYUV), AV_PIX_FMT_NONE);
	EXPECT_EQ(ffmpeg_pixel_format(1000), AV_PIX_FMT_NONE);
}

/* The adapter alone: options read back from the connected socket. */
TEST_F(Mpegts, SrtLatencyOptions)
{
	struct latency_case {
		const char *query;
		int expected_ms;
	};
	const latency_case cases[] = {
	    {"latency=2000000", 2000},
	    {"latency=1000000&tsbpddelay=3000000", 3000},
	    {"tsbpddelay=3000000&latency=1000000", 3000},
	};
	for (const latency_case &c : cases) {
		SCOPED_TRACE(c.query);
		const int port = free_loopback_port();
		Peer peer({"srt-live-transmit", "-q", "-a", "no",
			   "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener",
			   "file://con"},
			  dir + "out.ts");
		wait_listening(port);
		transport_url_context h;
		const std::string url =
		    "srt://127.0.0.1:" + std::to_string(port) + "?timeout=5000000&" + c.query;
		ASSERT_EQ(srt_transport_open(&h, url.c_str()), 0);
		int latency = 0, len = sizeof(latency);
		ASSERT_EQ(srt_getsockopt(srt_transport_socket(&h), 0, SRTO_LATENCY, &latency, &len),
			  0);
		EXPECT_EQ(latency, c.expected_ms);
		core_test::LogCapture log;
		EXPECT_EQ(srt_transport_close(&h), 0);
		/* nothing sent: the percentages are 0 */
		const std::string lines = logged(log);
		EXPECT_NE(lines.find("Stream stats"), std::string::npos);
		EXPECT_NE(lines.find("bytes retransmitted [0.0 %]"), std::string::npos) << lines;
	}
	srt_options o;
	EXPECT_EQ(srt_parse_options("srt://h:1?mode=bogus", o), -22);
}

} // namespace

namespace
{

/* ristreceiver takes the stream and hands it on over UDP to the test's
 * reader. */
TEST_F(Mpegts, RistThroughRistreceiver)
{
	const std::string secret = "vek-rist-secret-1";
	struct rist_case {
		const char *name;
		std::string query;
		std::string receiver_query;
		long long code; /* 0: streams */
	};
	const rist_case cases[] = {
	    {"plain", "", "", 0},
	    {"encryption without a secret", "?aes-type=128", "", -3},
	    {"matching secret", "?aes-type=128&secret=" + secret, "?aes-type=128&secret=" + secret,
	     0},
	};
	for (const rist_case &c : cases) {
		SCOPED_TRACE(c.name);
		stops.codes.clear();
		const std::string path = dir + "out.ts";
		UdpReader reader(path);
		const int port = free_loopback_port();
		std::vector<std::string> args = {"ristreceiver",
						 "-i",
						 "rist://@127.0.0.1:" + std::to_string(port) +
						     c.receiver_query,
						 "-o",
						 "udp://127.0.0.1:" + std::to_string(reader.port),
						 "-S",
						 "0"};
		Peer peer(args, dir + "second.ts");
		wait_listening(port);
		core_test::LogCapture log;
		vek_output_t *out = stream_to("rist://127.0.0.1:" + std::to_string(port) + c.query);
		ASSERT_TRUE(vek_output_start(out));
		if (c.code) {
			EXPECT_EQ(wait_stop_code(), c.code);
			vek_output_release(out);
			continue;
		}
		ASSERT_TRUE(wait_started(out)) << vek_output_get_last_error(out);
		/* a sender drops what it gets before the peer is reached (with
		 * encryption, after the key exchange): media over a while */
		for (int i = 0; i < 10; i++) {
			feed(15);
			settle(out);
		}
		stop_and_wait(out);
		vek_output_release(out);
		/* what the receiver has, it has passed on by now */
		settle_file(path);
		EXPECT_EQ(codecs_of(ts_streams(path)), (std::vector<std::string>{"h264", "aac"}))
		    << logged(log);
		EXPECT_EQ(logged(log).find(secret), std::string::npos);
	}
}

} // namespace

namespace
{

struct Reconnects {
	std::atomic<int> started{0};
	std::atomic<int> succeeded{0};
	static void on_reconnect(void *p, calldata_t *) { static_cast<Reconnects *>(p)->started++; }
	static void on_success(void *p, calldata_t *) { static_cast<Reconnects *>(p)->succeeded++; }
};

/* The receiver killed mid-stream: the output stops as disconnected, the
 * core reconnects, and a new receiver on the same port gets a second file. */
TEST_F(Mpegts, SrtReceiverLostThenReconnected)
{
	const int port = free_loopback_port();
	const std::string url = "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener";
	const std::string second_path = dir + "second.ts";
	auto first = std::make_unique<Peer>(
	    std::vector<std::string>{"srt-live-transmit", "-q", "-a", "no", url, "file://con"},
	    dir + "out.ts");
	wait_listening(port);
	vek_output_t *out =
	    stream_to("srt://127.0.0.1:" + std::to_string(port) + "?linger=1&timeout=3000000");
	vek_output_set_reconnect_settings(out, 5, 1);
	Reconnects reconnects;
	signal_handler_t *sh = vek_output_get_signal_handler(out);
	signal_handler_connect(sh, "reconnect", Reconnects::on_reconnect, &reconnects);
	signal_handler_connect(sh, "reconnect_success", Reconnects::on_success, &reconnects);
	ASSERT_TRUE(vek_output_start(out));
	ASSERT_TRUE(wait_started(out)) << vek_output_get_last_error(out);
	feed(30);
	settle(out);
	kill(first->pid, SIGKILL);
	first.reset();

	/* media goes on until a write fails */
	const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
	while (reconnects.started == 0 && std::chrono::steady_clock::now() < until) {
		next_frame();
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	ASSERT_GT(reconnects.started, 0);
	EXPECT_TRUE(stops.copy().empty());

	Peer second({"srt-live-transmit", "-q", "-a", "no", url, "file://con"}, second_path);
	const auto until2 = std::chrono::steady_clock::now() + output_test::hang_guard;
	while (reconnects.succeeded == 0 && std::chrono::steady_clock::now() < until2) {
		next_frame();
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	ASSERT_GT(reconnects.succeeded, 0);
	feed(30);
	settle(out);
	stop_and_wait(out);
	vek_output_release(out);
	EXPECT_TRUE(second.wait_exit());
	EXPECT_EQ(codecs_of(ts_streams(second_path)), (std::vector<std::string>{"h264", "aac"}));
}

} // namespace

namespace
{

/* Listener mode: srt-live-transmit calls (and calls again until the
 * output listens). The caller's stream id, which ingests read as the stream
 * key, is in no log line. */
TEST_F(Mpegts, SrtListenerDeliversAFile)
{
	const int port = free_loopback_port();
	const std::string path = dir + "out.ts";
	const std::string key = "vek-caller-key-5c1e";
	core_test::LogCapture log;
	vek_output_t *out = stream_to("srt://127.0.0.1:" + std::to_string(port) +
				      "?mode=listener&linger=5&listen_timeout=20000000");
	ASSERT_TRUE(vek_output_start(out));
	wait_listening(port);
	Peer peer({"srt-live-transmit", "-q", "-a", "no",
		   "srt://127.0.0.1:" + std::to_string(port) + "?mode=caller&streamid=live/" + key,
		   "file://con"},
		  path);
	ASSERT_TRUE(wait_started(out)) << vek_output_get_last_error(out);
	EXPECT_TRUE(log.has(LOG_INFO, "[vek-ffmpeg mpegts muxer / libsrt] : accept streamid "
				      "[********], length 24\n"))
	    << logged(log);
	EXPECT_EQ(logged(log).find(key), std::string::npos);
	feed(60);
	settle(out);
	stop_and_wait(out);
	vek_output_release(out);
	/* The peer leaves when the output closes the connection, after it
	 * wrote what it received. */
	EXPECT_TRUE(peer.wait_exit());
	EXPECT_EQ(codecs_of(ts_streams(path)), (std::vector<std::string>{"h264", "aac"}));
}

/* Rendezvous: both ends bind the same port, the peer on a second loopback
 * address, and each calls the other. */
TEST_F(Mpegts, SrtRendezvousDeliversAFile)
{
	const int port = free_loopback_port();
	const std::string path = dir + "out.ts";
	Peer peer({"srt-live-transmit", "-q", "-a", "no",
		   "srt://127.0.0.1:" + std::to_string(port) + "?mode=rendezvous&adapter=127.0.0.2",
		   "file://con"},
		  path);
	vek_output_t *out = stream_to("srt://127.0.0.2:" + std::to_string(port) +
				      "?mode=rendezvous&linger=5&timeout=20000000");
	ASSERT_TRUE(vek_output_start(out));
	ASSERT_TRUE(wait_started(out)) << vek_output_get_last_error(out);
	feed(60);
	settle(out);
	stop_and_wait(out);
	vek_output_release(out);
	EXPECT_TRUE(peer.wait_exit());
	EXPECT_EQ(codecs_of(ts_streams(path)), (std::vector<std::string>{"h264", "aac"}));
}

} // namespace

namespace
{

/* Video in a format the container has no pixel format for: -3 and the
 * line as last error, before any connection. */
TEST_F(Mpegts, UnmappedPixelFormatStops)
{
	media(320, 180);
	open_video(320, 180, 30, 1, VIDEO_FORMAT_AYUV);
	venc = x264("video", R"({"preset":"ultrafast"})");
	aenc = aac("Track1");
	vek_output_t *out = stream_to("udp://127.0.0.1:9");
	ASSERT_TRUE(vek_output_start(out));
	EXPECT_EQ(wait_stop_code(), VEK_OUTPUT_INVALID_STREAM);
	EXPECT_STREQ(vek_output_get_last_error(out), "invalid pixel format used for mpegts output");
	vek_output_release(out);
}

} // namespace

namespace
{

/* Video encoder kinds that fail: one refuses to start, the other encodes
 * but has no header data. */
constexpr const char *refusal = "test encoder refused its settings";

void *refusing_create(vek_data_t *, vek_encoder_t *encoder)
{
	vek_encoder_set_last_error(encoder, refusal);
	return nullptr;
}

void *headerless_create(vek_data_t *, vek_encoder_t *)
{
	return new int(0);
}

void headerless_destroy(void *data)
{
	delete static_cast<int *>(data);
}

/* The encoding thread: a token keyframe; the output stops before using it. */
bool headerless_encode(void *, struct encoder_frame *frame, struct encoder_packet *out,
		       bool *received)
{
	static const uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
	out->data = const_cast<uint8_t *>(idr);
	out->size = sizeof(idr);
	out->pts = out->dts = frame->pts;
	out->keyframe = true;
	out->type = VEK_ENCODER_VIDEO;
	*received = true;
	return true;
}

const char *failing_name(void *)
{
	return "Failing H.264";
}

void register_failing_kind(const char *id, void *(*create)(vek_data_t *, vek_encoder_t *))
{
	struct vek_encoder_info info = {};
	info.id = id;
	info.type = VEK_ENCODER_VIDEO;
	info.codec = "h264";
	info.get_name = failing_name;
	info.create = create;
	info.destroy = headerless_destroy;
	info.encode = headerless_encode;
	vek_register_encoder(&info);
}

/* Both stop the output with -3: the refusal at set-up with the encoder's
 * text, the missing header data at the first packet with its log line. */
TEST_F(Mpegts, FailingVideoEncoderStops)
{
	register_failing_kind("test_refusing_h264", refusing_create);
	register_failing_kind("test_headerless_h264", headerless_create);
	struct failing_case {
		const char *kind;
		const char *error;    /* last error */
		const char *log_line; /* warning */
	};
	const failing_case cases[] = {
	    {"test_refusing_h264", refusal, nullptr},
	    {"test_headerless_h264", nullptr,
	     "[vek-ffmpeg mpegts muxer: 'ts'] failed to retrieve headers"},
	};
	media(320, 180);
	aenc = aac("Track1");
	for (const failing_case &c : cases) {
		SCOPED_TRACE(c.kind);
		stops.codes.clear();
		if (venc)
			vek_encoder_release(venc);
		venc = vek_video_encoder_create(c.kind, "video", nullptr, nullptr);
		vek_encoder_set_video(venc, video);
		UdpReader reader(dir + "out.ts");
		core_test::LogCapture log;
		vek_output_t *out = stream_to("udp://127.0.0.1:" + std::to_string(reader.port));
		ASSERT_TRUE(vek_output_start(out));
		if (!c.error) {
			ASSERT_TRUE(wait_started(out)) << vek_output_get_last_error(out);
			feed(30);
		}
		EXPECT_EQ(wait_stop_code(), VEK_OUTPUT_INVALID_STREAM);
		EXPECT_FALSE(vek_output_active(out));
		if (c.error) {
			EXPECT_STREQ(vek_output_get_last_error(out), c.error);
		}
		if (c.log_line) {
			EXPECT_TRUE(log.has(LOG_WARNING, c.log_line)) << logged(log);
		}
		vek_output_release(out);
	}
}

} // namespace
