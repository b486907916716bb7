#pragma once
/* The media ends the stream hands the library: an audio device module that
 * touches no device, and the video track's source. */

#include <media/base/adapted_video_track_source.h>
#include <modules/audio_device/include/audio_device_default.h>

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
};
