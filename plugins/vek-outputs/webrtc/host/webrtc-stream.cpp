/*
 * Builds and tears down the library objects behind one WebRTC output and gives the rest of the
 * helper a move-only handle on them. The constructor starts three library threads and the factory;
 * preparePeerConnection() then makes the peer connection, tracks and transceivers, and
 * createOffer() asks it for an offer. close() ends a session but keeps the threads and factory,
 * which go in the destructor. session_mutex covers pc, client and the offer callback. A last
 * reference dropped on one of the stream's own threads is handed to stream_reaper, because those
 * threads must be stopped from outside.
 */
#include "webrtc-stream.h"
#include "stream-reaper.h"
#include "webrtc-stream-ref.h"

#include <util/base.h>

#include <api/audio_codecs/audio_decoder_factory_template.h>
#include <api/audio_codecs/audio_encoder_factory_template.h>
#include <api/audio_codecs/g711/audio_decoder_g711.h>
#include <api/audio_codecs/g711/audio_encoder_g711.h>
#include <api/audio_codecs/opus/audio_decoder_multi_channel_opus.h>
#include <api/audio_codecs/opus/audio_decoder_opus.h>
#include <api/audio_codecs/opus/audio_encoder_multi_channel_opus.h>
#include <api/audio_codecs/opus/audio_encoder_opus.h>
#include <api/create_peerconnection_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <media/engine/internal_decoder_factory.h>

#include <cstdlib>
#include <cstring>

namespace
{

// Lowered as the destructor's last step, after the stream's threads have stopped.
std::atomic<int> live_streams{0};

/* Every library message reaches the host log once, at info level. */
class CustomLogger : public rtc::LogSink
{
      public:
	void OnLogMessage(const std::string &message) override
	{
		blog(LOG_INFO, "%s", message.c_str());
	}
};
CustomLogger custom_logger;

/* Overridable for tests, which have no route to a public server. */
std::string stunHost()
{
	const char *host = getenv("VEK_WEBRTC_STUN_HOST");
	// An empty value counts as unset.
	return host && *host ? host : "stun.l.google.com";
}

/* Without it the library gathers no candidate on the loopback interface. */
bool loopbackAllowed()
{
	const char *v = getenv("VEK_WEBRTC_LOOPBACK");
	// Only the exact value 1 turns this on; "true" leaves it off.
	return v && strcmp(v, "1") == 0;
}

std::unique_ptr<rtc::Thread> startThread(std::unique_ptr<rtc::Thread> thread, const char *name)
{
	// Named before the start, because the thread takes its name as it starts.
	thread->SetName(name, nullptr);
	thread->Start();
	return thread;
}

} // namespace

// The factory needs the audio device module and three running threads, so those come first. A
// factory that could not be made is not reported here: hasFactory() and preparePeerConnection()
// test for it.
WebRTCStream::WebRTCStream(StreamHost *host) : host(host)
{
	live_streams++;
	// One sink serves all streams, so it is taken off before it is added; it must not be
	// registered twice.
	rtc::LogMessage::RemoveLogToStream(&custom_logger);
	rtc::LogMessage::AddLogToStream(&custom_logger, rtc::LS_VERBOSE);
	resetStats();

	adm = rtc::make_ref_counted<AudioDeviceModuleWrapper>();
	network_thread = startThread(rtc::Thread::CreateWithSocketServer(), "network");
	worker_thread = startThread(rtc::Thread::Create(), "worker");
	signaling_thread = startThread(rtc::Thread::Create(), "signaling");

	/* The built-in audio factories carry no Opus: name the codecs. */
	factory = webrtc::CreatePeerConnectionFactory(
	    network_thread.get(), worker_thread.get(), signaling_thread.get(), adm,
	    webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus,
					      webrtc::AudioEncoderMultiChannelOpus,
					      webrtc::AudioEncoderG711>(),
	    webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus,
					      webrtc::AudioDecoderMultiChannelOpus,
					      webrtc::AudioDecoderG711>(),
	    webrtc::CreateBuiltinVideoEncoderFactory(),
	    std::make_unique<webrtc::InternalDecoderFactory>(), nullptr, nullptr, nullptr, nullptr);
	if (factory && loopbackAllowed()) {
		webrtc::PeerConnectionFactoryInterface::Options options;
		// A mask of 0 ignores no kind of network adapter, loopback included.
		options.network_ignore_mask = 0;
		factory->SetOptions(options);
	}

	video_capturer = rtc::make_ref_counted<VideoCapturer>();
}

