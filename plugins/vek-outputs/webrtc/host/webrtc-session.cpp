/* The publishing session of a WebRTCStream: start, the signalling flow,
 * candidates, connection state, and the statistics request. */

#include "webrtc-stream.h"
#include "sdp-rewrite.h"
#include "stream-reaper.h"

#include <util/base.h>

#include <api/jsep.h>
#include <api/stats/rtc_stats_collector_callback.h>
#include <api/stats/rtc_stats_report.h>

#include <chrono>
#include <condition_variable>

namespace
{

// For log output; the pointer may lead into the argument, so it must not outlive that string.
const char *orAutomatic(const std::string &text)
{
	return text.empty() ? "Automatic" : text.c_str();
}

} // namespace

// With the helper's bridge as host, this blocks until the module answers, so it must not run on
// the channel reader, which delivers that answer. A closed bridge gives 0, which callers treat as
// no video.
int WebRTCStream::videoSourceCount()
{
	return host ? host->videoSourceCount() : 0;
}

void WebRTCStream::report(int code, const char *text)
{
	if (host)
		host->report(code, text);
}

// Hands out a counted reference, so the caller can go on using the connection without holding
// session_mutex, even if the member is cleared meanwhile.
rtc::scoped_refptr<webrtc::PeerConnectionInterface> WebRTCStream::currentPc()
{
	std::lock_guard<std::mutex> lock(session_mutex);
	return pc;
}

/* Command thread of the helper. */
bool WebRTCStream::start(const StreamStartParams &p, bool &videoTrack)
{
	type = p.type;
	url = p.url;
	room = p.room;
	username = p.username;
	password = p.password;
	protocol = p.protocol;
	video_codec = p.video_codec;
	audio_codec = p.audio_codec;
	simulcast = p.simulcast;
	multisource = p.multisource;
	source_id = p.source_id;
	publish_api_url = p.publish_api_url;
	color_format = p.color_format;
	vp9_profile = p.vp9_profile;
	audio_bitrate = p.audio_bitrate;
	video_bitrate = p.video_bitrate;
	channels = p.channels;
	height = p.height;
	resetStats();

	if (close(false))
		report(-4, nullptr);

	const bool video = videoSourceCount() > 0;
	// Failure has two forms. With no connection at all there is nothing to close, and the user
	// gets a text with code -2; with a connection present the tracks failed, so the session is
	// closed before -4 is reported.
	if (!preparePeerConnection(video)) {
		if (!currentPc()) {
			report(-2, "There was an error connecting to the server. Are you "
				   "connected to the internet?");
			return false;
		}
		blog(LOG_ERROR, "Error creating the media tracks");
		close(false);
		report(-4, nullptr);
		return false;
	}
	// Set only once the tracks exist; an earlier return leaves the caller's value as it was.
	videoTrack = video;

	std::unique_ptr<WebsocketClient> created(createWebsocketClient(static_cast<int>(type)));
	if (!created) {
		blog(LOG_WARNING, "Error creating Websocket client");
		close(false);
		report(-2, "There was a problem creating the websocket connection.  Are you "
			   "behind a firewall?");
		return false;
	}
	// The plain pointer is kept because ownership moves to the member below. session_mutex is not
	// held across connect: onLogged takes it through currentPc, so a callback made from inside
	// connect would lock it twice.
	WebsocketClient *c = created.get();
	{
		std::lock_guard<std::mutex> lock(session_mutex);
		client = std::move(created);
	}
	// This session type connects to publish_api_url in place of the url from the start command.
	if (type == WebRTCSessionType::Orvex) {
		blog(LOG_INFO, "Stream Name: %s\n", username.c_str());
		url = publish_api_url;
	}
	if (!c->connect(url, room, username, password, this)) {
		blog(LOG_WARNING, "Error connecting to server");
		close(false);
		report(-2, "There was a problem connecting to your room.");
		return false;
	}
	// True means only that connect succeeded. The rest of the session runs through callbacks:
	// onLogged asks for an offer, OnSuccess rewrites and sends it, and onOpened applies the
	// answer. Later failures reach the module through report.
	return true;
}

void WebRTCStream::onConnected()
{
	blog(LOG_INFO, "WebRTCStream::onConnected");
}

void WebRTCStream::onLogged()
{
	blog(LOG_INFO, "WebRTCStream::onLogged\nCreating offer...");
	// Null when the session was closed before the login finished; no offer is made then.
	auto connection = currentPc();
	if (!connection)
		return;
	webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
	// Keeps comfort noise codecs out of the offer.
	options.voice_activity_detection = false;
	// The result comes back to this object, in OnSuccess with a description or in OnFailure.
	connection->CreateOffer(this, options);
}

