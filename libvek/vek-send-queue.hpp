#pragma once

/* An output's send queue: the packets waiting for its send thread (a
 * vek_packet_queue), the lock that guards them, the semaphore the send
 * thread waits on, the frame dropping and its counters. The stream outputs
 * differ only in their two tables: the intake's (whether a packet may still
 * come in, how video makes room) and the send loop's (when the send thread
 * leaves, how a packet goes out).
 *
 * Ownership: a packet given to `push` or `put_back` belongs to the queue
 * from the call on, also when it is refused (then it is released at once);
 * one `take` hands out belongs to the caller; the send function owns the
 * packet it is given, also when it fails. `clear` and the destructor
 * release what is queued.
 *
 * Threads: the intake runs on the encoder (or packet delivery) threads, the
 * loop on one send thread; the queue's lock is taken inside unless a method
 * says "lock held" (the kind's two functions run with it held). An output
 * takes it around its own state with `lock()`. Header only, so no C++
 * crosses the library's C interface. */

#include "vek-avc.h"
#include "vek-packet-queue.hpp"
#include "util/threading.h"

#include <atomic>
#include <cstdint>
#include <mutex>

struct vek_send_queue;

/* The intake's differences. Both run with the lock held. */
struct vek_send_queue_kind {
	/* Whether a packet may still be queued (a refused one is released). */
	bool (*accepting)(void *owner);
	/* Before a video packet is queued: the drop checks (`drop_checks`), or
	 * another way of making room. */
	void (*check_video)(void *owner, vek_send_queue &queue);
};

/* The send loop's differences; send thread. */
struct vek_send_loop {
	/* After each wake-up, before a packet is taken: true leaves the loop. */
	bool (*leaving)(void *owner);
	/* Owns `packet` from the call on, also on failure. False leaves the
	 * loop (a failed send, or the stream's end reached). */
	bool (*send)(void *owner, encoder_packet *packet);
};

/* The drop rule's numbers for one output. */
struct vek_drop_limits {
	/* the checks look at the queue only once it holds this many packets */
	size_t min_packets;
	/* the queued span above which video below VEK_NAL_PRIORITY_HIGH goes,
	 * then the span above which video below VEK_NAL_PRIORITY_HIGHEST goes */
	int64_t usec[2];
	/* the output's line for a check that drops; null: none */
	void (*log_span)(void *owner, int64_t span_usec);
};

/* Why the send loop ended. */
enum class vek_send_end { wait_failed, left, send_ended };

struct vek_send_queue {
	vek_send_queue(const vek_send_queue_kind *intake, void *owner_)
	    : kind(intake), owner(owner_)
	{
		if (os_sem_init(&sem, 0) != 0)
			sem = nullptr;
	}
	~vek_send_queue()
	{
		clear();
		os_sem_destroy(sem);
	}
	vek_send_queue(const vek_send_queue &) = delete;
	vek_send_queue &operator=(const vek_send_queue &) = delete;

