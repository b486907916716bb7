#pragma once

/* One ingest session behind an ftl_handle_t: the control connection
 * (ftl-control.cpp), the media path (ftl-media.cpp) and the status queue
 * (ftl-kit.cpp). */

#include "ftl-kit.h"
#include "ftl-protocol.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ftl
{

constexpr int kReplyTimeoutMs = 5000;
/* how often a wait for a reply looks for a cancel */
constexpr int kCancelSliceMs = 50;
/* the TCP connect, log-in and attributes as a whole */
constexpr int kConnectTimeoutMs = 10000;
constexpr int kPingIntervalMs = 5000;
constexpr int kMissedPingsLimit = 3;
constexpr int kStatsIntervalMs = 5000;
constexpr size_t kHistorySlots = 1024;
constexpr size_t kStatusQueueMax = 256;

/* A caller waiting for the reply to its line, in the order lines were sent. */
struct Waiter {
	std::string line;
	bool done = false;
	bool failed = false;
	/* the kit thread's own keep-alive, owned by the queue */
	bool ping = false;
	uint64_t sent_ns = 0;
};

struct SentPacket {
	bool used = false;
	uint16_t seq = 0;
	std::vector<uint8_t> bytes;
};

struct Stream {
	uint32_t ssrc = 0;
	uint8_t payload_type = 0;
	uint16_t next_seq = 0;
	SentPacket history[kHistorySlots];
};

struct Session {
	/* set at create, read-only afterwards except under mutex */
	std::string ingest; /* as given: host, host:port, [v6]:port */
	std::string host;
	int port = 0;
	uint32_t channel = 0;
	std::string secret; /* never logged */
	std::string vendor_name, vendor_version;
	ftl_video_codec_t video_codec = FTL_VIDEO_NONE;
	ftl_audio_codec_t audio_codec = FTL_AUDIO_NONE;
	int peak_kbps = 0;
	int fps_num = 0, fps_den = 0;

	/* lifecycle: connect, disconnect and destroy from any caller thread */
	std::mutex lifecycle;
	/* mutex: tcp writes, waiters, connected and the ping/rtt figures */
	std::mutex mutex;
	std::condition_variable replies;
	std::deque<Waiter *> waiters;
	std::atomic_bool connected{false};
	int tcp = -1;
	int udp = -1;
	int wake = -1; /* eventfd: ends the kit thread's wait */
	/* eventfd, made at create: readable while a cancel is pending; the
	 * connect in progress, or else the next one, takes it */
	int cancel_fd = -1;
	std::thread thread;
	std::atomic_bool stopping{false};
	int pings_unanswered = 0;
	int last_rtt_ms = 0, min_rtt_ms = 0, max_rtt_ms = 0;
	int64_t rtt_sum_ms = 0, rtt_count = 0;

	/* send_mutex: the streams and their histories, the UDP sends */
	std::mutex send_mutex;
	Stream video, audio;
	Stream speed;

	/* counters the kit thread reports */
	std::atomic<int64_t> packets_sent{0};
	std::atomic<int64_t> nack_requests{0};
	std::atomic<int64_t> recovered{0};
	std::atomic<int64_t> frames_sent{0};
	std::atomic<int64_t> bytes_sent{0};
	std::atomic<int> max_frame_size{0};
	std::atomic<int64_t> xmit_us_sum{0}, xmit_count{0};
	std::atomic<int> xmit_us_min{0}, xmit_us_max{0};

	/* status_mutex: status */
	std::mutex status_mutex;
	std::condition_variable status_ready;
	std::deque<ftl_status_msg_t> status;

	~Session();

	/* any thread */
	void push_status(const ftl_status_msg_t &msg);
	void log(int level, const char *format, ...) __attribute__((format(printf, 3, 4)));
	void push_event(int type, int reason, int error_code);

	/* caller's thread; no kit thread yet */
	ftl_status_t connect();
	/* any thread, without waiting: ends the connect, and a speed test or
	 * request of it */
	void cancel();
	/* any thread: a cancel waits to be taken */
	bool cancel_pending() const;
	/* caller's threads once connected: a line and its reply */
	ftl_status_t request(const std::string &line, std::string *reply, int timeout_ms);
	ftl_status_t ping(int *rtt_ms);
	ftl_status_t disconnect();

	/* media, caller's threads (send_mutex taken inside) */
	int send_media(ftl_media_type_t type, int64_t dts_usec, const uint8_t *data, size_t len,
		       bool end_of_frame);
	ftl_status_t speed_test(int kbps, int duration_ms, speed_test_t *results);

	/* kit thread */
	void run();
	void resend(const std::vector<Nack> &nacks);
	void report_stats(int64_t period_ms);
	/* marks the session lost once; false when it already was */
	bool lose(int reason, ftl_status_t error, const char *why);

      private:
	ftl_status_t read_reply_sync(LineReader &reader, Reply *reply);
	/* until fd is ready, the connect's deadline or a cancel */
	ftl_status_t wait_connect_step(int fd, short events);
	bool take_cancel();
	uint64_t connect_deadline_ = 0;
	/* connect()'s steps; on a failure each leaves the sockets for it to close */
	ftl_status_t open_control(sockaddr_storage *peer, socklen_t *peer_len);
	bool connect_tcp(const addrinfo *a, ftl_status_t *waited);
	ftl_status_t log_in();
	std::vector<std::string> attribute_lines() const;
	ftl_status_t send_attributes(int *media_port);
	ftl_status_t open_media(const sockaddr_storage &peer, socklen_t peer_len, int media_port);
	ftl_status_t start_kit_thread();
	ftl_status_t send_line_sync(const std::string &line);
	bool write_all(const std::string &bytes);
	void deliver(const std::string &line);
	/* mutex held: every waiter fails, the pings are freed */
	void fail_waiters();
	/* send_mutex held */
	size_t send_rtp(Stream &stream, bool marker, uint32_t timestamp, const uint8_t *payload,
			size_t len);
	LineReader reader_;
	sockaddr_storage media_addr_ = {};
	socklen_t media_addr_len_ = 0;
};

uint64_t now_ns();

} // namespace ftl
