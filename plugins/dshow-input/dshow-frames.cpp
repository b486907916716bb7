/*
 * Describes device samples in the core's terms. Raw video and audio are not copied: the functions
 * compute plane pointers, line sizes and frame counts over the caller's buffer, which must stay
 * valid while the result is used. Compressed audio goes through a decoder and comes out block by
 * block. No state is kept between calls apart from what the caller passes in, and 100 ns device
 * times become nanoseconds by a factor of 100.
 */
#include "dshow-frames.hpp"

using namespace DShow;

namespace dshow_input
{

// YV12 can share I420 because LayoutRawFrame swaps its chroma offsets, and HDYC has the byte order
// of UYVY. Formats without a counterpart give VIDEO_FORMAT_NONE.
enum video_format ConvertVideoFormat(FormatCode format)
{
	switch (format) {
	case FormatCode::ARGB:
		return VIDEO_FORMAT_BGRA;
	case FormatCode::XRGB:
		return VIDEO_FORMAT_BGRX;
	case FormatCode::I420:
	case FormatCode::YV12:
		return VIDEO_FORMAT_I420;
	case FormatCode::NV12:
		return VIDEO_FORMAT_NV12;
	case FormatCode::Y800:
		return VIDEO_FORMAT_Y800;
	case FormatCode::P010:
		return VIDEO_FORMAT_P010;
	case FormatCode::YVYU:
		return VIDEO_FORMAT_YVYU;
	case FormatCode::YUY2:
		return VIDEO_FORMAT_YUY2;
	case FormatCode::UYVY:
	case FormatCode::HDYC:
		return VIDEO_FORMAT_UYVY;
	default:
		return VIDEO_FORMAT_NONE;
	}
}

// Fills just the planes and line sizes; format, size and time are the caller's. On false `frame`
// is unchanged. NV12 at 1920 x 1080 puts chroma at offset 2073600 and needs 3110400 bytes.
bool LayoutRawFrame(FormatCode format, int cx, int cy, uint8_t *data, uint64_t size,
		    struct vek_source_frame2 &frame)
{
	if (cx <= 0 || cy <= 0)
		return false;
	// 64-bit arithmetic keeps the products from wrapping. Half the height rounds up, so 5 lines
	// need 3 chroma lines.
	const uint64_t w = (uint64_t)cx, h = (uint64_t)cy, halfH = (h + 1) / 2;
	uint64_t offsets[3] = {0, 0, 0};
	uint32_t lines[3] = {0, 0, 0};
	uint64_t needed;

	switch (format) {
	case FormatCode::ARGB:
	case FormatCode::XRGB:
		lines[0] = (uint32_t)(w * 4);
		needed = w * 4 * h;
		break;
	case FormatCode::I420:
	case FormatCode::YV12: {
		lines[0] = (uint32_t)w;
		lines[1] = lines[2] = (uint32_t)(w / 2);
		// At 1280 x 720 the chroma planes start at 921600 and 1152000, and the sample needs
		// 1382400 bytes.
		const uint64_t first = w * h, second = first + (w * h) / 4;
		/* YV12 carries V before U */
		offsets[1] = format == FormatCode::I420 ? first : second;
		offsets[2] = format == FormatCode::I420 ? second : first;
		needed = second + (w / 2) * halfH;
		break;
	}
	case FormatCode::NV12:
		lines[0] = lines[1] = (uint32_t)w;
		offsets[1] = w * h;
		needed = w * h + w * halfH;
		break;
	case FormatCode::Y800:
		lines[0] = (uint32_t)w;
		needed = w * h;
		break;
	case FormatCode::P010:
		// Each P010 sample takes two bytes, so this is the NV12 layout with line sizes and offsets
		// doubled.
		lines[0] = lines[1] = (uint32_t)(w * 2);
		offsets[1] = w * h * 2;
		needed = w * h * 2 + w * 2 * halfH;
		break;
	case FormatCode::YVYU:
	case FormatCode::YUY2:
	case FormatCode::UYVY:
	case FormatCode::HDYC:
		lines[0] = (uint32_t)(w * 2);
		needed = w * 2 * h;
		break;
	default:
		return false;
	}
	/* the core reads every plane in full */
	if (size < needed)
		return false;

	const int planes = lines[2] ? 3 : lines[1] ? 2 : 1;
	for (int i = 0; i < MAX_AV_PLANES; i++) {
		// Unused planes are cleared because the caller may reuse one frame across formats.
		frame.data[i] = i < planes ? data + offsets[i] : nullptr;
		frame.linesize[i] = i < planes ? lines[i] : 0;
	}
	return true;
}

bool LayoutRawAudio(AudioFormatCode format, int channels, int sampleRate, uint8_t *data,
		    uint64_t size, int64_t startTime, struct vek_source_audio &audio)
{
	audio.speakers = get_speaker_layout((uint32_t)channels);
	uint32_t bytes = 0;
	switch (format) {
	case AudioFormatCode::Pcm16Bit:
		audio.format = AUDIO_FORMAT_16BIT;
		bytes = 2;
		break;
	case AudioFormatCode::PcmFloat:
		audio.format = AUDIO_FORMAT_FLOAT;
		bytes = 4;
		break;
	default:
		audio.format = AUDIO_FORMAT_UNKNOWN;
		break;
	}
	audio.samples_per_sec = (uint32_t)sampleRate;
	audio.data[0] = data;
	audio.timestamp = (uint64_t)startTime * 100;
	if (audio.format == AUDIO_FORMAT_UNKNOWN || audio.speakers == SPEAKERS_UNKNOWN)
		return false;
	// The divisor is not zero here, as unknown formats and layouts have returned already. Stereo
	// 16-bit audio takes 4 bytes a frame, so 1920 bytes are 480 frames.
	audio.frames = (uint32_t)(size / (bytes * get_audio_channels(audio.speakers)));
	return true;
}

bool DecodeAudioBlocks(struct ffmpeg_decode *decoder, const uint8_t *data, size_t size,
		       int64_t startTime, struct vek_source_audio &audio,
		       const std::function<void(const struct vek_source_audio &)> &deliver)
{
	bool got = false;
	if (!ffmpeg_decode_audio(decoder, data, size, &audio, &got))
		return false;
	// Kept in 100 ns units and advanced by each block's length: 1024 frames at 48000 Hz add
	// 213333.
	int64_t t = startTime;
	while (got) {
		audio.timestamp = (uint64_t)t * 100;
		deliver(audio);
		if (audio.samples_per_sec)
			t += (int64_t)audio.frames * 10000000LL / audio.samples_per_sec;
		/* a packet may hold more blocks: drain them */
		if (!ffmpeg_decode_audio(decoder, nullptr, 0, &audio, &got))
			break;
	}
	return true;
}

} // namespace dshow_input
