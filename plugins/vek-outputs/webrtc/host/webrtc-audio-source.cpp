/*
 * Passes the host's audio to the library's sink: samples are cut into fixed chunks, and each chunk
 * goes out with a capture time moved onto the library's clock. One mutex covers both the sink
 * pointer and the delivery.
 */
#include "webrtc-media.h"

#include <util/base.h>

#include <rtc_base/time_utils.h>

rtc::scoped_refptr<vekWebrtcAudioSource>
vekWebrtcAudioSource::Create(const cricket::AudioOptions &options, uint32_t channels)
{
	if (channels == 0) {
		blog(LOG_ERROR, "Could not retrieve VEK audio source.");
		return nullptr;
	}
	return rtc::make_ref_counted<vekWebrtcAudioSource>(options, channels);
}

vekWebrtcAudioSource::vekWebrtcAudioSource(const cricket::AudioOptions &options, uint32_t channels)
    : audio_options(options), chunker(channels)
{
}

void vekWebrtcAudioSource::AddSink(webrtc::AudioTrackSinkInterface *newSink)
{
	std::lock_guard<std::mutex> lock(sink_mutex);
	if (sink)
		blog(LOG_WARNING, "Replacing audio sink...");
	sink = newSink;
}

void vekWebrtcAudioSource::RemoveSink(webrtc::AudioTrackSinkInterface *oldSink)
{
	std::lock_guard<std::mutex> lock(sink_mutex);
	// A sink that was already replaced must not clear its successor.
	if (sink != oldSink) {
		blog(LOG_WARNING, "Attempting to remove unassigned sink...");
		return;
	}
	sink = nullptr;
}

void vekWebrtcAudioSource::OnAudioData(const int16_t *samples, uint32_t frames, uint64_t timestamp)
{
	/* Held across the hand-over, so a removed sink is never called. */
	std::lock_guard<std::mutex> lock(sink_mutex);
	if (!sink)
		return;
	// Nanoseconds become microseconds for the aligner: 5000000 ns is passed as 5000.
	const int64_t captureUs =
	    aligner.TranslateTimestamp((int64_t)(timestamp / 1000), rtc::TimeMicros());
	const size_t channels = chunker.channels();
	// Every chunk completed by this push carries the same capture time, given to the sink in
	// milliseconds.
	chunker.push(samples, frames, [&](const int16_t *chunk) {
		sink->OnData(chunk, 16, 48000, channels, AudioChunker::kChunkFrames,
			     absl::optional<int64_t>(captureUs / 1000));
	});
}