	/* The queue's lock, for state an output keeps under it (what its
	 * check_video decides). */
	std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex); }

	/* Any thread: the frames dropped since the start. */
	int64_t dropped() const { return dropped_frames; }
	/* Any thread, no lock needed: an output's own loss counts. */
	void count_dropped(int64_t frames) { dropped_frames += frames; }

	/* Lock held: the oldest queued packet, still the queue's; null when
	 * none is queued. */
	const encoder_packet *front_locked() const
	{
		return packets.empty() ? nullptr : &packets.front();
	}

	/* The semaphore was made. */
	bool ready() const { return sem != nullptr; }

	/* Before a start's threads exist: wake-ups left from the last one are
	 * forgotten. False when no semaphore could be made. */
	bool renew_wakeups()
	{
		os_sem_destroy(sem);
		if (os_sem_init(&sem, 0) != 0)
			sem = nullptr;
		return sem != nullptr;
	}

	/* Any thread: wakes the send thread without a packet (a stop, an
	 * encoder error, a lost session). */
	void wake() { os_sem_post(sem); }

	/* Start: the counters of a new stream. */
	void reset_counters()
	{
		std::lock_guard lock(mutex);
		min_drop_priority = 0;
		newest_video_dts_us = 0;
		dropped_frames = 0;
	}

	/* The intake. Takes the packet: queued with a wake-up for the send
	 * thread (true), or released (false) when `accepting` refuses or video
	 * lies below min_drop_priority after the checks (counted as dropped). */
	bool push(encoder_packet *packet)
	{
		bool queued = false;
		{
			std::lock_guard lock(mutex);
			if (kind->accepting(owner))
				queued = enqueue(*packet);
		}
		if (queued)
			os_sem_post(sem);
		else
			vek_encoder_packet_release(packet);
		return queued;
	}

	/* The intake of an H.264 output: the queue's own copy of the core's
	 * packet (video in length-prefixed form in a buffer of its own, audio a
	 * new reference) pushed; the caller keeps `packet`. */
	bool push_avc(encoder_packet *packet)
	{
		encoder_packet copy;
		if (packet->type == VEK_ENCODER_VIDEO)
			vek_parse_avc_packet(&copy, packet);
		else
			vek_encoder_packet_ref(&copy, packet);
		return push(&copy);
	}

	/* Takes the packet back to the front of the queue (the send thread
	 * found it belongs to the next connection) with a wake-up for it. */
	void put_back(encoder_packet *packet)
	{
		{
			std::lock_guard lock(mutex);
			packets.push_front(*packet);
		}
		os_sem_post(sem);
	}

	/* The oldest packet, now the caller's; false when there is none. */
	bool take(encoder_packet *packet)
	{
		std::lock_guard lock(mutex);
		if (packets.empty())
			return false;
		*packet = packets.front();
		packets.pop_front();
		return true;
	}

	/* Releases every queued packet; returns how many there were. */
	size_t clear()
	{
		std::lock_guard lock(mutex);
		return vek_packet_queue_clear(packets);
	}

	/* 1 while video is refused after a drop, else the congestion. */
	float congestion_level()
	{
		std::lock_guard lock(mutex);
		return min_drop_priority > 0 ? 1.0f : congestion;
	}

	/* Lock held: the intake's step without the wake-up. True: the queue
	 * owns the packet; false: it was refused and the caller still owns it. */
	bool enqueue(encoder_packet &packet)
	{
		if (packet.type != VEK_ENCODER_VIDEO) {
			packets.push_back(packet);
			return true;
		}
		kind->check_video(owner, *this);
		if (!vek_packet_queue_push_video(packets, packet, &min_drop_priority,
						 &newest_video_dts_us)) {
			dropped_frames++;
			return false;
		}
		return true;
	}

	/* Lock held: how far the newest queued video runs ahead of the oldest
	 * droppable packet, once `min_packets` are queued; false when there is
	 * nothing to measure. */
	bool queued_span(size_t min_packets, int64_t *span_usec) const
	{
		return packets.size() >= min_packets &&
		       vek_packet_queue_buffered_usec(packets, newest_video_dts_us, span_usec);
	}

	/* Lock held: the first check's measure, which also sets the congestion
	 * (span / limit; 0 below `min_packets` or without a limit, unchanged
	 * when nothing can be dropped). */
	bool measure(size_t min_packets, int64_t limit_usec, int64_t *span_usec)
	{
		if (packets.size() < min_packets) {
			congestion = 0.0f;
			return false;
		}
		if (!queued_span(0, span_usec))
			return false;
		congestion = limit_usec > 0 ? (float)*span_usec / (float)limit_usec : 0.0f;
		return true;
	}

	/* Lock held: the drop itself. The queued video below `priority` goes,
	 * the refusal level rises to it and the count grows; returns how many
	 * went. */
	int drop_below(int priority)
	{
		const int dropped = vek_packet_queue_drop_below(packets, priority);
		if (min_drop_priority < priority)
			min_drop_priority = priority;
		dropped_frames += dropped;
		return dropped;
	}

	/* Lock held: the two checks, the first with the congestion; each drops
	 * when the queued span (measured again after the first) exceeds its
	 * limit. */
	void drop_checks(const vek_drop_limits &limits)
	{
		static const int levels[2] = {VEK_NAL_PRIORITY_HIGH, VEK_NAL_PRIORITY_HIGHEST};
		for (int i = 0; i < 2; i++) {
			int64_t span;
			const bool measured =
			    i == 0 ? measure(limits.min_packets, limits.usec[0], &span)
				   : queued_span(limits.min_packets, &span);
			if (!measured || span <= limits.usec[i])
				continue;
			if (limits.log_span)
				limits.log_span(owner, span);
			drop_below(levels[i]);
		}
	}

	/* Send thread: one packet per wake-up until `leaving` says so, a send
	 * ends the loop or the wait fails. */
	vek_send_end run(const vek_send_loop &loop)
	{
		while (os_sem_wait(sem) == 0) {
			if (loop.leaving(owner))
				return vek_send_end::left;
			encoder_packet packet;
			if (!take(&packet))
				continue;
			if (!loop.send(owner, &packet))
				return vek_send_end::send_ended;
		}
		return vek_send_end::wait_failed;
	}

	/* Send thread, after the loop: sends what is still queued until a send
	 * fails. */
	void drain(const vek_send_loop &loop)
	{
		encoder_packet packet;
		while (take(&packet) && loop.send(owner, &packet))
			;
	}

      private:
	/* Tests read and set the fields through a probe of their own. */
	friend struct vek_send_queue_probe;

	const vek_send_queue_kind *const kind;
	void *const owner;

	/* Guards the fields below but dropped_frames and sem. */
	std::mutex mutex;
	vek_packet_queue packets;
	/* the level frames were last dropped at: video below it is refused
	 * until a packet reaching it is queued */
	int min_drop_priority = 0;
	int64_t newest_video_dts_us = 0;
	/* the first check's queued span over its limit; 0 below min_packets */
	float congestion = 0.0f;
	/* also fed without the lock by an output's own loss counts */
	std::atomic<int64_t> dropped_frames{0};
	/* One post per queued packet and per wake-up. */
	os_sem_t *sem = nullptr;
};
