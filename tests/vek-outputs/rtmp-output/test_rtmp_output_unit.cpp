/* The RTMP stream output's internal steps with canned packets and a clock of
 * the test's own: frame dropping, congestion, dynamic bitrate, the timed stop
 * and the socket loop's buffers. */

#include "../../libvek/core/core_test.hpp"

#include <net-if.h>
#include <rtmp-stream.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <send_queue_probe.hpp>

using core_test::LogCapture;

namespace
{

// Tests that drive one rtmp_stream_state directly: packets go in through its queue,
// vek_send_queue_probe sets and reads the queue's inner state, and time is the nanosecond count
// held here. The clock moves only when a test writes it, so a timeout can be hit to the nanosecond
// without waiting. Tests of the send and socket loops run the real thread functions, against a
// callback that collects the output or a loopback TCP pair. The last tests need no stream and
// cover the network address helpers.
uint64_t fake_now = 0;
uint64_t fake_clock()
{
	return fake_now;
}

/* A state of its own, without an output, on the test's clock. */
struct Stream : ::testing::Test {
	// Belongs to the fixture from SetUp to TearDown. Tests that loop over cases call both by hand
	// to get a fresh stream, and gtest's own TearDown then destroys the last one.
	rtmp_stream_state *stream = nullptr;

	void SetUp() override
	{
		// Starts at one second, not zero, so a timeout of 1 is already due.
		fake_now = 1000000000ULL;
		stream = static_cast<rtmp_stream_state *>(rtmp_stream_create(nullptr, nullptr));
		ASSERT_NE(stream, nullptr);
		stream->now_ns = fake_clock;
		// Both limits are in microseconds: 700 ms for the first drop step and 900 ms for the
		// second. The spans chosen in the drop tests lie on either side of them.
		stream->drop_limit_us = 700000;
		stream->pframe_drop_limit_us = 900000;
	}
	void TearDown() override { rtmp_stream_destroy(stream); }

	// Builds a packet whose times all follow from dts_ms: the timebase of 1/1000 makes dts and pts
	// milliseconds, and the _usec fields hold the same moment in microseconds, so 800 gives
	// 800000. The one priority argument fills both priority and drop_priority.
	static encoder_packet packet(enum vek_encoder_type type, int64_t dts_ms, int priority,
				     bool keyframe = false)
	{
		static const uint8_t bytes[10] = {0, 0, 0, 6, 0x65, 1, 2, 3, 4, 5};
		encoder_packet src = {};
		src.data = const_cast<uint8_t *>(bytes);
		src.size = sizeof(bytes);
		src.type = type;
		src.dts = dts_ms;
		src.pts = dts_ms;
		src.timebase_num = 1;
		src.timebase_den = 1000;
		src.dts_usec = dts_ms * 1000;
		src.sys_dts_usec = dts_ms * 1000;
		src.keyframe = keyframe;
		src.priority = priority;
		src.drop_priority = priority;
		encoder_packet out;
		// The source points at an array shared by every packet, so the caller gets a duplicate
		// made by the library and not src itself.
		vek_duplicate_encoder_packet(&out, &src);
		return out;
	}

	/* Queues as the encoded-packet callback does; false when refused. */
	bool queue(encoder_packet p) { return stream->queue.push(&p); }

