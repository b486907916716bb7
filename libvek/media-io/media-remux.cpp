/*
 * Copies the streams of one media file into another container without re-encoding. Creating a job
 * opens and probes the input, mirrors its streams in the output and opens the output file.
 * Processing writes the header, moves the packets across with rescaled times and writes the
 * trailer, and destroying closes both sides. Output streams keep the input's indices, which is how
 * a packet finds its stream.
 */
#include "media-remux.h"
#include "../util/base.h"
#include "../util/platform.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

struct media_remux_job {
	int64_t in_size = 0;
	AVFormatContext *input = nullptr;
	AVFormatContext *output = nullptr;

	/* removed again when the copy is cancelled */
	std::string out_filename;
};

namespace
{

std::string error_text(int err)
{
	// av_strerror fills in a generic text even for codes it does not know, so the buffer is always
	// a valid string.
	char buf[64];
	av_strerror(err, buf, sizeof(buf));
	return buf;
}

// Formats flagged AVFMT_NOFILE do their own I/O, so pb must not be opened or closed for them. A
// null context is accepted because close_job may run before one exists.
bool output_needs_file(const AVFormatContext *output)
{
	return output && !(output->oformat->flags & AVFMT_NOFILE);
}

/* Another spelling of the same file (relative path, link) must not be opened
 * for writing while it is read. */
bool same_file(const char *in_filename, const char *out_filename)
{
	if (strcmp(in_filename, out_filename) == 0)
		return true;

	struct stat in_st, out_st;
	// An output that does not exist yet fails here and counts as a different file.
	if (os_stat(in_filename, &in_st) != 0 || os_stat(out_filename, &out_st) != 0)
		return false;
	// Inode numbers are unique within one device only, so both must match.
	return in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;
}

// Missing side data is normal and skipped; a failed allocation drops the data without failing the
// job.
void copy_side_data(const AVStream *in_stream, AVStream *out_stream, enum AVPacketSideDataType type)
{
	size_t size = 0;
	const uint8_t *src = av_stream_get_side_data(in_stream, type, &size);
	if (!src || !size)
		return;

	uint8_t *dst = av_stream_new_side_data(out_stream, type, size);
	if (dst)
		memcpy(dst, src, size);
}

bool init_output(media_remux_job *job, const char *out_filename)
{
	// With no format given, FFmpeg picks the container from the output file name.
	if (avformat_alloc_output_context2(&job->output, nullptr, nullptr, out_filename) < 0 ||
	    !job->output) {
		blog(LOG_ERROR, "media_remux: Could not create output context");
		return false;
	}

	// One output stream per input stream in the same order; copy_packets and rescale_packet use
	// the input index on both sides.
	for (unsigned i = 0; i < job->input->nb_streams; i++) {
		AVStream *in_stream = job->input->streams[i];
		AVStream *out_stream = avformat_new_stream(job->output, nullptr);
		if (!out_stream) {
			blog(LOG_ERROR, "media_remux: Failed to allocate output stream");
			return false;
		}

		copy_side_data(in_stream, out_stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL);
		copy_side_data(in_stream, out_stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA);

		if (avcodec_parameters_copy(out_stream->codecpar, in_stream->codecpar) < 0) {
			blog(LOG_ERROR, "media_remux: Failed to copy parameters");
			return false;
		}

		av_dict_copy(&out_stream->metadata, in_stream->metadata, 0);
		// Must follow the parameter copy, which brings the input container's tag along. That tag
		// may not be valid in the output container; 0 lets the muxer choose.
		out_stream->codecpar->codec_tag = 0;
	}

	// Opened last, so a failure in the stream setup above leaves an existing output file
	// untouched.
	if (output_needs_file(job->output)) {
		if (avio_open(&job->output->pb, out_filename, AVIO_FLAG_WRITE) < 0) {
			blog(LOG_ERROR, "media_remux: Failed to open output file '%s'",
			     out_filename);
			return false;
		}
	}
	return true;
}

// Takes jobs in any state of construction, as the FFmpeg calls here accept null. The file is
// closed before the context that holds its handle is freed.
void close_job(media_remux_job *job)
{
	avformat_close_input(&job->input);
	if (output_needs_file(job->output))
		avio_closep(&job->output->pb);
	avformat_free_context(job->output);
	job->output = nullptr;
	delete job;
}

} // namespace

bool media_remux_job_create(media_remux_job_t *job, const char *in_filename,
			    const char *out_filename)
{
	if (!job)
		return false;

	*job = nullptr;

	if (!in_filename || !out_filename || !os_file_exists(in_filename))
		return false;
	// Has to come before init_output, since opening the output for writing would truncate the
	// source.
	if (same_file(in_filename, out_filename))
		return false;

	auto *j = new media_remux_job;
	j->out_filename = out_filename;

	const int64_t size = os_get_file_size(in_filename);
	// The size feeds just the progress figure, so failing to read it does not stop the job.
	j->in_size = size < 0 ? 0 : size;

	bool ok = false;
	if (avformat_open_input(&j->input, in_filename, nullptr, nullptr) < 0) {
		blog(LOG_ERROR, "media_remux: Could not open input file '%s'", in_filename);
	} else if (avformat_find_stream_info(j->input, nullptr) < 0) {
		blog(LOG_ERROR, "media_remux: Failed to retrieve input stream information");
	} else {
		ok = init_output(j, out_filename);
	}

	if (!ok) {
		close_job(j);
		return false;
	}

	*job = j;
	return true;
}

