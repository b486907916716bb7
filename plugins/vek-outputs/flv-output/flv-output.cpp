/* The FLV file output: every packet is muxed and written on the encoder
 * thread that delivers it; the file is finished (its duration and size
 * patched) by the first packet at or after the stop time. */

#include "flv-output.h"
#include "outputs-common.h"
#include "flv-mux.h"

#include <util/dstr.h>
#include <util/platform.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>

// The macro expands to code that names `stream`, so it works only where a flv_output_state pointer
// of that name is in scope. `##__VA_ARGS__` drops the comma before it when a call passes no
// arguments after the format.
#define flv_log(level, format, ...)                                                                \
	blog(level, "[flv output: '%s'] " format, vek_output_get_name(stream->output),             \
	     ##__VA_ARGS__)
#define flv_warn(format, ...) flv_log(LOG_WARNING, format, ##__VA_ARGS__)
#define flv_info(format, ...) flv_log(LOG_INFO, format, ##__VA_ARGS__)

namespace
{

// State shared by three callers. Start opens the file and sets active, encoder threads write
// through flv_output_data, and stop only leaves a time and a flag for a later packet to act on.
// The mutex covers the file and the plain fields; stop's two fields are atomic because stop does
// not take it.
struct flv_output_state {
	vek_output_t *output = nullptr;
	struct dstr path = {};
	FILE *file = nullptr;
	std::atomic_bool active{false};
	std::atomic_bool stopping{false};
	std::atomic<uint64_t> stop_time_us{0};
	bool headers_sent = false;
	// Time of the latest packet muxed, audio or video; finish_file writes it into the file as the
	// duration.
	int64_t last_packet_ms = 0;
	pthread_mutex_t mutex;
	bool have_first_video = false;
	// Time of the first video packet, passed to flv_packet_tag as the offset for the packets that
	// follow.
	int32_t time_offset_ms = 0;
	/* errno of the first failed write, 0 while every write went through */
	int write_error = 0;
};

const char *flv_output_getname(void *)
{
	return outputs_module_text("FLVOutput");
}

void *flv_output_create(vek_data_t *, vek_output_t *output)
{
	// The member initializers leave the mutex out, so it needs its own init before the core gets
	// the pointer.
	auto *stream = new flv_output_state;
	stream->output = output;
	pthread_mutex_init(&stream->mutex, nullptr);
	return stream;
}

/* mutex held. A failed write leaves the file as far as it went. */
bool write_bytes(flv_output_state *stream, const uint8_t *data, size_t size)
{
	// Once a write has failed nothing more is written, so no tag can land after a gap.
	if (stream->write_error)
		return false;
	if (fwrite(data, 1, size, stream->file) != size) {
		// 0 means no failure here, so an errno of 0 is stored as EIO.
		stream->write_error = errno ? errno : EIO;
		return false;
	}
	return true;
}

/* mutex held; writes and frees the tag. */
bool write_tag(flv_output_state *stream, uint8_t *tag, size_t size)
{
	const bool ok = write_bytes(stream, tag, size);
	bfree(tag);
	return ok;
}

/* mutex held. Patches the duration and size, closes the file and returns
 * the errno of the first failure, 0 when the whole file was written. */
int finish_file(flv_output_state *stream)
{
	// Packets that arrive after this are dropped by flv_output_data instead of reaching a closed
	// file.
	stream->active = false;
	if (!stream->file)
		return stream->write_error;

	// The first error is kept: a failure here or in fclose is recorded only when no earlier one
	// was.
	if (fflush(stream->file) != 0 && !stream->write_error)
		stream->write_error = errno ? errno : EIO;
	// Tags are only appended, so the position before the rewrite is the file's size.
	flv_rewrite_file_info(stream->file, (uint64_t)stream->last_packet_ms,
			      (int64_t)ftell(stream->file));
	if (fclose(stream->file) != 0 && !stream->write_error)
		stream->write_error = errno ? errno : EIO;
	stream->file = nullptr;
	return stream->write_error;
}

int stop_code_of(int error)
{
	// A full disk or an exhausted quota gets its own code; another error, such as EIO, becomes
	// VEK_OUTPUT_ERROR.
	return error == ENOSPC || error == EDQUOT ? VEK_OUTPUT_NO_SPACE : VEK_OUTPUT_ERROR;
}

/* mutex held: finishes the file and reports a write failure. */
void fail_write(flv_output_state *stream)
{
	const int error = finish_file(stream);
	flv_warn("Unable to write to FLV file '%s': %s", stream->path.text, strerror(error));
	vek_output_signal_stop(stream->output, stop_code_of(error));
}

void flv_output_destroy(void *data)
{
	auto *stream = static_cast<flv_output_state *>(data);
	/* a stop that no later packet carried out leaves the file open */
	pthread_mutex_lock(&stream->mutex);
	if (stream->file)
		finish_file(stream);
	pthread_mutex_unlock(&stream->mutex);
	pthread_mutex_destroy(&stream->mutex);
	dstr_free(&stream->path);
	delete stream;
}

/* The core's caller of start (the front end's thread). */
bool flv_output_start(void *data)
{
	auto *stream = static_cast<flv_output_state *>(data);
	if (!vek_output_can_begin_data_capture(stream->output, 0))
		return false;
	if (!vek_output_initialize_encoders(stream->output, 0))
		return false;

	pthread_mutex_lock(&stream->mutex);
	// A file still open from the previous run is finished before the resets below, because
	// finish_file needs that run's last_packet_ms.
	if (stream->file)
		finish_file(stream);
	stream->have_first_video = false;
	stream->headers_sent = false;
	stream->stopping = false;
	stream->last_packet_ms = 0;
	stream->time_offset_ms = 0;
	stream->write_error = 0;

	vek_data_t *settings = vek_output_get_settings(stream->output);
	dstr_copy(&stream->path, vek_data_get_string(settings, "path"));
	vek_data_release(settings);

	stream->file = stream->path.text ? os_fopen(stream->path.text, "wb") : nullptr;
	if (!stream->file) {
		flv_warn("Unable to open FLV file '%s'",
			 stream->path.text ? stream->path.text : "");
		pthread_mutex_unlock(&stream->mutex);
		return false;
	}
	// Set before capture begins, since flv_output_data discards packets while active is false.
	stream->active = true;
	pthread_mutex_unlock(&stream->mutex);

	vek_output_begin_data_capture(stream->output, 0);
	flv_info("Writing FLV file '%s'...", stream->path.text);
	return true;
}

/* Any thread; takes no lock. */
void flv_output_stop(void *data, uint64_t ts)
{
	auto *stream = static_cast<flv_output_state *>(data);
	// Nanoseconds to microseconds, to compare with sys_dts_usec: 5,000,000,000 becomes 5,000,000.
	// The time is stored before the flag, so a thread that sees stopping also sees this stop's
	// time.
	stream->stop_time_us = ts / 1000;
	stream->stopping = true;
}

/* mutex held. */
bool write_headers(flv_output_state *stream)
{
	uint8_t *tag;
	size_t size;
	flv_metadata_tag(stream->output, &tag, &size, true);
	if (!write_tag(stream, tag, size))
		return false;

	uint8_t *extra;
	size_t extra_size;
	vek_encoder_t *video = vek_output_get_video_encoder(stream->output);
	if (video && vek_encoder_get_extra_data(video, &extra, &extra_size)) {
		struct encoder_packet header = {};
		header.type = VEK_ENCODER_VIDEO;
		// With dts at 0, a timebase of 1 gives a time of 0 x 1000 / 1 = 0; a zero timebase would
		// divide by zero.
		header.timebase_den = 1;
		header.keyframe = true;
		header.size = vek_parse_avc_header(&header.data, extra, extra_size);
		if (header.size) {
			flv_packet_tag(&header, 0, &tag, &size, true);
			// The tag is a buffer of its own, so the parsed header can go before the tag is
			// written.
			bfree(header.data);
			if (!write_tag(stream, tag, size))
				return false;
		}
	}

	vek_encoder_t *audio = vek_output_get_audio_encoder(stream->output, 0);
	if (audio && vek_encoder_get_extra_data(audio, &extra, &extra_size)) {
		struct encoder_packet header = {};
		header.type = VEK_ENCODER_AUDIO;
		header.timebase_den = 1;
		// Borrowed from the encoder, so unlike the video header it is not freed here.
		header.data = extra;
		header.size = extra_size;
		flv_packet_tag(&header, 0, &tag, &size, true);
		if (!write_tag(stream, tag, size))
			return false;
	}
	return true;
}

/* mutex held. */
bool write_packet(flv_output_state *stream, struct encoder_packet *packet)
{
	uint8_t *tag;
	size_t size;
	if (packet->type == VEK_ENCODER_VIDEO) {
		if (!stream->have_first_video) {
			// For example, a first dts of 60 with timebase_den 30 gives 60 x 1000 / 30 = 2000 ms.
			stream->time_offset_ms = (int32_t)flv_packet_time_ms(packet);
			stream->have_first_video = true;
		}
		struct encoder_packet parsed;
		vek_parse_avc_packet(&parsed, packet);
		stream->last_packet_ms = flv_packet_time_ms(&parsed);
		flv_packet_tag(&parsed, stream->time_offset_ms, &tag, &size, false);
		// Releases only the parsed packet; the caller's packet is left alone.
		vek_encoder_packet_release(&parsed);
	} else {
		stream->last_packet_ms = flv_packet_time_ms(packet);
		flv_packet_tag(packet, stream->time_offset_ms, &tag, &size, false);
	}
	return write_tag(stream, tag, size);
}

/* Encoder threads. */
void flv_output_data(void *data, struct encoder_packet *packet)
{
	auto *stream = static_cast<flv_output_state *>(data);
	pthread_mutex_lock(&stream->mutex);
	if (!stream->active) {
		pthread_mutex_unlock(&stream->mutex);
		return;
	}

	// A null packet means the encoder failed. The file is still finished, and a write error takes
	// precedence over VEK_OUTPUT_ENCODE_ERROR in the report.
	if (!packet) {
		const int error = finish_file(stream);
		flv_info("FLV file output complete");
		vek_output_signal_stop(stream->output,
				       error ? stop_code_of(error) : VEK_OUTPUT_ENCODE_ERROR);
	} else if (stream->stopping &&
		   (uint64_t)packet->sys_dts_usec >= stream->stop_time_us.load()) {
		// The packet that reaches the stop time only triggers the finish and is not written
		// itself.
		const int error = finish_file(stream);
		if (error) {
			flv_warn("Unable to write to FLV file '%s': %s", stream->path.text,
				 strerror(error));
			vek_output_signal_stop(stream->output, stop_code_of(error));
		} else {
			flv_info("FLV file output complete");
			// Only a clean finish ends the capture this way; a write error goes through
			// vek_output_signal_stop with its code.
			vek_output_end_data_capture(stream->output);
		}
	} else {
		bool ok = true;
		if (!stream->headers_sent) {
			// Set before the attempt, so headers are tried once per start. If they fail, the
			// packet is skipped and fail_write closes the file.
			stream->headers_sent = true;
			ok = write_headers(stream);
		}
		if (!ok || !write_packet(stream, packet))
			fail_write(stream);
	}
	pthread_mutex_unlock(&stream->mutex);
}

vek_properties_t *flv_output_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	// The same "path" key that flv_output_start reads at each start.
	vek_properties_add_text(props, "path", outputs_module_text("FLVOutput.FilePath"),
				VEK_TEXT_DEFAULT);
	return props;
}

struct vek_output_info make_flv_output_info()
{
	struct vek_output_info info = {};
	info.id = "flv_output";
	info.flags = VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_ENCODED;
	info.encoded_video_codecs = "h264";
	info.encoded_audio_codecs = "aac";
	info.get_name = flv_output_getname;
	info.create = flv_output_create;
	info.destroy = flv_output_destroy;
	info.start = flv_output_start;
	info.stop = flv_output_stop;
	info.encoded_packet = flv_output_data;
	info.get_properties = flv_output_properties;
	return info;
}

} // namespace

// The extern declaration in flv-output.h gives this const object external linkage; without it, a
// namespace-scope const would be private to this source file.
const struct vek_output_info flv_output_info = make_flv_output_info();

#undef flv_log
#undef flv_warn
#undef flv_info