	// Lists the queue from front to back as drop priorities, with -1 for audio, so that one
	// comparison checks both what survived a drop and its order.
	std::vector<int> queued_priorities()
	{
		std::vector<int> out;
		for (const encoder_packet &p : vek_send_queue_probe::packets(stream->queue))
			out.push_back(p.type == VEK_ENCODER_AUDIO ? -1 : p.drop_priority);
		return out;
	}
};

TEST_F(Stream, FourPacketsNeverCongestOrDrop)
{
	// A planted non-zero value shows that pushing resets congestion to 0, even though these
	// packets span 6 seconds, far over both limits.
	vek_send_queue_probe::congestion(stream->queue) = 0.5f;
	EXPECT_TRUE(queue(packet(VEK_ENCODER_VIDEO, 0, 1)));
	EXPECT_TRUE(queue(packet(VEK_ENCODER_VIDEO, 2000, 1)));
	EXPECT_TRUE(queue(packet(VEK_ENCODER_VIDEO, 4000, 0)));
	EXPECT_TRUE(queue(packet(VEK_ENCODER_VIDEO, 6000, 0)));
	EXPECT_EQ(vek_send_queue_probe::congestion(stream->queue), 0.0f);
	EXPECT_EQ(stream->queue.dropped(), 0);
	EXPECT_EQ(vek_send_queue_probe::packets(stream->queue).size(), 4u);
}

TEST_F(Stream, KeyframesAndAudioNeverDrop)
{
	// Six audio packets first, so the queue is already longer than the four packets of the test
	// above when the video arrives.
	for (int i = 0; i < 6; i++)
		queue(packet(VEK_ENCODER_AUDIO, i * 1000, 0));
	vek_send_queue_probe::congestion(stream->queue) = 0.5f;
	for (int i = 0; i < 4; i++)
		EXPECT_TRUE(queue(packet(VEK_ENCODER_VIDEO, i * 2000, 3, true)));
	// Still the planted 0.5: a keyframe neither resets the congestion nor computes a new one,
	// although the spans here are well over the limits.
	EXPECT_EQ(vek_send_queue_probe::congestion(stream->queue), 0.5f);
	EXPECT_EQ(stream->queue.dropped(), 0);
	EXPECT_EQ(vek_send_queue_probe::packets(stream->queue).size(), 10u);
}

TEST_F(Stream, DropsBelowThePriorityOfTheirThreshold)
{
	// Each row gives the time span in the queue, the priority of the arriving packet, the expected
	// queue afterwards and the number dropped. In the last row the packets of priority 1, 2, 2 and
	// 2 go, which makes 4, and the arriving 3 is appended.
	const struct {
		int64_t span_ms;
		int new_priority;
		std::vector<int> kept; /* -1: audio */
		int dropped;
	} cases[] = {
	    /* within the b-frame threshold: all kept */
	    {600, 1, {1, -1, 2, 2, 3, 2, -1, 1}, 0},
	    /* above it: "b-frames" keeps priorities 2 and 3 and the audio */
	    {800, 2, {-1, 2, 2, 3, 2, -1, 2}, 1},
	    /* above the p-frame threshold as well: only priority 3 stays */
	    {1000, 3, {-1, 3, -1, 3}, 4},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.span_ms);
		// Each case needs an empty queue, a zero drop count and the limits set anew.
		TearDown();
		SetUp();
		queue(packet(VEK_ENCODER_VIDEO, 0, 1));
		queue(packet(VEK_ENCODER_AUDIO, 0, 0));
		queue(packet(VEK_ENCODER_VIDEO, 10, 2));
		queue(packet(VEK_ENCODER_VIDEO, 20, 2));
		queue(packet(VEK_ENCODER_VIDEO, 30, 3));
		queue(packet(VEK_ENCODER_VIDEO, 40, 2));
		queue(packet(VEK_ENCODER_AUDIO, 40, 0));
		EXPECT_EQ(stream->queue.dropped(), 0);
		/* the checks run as this one arrives: the newest queued video
		 * minus the oldest droppable one */
		vek_send_queue_probe::newest_video_dts_us(stream->queue) = c.span_ms * 1000;
		// The oldest droppable packet has time 0, so the span equals the planted value: 800 ms
		// gives a congestion of 800 / 700, about 1.14, and exceeds the 700 ms limit but not the
		// 900 ms one.
		EXPECT_TRUE(queue(packet(VEK_ENCODER_VIDEO, c.span_ms, c.new_priority)));
		EXPECT_EQ(queued_priorities(), c.kept);
		EXPECT_EQ(stream->queue.dropped(), c.dropped);
		EXPECT_FLOAT_EQ(vek_send_queue_probe::congestion(stream->queue), (float)c.span_ms / 700.0f);
	}
}

