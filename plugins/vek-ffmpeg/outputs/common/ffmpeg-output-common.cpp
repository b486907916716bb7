/* Create, byte count, error text, pixel formats and HDR side data of the
 * in-process FFmpeg outputs. */

#include "ffmpeg-output.h"
#include "ffmpeg-mux-shared.h"
#include "shared/ffmpeg-secrets.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <cstdarg>
#include <cstdio>
#include <thread>

namespace
{

/* FFmpeg's threads and ours: the log is process-wide, so it also carries
 * lines of other FFmpeg users; every line is masked. */
void ffmpeg_log_callback(void *, int level, const char *format, va_list args)
{
	// FFmpeg's level numbers grow with verbosity, so verbose, debug and trace lines leave here
	// before any formatting is done.
	if (level > AV_LOG_INFO)
		return;
	char text[4096];
	vsnprintf(text, sizeof(text), format, args);
	// Masking runs on the formatted text, because a secret may arrive through an argument rather
	// than the format string.
	blog(LOG_DEBUG, "%s", ffmpeg_mask_secrets(text).c_str());
}

} // namespace

std::string ffmpeg_error_text(int code)
{
	// This code is the transport's own rather than one of FFmpeg's, so it gets its text before
	// av_strerror is asked.
	if (code == transport_timed_out)
		return "Connection timed out";
	char text[AV_ERROR_MAX_STRING_SIZE] = {};
	av_strerror(code, text, sizeof(text));
	return text;
}

bool ffmpeg_output_init(ffmpeg_output_state *st, vek_output_t *output)
{
	st->output = output;
	// The event is not tried when the semaphore fails, so the cleanup below tests each pointer,
	// both null in a new state, and destroys just what exists.
	if (os_sem_init(&st->write_sem, 0) != 0 ||
	    os_event_init(&st->stop_event, OS_EVENT_TYPE_AUTO) != 0) {
		if (st->write_sem)
			os_sem_destroy(st->write_sem);
		if (st->stop_event)
			os_event_destroy(st->stop_event);
		return false;
	}
	av_log_set_callback(ffmpeg_log_callback);
	return true;
}

uint64_t ffmpeg_output_total_bytes(void *data)
{
	return static_cast<ffmpeg_output_state *>(data)->total_bytes;
}

void report_ffmpeg_error(ffmpeg_output_data *data, int level, const char *format, ...)
{
	char text[4096];
	va_list args;
	va_start(args, format);
	vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	// The stored text is the masked one, so what later reaches the output's last error is masked
	// too. Text beyond 4095 characters is cut.
	data->last_error = ffmpeg_mask_secrets(text);
	blog(level, "%s", data->last_error.c_str());
}

int ffmpeg_gop_size(int64_t keyint_sec, uint32_t fps_num, uint32_t fps_den)
{
	if (!keyint_sec || !fps_den)
		return 250;
	// The product is taken in 64 bits and the division drops the fraction: 2 seconds at 30000/1001
	// gives 60000 / 1001 = 59 frames.
	return (int)((uint64_t)keyint_sec * fps_num / fps_den);
}

enum AVPixelFormat ffmpeg_pixel_format(int core_format)
{
	// Indexed by the core's format number, so the order must follow the core's enumeration.
	// Indexes 0 and 16 have no FFmpeg format, and 7 and 8 both give BGRA.
	static const enum AVPixelFormat table[] = {
	    AV_PIX_FMT_NONE,         AV_PIX_FMT_YUV420P,     AV_PIX_FMT_NV12,
	    AV_PIX_FMT_YVYU422,      AV_PIX_FMT_YUYV422,     AV_PIX_FMT_UYVY422,
	    AV_PIX_FMT_RGBA,         AV_PIX_FMT_BGRA,        AV_PIX_FMT_BGRA,
	    AV_PIX_FMT_GRAY8,        AV_PIX_FMT_YUV444P,     AV_PIX_FMT_BGR24,
	    AV_PIX_FMT_YUV422P,      AV_PIX_FMT_YUVA420P,    AV_PIX_FMT_YUVA422P,
	    AV_PIX_FMT_YUVA444P,     AV_PIX_FMT_NONE,        AV_PIX_FMT_YUV420P10LE,
	    AV_PIX_FMT_P010LE,       AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P12LE,
	    AV_PIX_FMT_YUVA444P12LE,
	};
	if (core_format < 0 || core_format >= (int)(sizeof(table) / sizeof(table[0])))
		return AV_PIX_FMT_NONE;
	return table[core_format];
}

void ffmpeg_add_hdr_side_data(AVStream *stream, int trc, float hdr_peak)
{
	if (trc != AVCOL_TRC_SMPTE2084 && trc != AVCOL_TRC_ARIB_STD_B67)
		return;
	// PQ uses the configured peak cut to a whole number; HLG uses a fixed 1000, the same value the
	// muxing process gets on its command line.
	const unsigned peak = trc == AVCOL_TRC_SMPTE2084 ? (unsigned)hdr_peak : 1000u;

	size_t size = 0;
	AVContentLightMetadata *cll = av_content_light_metadata_alloc(&size);
	if (cll) {
		cll->MaxCLL = peak;
		cll->MaxFALL = peak;
		// On success the stream owns the block and frees it; it is still ours to free only when
		// the call fails.
		if (av_stream_add_side_data(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL,
					    reinterpret_cast<uint8_t *>(cll), size) < 0)
			av_free(cll);
	}

	AVMasteringDisplayMetadata *mdm = av_mastering_display_metadata_alloc();
	if (mdm) {
		// Red, green and blue as x, y pairs of the Display P3 primaries (red is 0.68, 0.32),
		// followed by the D65 white point.
		mdm->display_primaries[0][0] = av_make_q(17, 25);
		mdm->display_primaries[0][1] = av_make_q(8, 25);
		mdm->display_primaries[1][0] = av_make_q(53, 200);
		mdm->display_primaries[1][1] = av_make_q(69, 100);
		mdm->display_primaries[2][0] = av_make_q(3, 20);
		mdm->display_primaries[2][1] = av_make_q(3, 50);
		mdm->white_point[0] = av_make_q(3127, 10000);
		mdm->white_point[1] = av_make_q(329, 1000);
		mdm->min_luminance = av_make_q(0, 1);
		mdm->max_luminance = av_make_q((int)peak, 1);
		mdm->has_primaries = 1;
		mdm->has_luminance = 1;
		if (av_stream_add_side_data(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
					    reinterpret_cast<uint8_t *>(mdm), sizeof(*mdm)) < 0)
			av_free(mdm);
	}
}