/* Signaling thread. */
void WebRTCStream::OnSuccess(webrtc::SessionDescriptionInterface *desc)
{
	// The library passes ownership of the description, so it is wrapped at once and freed on every
	// early return.
	std::unique_ptr<webrtc::SessionDescriptionInterface> offer(desc);
	blog(LOG_INFO, "WebRTCStream::OnSuccess\n");
	std::string text;
	offer->ToString(&text);

	std::function<void(bool, const std::string &)> done;
	rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection;
	{
		std::lock_guard<std::mutex> lock(session_mutex);
		// When a waiter is set, the offer text goes to it and the publishing steps below are
		// skipped. It is taken out under the lock but called after the lock is released, so it may
		// use functions that lock session_mutex.
		done = std::move(offer_done);
		connection = pc;
	}
	if (done) {
		done(true, text);
		return;
	}
	/* Closed meanwhile: nothing left to offer to. */
	if (!connection)
		return;

	const bool video = videoSourceCount() > 0;
	blog(LOG_INFO, "Audio codec:      %s", audio_codec.c_str());
	blog(LOG_INFO, "Audio bitrate:    %d\n", audio_bitrate);
	if (!video) {
		blog(LOG_INFO, "No video");
	} else {
		blog(LOG_INFO, "Video codec:      %s", orAutomatic(video_codec));
		blog(LOG_INFO, "Video bitrate:    %d\n", video_bitrate);
	}
	blog(LOG_INFO, "OFFER:\n\n%s\n", text.c_str());
	// Applied after the log lines above, so an unset codec is logged as Automatic although the
	// offer is then filtered for h264.
	if (video_codec.empty())
		video_codec = "h264";

	std::string rewritten = text;
	std::vector<int> audioPayloads, videoPayloads;
	// Also fills the payload lists; setVideoBitrateInOffer needs the video one, so this step comes
	// first.
	if (!filterCodecs(rewritten, audioPayloads, videoPayloads, audio_codec, video_codec, 1,
			  "42e01f", vp9_profile)) {
		blog(LOG_WARNING, "WebRTCStream::OnFailure [%s]", "offer not rewritable");
		close(false);
		report(-4, nullptr);
		return;
	}
	setVideoBitrateInOffer(rewritten, (uint32_t)video_bitrate, videoPayloads);
	setOpusParameters(rewritten, audio_bitrate);

	blog(LOG_INFO, "SETTING LOCAL DESCRIPTION\n\n");
	// The library gets its own unchanged offer as local description, while the rewritten text goes
	// only to the remote peer. release() hands the description over; it must not be used
	// afterwards.
	connection->SetLocalDescription(this, offer.release());
	blog(LOG_INFO, "Sending OFFER (SDP) to remote peer:\n\n%s", rewritten.c_str());

	bool opened = false;
	{
		// The client is used under the lock so that it cannot be replaced during the call. The
		// result is kept in a local, so close and report run after the lock is released. A client
		// that is already gone means the session ended, which is not reported as an error.
		std::lock_guard<std::mutex> lock(session_mutex);
		if (client)
			opened = client->open(rewritten, video ? video_codec : std::string(),
					      audio_codec, username, multisource, source_id);
		else
			return;
	}
	if (!opened) {
		close(false);
		report(-4, nullptr);
	}
}

void WebRTCStream::OnSuccess()
{
	blog(LOG_INFO, "Local Description set\n");
}

// Serves both CreateOffer and SetLocalDescription, since this object observes each. A waiter in
// offer_done receives the error message in place of the offer, and the session is then left open.
void WebRTCStream::OnFailure(webrtc::RTCError error)
{
	blog(LOG_WARNING, "WebRTCStream::OnFailure [%s]", error.message());
	std::function<void(bool, const std::string &)> done;
	{
		std::lock_guard<std::mutex> lock(session_mutex);
		done = std::move(offer_done);
	}
	if (done) {
		done(false, error.message());
		return;
	}
	close(false);
	report(-4, nullptr);
}