TEST_F(Stream, AfterBFrameDropsLowerPrioritiesAreRefused)
{
	queue(packet(VEK_ENCODER_VIDEO, 0, 1));
	queue(packet(VEK_ENCODER_VIDEO, 10, 1));
	queue(packet(VEK_ENCODER_VIDEO, 20, 1));
	queue(packet(VEK_ENCODER_VIDEO, 30, 1));
	queue(packet(VEK_ENCODER_VIDEO, 40, 3, true));
	// The oldest droppable packet is at 0, so the span is 800 ms and the four packets of priority
	// 1 are dropped. The arriving packet has priority 2, which reaches the raised bar and brings
	// it back to 0 within the same push.
	vek_send_queue_probe::newest_video_dts_us(stream->queue) = 800000;
	EXPECT_TRUE(queue(packet(VEK_ENCODER_VIDEO, 800, 2)));
	EXPECT_EQ(vek_send_queue_probe::min_drop_priority(stream->queue), 0);
	EXPECT_EQ(stream->queue.dropped(), 4);

	/* a drop raises the bar until a packet reaching it arrives */
	{
		// drop_below is called with the queue's mutex held. Nothing below priority 2 is left to
		// drop, so only the bar changes and the count stays at 4.
		std::lock_guard lock(vek_send_queue_probe::mutex(stream->queue));
		stream->queue.drop_below(2);
	}
	EXPECT_EQ(vek_send_queue_probe::min_drop_priority(stream->queue), 2);
	EXPECT_FALSE(queue(packet(VEK_ENCODER_VIDEO, 810, 1)));
	// A refused packet counts as dropped too, which takes the count from 4 to 5.
	EXPECT_EQ(stream->queue.dropped(), 5);
	EXPECT_TRUE(queue(packet(VEK_ENCODER_VIDEO, 820, 2)));
	EXPECT_EQ(vek_send_queue_probe::min_drop_priority(stream->queue), 0);
}

TEST(Settings, ThresholdsAndDynamicBitrate)
{
	// A p-frame threshold lower than the drop threshold is raised above it: 500 against 700
	// becomes 900. Values of 900 and 1500 are kept as given.
	const struct {
		int64_t drop, pframe, expected;
	} thresholds[] = {{700, 500, 900}, {700, 900, 900}, {700, 1500, 1500}};
	for (const auto &t : thresholds)
		EXPECT_EQ(outputs_pframe_drop_threshold_ms(t.drop, t.pframe), t.expected)
		    << t.pframe;

	// Dynamic bitrate needs all three: the setting on, an encoder that can change its bitrate
	// while running, and no stream delay. Each of the last three rows breaks one of them.
	const struct {
		bool enabled;
		uint32_t caps, delay;
		bool usable;
	} dbr[] = {{true, VEK_ENCODER_CAP_DYN_BITRATE, 0, true},
		   {true, 0, 0, false},
		   {true, VEK_ENCODER_CAP_DYN_BITRATE, 10, false},
		   {false, VEK_ENCODER_CAP_DYN_BITRATE, 0, false}};
	for (const auto &d : dbr)
		EXPECT_EQ(rtmp_dbr_usable(d.enabled, d.caps, d.delay), d.usable)
		    << d.enabled << " " << d.caps << " " << d.delay;
}

TEST_F(Stream, DynamicBitrateLowersToTheEstimateThenRises)
{
	stream->dbr_enabled = true;
	stream->dbr_orig_bitrate = 4000;
	stream->dbr_cur_bitrate = 4000;
	stream->dbr_inc_bitrate = 400;

	// The new bitrate is the estimate rounded down, 3149 to 3100, and a small estimate still
	// leaves a usable rate: 60 gives 50, not 0.
	const struct {
		long estimate;
		long lowered;
	} cases[] = {{3149, 3100}, {60, 50}};
	int64_t t = 0;
	for (const auto &c : cases) {
		stream->dbr_est_bitrate = c.estimate;
		for (int i = 0; i < 5; i++)
			queue(packet(VEK_ENCODER_VIDEO, t += 100, 1));
		// Planted before t moves on, so that it matches the packet that follows: in the first case
		// t is 500 and both stand for 800 ms. The queue is not emptied between cases, so t keeps
		// rising.
		vek_send_queue_probe::newest_video_dts_us(stream->queue) = (t + 300) * 1000;
		queue(packet(VEK_ENCODER_VIDEO, t += 300, 1));
		EXPECT_EQ(stream->dbr_cur_bitrate, c.lowered);
		// Lowering the bitrate also arms the timer for the first raise, counted from the current
		// clock.
		EXPECT_EQ(stream->dbr_inc_timeout, fake_now + DBR_INC_TIMER);
		/* dynamic bitrate never drops frames */
		EXPECT_EQ(stream->queue.dropped(), 0);
	}

	/* from 3000 back to 4000 in steps of a tenth, every 30 s */
	rtmp_stream_free_packets(stream);
	stream->dbr_cur_bitrate = 3000;
	stream->dbr_inc_timeout = fake_now + DBR_INC_TIMER;
	LogCapture log;
	// Steps of 400 from 3000, with the last one capped: 3800 + 400 would be 4200, so it ends at
	// the original 4000.
	for (long expected : {3400L, 3800L, 4000L}) {
		// One nanosecond short of the timer nothing may change, and the next nanosecond raises the
		// rate. Each pass relies on the raise before it having armed the timer again from the
		// current clock.
		fake_now += DBR_INC_TIMER - 1;
		rtmp_check_to_drop_frames(stream);
		EXPECT_NE(stream->dbr_cur_bitrate, expected) << "early";
		fake_now += 1;
		rtmp_check_to_drop_frames(stream);
		EXPECT_EQ(stream->dbr_cur_bitrate, expected);
	}
	// A timeout of 0 means that no raise is pending, since the original bitrate is reached.
	EXPECT_EQ(stream->dbr_inc_timeout, 0u);
	EXPECT_EQ(log.count("bitrate increased to: 3400, waiting"), 1u);
	EXPECT_EQ(log.count("bitrate increased to: 4000, done"), 1u);
}

