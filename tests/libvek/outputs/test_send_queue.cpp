/* The stream outputs' send queue on its own: the intake and who owns a
 * packet after it, the drop checks, and the send loop on a thread of its
 * own until it is told to leave. */

#include <vek-send-queue.hpp>
#include <vek.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>
#include <send_queue_probe.hpp>

namespace
{

const uint8_t annex_b[] = {0, 0, 0, 1, 0x41, 1, 2, 3};

/* A packet with a buffer of its own: 'A' audio, 'K' a video keyframe,
 * 'V' other video. */
encoder_packet make_packet(char kind, int64_t dts_ms, int priority = 0)
{
	encoder_packet src = {};
	src.data = const_cast<uint8_t *>(annex_b);
	src.size = sizeof(annex_b);
	src.type = kind == 'A' ? VEK_ENCODER_AUDIO : VEK_ENCODER_VIDEO;
	src.keyframe = kind == 'K';
	src.dts = dts_ms;
	src.timebase_num = 1;
	src.timebase_den = 1000;
	src.dts_usec = dts_ms * 1000;
	src.drop_priority = priority;
	encoder_packet out;
	vek_duplicate_encoder_packet(&out, &src);
	return out;
}

/* An output around one queue: its drop limits, a switch for the intake, and
 * a send function that records each packet's dts in milliseconds. */
struct Output {
	vek_drop_limits limits = {5, {700000, 900000}, nullptr};
	bool accepting = true;
	/* the send function ends the loop at this packet */
	int64_t end_at_ms = -1;
	bool put_back_end = false;

	std::mutex sent_mutex;
	std::condition_variable sent_cv;
	std::vector<int64_t> sent;
	std::atomic<bool> leave{false};

	static bool accepts(void *owner) { return static_cast<Output *>(owner)->accepting; }
	static void checks(void *owner, vek_send_queue &queue)
	{
		queue.drop_checks(static_cast<Output *>(owner)->limits);
	}
	static bool leaving(void *owner) { return static_cast<Output *>(owner)->leave; }
	static bool send(void *owner, encoder_packet *packet)
	{
		auto *out = static_cast<Output *>(owner);
		const int64_t ms = packet->dts_usec / 1000;
		if (ms == out->end_at_ms && out->put_back_end) {
			out->queue.put_back(packet);
			return false;
		}
		vek_encoder_packet_release(packet);
		std::lock_guard lock(out->sent_mutex);
		out->sent.push_back(ms);
		out->sent_cv.notify_all();
		return ms != out->end_at_ms;
	}

	static constexpr vek_send_queue_kind kind = {accepts, checks};
	static constexpr vek_send_loop loop = {leaving, send};
	vek_send_queue queue{&kind, this};

	/* "V<priority>", "K" or "A" per queued packet. */
	std::string contents()
	{
		std::lock_guard lock(vek_send_queue_probe::mutex(queue));
		std::string s;
		for (const encoder_packet &p : vek_send_queue_probe::packets(queue)) {
			if (p.type == VEK_ENCODER_AUDIO)
				s += "A ";
			else if (p.keyframe)
				s += "K ";
			else
				s += "V" + std::to_string(p.drop_priority) + " ";
		}
		return s;
	}

