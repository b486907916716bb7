#pragma once
/* Raw device samples as the core's frames. */

#include <dshow-formats.hpp>

#include "ffmpeg-decode.h"

#include <vek.h>

#include <functional>

namespace dshow_input
{

/* Where a raw sample's planes lie, all in the one buffer; false for a format
 * without a table or a sample shorter than its planes (a truncated
 * transfer, a device changing size), which the core would read past. */
bool LayoutRawFrame(DShow::FormatCode format, int cx, int cy, uint8_t *data, uint64_t size,
		    struct vek_source_frame2 &frame);
enum video_format ConvertVideoFormat(DShow::FormatCode format);

/* A raw audio sample as the core's block; false for a sample format or a
 * channel count the core has no layout for. */
bool LayoutRawAudio(DShow::AudioFormatCode format, int channels, int sampleRate, uint8_t *data,
		    uint64_t size, int64_t startTime, struct vek_source_audio &audio);

/* Every block one encoded packet gives, each stamped after the one before
 * (the first at startTime), handed to `deliver` in order. False on a
 * decoder error. */
bool DecodeAudioBlocks(struct ffmpeg_decode *decoder, const uint8_t *data, size_t size,
		       int64_t startTime, struct vek_source_audio &audio,
		       const std::function<void(const struct vek_source_audio &)> &deliver);

} // namespace dshow_input