/* Run under ThreadSanitizer too: the send thread restores the bitrate at the
 * end of a connection while an encoder thread queues packets and raises it. */
using RtmpBitrateThreads = Stream;

TEST_F(RtmpBitrateThreads, RestoreRacesTheRaise)
{
	stream->dbr_enabled = true;
	stream->dbr_orig_bitrate = 4000;
	stream->dbr_inc_bitrate = 400;
	std::atomic<bool> done{false};
	std::thread encoder([&] {
		// A timeout of 1 is always in the past on this clock, so a raise is due at every push
		// while the rate is below 4000. Freeing the packets each time keeps the queue from growing
		// and from setting off a decrease.
		for (int64_t t = 0; !done; t += 10) {
			{
				std::lock_guard lock(vek_send_queue_probe::mutex(stream->queue));
				stream->dbr_inc_timeout = 1;
			}
			queue(packet(VEK_ENCODER_VIDEO, t, 1));
			rtmp_stream_free_packets(stream);
		}
	});
	for (int i = 0; i < 500; i++) {
		{
			// The bitrate is shared by both threads, so the test changes it under the queue's
			// mutex as well.
			std::lock_guard lock(vek_send_queue_probe::mutex(stream->queue));
			stream->dbr_cur_bitrate = 3000;
		}
		rtmp_dbr_restore(stream);
	}
	done = true;
	encoder.join();

	{
		// During the race either side may have written last. With the encoder thread joined, the
		// restore alone decides the result, so it can be checked exactly.
		std::lock_guard lock(vek_send_queue_probe::mutex(stream->queue));
		stream->dbr_cur_bitrate = 3000;
	}
	rtmp_dbr_restore(stream);
	EXPECT_EQ(stream->dbr_cur_bitrate, 4000);
}

TEST_F(Stream, BitrateEstimateFromTheSendWindow)
{
	stream->audio_bitrate = 160;
	/* bytes per second over the window, less the audio; the window keeps
	 * under 2 s */
	const struct {
		// The second frame makes 200000 bytes in 1000 ms, which is 1600 kbit/s, less 160 of audio.
		// With the third, the oldest frame leaves the window, and the expected figure is the
		// remaining 400000 bytes over the full 2000 ms, again 1600. The first frame alone covers
		// just 100 ms and gives no estimate.
		uint64_t begin_ms, end_ms;
		size_t size;
		long estimate;
	} frames[] = {
	    {0, 100, 100000, 0},
	    {900, 1000, 100000, 1600 - 160},
	    {1900, 2000, 300000, 1600 - 160},
	};
	for (const auto &f : frames) {
		dbr_sample frame = {f.begin_ms * 1000000, f.end_ms * 1000000, f.size};
		rtmp_dbr_add_frame(stream, &frame);
		EXPECT_EQ(stream->dbr_est_bitrate, f.estimate) << f.end_ms;
	}
	EXPECT_EQ(stream->dbr_frames.size(), 2u);
}

/* Counts what the library hands to the socket: one call per small message. */
struct Sent {
	std::vector<std::string> chunks;
	// Static, so that it fits the library's plain function pointer; the object arrives through
	// param. Returning len reports the whole message as sent.
	static int send(RTMPSockBuf *, const char *buf, int len, void *param)
	{
		static_cast<Sent *>(param)->chunks.emplace_back(buf, (size_t)len);
		return len;
	}
};