WebRTCStream::~WebRTCStream()
{
	rtc::LogMessage::RemoveLogToStream(&custom_logger);
	// Does nothing when stop() has already ended the session.
	close(false);

	/* The library's proxies release their objects on the library threads,
	 * so every library object goes while those threads still run. */
	video_track = nullptr;
	audio_track = nullptr;
	audio_source = nullptr;
	media_stream = nullptr;
	remote_description_observer = nullptr;
	pc = nullptr;
	video_capturer = nullptr;
	factory = nullptr;
	adm = nullptr;

	// Destroying a joinable std::thread would end the process. The join cannot wait on itself,
	// since destroy() moves a release on this thread to the owner thread.
	if (disconnect_thread.joinable())
		disconnect_thread.join();

	/* Never on one of these threads: Release() routes that case to the
	 * owner thread. */
	signaling_thread->Stop();
	worker_thread->Stop();
	network_thread->Stop();
	signaling_thread.reset();
	worker_thread.reset();
	network_thread.reset();
	live_streams--;
}

// Only this stream's own threads count. On another stream's signaling thread this is false, and
// the stream can be destroyed inline there.
bool WebRTCStream::onLibraryThread() const
{
	const rtc::Thread *current = rtc::Thread::Current();
	if (current && (current == network_thread.get() || current == worker_thread.get() ||
			current == signaling_thread.get()))
		return true;
	return disconnect_thread.joinable() &&
	       disconnect_thread.get_id() == std::this_thread::get_id();
}

rtc::RefCountReleaseStatus WebRTCStream::Release() const
{
	// Kept in a local: after destroy() the object may be gone, so no member may be touched.
	const auto status = ref_count_.DecRef();
	if (status == rtc::RefCountReleaseStatus::kDroppedLastRef)
		destroy();
	return status;
}

// The destructor stops and joins the library threads, which a thread cannot do to itself. The
// posted task holds a bare pointer, as no reference is left to hold.
void WebRTCStream::destroy() const
{
	if (onLibraryThread())
		stream_reaper::post([this] { delete this; });
	else
		delete this;
}

int WebRTCStream::liveCount()
{
	return live_streams.load();
}

void WebRTCStream::resetStats()
{
	stats_text.clear();
	// deliverVideoFrame() raises the id before using it, so the first frame after a reset carries
	// 1.
	frame_id = 0;
	total_bytes = 0;
	pli_count = 0;
	transport_bytes_sent = transport_bytes_received = video_packets_sent = video_bytes_sent = 0;
	fir_count = nack_count = qp_sum = audio_packets_sent = audio_bytes_sent = 0;
	audio_level = total_audio_energy = total_samples_duration = frame_width = frame_height = 0;
	frames_sent = huge_frames_sent = 0;
	stats_clock = 0;
	last_frames_sent = 0;
}

// Takes pc and client out under session_mutex and shuts them down unlocked, so a callback that
// needs the mutex is not blocked by this call. A second call finds pc null and returns false, so
// each session is torn down once.
bool WebRTCStream::close(bool wait)
{
	rtc::scoped_refptr<webrtc::PeerConnectionInterface> old;
	std::unique_ptr<WebsocketClient> oldClient;
	{
		std::lock_guard<std::mutex> lock(session_mutex);
		if (!pc)
			return false;
		old = std::move(pc);
		oldClient = std::move(client);
		// A pending offer callback is dropped here without being called.
		offer_done = nullptr;
	}
	/* The stream held itself while the answer was being applied; a close
	 * before the completion must not leave that reference behind. */
	rtc::scoped_refptr<webrtc::SetRemoteDescriptionObserverInterface> observer;
	{
		std::lock_guard<std::mutex> lock(session_mutex);
		observer = std::move(remote_description_observer);
	}
	if (observer && onLibraryThread())
		stream_reaper::post([observer]() mutable { observer = nullptr; });
	observer = nullptr;
	old->Close();
	if (oldClient) {
		// stop() waits for the signalling close, the destructor does not.
		oldClient->disconnect(wait);
		oldClient.reset();
	}
	/* A peer connection is never destroyed inside one of its callbacks. */
	if (onLibraryThread())
		stream_reaper::post([old]() mutable { old = nullptr; });
	return true;
}

