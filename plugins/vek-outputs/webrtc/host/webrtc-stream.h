#pragma once
/* WebRTCStream: the library objects of one WebRTC output. Lives in the helper
 * process; included only by the files that build it. */

#include "webrtc-media.h"
#include "webrtc-stream-ref.h"
#include "websocket-client.h"

#include <api/peer_connection_interface.h>
#include <api/set_remote_description_observer_interface.h>
#include <rtc_base/logging.h>
#include <rtc_base/ref_counted_object.h>
#include <rtc_base/thread.h>
#include <rtc_base/timestamp_aligner.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class WebRTCStreamInterface : public WebsocketClient::Listener,
			      public webrtc::PeerConnectionObserver,
			      public webrtc::CreateSessionDescriptionObserver,
			      public webrtc::SetSessionDescriptionObserver,
			      public webrtc::SetRemoteDescriptionObserverInterface
{
};

class WebRTCStream : public rtc::RefCountedObject<WebRTCStreamInterface>
{
      public:
	explicit WebRTCStream(StreamHost *host);

	/* The last reference destroys the stream: inline, or on the owner
	 * thread when it goes on one of this stream's library threads. */
	rtc::RefCountReleaseStatus Release() const override;

	/* Any thread but the library's. True when a peer connection existed. */
	bool close(bool wait);
	void resetStats();

	bool preparePeerConnection(bool video);
	/* The peer connection with its tracks and transceivers, then the
	 * signalling client's connect; the caller's thread (the helper's command
	 * thread). */
	bool start(const StreamStartParams &params, bool &videoTrack);
	/* Audio thread of the helper (its channel reader). */
	void onAudio(const int16_t *samples, uint32_t frames, uint64_t timestamp);
	/* Channel reader: converts under convert_mutex and hands the frame over. */
	void deliverVideoFrame(const FrameCopyInfo &info, const PlaneGeometry &g,
			       const uint8_t *base);
	void watchFrames(std::function<void(uint16_t, int, int)> watch)
	{
		std::lock_guard<std::mutex> lock(convert_mutex);
		frame_watch = std::move(watch);
	}
	/* Command thread; waits at most timeoutMs for all reports. */
	std::vector<StatsReport> requestSenderStats(int timeoutMs);
	void createOffer(std::function<void(bool, const std::string &)> done);
	bool hasFactory() const { return factory != nullptr; }

	static int liveCount();

	/* WebsocketClient::Listener, on the client's thread. */
	void onConnected() override;
	void onDisconnected() override;
	void onLogged() override;
	void onLoggedError(int code) override;
	void onOpened(const std::string &sdp) override;
	void onOpenedError(int code) override;
	void onRemoteIceCandidate(const std::string &candidate) override;

	/* webrtc::PeerConnectionObserver, on the signaling thread. */
	void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
	void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
	void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
	void OnIceCandidate(const webrtc::IceCandidateInterface *candidate) override;
	void
	OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;
	void
	OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override;

	/* Create and set description observers, on the signaling thread. */
	void OnSuccess(webrtc::SessionDescriptionInterface *desc) override;
	void OnSuccess() override;
	void OnFailure(webrtc::RTCError error) override;
	void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override;

      protected:
	~WebRTCStream() override;

      private:
	bool onLibraryThread() const;
	void destroy() const;
	bool addTransceivers(const rtc::scoped_refptr<webrtc::PeerConnectionInterface> &connection,
			     bool video, bool simulcastLayers, int32_t height);
	int videoSourceCount();
	/* Stops the output with `code` from the module's side. */
	void report(int code, const char *text);
	rtc::scoped_refptr<webrtc::PeerConnectionInterface> currentPc();
	void offerCreated(const std::string &offerText);

	StreamHost *host;

	std::mutex session_mutex; /* guards pc, client and offer_done */
	std::function<void(bool, const std::string &)> offer_done;

	WebRTCSessionType type = WebRTCSessionType::Orvex;
	int32_t audio_bitrate = 128;
	int32_t video_bitrate = 2500;
	std::string url, room, username, password, protocol;
	std::string audio_codec, video_codec;
	bool simulcast = false, multisource = false;
	std::string source_id, publish_api_url;
	uint32_t channels = 2;
	int32_t height = 0;
	std::string color_format = "NV12";
	int32_t vp9_profile = 0;
	uint32_t sample_rate = 48000;

	std::string stats_text;
	uint16_t frame_id = 0;
	int64_t total_bytes = 0;
	int32_t pli_count = 0;
	int64_t transport_bytes_sent = 0, transport_bytes_received = 0, video_packets_sent = 0,
		video_bytes_sent = 0, fir_count = 0, nack_count = 0, qp_sum = 0,
		audio_packets_sent = 0, audio_bytes_sent = 0;
	int32_t audio_level = 0, total_audio_energy = 0, total_samples_duration = 0,
		frame_width = 0, frame_height = 0;
	int64_t frames_sent = 0, huge_frames_sent = 0;
	int64_t stats_clock = 0;
	int32_t last_frames_sent = 0;

	std::thread disconnect_thread;
	std::mutex stats_lock;
	std::mutex convert_mutex; /* held around every frame conversion */
	std::function<void(uint16_t, int, int)> frame_watch; /* under convert_mutex */
	std::mutex disconnect_mutex;                         /* guards disconnect_thread */

	rtc::scoped_refptr<AudioDeviceModuleWrapper> adm;
	rtc::scoped_refptr<VideoCapturer> video_capturer;
	rtc::TimestampAligner timestamp_aligner;
	rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
	rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
	rtc::scoped_refptr<webrtc::SetRemoteDescriptionObserverInterface>
	    remote_description_observer;
	rtc::scoped_refptr<webrtc::MediaStreamInterface> media_stream;
	rtc::scoped_refptr<vekWebrtcAudioSource> audio_source;
	rtc::scoped_refptr<webrtc::AudioTrackInterface> audio_track;
	rtc::scoped_refptr<webrtc::VideoTrackInterface> video_track;
	std::unique_ptr<rtc::Thread> network_thread, worker_thread, signaling_thread;
	std::unique_ptr<WebsocketClient> client;
};