TEST_F(Stream, TimedStopDrainsUpToItsTime)
{
	// The packets are at 0, 100 and so on up to 900 ms. With the stop at 500 ms those at 0 to 400
	// go out, which makes 5. In the second case the clock stands exactly at the deadline, 1 s + 30
	// s = 31 s, and nothing is sent.
	const struct {
		uint64_t clock_at_stop;
		size_t sent;
		bool timed_out;
	} cases[] = {{0, 5, false}, {31000000000ULL, 0, true}};
	for (const auto &c : cases) {
		TearDown();
		SetUp();
		Sent sent;
		RTMP_InitSession(&stream->rtmp);
		stream->rtmp.m_bCustomSend = true;
		stream->rtmp.m_pfnCustomSend = Sent::send;
		stream->rtmp.m_pCustomSendParam = &sent;
		// Marked as done so that no header messages add to the chunks counted.
		stream->headers_sent = true;
		stream->active = true;
		stream->max_shutdown_time_sec = 30;
		for (int i = 0; i < 10; i++)
			queue(packet(VEK_ENCODER_AUDIO, i * 100, 0));
		fake_now = c.clock_at_stop;
		stream->stop_time_us = 500000;
		stream->shutdown_deadline_ns = 1000000000ULL + 30000000000ULL;
		// Signalled before the thread starts, so the stop is pending from its first pass and the
		// count does not depend on timing.
		os_event_signal(stream->stop_event);

		LogCapture log;
		ASSERT_EQ(pthread_create(&stream->send_thread, nullptr, rtmp_send_thread, stream),
			  0);
		pthread_join(stream->send_thread, nullptr);
		EXPECT_EQ(sent.chunks.size(), c.sent);
		EXPECT_EQ(log.count("Stream shutdown timeout reached (30 second(s))") == 1,
			  c.timed_out);
		EXPECT_EQ(log.count("User stopped the stream"), 1u) << log.text();
		EXPECT_FALSE(stream->active);
		EXPECT_TRUE(vek_send_queue_probe::packets(stream->queue).empty());
	}
}

TEST(SocketLoop, WriteBufferSizes)
{
	// The first size is (6000 + 160) * 1024 / 8 = 788480 bytes. The second would be 80384 by that
	// sum and is raised to 131072. With no video bitrate the size is that of 10160 kbit/s, and the
	// flag reports low latency as off.
	const struct {
		long video, audio;
		size_t size;
		bool low_latency_off;
	} cases[] = {{6000, 160, 788480, false}, {500, 128, 131072, false}, {0, 0, 1300480, true}};
	for (const auto &c : cases) {
		bool off = false;
		EXPECT_EQ(rtmp_write_buffer_size(c.video, c.audio, &off), c.size) << c.video;
		EXPECT_EQ(off, c.low_latency_off);
	}
}

/* A connected loopback pair: [0] the output's side, [1] the server's. */
struct SocketPair {
	int fds[2] = {-1, -1};
	SocketPair()
	{
		const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		// The port stays 0, so the kernel picks a free one at bind and getsockname reads it back
		// for the connect.
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(a);
		bind(listener, (sockaddr *)&a, len);
		listen(listener, 1);
		getsockname(listener, (sockaddr *)&a, &len);
		fds[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		// The kernel completes the connection from the listener's backlog, so connect and accept
		// can follow each other on one thread.
		connect(fds[0], (sockaddr *)&a, len);
		fds[1] = accept(listener, nullptr, nullptr);
		close(listener);
	}
	~SocketPair()
	{
		// A test that closes an end itself or hands it over sets it to -1, so that it is not
		// closed twice.
		for (int fd : fds)
			if (fd >= 0)
				close(fd);
	}
};

int big_backlog(int)
{
	return 1 << 20;
}
int small_backlog(int)
{
	return 1024;
}

// Linux reports twice the size that was set, which is why the result is compared with "at least"
// or with an earlier reading.
int send_buffer(int fd)
{
	int size = 0;
	socklen_t len = sizeof(size);
	getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &len);
	return size;
}