namespace
{

/* The packet's times in its output stream's base. */
void rescale_packet(media_remux_job *job, AVPacket *pkt)
{
	const AVStream *in_stream = job->input->streams[pkt->stream_index];
	const AVStream *out_stream = job->output->streams[pkt->stream_index];
	// AV_ROUND_PASS_MINMAX lets AV_NOPTS_VALUE through unchanged; scaled like a number, a missing
	// time would become a bogus one.
	const auto rounding = (enum AVRounding)(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);

	// Needs the header written first, because the muxer may change the output time base there.
	// From 1/1000 to 1/90000, a pts of 40 becomes 3600.
	pkt->pts =
	    av_rescale_q_rnd(pkt->pts, in_stream->time_base, out_stream->time_base, rounding);
	pkt->dts =
	    av_rescale_q_rnd(pkt->dts, in_stream->time_base, out_stream->time_base, rounding);
	pkt->duration = av_rescale_q(pkt->duration, in_stream->time_base, out_stream->time_base);
	// The byte position belonged to the input file; -1 means unknown.
	pkt->pos = -1;
}

// A cancelled copy has its output file deleted, while a failed one leaves it in place.
enum class copy_end { finished, failed, cancelled };

/* Every packet of the input into the output, the progress reported every
 * twelfth packet. */
copy_end copy_packets(media_remux_job *job, media_remux_progress_callback callback, void *data)
{
	AVPacket *pkt = av_packet_alloc();
	copy_end end = copy_end::finished;
	int num_packets = 0;

	for (;;) {
		int ret = av_read_frame(job->input, pkt);
		if (ret < 0) {
			if (ret != AVERROR_EOF) {
				blog(LOG_ERROR, "media_remux: Error reading packet: %s",
				     error_text(ret).c_str());
				end = copy_end::failed;
			}
			break;
		}

		// The counter runs from 0 to 11, so packets 12, 24 and 36 report.
		if (num_packets < 11) {
			num_packets++;
		} else {
			num_packets = 0;
			// Read before rescale_packet clears pos. At byte 5,000,000 of 20,000,000 this gives
			// 25.
			const float percent = (float)pkt->pos / (float)job->in_size * 100.0f;
			if (callback && !callback(data, percent)) {
				av_packet_unref(pkt);
				end = copy_end::cancelled;
				break;
			}
		}

		/* Streams that appear only while reading have no output stream. */
		if (pkt->stream_index < 0 ||
		    (unsigned)pkt->stream_index >= job->output->nb_streams) {
			av_packet_unref(pkt);
			continue;
		}

		rescale_packet(job, pkt);
		// The muxer takes over the packet's data even on failure and may hold it back to
		// interleave streams by dts.
		ret = av_interleaved_write_frame(job->output, pkt);
		av_packet_unref(pkt);

		if (ret < 0) {
			blog(LOG_ERROR, "media_remux: Error muxing packet: %s",
			     error_text(ret).c_str());
			// A packet the muxer rejects as invalid is dropped and the copy can still end as
			// finished; other errors, such as a full disk, end it.
			if (ret == AVERROR_INVALIDDATA || ret == AVERROR(EINVAL))
				continue;
			end = copy_end::failed;
			break;
		}
	}

	av_packet_free(&pkt);
	return end;
}

} // namespace

bool media_remux_job_process(media_remux_job_t job, media_remux_progress_callback callback,
			     void *data)
{
	if (!job)
		return false;

	// On failure the job ends here, because a trailer may only follow a written header.
	int ret = avformat_write_header(job->output, nullptr);
	if (ret < 0) {
		blog(LOG_ERROR, "media_remux: Error opening output file: %s",
		     error_text(ret).c_str());
		return false;
	}

	if (callback)
		callback(data, 0.0f);

	const copy_end end = copy_packets(job, callback, data);
	bool success = end == copy_end::finished;

	// Written after a failed or cancelled copy too, since it also flushes queued packets and
	// releases the muxer's state.
	ret = av_write_trailer(job->output);
	if (ret < 0) {
		blog(LOG_ERROR, "media_remux: av_write_trailer: %s", error_text(ret).c_str());
		success = false;
	}

	// Reported whatever the outcome, so success shows in the return value and not in reaching 100.
	if (callback)
		callback(data, 100.0f);

	/* A stopped copy is not a finished file: leave nothing behind. */
	if (end == copy_end::cancelled) {
		// avio_closep also nulls pb, so close_job later finds nothing left to close.
		if (output_needs_file(job->output))
			avio_closep(&job->output->pb);
		os_unlink(job->out_filename.c_str());
		success = false;
	}

	return success;
}

void media_remux_job_destroy(media_remux_job_t job)
{
	if (job)
		close_job(job);
}