// Reads channels, simulcast, height and video_bitrate, so these must be set before the call. If a
// step fails after pc is stored, pc stays set and close() can still end it.
bool WebRTCStream::preparePeerConnection(bool video)
{
	if (!factory)
		return false;
	webrtc::PeerConnectionInterface::RTCConfiguration config;
	webrtc::PeerConnectionInterface::IceServer server;
	// The port is fixed, so an override names only a host, which must listen on the same port.
	server.urls.push_back("stun:" + stunHost() + ":19302");
	config.servers.push_back(server);
	// AddTransceiver() is available only with Unified Plan.
	config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;

	// The connection keeps a plain pointer to the stream as its observer, so it must be closed
	// before the stream goes.
	webrtc::PeerConnectionDependencies deps(this);
	auto created = factory->CreatePeerConnectionOrError(config, std::move(deps));
	if (!created.ok()) {
		blog(LOG_ERROR, "Error creating Peer Connection");
		return false;
	}
	// This reference keeps the connection alive through the setup even if close() moves pc out
	// meanwhile.
	rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection = created.MoveValue();
	{
		std::lock_guard<std::mutex> lock(session_mutex);
		pc = connection;
	}
	blog(LOG_INFO, "PEER CONNECTION CREATED\n");

	media_stream = factory->CreateLocalMediaStream("vek");
	cricket::AudioOptions options;
	// Voice processing is meant for microphones and could alter music and other programme sound.
	options.echo_cancellation = false;
	options.auto_gain_control = false;
	options.noise_suppression = false;
	options.highpass_filter = false;
	options.stereo_swapping = false;
	rtc::scoped_refptr<vekWebrtcAudioSource> source =
	    vekWebrtcAudioSource::Create(options, channels);
	if (!source)
		return false;
	{
		std::lock_guard<std::mutex> lock(session_mutex);
		audio_source = source;
	}
	audio_track = factory->CreateAudioTrack("audio", source.get());
	media_stream->AddTrack(audio_track);
	if (video) {
		video_track = factory->CreateVideoTrack("video", video_capturer.get());
		media_stream->AddTrack(video_track);
	}

	return addTransceivers(connection, video, simulcast, height);
}

// With simulcast, each layer gets a share of video_bitrate: at 2500 kbit/s, S gets 277777 bit/s, M
// 833333 and L the full 2500000. At 1080 lines they are 270, 540 and 1080 lines high.
bool WebRTCStream::addTransceivers(
    const rtc::scoped_refptr<webrtc::PeerConnectionInterface> &connection, bool video,
    bool simulcastLayers, int32_t outputHeight)
{
	webrtc::RtpTransceiverInit init;
	init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
	init.stream_ids = {media_stream->id()};
	// Audio is added while init has no send encodings; the layers below are for video only.
	if (!connection->AddTransceiver(audio_track, init).ok())
		return false;
	if (!video)
		return true;
	if (simulcastLayers) {
		struct Layer {
			const char *rid;
			double scale;
			int divisor;
		};
		for (const Layer &l :
		     {Layer{"S", 4.0, 9}, Layer{"M", 2.0, 3}, Layer{"L", 1.0, 1}}) {
			// 480 lines still give a 120-line S layer; 360 would give 90, so only M and L are
			// sent.
			if (l.rid[0] == 'S' && outputHeight < 480)
				continue;
			webrtc::RtpEncodingParameters e;
			e.rid = l.rid;
			e.scale_resolution_down_by = l.scale;
			e.max_bitrate_bps = video_bitrate * 1000 / l.divisor;
			init.send_encodings.push_back(e);
		}
	}
	return connection->AddTransceiver(video_track, init).ok();
}