TEST_F(Stream, SendBufferFollowsTheBacklogUpwards)
{
	SocketPair pair;
	ASSERT_GE(pair.fds[1], 0);
	const int small = 8192;
	setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
	stream->rtmp.m_sb.sb_socket = pair.fds[0];

	LogCapture log;
	stream->backlog_query = big_backlog;
	rtmp_grow_send_buffer(stream);
	EXPECT_GE(send_buffer(pair.fds[0]), 1 << 20);
	EXPECT_TRUE(log.has(
	    LOG_INFO,
	    "socket_thread: Increasing SO_SNDBUF to the ideal backlog 1048576 (buffer: 0 / 0)"));

	// A backlog of 1024 is below the present size, and the buffer must not shrink to it.
	const int grown = send_buffer(pair.fds[0]);
	stream->backlog_query = small_backlog;
	rtmp_grow_send_buffer(stream);
	EXPECT_EQ(send_buffer(pair.fds[0]), grown);
	// The pair owns this descriptor and closes it, so the stream must let go of it before it is
	// destroyed.
	stream->rtmp.m_sb.sb_socket = -1;
}

TEST_F(Stream, ServerClosingDuringAGracefulStopLosesTheBuffer)
{
	SocketPair pair;
	ASSERT_GE(pair.fds[1], 0);
	close(pair.fds[1]);
	pair.fds[1] = -1;

	stream->rtmp.m_sb.sb_socket = pair.fds[0];
	pair.fds[0] = -1; /* the loop closes it */
	stream->write_buf_size = 4096;
	stream->write_buf = static_cast<uint8_t *>(bmalloc(4096));
	memset(stream->write_buf, 0, 4096);
	const int on = 1;
	ioctl(stream->rtmp.m_sb.sb_socket, FIONBIO, &on);
	stream->write_buf_len = 1234;
	// With the stop already signalled, the loop meets the hang-up during a shutdown, and the 1234
	// bytes still in the buffer are reported as lost.
	os_event_signal(stream->stop_event);

	LogCapture log;
	pthread_t thread;
	ASSERT_EQ(pthread_create(&thread, nullptr, rtmp_socket_thread, stream), 0);
	pthread_join(thread, nullptr);
	EXPECT_EQ(log.count("socket_thread: Aborting due to hang-up during shutdown, 1234 "
			    "bytes lost"),
		  1u)
	    << log.text();
	EXPECT_EQ(stream->rtmp.m_sb.sb_socket, -1);
	EXPECT_EQ(stream->write_buf_len, 0u);
}

/* Pieces of every size through a write buffer far smaller than what
 * passes through it: the server reads them whole and in order however the
 * ring wraps. */
TEST_F(Stream, WriteBufferRingKeepsTheBytesInOrder)
{
	SocketPair pair;
	ASSERT_GE(pair.fds[1], 0);
	stream->rtmp.m_sb.sb_socket = pair.fds[0];
	const int on = 1;
	ioctl(pair.fds[0], FIONBIO, &on);
	stream->write_buf_size = 1000;
	stream->write_buf = static_cast<uint8_t *>(bmalloc(1000));
	/* an empty ring whose head is 2 bytes from its end: the first call's
	 * second piece crosses the end, and the first send stops there */
	stream->write_buf_head = 998;
	stream->backlog_query = small_backlog;
	stream->rtmp.m_nSendTimeoutSec = 30;

	std::string sent;
	// Builds the expected stream with the same sizes as the writer loop below: a piece of 1 to 997
	// bytes, then one of 3. A call is thus at most 1000 bytes, the size of the ring. The content
	// shifts with i, so swapped pieces show up.
	for (int i = 0; i < 400; i++)
		for (size_t n : {(size_t)(i * 37 % 997 + 1), (size_t)3})
			for (size_t k = 0; k < n; k++)
				sent += (char)(i * 7 + k);
	std::string got;
	std::thread server([&] {
		char buf[4096];
		while (got.size() < sent.size()) {
			struct pollfd p = {pair.fds[1], POLLIN, 0};
			if (poll(&p, 1, 10000) != 1) {
				/* bytes stuck: a stop ends the writer's wait */
				os_event_signal(stream->stop_event);
				os_event_signal(stream->buffer_space_available_event);
				return;
			}
			const ssize_t n = recv(pair.fds[1], buf, sizeof(buf), 0);
			if (n <= 0)
				return;
			got.append(buf, (size_t)n);
		}
	});

	pthread_t thread;
	ASSERT_EQ(pthread_create(&thread, nullptr, rtmp_socket_thread, stream), 0);
	size_t at = 0;
	for (int i = 0; i < 400; i++) {
		const size_t n = (size_t)(i * 37 % 997 + 1);
		const struct iovec pieces[2] = {{&sent[at], n}, {&sent[at + n], 3}};
		if (rtmp_socket_queue_pieces(nullptr, pieces, 2, stream) != (int)n + 3)
			break;
		at += n + 3;
	}
	EXPECT_EQ(at, sent.size());
	// The writer gave up early, so the server would wait for bytes that never come; the shutdown
	// ends its recv.
	if (at < sent.size())
		shutdown(pair.fds[1], SHUT_RDWR);
	// The server thread fills got, so the string is read only after this join.
	server.join();
	const uint64_t one = 1;
	// The exit is posted before the wake-up, so a loop woken by the second write finds the first
	// already there.
	ASSERT_EQ(write(stream->socket_exit_fd, &one, sizeof(one)), (ssize_t)sizeof(one));
	ASSERT_EQ(write(stream->buffer_has_data_fd, &one, sizeof(one)), (ssize_t)sizeof(one));
	pthread_join(thread, nullptr);
	// Only after the loop has ended, as it uses the socket until then. The pair closes the
	// descriptor.
	stream->rtmp.m_sb.sb_socket = -1;

	EXPECT_EQ(got.size(), sent.size());
	EXPECT_TRUE(got == sent);
	EXPECT_EQ(rtmp_write_buffer_held(stream), 0u);
}

