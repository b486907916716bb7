#pragma once
/* The helper's handle on its WebRTCStream. No WebRTC header: the library's
 * headers stay in the few files that build the stream. */

#include "frame-layout.h"
#include "webrtc-session-type.h"
#include "webrtc-stats.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class WebRTCStream;

/* What the stream asks of the output module. */
class StreamHost
{
      public:
	virtual ~StreamHost() = default;
	/* Input sources with video, counted fresh. Any thread but the
	 * channel's reader; 0 once the module is gone. */
	virtual int videoSourceCount() = 0;
	/* The module stops the output with `code`, after setting `text` as its
	 * last error when there is one. Any thread; returns at once. */
	virtual void report(int code, const char *text) = 0;
	/* The answer is applied: the module begins data capture. */
	virtual void beginCapture() = 0;
};

/* The session settings the module read from the service, the profile, the
 * encoders and the host audio before it started the helper's session. */
struct StreamStartParams {
	WebRTCSessionType type = WebRTCSessionType::Orvex;
	std::string url, room, username, password, protocol;
	std::string video_codec, audio_codec = "opus";
	bool simulcast = false, multisource = false;
	std::string source_id, publish_api_url;
	std::string color_format = "NV12";
	int vp9_profile = 0;
	int audio_bitrate = 128, video_bitrate = 2500;
	uint32_t channels = 2;
	int32_t height = 0;
};

class WebRTCStreamRef
{
      public:
	/* Constructs a stream and holds its first reference. */
	static WebRTCStreamRef create(StreamHost *host = nullptr);
	WebRTCStreamRef() = default;
	WebRTCStreamRef(WebRTCStreamRef &&other) noexcept;
	WebRTCStreamRef &operator=(WebRTCStreamRef &&other) noexcept;
	/* Gives the reference back; the last one destroys the stream (on the
	 * owner thread when it goes on one of the library's threads). */
	~WebRTCStreamRef();
	void reset();
	explicit operator bool() const { return stream != nullptr; }

	/* A peer connection with an audio transceiver and, with `video`, a video
	 * one, both send-only. False when the library refuses. */
	bool preparePeerConnection(bool video);
	/* `done` runs on the signaling thread with the offer's text, or with
	 * false and the library's message. */
	void createOffer(std::function<void(bool ok, const std::string &text)> done);
	bool hasFactory() const;

	/* The session: a peer connection with its tracks and transceivers, then
	 * the signalling client's connect. `videoTrack` tells whether the session
	 * sends video. */
	bool start(const StreamStartParams &params, bool &videoTrack);
	/* Ends the session, waiting for the signalling close. */
	void stop();
	/* Raw audio, 16-bit interleaved at 48 kHz. One thread at a time. */
	void onAudio(const int16_t *samples, uint32_t frames, uint64_t timestamp);
	/* Converts a checked frame copy and hands it to the video track. */
	void deliverFrame(const FrameCopyInfo &info, const PlaneGeometry &g, const uint8_t *base);
	/* Called with each delivered frame's id and size, under the conversion
	 * lock (diagnostics and tests). Set while no frame arrives. */
	void watchFrames(std::function<void(uint16_t id, int width, int height)> watch);
	/* One report per sender, waiting at most `timeoutMs` in all; empty when
	 * none or when a report did not arrive in time. */
	std::vector<StatsReport> requestSenderStats(int timeoutMs);

	/* Streams not yet destroyed, in this process. */
	static int liveCount();
	/* Waits until destructions handed to the owner thread have run. */
	static void waitForDestructions();
	/* The library writes nothing of its own to stderr. */
	static void quietLibraryLogging();

      private:
	explicit WebRTCStreamRef(WebRTCStream *s) : stream(s) {}
	WebRTCStream *stream = nullptr;
};
