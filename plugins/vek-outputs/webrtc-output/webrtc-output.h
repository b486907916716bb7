#pragma once
/* The output module's side of a WebRTC output: what touches the core (the
 * callbacks, the session's settings, data capture, the video gate and the
 * reports) stays here; the WebRTC library runs in the helper process
 * vek-webrtc-host, reached over the link. */

#include "frame-gate.h"
#include "frame-ring.h"
#include "webrtc-host-link.h"
#include "webrtc-session-type.h"
#include "webrtc-stats.h"

#include <vek.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

/* The video codecs the helper's library encodes, for start's check and the
 * settings page: H.264, VP8 and VP9 profile 0. */
extern const char *const webrtc_video_codecs[3];
/* Empty (automatic) or one of the table, in any case. */
bool webrtc_video_codec_available(const std::string &codec);

class WebRTCOutput : public FrameSink
{
      public:
	/* Holds one reference. */
	WebRTCOutput(vek_output_t *output, WebRTCSessionType type);

	void addRef();
	void release();

	/* Core's start thread. The start reference is taken here and given back
	 * by a failed start or by stop; a repeated start holds one. */
	bool start();
	/* Core's stop or destroy thread; gives back the start reference. */
	void stop();

	void onVideoFrame(struct video_data *frame);
	void onAudioFrame(struct audio_data *frames);

	/* Thread that asks for statistics (the UI thread); the getters read
	 * `stats` on that same thread. */
	void updateStats();
	const WebRTCStats &statistics() const { return stats; }
	uint64_t droppedFrames() const { return gate.dropped(); }

	/* Counted on any thread. */
	static int countVideoSources();
	/* Live objects of this kind, for the tests' leak checks. */
	static int liveCount();
	/* The helper program; empty for the one beside the module. Set before
	 * any output starts (tests that link the kinds without the module). */
	static void setHelperPath(const std::string &path);

	/* FrameSink: a frame that may go out, into a ring slot. */
	bool deliverFrame(RawFormat format, uint32_t width, uint32_t height, uint64_t timestamp,
			  uint8_t *const planes[], const uint32_t linesize[]) override;

      private:
	~WebRTCOutput() override;
	/* Start thread; false once a failure was reported. */
	bool readSettings();
	bool readService();
	void chooseVideoFormat();
	void logSettings();
	void readEncoding();
	std::string startCommand(uint32_t height) const;
	bool ensureHelper();
	void onMessage(ChannelMessage &msg);
	void onClosed();
	void onEvent(const std::string &payload);
	/* Stops the output with code (and text) from a detached thread that
	 * holds the output and this object until it has run. */
	void report(int code, const char *text);
	void giveBackStartRef();

	vek_output_t *output;
	WebRTCSessionType type;
	std::atomic<int> refs{1};

	/* Session settings: what start reads from the service, the profile,
	 * the encoders and the host audio. Start thread. */
	std::string url, room, username, password, protocol, video_codec, audio_codec;
	std::string source_id, publish_api_url, color_format = "NV12";
	bool simulcast = false, multisource = false;
	int vp9_profile = 0, audio_bitrate = 128, video_bitrate = 2500;
	uint32_t channels = 2;
	enum speaker_layout speakers = SPEAKERS_STEREO;

	/* Held across the helper's capture request and the start of capture,
	 * and by stop while it ends the session: a request checked before a
	 * stop cannot begin capture after it. Taken before `mutex`. */
	std::mutex capture_mutex;
	/* Guards link, ring, the waits below and the session flags. */
	std::mutex mutex;
	std::condition_variable changed;
	std::unique_ptr<WebRTCHostLink> link;
	std::unique_ptr<FrameRing> ring;
	bool helperAlive = false;
	bool startReplied = false, startOk = false, stopReplied = false, lastStartVideo = false;
	bool sessionActive = false; /* started and not stopped by us */
	bool startRefHeld = false;
	uint64_t statsRequest = 0, statsAnswered = 0;
	std::string statsReports;

	FrameGate gate{*this};
	std::mutex send_mutex; /* ring writes and their Frame messages */
	WebRTCStats stats;
	std::atomic<int64_t> firstFrameClock{0};
};

extern const struct vek_output_info orvex_output_info;
extern const struct vek_output_info webrtc_custom_output_info;