TEST(NetIf, AddressListMatchesTheSystem)
{
	std::set<std::string> expected;
	struct ifaddrs *addrs = nullptr;
	ASSERT_EQ(getifaddrs(&addrs), 0);
	for (struct ifaddrs *a = addrs; a; a = a->ifa_next) {
		// The reference list leaves out loopback interfaces, entries without an address, and
		// interfaces that are not both up and running.
		if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) ||
		    (a->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING))
			continue;
		char text[INET6_ADDRSTRLEN] = "";
		if (a->ifa_addr->sa_family == AF_INET)
			inet_ntop(AF_INET, &((sockaddr_in *)a->ifa_addr)->sin_addr, text,
				  sizeof(text));
		else if (a->ifa_addr->sa_family == AF_INET6)
			inet_ntop(AF_INET6, &((sockaddr_in6 *)a->ifa_addr)->sin6_addr, text,
				  sizeof(text));
		else
			continue;
		expected.insert(std::string("[") + a->ifa_name + "] " + text);
	}
	freeifaddrs(addrs);

	// bind_address_list names both a struct and a function, so the struct keyword is required
	// here.
	struct bind_address_list list = {};
	bind_address_list(&list);
	std::set<std::string> listed;
	for (size_t i = 0; i < list.items.num; i++) {
		listed.insert(list.items.array[i].name);
		EXPECT_NE(std::string(list.items.array[i].addr), "127.0.0.1");
		EXPECT_NE(std::string(list.items.array[i].addr), "::1");
	}
	EXPECT_EQ(listed, expected);
	// The set would hide an address listed twice; the count would not.
	EXPECT_EQ(listed.size(), list.items.num);
	bind_address_list_free(&list);
}

TEST(NetIf, ParsingNumericAddresses)
{
	// The lengths are those of sockaddr_in, 16, and sockaddr_in6, 28. Host names and the word
	// "default" are refused, as only numeric addresses count.
	const struct {
		const char *text;
		bool ok;
		int length;
		int family;
	} cases[] = {{"192.0.2.7", true, 16, AF_INET},
		     {"2001:db8::7", true, 28, AF_INET6},
		     {"::1", true, 28, AF_INET6},
		     {"example.com", false, 0, 0},
		     {"300.1.1.1", false, 0, 0},
		     {"default", false, 0, 0},
		     {nullptr, false, 0, 0}};
	for (const auto &c : cases) {
		struct sockaddr_storage addr;
		// Starts at -1 so that a refused address is seen to set the length to 0.
		int len = -1;
		LogCapture log;
		EXPECT_EQ(bind_address_parse(&addr, &len, c.text), c.ok)
		    << (c.text ? c.text : "null");
		EXPECT_EQ(len, c.length);
		if (c.ok) {
			EXPECT_EQ(addr.ss_family, c.family);
		} else if (c.text) {
			EXPECT_EQ(log.count("[net if] Could not parse address, error code: "), 1u);
		}
	}
}

} // namespace