	bool wait_sent(size_t count)
	{
		std::unique_lock lock(sent_mutex);
		return sent_cv.wait_for(lock, std::chrono::seconds(10),
					[&] { return sent.size() >= count; });
	}
};

TEST(SendQueue, IntakeOwnsThePacketWhateverHappens)
{
	Output out;
	ASSERT_TRUE(out.queue.ready());

	/* queued: the record is the queue's now; refused: released at once */
	encoder_packet audio = make_packet('A', 0);
	EXPECT_TRUE(out.queue.push(&audio));
	EXPECT_NE(audio.data, nullptr);

	out.accepting = false;
	encoder_packet late = make_packet('K', 10, 3);
	EXPECT_FALSE(out.queue.push(&late));
	EXPECT_EQ(late.data, nullptr);
	EXPECT_EQ(out.queue.dropped(), 0) << "a refusal by the output is no drop";

	/* video below the level of the last drop is refused and counted */
	out.accepting = true;
	{
		std::lock_guard lock(vek_send_queue_probe::mutex(out.queue));
		vek_send_queue_probe::min_drop_priority(out.queue) = 2;
	}
	encoder_packet low = make_packet('V', 20, 1);
	EXPECT_FALSE(out.queue.push(&low));
	EXPECT_EQ(low.data, nullptr);
	EXPECT_EQ(out.queue.dropped(), 1);
	EXPECT_EQ(out.queue.congestion_level(), 1.0f);
	encoder_packet high = make_packet('V', 30, 2);
	EXPECT_TRUE(out.queue.push(&high));
	EXPECT_EQ(vek_send_queue_probe::min_drop_priority(out.queue), 0);
	EXPECT_EQ(vek_send_queue_probe::newest_video_dts_us(out.queue), 30000);
	EXPECT_EQ(out.contents(), "A V2 ");

	/* the H.264 intake queues a copy of its own: the caller keeps the
	 * core's packet, video becomes length-prefixed in a new buffer, audio
	 * shares the buffer */
	encoder_packet core_video = make_packet('V', 40, 2);
	encoder_packet core_audio = make_packet('A', 40);
	EXPECT_TRUE(out.queue.push_avc(&core_video));
	EXPECT_TRUE(out.queue.push_avc(&core_audio));
	{
		std::lock_guard lock(vek_send_queue_probe::mutex(out.queue));
		const encoder_packet &v = vek_send_queue_probe::packets(out.queue)[2];
		const encoder_packet &a = vek_send_queue_probe::packets(out.queue)[3];
		EXPECT_NE(v.data, core_video.data);
		ASSERT_EQ(v.size, 8u);
		EXPECT_EQ(v.data[3], 4) << "a 4-byte length before the unit";
		EXPECT_EQ(a.data, core_audio.data);
	}
	vek_encoder_packet_release(&core_video);
	vek_encoder_packet_release(&core_audio);
	EXPECT_EQ(out.queue.clear(), 4u);
}

/* The queue before the new video packet arrives: a keyframe, then video of
 * priorities 1, 2, 1, 3, 2 and audio, 10 ms apart; the newest video's dts
 * is what the case says. */
TEST(SendQueue, DropChecks)
{
	const struct {
		const char *what;
		size_t min_packets;
		int64_t limit_us[2];
		size_t queued; /* how many of the packets below are queued */
		int64_t newest_ms;
		const char *kept;
		int dropped;
		float congestion; /* -1: left as it was */
	} cases[] = {
	    {"too few packets", 5, {700000, 900000}, 4, 5000, "K V1 V2 V1 ", 0, 0.0f},
	    {"nothing droppable", 1, {700000, 900000}, 1, 5000, "K ", 0, -1.0f},
	    {"within the first limit",
	     5,
	     {700000, 900000},
	     7,
	     700,
	     "K V1 V2 V1 V3 V2 A ",
	     0,
	     690.0f / 700.0f},
	    {"past the first", 5, {700000, 900000}, 7, 800, "K V2 V3 V2 A ", 2, 790.0f / 700.0f},
	    {"past both", 5, {700000, 900000}, 7, 1000, "K V3 A ", 4, 990.0f / 700.0f},
	    {"one limit for both, any length",
	     0,
	     {700000, 700000},
	     3,
	     1000,
	     "K ",
	     2,
	     990.0f / 700.0f},
	    {"no limit", 5, {0, 0}, 7, 100, "K V3 A ", 4, 0.0f},
	};
	const struct {
		char kind;
		int priority;
	} packets[] = {{'K', 3}, {'V', 1}, {'V', 2}, {'V', 1}, {'V', 3}, {'V', 2}, {'A', 0}};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Output out;
		out.limits = {c.min_packets, {c.limit_us[0], c.limit_us[1]}, nullptr};
		for (size_t i = 0; i < c.queued; i++) {
			encoder_packet p =
			    make_packet(packets[i].kind, (int64_t)i * 10, packets[i].priority);
			std::lock_guard lock(vek_send_queue_probe::mutex(out.queue));
			vek_send_queue_probe::packets(out.queue).push_back(p);
		}
		{
			std::lock_guard lock(vek_send_queue_probe::mutex(out.queue));
			vek_send_queue_probe::newest_video_dts_us(out.queue) = c.newest_ms * 1000;
			vek_send_queue_probe::congestion(out.queue) = -1.0f;
		}
		/* a packet that passes any drop level the checks raise */
		encoder_packet arriving = make_packet('V', c.newest_ms, 3);
		EXPECT_TRUE(out.queue.push(&arriving));
		EXPECT_EQ(out.contents(), std::string(c.kept) + "V3 ");
		EXPECT_EQ(out.queue.dropped(), c.dropped);
		EXPECT_EQ(vek_send_queue_probe::min_drop_priority(out.queue), 0) << "the arrival resets the level";
		EXPECT_FLOAT_EQ(vek_send_queue_probe::congestion(out.queue), c.congestion);
	}
}

