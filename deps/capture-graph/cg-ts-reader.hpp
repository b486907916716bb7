#pragma once
/* A transport stream read by libavformat's MPEG-TS demuxer from bytes pushed
 * in by another thread.
 *
 * Invariant: `queue` never holds more than QueueMax bytes; once `closed`, no
 * byte is taken in and reads end at once. The reading thread owns the
 * libavformat context, which lives only inside `run`. */

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class CgTsReader
{
      public:
	/* Bytes waiting before the pushing thread is held back. */
	static constexpr size_t QueueMax = 8u << 20;
	/* One packet: its packet id, its bytes (valid during the call) and its
	 * presentation time in 100 ns, or -1 without one. */
	typedef std::function<void(uint32_t pid, const uint8_t *data, size_t size, int64_t time)>
	    PacketProc;

	/* Any thread. Waits while the queue is full; false (nothing taken) once
	 * closed. */
	bool push(const uint8_t *data, size_t size);
	/* Any thread: reads end when the queue is empty. */
	void finish();
	/* Any thread: reads end now and pushes are refused. */
	void close();
	/* The reading thread: packets in stream order until the stream ends or
	 * is closed. False when the demuxer could not be opened. */
	bool run(const PacketProc &packet);

      private:
	static int readPacket(void *opaque, uint8_t *buffer, int size);
	int read(uint8_t *buffer, size_t size);

	/* lock guards queue, finished and closed. */
	std::mutex lock;
	std::condition_variable changed;
	std::deque<std::vector<uint8_t>> queue;
	size_t queued = 0;
	size_t frontOffset = 0;
	bool finished = false;
	bool closed = false;
};
