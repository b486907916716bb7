#pragma once
/* The media ends the stream hands the library: an audio device module that
 * touches no device, the audio track's source and the video track's source. */

#include "audio-chunker.h"

#include <api/media_stream_interface.h>
#include <api/notifier.h>
#include <media/base/adapted_video_track_source.h>
#include <modules/audio_device/include/audio_device_default.h>
#include <rtc_base/timestamp_aligner.h>

#include <memory>
#include <mutex>

/* Audio is pushed by the stream's own source, so the module plays and
 * records nothing. */
class AudioDeviceModuleWrapper
    : public webrtc::webrtc_impl::AudioDeviceModuleDefault<webrtc::AudioDeviceModule>
{
};

class VideoCapturer : public rtc::AdaptedVideoTrackSource
{
      public:
	bool is_screencast() const override { return false; }
	absl::optional<bool> needs_denoising() const override { return false; }
	SourceState state() const override { return kLive; }
	bool remote() const override { return false; }
	/* Frame delivery; the caller serialises it. */
	void deliver(const webrtc::VideoFrame &frame) { OnFrame(frame); }
};

/* The audio track's source: cuts the host's audio into 10 ms chunks for the
 * track's one sink. */
class vekWebrtcAudioSource : public webrtc::Notifier<webrtc::AudioSourceInterface>
{
      public:
	/* Null when the host audio's channel count is 0. */
	static rtc::scoped_refptr<vekWebrtcAudioSource> Create(const cricket::AudioOptions &options,
							       uint32_t channels);

	SourceState state() const override { return kLive; }
	bool remote() const override { return false; }
	void SetVolume(double) override {}
	void RegisterAudioObserver(AudioObserver *) override {}
	void UnregisterAudioObserver(AudioObserver *) override {}
	/* Library threads. */
	void AddSink(webrtc::AudioTrackSinkInterface *sink) override;
	void RemoveSink(webrtc::AudioTrackSinkInterface *sink) override;
	const cricket::AudioOptions options() const override { return audio_options; }

	/* Audio thread: 16-bit interleaved samples at 48 kHz, timestamp in ns. */
	void OnAudioData(const int16_t *samples, uint32_t frames, uint64_t timestamp);

      protected:
	vekWebrtcAudioSource(const cricket::AudioOptions &options, uint32_t channels);

      private:
	cricket::AudioOptions audio_options;
	AudioChunker chunker;
	rtc::TimestampAligner aligner;
	/* Guards sink: the library adds and removes it on its threads while
	 * the audio thread hands chunks to it. */
	std::mutex sink_mutex;
	webrtc::AudioTrackSinkInterface *sink = nullptr;
};