/* Client thread. */
void WebRTCStream::onOpened(const std::string &sdp)
{
	blog(LOG_INFO, "ANSWER:\n\n%s\n", sdp.c_str());
	auto connection = currentPc();
	if (!connection)
		return;
	// The bitrate and Opus edits must precede parsing, because the library applies the parsed
	// description and not the text.
	std::string answer = sdp;
	if (videoSourceCount() > 0)
		setVideoBitrateInAnswer(answer, (uint32_t)video_bitrate);
	setOpusParameters(answer, audio_bitrate);

	webrtc::SdpParseError error;
	std::unique_ptr<webrtc::SessionDescriptionInterface> desc =
	    webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, answer, &error);
	if (!desc) {
		blog(LOG_WARNING, "Error setting Remote Description: %s\n",
		     error.description.c_str());
		close(false);
		report(-4, nullptr);
		return;
	}

	/* The stream observes itself; the reference is given back when the
	 * result arrives (or at close), so it never keeps itself alive. */
	rtc::scoped_refptr<webrtc::SetRemoteDescriptionObserverInterface> observer(this);
	rtc::scoped_refptr<webrtc::SetRemoteDescriptionObserverInterface> previous;
	{
		std::lock_guard<std::mutex> lock(session_mutex);
		// An observer left from an earlier answer is moved out under the lock and released after
		// it, so no release runs while session_mutex is held.
		previous = std::move(remote_description_observer);
		remote_description_observer = observer;
	}
	previous = nullptr;
	blog(LOG_INFO, "SETTING REMOTE DESCRIPTION\n\n%s", answer.c_str());
	connection->SetRemoteDescription(std::move(desc), observer);
	observer = nullptr;

	// Capture is requested as soon as the answer is handed over, without waiting for
	// OnSetRemoteDescriptionComplete. A rejected answer is therefore reported after the capture
	// event.
	if (host)
		host->beginCapture();
}

/* Signaling thread. */
void WebRTCStream::OnSetRemoteDescriptionComplete(webrtc::RTCError error)
{
	rtc::scoped_refptr<webrtc::SetRemoteDescriptionObserverInterface> self;
	{
		std::lock_guard<std::mutex> lock(session_mutex);
		self = std::move(remote_description_observer);
	}
	/* The library still holds the observer while calling it, so this is
	 * never the last reference; dropping it elsewhere keeps that true. */
	stream_reaper::post([self]() mutable { self = nullptr; });

	if (error.ok()) {
		blog(LOG_INFO, "Remote Description set\n");
		return;
	}
	blog(LOG_WARNING, "Error setting Remote Description: %s\n", error.message());
	close(false);
	report(-4, nullptr);
}

void WebRTCStream::onLoggedError(int code)
{
	blog(LOG_INFO, "WebRTCStream::onLoggedError [code: %d]", code);
	close(false);
	report(-4, "We are having trouble connecting to your room.  Are you behind a firewall?\n");
}

void WebRTCStream::onOpenedError(int code)
{
	blog(LOG_INFO, "WebRTCStream::onOpenedError [code: %d]", code);
	close(false);
	report(-4, nullptr);
}

/* Client thread. */
void WebRTCStream::onDisconnected()
{
	blog(LOG_INFO, "WebRTCStream::onDisconnected");
	// Closing runs on a thread of its own, not on the client's thread that makes this call. Any
	// earlier thread must be joined or detached first, because assigning to a std::thread that is
	// still joinable terminates the process. The mutex keeps two disconnects from handling the
	// thread object at once.
	std::lock_guard<std::mutex> lock(disconnect_mutex);
	if (disconnect_thread.joinable()) {
		/* Arriving on that very thread (from inside its close): it ends
		 * on its own once this returns. */
		if (disconnect_thread.get_id() == std::this_thread::get_id())
			disconnect_thread.detach();
		else
			disconnect_thread.join();
	}
	disconnect_thread = std::thread([this] {
		close(false);
		report(-5, nullptr);
	});
}

void WebRTCStream::OnIceCandidate(const webrtc::IceCandidateInterface *candidate)
{
	std::string line;
	if (!candidate || !candidate->ToString(&line))
		return;
	// Candidates arrive on a library thread; the lock keeps the client in place during trickle.
	// Without a client the candidate is dropped.
	std::lock_guard<std::mutex> lock(session_mutex);
	if (client)
		client->trickle(candidate->sdp_mid(), candidate->sdp_mline_index(), line, false);
}

void WebRTCStream::onRemoteIceCandidate(const std::string &candidate)
{
	auto connection = currentPc();
	if (!connection)
		return;
	// An empty candidate marks the end of the remote list, which the library expects as a null
	// candidate.
	if (candidate.empty()) {
		blog(LOG_INFO, "ICE COMPLETE\n");
		connection->AddIceCandidate(nullptr);
		return;
	}
	// Drops double quotes anywhere in the text, so a candidate sent as a quoted string can still
	// be parsed.
	std::string copy;
	for (char c : candidate)
		if (c != '"')
			copy += c;
	// An empty protocol accepts candidates of any transport.
	if (!protocol.empty() && !candidateMatchesTransport(copy, protocol)) {
		blog(LOG_INFO, "Ignoring remote %s\n", copy.c_str());
		return;
	}
	blog(LOG_INFO, "Remote %s\n", copy.c_str());
	webrtc::SdpParseError error;
	// The empty mid and index 0 tie every remote candidate to the first media section. Text that
	// does not parse gives null and is skipped.
	std::unique_ptr<webrtc::IceCandidateInterface> ice(
	    webrtc::CreateIceCandidate("", 0, copy, &error));
	if (ice)
		connection->AddIceCandidate(ice.get());
}