TEST(SendQueue, DropRaisesTheLevelUntilAPacketReachesIt)
{
	Output out;
	out.limits = {1, {700000, 900000}, nullptr};
	for (auto [kind, ms, priority] :
	     {std::tuple{'K', 0, 3}, std::tuple{'V', 10, 1}, std::tuple{'V', 20, 2}}) {
		encoder_packet p = make_packet(kind, ms, priority);
		ASSERT_TRUE(out.queue.push(&p));
	}
	{
		std::lock_guard lock(vek_send_queue_probe::mutex(out.queue));
		vek_send_queue_probe::newest_video_dts_us(out.queue) = 1000000;
	}
	/* past both limits: the level goes to 3, the arrival is below it */
	encoder_packet p2 = make_packet('V', 1000, 2);
	EXPECT_FALSE(out.queue.push(&p2));
	EXPECT_EQ(vek_send_queue_probe::min_drop_priority(out.queue), 3);
	EXPECT_EQ(out.queue.dropped(), 3);
	/* audio always passes */
	encoder_packet a = make_packet('A', 1000);
	EXPECT_TRUE(out.queue.push(&a));
	encoder_packet p3 = make_packet('V', 1010, 3);
	EXPECT_TRUE(out.queue.push(&p3));
	EXPECT_EQ(vek_send_queue_probe::min_drop_priority(out.queue), 0);
	EXPECT_EQ(out.contents(), "K A V3 ");
}

/* The send thread takes each packet once, in order, while another thread
 * queues, and leaves at the wake-up after the leave flag; what it did not
 * take stays queued. */
TEST(SendQueue, LoopSendsInOrderAndLeavesWhenTold)
{
	Output out;
	out.limits = {1000, {0, 0}, nullptr};
	vek_send_end end = vek_send_end::wait_failed;
	std::thread sender([&] { end = out.queue.run(Output::loop); });
	std::thread encoder([&] {
		for (int64_t ms = 0; ms < 200; ms++) {
			encoder_packet p = make_packet(ms % 3 ? 'V' : 'A', ms, 1);
			out.queue.push(&p);
		}
	});
	encoder.join();
	ASSERT_TRUE(out.wait_sent(200));
	out.leave = true;
	out.queue.wake();
	sender.join();
	EXPECT_EQ(end, vek_send_end::left);
	std::vector<int64_t> expected;
	for (int64_t ms = 0; ms < 200; ms++)
		expected.push_back(ms);
	EXPECT_EQ(out.sent, expected);

	/* a leave with packets queued leaves them to be drained or cleared */
	for (int64_t ms : {300, 310, 320}) {
		encoder_packet p = make_packet('A', ms);
		out.queue.push(&p);
	}
	EXPECT_EQ(out.queue.run(Output::loop), vek_send_end::left);
	EXPECT_EQ(out.contents(), "A A A ");
	out.leave = false;
	out.end_at_ms = 310;
	out.queue.drain(Output::loop);
	EXPECT_EQ(out.contents(), "A ") << "draining stops at a send that ends";
}

TEST(SendQueue, SendEndsTheLoopAndMayPutThePacketBack)
{
	const struct {
		bool put_back;
		std::vector<int64_t> sent;
		const char *left;
	} cases[] = {
	    {false, {0, 10}, "A "},
	    /* back at the front with its own wake-up: the next loop starts there */
	    {true, {0}, "A A "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.put_back);
		Output out;
		out.end_at_ms = 10;
		out.put_back_end = c.put_back;
		for (int64_t ms : {0, 10, 20}) {
			encoder_packet p = make_packet('A', ms);
			out.queue.push(&p);
		}
		EXPECT_EQ(out.queue.run(Output::loop), vek_send_end::send_ended);
		EXPECT_EQ(out.sent, c.sent);
		EXPECT_EQ(out.contents(), c.left);
		if (c.put_back) {
			out.end_at_ms = -1;
			out.leave = false;
			std::thread sender([&] { out.queue.run(Output::loop); });
			ASSERT_TRUE(out.wait_sent(3));
			out.leave = true;
			out.queue.wake();
			sender.join();
			EXPECT_EQ(out.sent, (std::vector<int64_t>{0, 10, 20}));
		}
	}
}

} // namespace