void WebRTCStream::createOffer(std::function<void(bool, const std::string &)> done)
{
	rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection;
	{
		std::lock_guard<std::mutex> lock(session_mutex);
		connection = pc;
		// Stored before CreateOffer(), whose result can arrive on the signaling thread before that
		// call returns.
		offer_done = std::move(done);
	}
	if (!connection)
		return;
	webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
	options.voice_activity_detection = false;
	// The library holds a reference to the stream until it has answered, so the last one may go on
	// the signaling thread.
	connection->CreateOffer(this, options);
}

/* WebRTCStreamRef */

WebRTCStreamRef WebRTCStreamRef::create(StreamHost *host)
{
	auto *s = new WebRTCStream(host);
	// A new stream starts with no references; this is the one reset() gives back.
	s->AddRef();
	return WebRTCStreamRef(s);
}

WebRTCStreamRef::WebRTCStreamRef(WebRTCStreamRef &&other) noexcept : stream(other.stream)
{
	other.stream = nullptr;
}

WebRTCStreamRef &WebRTCStreamRef::operator=(WebRTCStreamRef &&other) noexcept
{
	// Without this test a self-move would release the stream and lose it.
	if (this != &other) {
		reset();
		stream = other.stream;
		other.stream = nullptr;
	}
	return *this;
}

WebRTCStreamRef::~WebRTCStreamRef()
{
	reset();
}

void WebRTCStreamRef::reset()
{
	WebRTCStream *s = stream;
	// Emptied before the release, so a second reset() does nothing.
	stream = nullptr;
	if (s)
		s->Release();
}

// On an empty handle this and the forwarding calls below do nothing and return false or an empty
// list.
bool WebRTCStreamRef::preparePeerConnection(bool video)
{
	return stream && stream->preparePeerConnection(video);
}

void WebRTCStreamRef::createOffer(std::function<void(bool, const std::string &)> done)
{
	if (stream)
		stream->createOffer(std::move(done));
}

bool WebRTCStreamRef::start(const StreamStartParams &params, bool &videoTrack)
{
	// Set first, so the caller reads a defined value even from an empty handle.
	videoTrack = false;
	return stream && stream->start(params, videoTrack);
}

// Keeps the reference: the stream and its threads live on until reset().
void WebRTCStreamRef::stop()
{
	if (stream)
		stream->close(true);
}

void WebRTCStreamRef::onAudio(const int16_t *samples, uint32_t frames, uint64_t timestamp)
{
	if (stream)
		stream->onAudio(samples, frames, timestamp);
}

void WebRTCStreamRef::deliverFrame(const FrameCopyInfo &info, const PlaneGeometry &g,
				   const uint8_t *base)
{
	if (stream)
		stream->deliverVideoFrame(info, g, base);
}

void WebRTCStreamRef::watchFrames(std::function<void(uint16_t, int, int)> watch)
{
	if (stream)
		stream->watchFrames(std::move(watch));
}

std::vector<StatsReport> WebRTCStreamRef::requestSenderStats(int timeoutMs)
{
	return stream ? stream->requestSenderStats(timeoutMs) : std::vector<StatsReport>();
}

bool WebRTCStreamRef::hasFactory() const
{
	return stream && stream->hasFactory();
}

int WebRTCStreamRef::liveCount()
{
	return WebRTCStream::liveCount();
}

void WebRTCStreamRef::waitForDestructions()
{
	// Until this returns, liveCount() may still include streams that destroy() handed over.
	stream_reaper::drain();
}

void WebRTCStreamRef::quietLibraryLogging()
{
	// Changes only the debug output; custom_logger keeps the level it was added with.
	rtc::LogMessage::LogToDebug(rtc::LS_NONE);
}