void WebRTCStream::OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state)
{
	blog(LOG_INFO, "WebRTCStream::OnIceConnectionChange [%u]", (unsigned)state);
	// Only the failed state is reported; a disconnected one can still recover, so it is just
	// logged.
	if (state == webrtc::PeerConnectionInterface::kIceConnectionFailed)
		report(-4, "We found your room, but streaming failed. Are you behind a "
			   "firewall?\n\n");
}

void WebRTCStream::OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state)
{
	blog(LOG_INFO, "WebRTCStream::OnConnectionChange [%u]", (unsigned)state);
	if (state == webrtc::PeerConnectionInterface::PeerConnectionState::kFailed)
		report(-4, "Connection failure\n\n");
}

void WebRTCStream::onAudio(const int16_t *samples, uint32_t frames, uint64_t timestamp)
{
	// The reference is copied under the lock and used outside it, so audio delivery never holds
	// session_mutex and the source outlives a close during the call.
	rtc::scoped_refptr<vekWebrtcAudioSource> source;
	{
		std::lock_guard<std::mutex> lock(session_mutex);
		source = audio_source;
	}
	if (source)
		source->OnAudioData(samples, frames, timestamp);
}

namespace
{

/* Stores the report before it raises the flag; the waiter reads the report
 * only after seeing the flag. A callback arriving after the waiter gave up
 * holds its own reference and is released by the library. */
class StatsCallback : public webrtc::RTCStatsCollectorCallback
{
      public:
	void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport> &r) override
	{
		std::lock_guard<std::mutex> lock(mutex);
		report = r;
		delivered = true;
		arrived.notify_all();
	}
	/* Waits until `deadline`; the report, or null. */
	rtc::scoped_refptr<const webrtc::RTCStatsReport>
	wait(std::chrono::steady_clock::time_point deadline)
	{
		std::unique_lock<std::mutex> lock(mutex);
		// The predicate covers both spurious wake-ups and a report that was delivered before the
		// wait began.
		arrived.wait_until(lock, deadline, [this] { return delivered; });
		return delivered ? report : nullptr;
	}

      private:
	std::mutex mutex;
	std::condition_variable arrived;
	bool delivered = false;
	rtc::scoped_refptr<const webrtc::RTCStatsReport> report;
};

// Copies the report into plain strings that no longer depend on the library's object. Undefined
// members are still listed by name, but their value is not read.
StatsReport toStatsReport(const webrtc::RTCStatsReport &report)
{
	StatsReport out;
	for (const webrtc::RTCStats &stats : report) {
		StatsObject object;
		object.type = stats.type();
		for (const webrtc::RTCStatsMemberInterface *m : stats.Members()) {
			StatsMember member;
			member.name = m->name();
			member.defined = m->is_defined();
			if (member.defined)
				member.value = m->type() == webrtc::RTCStatsMemberInterface::kString
						   ? m->ValueToString()
						   : m->ValueToJson();
			object.members.push_back(std::move(member));
		}
		out.push_back(std::move(object));
	}
	return out;
}

} // namespace

/* Command thread of the helper. */
std::vector<StatsReport> WebRTCStream::requestSenderStats(int timeoutMs)
{
	// Lets one request run at a time; a second caller waits here before its own timeout starts.
	std::lock_guard<std::mutex> statsLock(stats_lock);
	auto connection = currentPc();
	if (!connection)
		return {};
	std::vector<rtc::scoped_refptr<StatsCallback>> callbacks;
	// All reports are requested before any is waited for, so their delays overlap instead of
	// adding up.
	for (const auto &transceiver : connection->GetTransceivers()) {
		auto callback = rtc::make_ref_counted<StatsCallback>();
		connection->GetStats(transceiver->sender(), callback);
		callbacks.push_back(callback);
	}
	// One deadline serves all the waits: with 900 ms, a first report taking 600 ms leaves 300 ms
	// for the others.
	const auto deadline =
	    std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	std::vector<StatsReport> reports;
	for (const auto &callback : callbacks) {
		auto report = callback->wait(deadline);
		// All or nothing: one late report empties the whole result, so the caller never mistakes a
		// partial list for a full one.
		if (!report) {
			blog(LOG_WARNING, "Statistics report did not arrive in time");
			return {};
		}
		reports.push_back(toStatsReport(*report));
	}
	return reports;
}
