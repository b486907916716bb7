/*
 * Turns chunks pushed by one thread into the blocking reads that libavformat's demuxer makes on
 * another. Pushed bytes wait in a bounded queue; run opens the demuxer on custom I/O whose
 * callback drains that queue, and hands out each packet. Finishing lets the queued bytes drain
 * first, while closing discards them and wakes both sides.
 */
#include "cg-ts-reader.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

namespace
{

constexpr int ioBufferSize = 64 * 1024;

} // namespace

bool CgTsReader::push(const uint8_t *data, size_t size)
{
	if (size == 0)
		return true;
	std::unique_lock guard(lock);
	// An empty queue takes a chunk of any size; otherwise one larger than QueueMax would wait
	// forever.
	changed.wait(guard, [&] { return closed || queued + size <= QueueMax || queued == 0; });
	if (closed)
		return false;
	queue.emplace_back(data, data + size);
	queued += size;
	changed.notify_all();
	return true;
}

void CgTsReader::finish()
{
	std::lock_guard guard(lock);
	finished = true;
	changed.notify_all();
}

void CgTsReader::close()
{
	std::lock_guard guard(lock);
	closed = true;
	queue.clear();
	queued = 0;
	frontOffset = 0;
	changed.notify_all();
}

int CgTsReader::read(uint8_t *buffer, size_t size)
{
	std::unique_lock guard(lock);
	changed.wait(guard, [&] { return closed || finished || queued > 0; });
	if (closed || queued == 0)
		return AVERROR_EOF;
	size_t copied = 0;
	// Takes what is there without waiting to fill the buffer. With chunks of 600 and 700 bytes, a
	// read of 1000 removes the first and leaves frontOffset at 400 in the second.
	while (copied < size && !queue.empty()) {
		const std::vector<uint8_t> &front = queue.front();
		const size_t take = std::min(size - copied, front.size() - frontOffset);
		memcpy(buffer + copied, front.data() + frontOffset, take);
		copied += take;
		frontOffset += take;
		if (frontOffset == front.size()) {
			queue.pop_front();
			frontOffset = 0;
		}
	}
	queued -= copied;
	changed.notify_all();
	return (int)copied;
}

int CgTsReader::readPacket(void *opaque, uint8_t *buffer, int size)
{
	return static_cast<CgTsReader *>(opaque)->read(buffer, size > 0 ? (size_t)size : 0);
}

bool CgTsReader::run(const PacketProc &emit)
{
	const AVInputFormat *mpegts = av_find_input_format("mpegts");
	auto *ioBuffer = static_cast<uint8_t *>(av_malloc(ioBufferSize));
	AVIOContext *io = ioBuffer ? avio_alloc_context(ioBuffer, ioBufferSize, 0, this, readPacket,
							nullptr, nullptr)
				   : nullptr;
	AVFormatContext *format = io ? avformat_alloc_context() : nullptr;
	if (!mpegts || !format) {
		// Once the I/O context exists it holds the buffer, and freeing the context does not free
		// that buffer.
		if (io)
			av_freep(&io->buffer);
		else
			av_free(ioBuffer);
		avio_context_free(&io);
		return false;
	}
	format->pb = io;
	format->flags |= AVFMT_FLAG_CUSTOM_IO;
	/* on failure the context is freed, the custom I/O is not */
	bool opened = avformat_open_input(&format, nullptr, mpegts, nullptr) == 0;
	AVPacket *packet = opened ? av_packet_alloc() : nullptr;
	while (packet && av_read_frame(format, packet) == 0) {
		const AVStream *stream = format->streams[packet->stream_index];
		int64_t time = -1;
		// At a time base of 1/90000, a pts of 90000 becomes 10000000, one second.
		if (packet->pts != AV_NOPTS_VALUE)
			time =
			    av_rescale_q(packet->pts, stream->time_base, AVRational{1, 10000000});
		emit((uint32_t)stream->id, packet->data, (size_t)packet->size, time);
		av_packet_unref(packet);
	}
	av_packet_free(&packet);
	if (opened)
		avformat_close_input(&format);
	// Freed through the context because libavformat may have replaced the buffer first allocated,
	// and only after the demuxer that reads through it is closed.
	av_freep(&io->buffer);
	avio_context_free(&io);
	return opened;
}