void ffmpeg_output_set_last_error(ffmpeg_output_state *st)
{
	// With no text recorded, the output keeps the error it already has.
	if (!st->ff_data.last_error.empty())
		vek_output_set_last_error(st->output, st->ff_data.last_error.c_str());
}

bool ffmpeg_output_begin_setup(ffmpeg_output_state *st, void (*setup)(ffmpeg_output_state *),
			       const char *thread_name)
{
	if (st->connecting)
		return false;
	// The earlier set-up has finished but its thread may still be joinable, and assigning over a
	// joinable std::thread terminates the program.
	if (st->start_thread.joinable())
		st->start_thread.join();
	st->stopping = false;
	st->finish_queue = false;
	st->cancel = false;
	st->stop_ts = 0;
	st->total_bytes = 0;
	/* The result is whether the thread began: a quick set-up failure may
	 * already have cleared `connecting` again. */
	st->connecting = true;
	try {
		// The lambda copies the thread_name pointer, not the text, so the string must outlive this
		// call.
		st->start_thread = std::thread([st, setup, thread_name] {
			os_set_thread_name(thread_name);
			setup(st);
			st->connecting = false;
		});
	} catch (...) {
		// No thread will run to clear the flag, and leaving it set would refuse every later start.
		st->connecting = false;
		return false;
	}
	return true;
}

bool ffmpeg_parse_muxer_settings(ffmpeg_output_data *data, AVDictionary **options,
				 std::string *listed)
{
	const std::string &settings = data->config.muxer_settings;
	const int ret = av_dict_parse_string(options, settings.c_str(), "=", " ", 0);
	if (ret < 0) {
		report_ffmpeg_error(data, LOG_WARNING, "Failed to parse muxer settings: %s\n%s",
				    ffmpeg_error_text(ret).c_str(), settings.c_str());
		// Options parsed before the bad one are already in the dictionary, so a failure has to
		// free them.
		av_dict_free(options);
		return false;
	}
	listed->clear();
	const AVDictionaryEntry *e = nullptr;
	// Each found entry is passed back in to get the next one; null ends the walk.
	while ((e = av_dict_get(*options, "", e, AV_DICT_IGNORE_SUFFIX)))
		*listed += std::string("\n\t") + e->key + "=" + e->value;
	return true;
}

// Both the muxing process's command line and the in-process configuration take their codes from
// here, so the two tag a colour space alike. The numbers are the standard code points that
// FFmpeg's colour enumerations also use.
void mux_color_codes(int colorspace, int codes[3])
{
	int pri, trc, mat;
	switch (colorspace) {
	case VIDEO_CS_DEFAULT:
	case VIDEO_CS_709:
		pri = 1, trc = 1, mat = 1;
		break;
	case VIDEO_CS_601:
		pri = 6, trc = 6, mat = 6;
		break;
	case VIDEO_CS_SRGB:
		// sRGB differs from 709 in its transfer code alone.
		pri = 1, trc = 13, mat = 1;
		break;
	case VIDEO_CS_2100_PQ:
		pri = 9, trc = 16, mat = 9;
		break;
	case VIDEO_CS_2100_HLG:
		pri = 9, trc = 18, mat = 9;
		break;
	default:
		// Code 2 means unspecified, so an unknown colour space is left untagged instead of being
		// given a wrong one.
		pri = 2, trc = 2, mat = 2;
		break;
	}
	codes[0] = pri;
	codes[1] = trc;
	codes[2] = mat;
}

void ffmpeg_config_set_colour(ffmpeg_output_config &c, const struct video_output_info *vi)
{
	c.color_range = vi->range == VIDEO_RANGE_FULL ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
	int codes[3];
	mux_color_codes(vi->colorspace, codes);
	c.color_primaries = codes[0];
	c.color_trc = codes[1];
	c.colorspace = codes[2];
	// Read for every colour space, though the HDR side data uses it for PQ alone.
	c.hdr_peak = vek_get_video_hdr_nominal_peak_level();
}

void ffmpeg_config_colour_tags(const ffmpeg_output_config &c, AVColorRange &range,
			       AVColorPrimaries &primaries, AVColorTransferCharacteristic &trc,
			       AVColorSpace &space, AVChromaLocation &chroma)
{
	range = (enum AVColorRange)c.color_range;
	primaries = (enum AVColorPrimaries)c.color_primaries;
	trc = (enum AVColorTransferCharacteristic)c.color_trc;
	space = (enum AVColorSpace)c.colorspace;
	// The test is on the matrix code, 9 for both PQ and HLG, so both get the top-left position.
	chroma = c.colorspace == AVCOL_SPC_BT2020_NCL ? AVCHROMA_LOC_TOPLEFT : AVCHROMA_LOC_LEFT;
}
