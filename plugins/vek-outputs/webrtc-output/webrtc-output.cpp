/*
 * Runs a WebRTC session in a separate helper process and feeds it the core's raw audio and video.
 * Starting reads the settings, spawns or reuses the helper, hands it a frame ring and a start
 * command, and waits for the reply. The link's reader thread takes the helper's events, sets flags
 * under `mutex` and wakes the waiting callers through `changed`. Pictures travel through the ring
 * with a small message for each, audio in the messages themselves. A link must be destroyed
 * without `mutex` held, because its reader takes that lock. References keep the object alive while
 * report threads still use it.
 */
#include "webrtc-output.h"
#include "webrtc-messages.h"

#include <media-io/audio-io.h>
#include <media-io/video-io.h>
#include <vek-frontend-api.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <thread>

using nlohmann::json;

// The names are compared without regard to case and are listed in this order in the message for an
// unavailable codec.
const char *const webrtc_video_codecs[3] = {"H264", "VP8", "VP9"};

namespace
{

std::atomic<int> live_outputs{0};
// Shared by all outputs and guarded by no lock, so it has to be set before an output starts.
std::string helper_path;

/* Frames a ring holds between the module and the helper. */
constexpr uint32_t kRingSlots = 8;
/* The statistics wait, on the thread that asks (the UI thread); the helper
 * gives up on the library a little earlier. */
constexpr auto kStatsReplyWait = std::chrono::milliseconds(1000);
/* A session's close waits for the signalling close handshake at most. */
constexpr auto kStopWait = std::chrono::seconds(15);

// Building a std::string from a null pointer is undefined, and the core's text getters may have
// nothing to return.
std::string orEmpty(const char *s)
{
	return s ? s : "";
}

// With its default handler the library throws on invalid UTF-8. Here such bytes are replaced, so a
// badly encoded name or key cannot end the caller with an exception.
std::string dumpJson(const json &j)
{
	return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool sameText(const std::string &a, const char *b)
{
	return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

// An empty name passes: it stands for the automatic choice.
bool webrtc_video_codec_available(const std::string &codec)
{
	if (codec.empty())
		return true;
	for (const char *c : webrtc_video_codecs)
		if (sameText(codec, c))
			return true;
	return false;
}

WebRTCOutput::WebRTCOutput(vek_output_t *output, WebRTCSessionType type)
    : output(output), type(type)
{
	live_outputs++;
}

// The link is moved out under the lock and destroyed after it. Destroying it joins the reader,
// which may be waiting for `mutex` in a callback, so doing it inside the block could deadlock. The
// live count drops last, when the link is gone.
WebRTCOutput::~WebRTCOutput()
{
	std::unique_ptr<WebRTCHostLink> old;
	{
		std::lock_guard<std::mutex> lock(mutex);
		old = std::move(link);
	}
	old.reset();
	live_outputs--;
}

void WebRTCOutput::setHelperPath(const std::string &path)
{
	helper_path = path;
}

int WebRTCOutput::liveCount()
{
	return live_outputs.load();
}

void WebRTCOutput::addRef()
{
	refs++;
}

/* The last reference goes on the core's thread (destroy, stop) or on a
 * report thread; never on the link's reader, which takes none. */
void WebRTCOutput::release()
{
	if (--refs == 0)
		delete this;
}

int WebRTCOutput::countVideoSources()
{
	int count = 0;
	// The lambda captures nothing so that it converts to the C callback; the counter goes through
	// param. Returning true continues the enumeration.
	vek_enum_sources(
	    [](void *param, vek_source_t *source) {
		    if (vek_source_get_output_flags(source) & VEK_SOURCE_VIDEO)
			    (*static_cast<int *>(param))++;
		    return true;
	    },
	    &count);
	return count;
}

// Tells the core about a failure from a thread of its own, so the link reader and the start thread
// never run the core's stop handling themselves. The thread is detached, hence the references to
// both the output and this object, held until their last use.
void WebRTCOutput::report(int code, const char *text)
{
	vek_output_t *held = vek_output_get_ref(output);
	if (!held)
		return;
	addRef();
	// The text is copied because the caller's may be gone before the thread runs. hasText keeps a
	// null text apart from an empty one: null leaves the output's last error alone.
	std::string message = orEmpty(text);
	const bool hasText = text != nullptr;
	std::thread([this, held, code, message, hasText] {
		if (hasText)
			vek_output_set_last_error(held, message.c_str());
		vek_output_signal_stop(held, code);
		release();
		vek_output_release(held);
	}).detach();
}

/* Start thread: the service's fields; false (reported) without a service
 * or with a codec the library lacks. */
bool WebRTCOutput::readService()
{
	vek_service_t *service = vek_output_get_service(output);
	if (!service) {
		report(VEK_OUTPUT_CONNECT_FAILED,
		       "An unexpected error occurred during stream startup.");
		return false;
	}
	url = orEmpty(vek_service_get_url(service));
	room = orEmpty(vek_service_get_room(service));
	username = orEmpty(vek_service_get_username(service));
	password = orEmpty(vek_service_get_password(service));
	video_codec = orEmpty(vek_service_get_codec(service));
	protocol = orEmpty(vek_service_get_protocol(service));
	simulcast = vek_service_get_simulcast(service);
	multisource = vek_service_get_multisource(service);
	source_id = orEmpty(vek_service_get_sourceId(service));
	publish_api_url = orEmpty(vek_service_get_publishApiUrl(service));

	if (!webrtc_video_codec_available(video_codec)) {
		// For AV1 this reads "The video codec AV1 is not available. Available video codecs: H264
		// VP8 VP9."
		std::string text =
		    "The video codec " + video_codec + " is not available. Available video codecs:";
		for (const char *c : webrtc_video_codecs)
			text += std::string(" ") + c;
		text += ".";
		blog(LOG_WARNING, "%s", text.c_str());
		report(VEK_OUTPUT_ERROR, text.c_str());
		return false;
	}
	/* a custom endpoint's server is its publish API unless one is given */
	if (type == WebRTCSessionType::Custom && publish_api_url.empty())
		publish_api_url = url;
	return true;
}

/* Start thread: the profile's colour format as the library takes it, and
 * simulcast only for the codecs that have it. */
void WebRTCOutput::chooseVideoFormat()
{
	std::string format;
	if (config_t *config = vek_frontend_get_profile_config())
		format = orEmpty(config_get_string(config, "Video", "ColorFormat"));
	vp9_profile = 0;
	// The third character tells the planar formats apart: "I420" has a '2' there, "I444" does not.
	// An empty or other name ends up as NV12.
	if (format.size() >= 1 && format[0] == 'I')
		color_format = format.size() >= 3 && format[2] == '2' ? "I420" : "I444";
	else if (format.size() >= 1 && format[0] == 'R')
		color_format = "RGB";
	else
		color_format = "NV12";
	/* The library has no VP9 profile 1, so I444 never goes out as such. */
	if (color_format == "I444") {
		blog(LOG_INFO,
		     "Color format %s is not supported for video codec %s: Switching to color "
		     "format I420\n",
		     color_format.c_str(), video_codec.c_str());
		color_format = "I420";
	}

	// The automatic choice is treated as VP9 here and so loses simulcast; H264 and VP8 keep it.
	if (simulcast &&
	    (video_codec.empty() || sameText(video_codec, "VP9") || sameText(video_codec, "AV1"))) {
		blog(LOG_INFO, "Simulcast not supported for %s: Disabling Simulcast\n",
		     video_codec.empty() ? "VP9" : video_codec.c_str());
		simulcast = false;
	}
}

/* Start thread: what the start goes on with, in the log. */
void WebRTCOutput::logSettings()
{
	blog(LOG_INFO, "Color format: %s", color_format.c_str());
	blog(LOG_INFO, "Video codec: %s", video_codec.empty() ? "Automatic" : video_codec.c_str());
	if (countVideoSources() == 0)
		blog(LOG_INFO, "No video source in current scene");
	blog(LOG_INFO, "Simulcast: %s", simulcast ? "true" : "false");
	if (multisource)
		blog(LOG_INFO, "Multisource: true, sourceID: %s", source_id.c_str());
	else
		blog(LOG_INFO, "Multisource: false");
	blog(LOG_INFO, "Protocol:    %s", protocol.empty() ? "Automatic" : protocol.c_str());
}

/* Start thread: the encoders' bitrates and the audio codec and layout. */
void WebRTCOutput::readEncoding()
{
	// These values stand when the output has no encoder of that kind.
	audio_bitrate = 128;
	video_bitrate = 2500;
	if (vek_encoder_t *a = vek_output_get_audio_encoder(output, 0)) {
		vek_data_t *s = vek_encoder_get_settings(a);
		audio_bitrate = (int)vek_data_get_int(s, "bitrate");
		vek_data_release(s);
	}
	if (vek_encoder_t *v = vek_output_get_video_encoder(output)) {
		vek_data_t *s = vek_encoder_get_settings(v);
		video_bitrate = (int)vek_data_get_int(s, "bitrate");
		vek_data_release(s);
	}

	struct vek_audio_info oai = {};
	if (!vek_get_audio_info(&oai)) {
		blog(LOG_WARNING, "Failed to load audio settings.  Defaulting to opus.");
		audio_codec = "opus";
		/* The output's own audio decides the layout handed over. */
		const audio_output_info *info = audio_output_get_info(vek_output_audio(output));
		speakers = info ? info->speakers : SPEAKERS_STEREO;
	} else {
		speakers = oai.speakers;
		// Up to two channels go out as plain opus, more, such as six, as multiopus.
		audio_codec = get_audio_channels(speakers) <= 2 ? "opus" : "multiopus";
	}
	channels = get_audio_channels(speakers);
	// Packet sizes in onAudioFrame are multiplied by channels, so an unknown layout must not leave
	// it at 0.
	if (channels == 0) {
		speakers = SPEAKERS_STEREO;
		channels = 2;
	}
}

/* Start thread: what the session takes from the core (the service, the
 * colour format, the encoders' bitrates, the audio codec and layout), with
 * what it goes on with in the log. False after reporting when they cannot
 * make a session. */
bool WebRTCOutput::readSettings()
{
	if (!readService())
		return false;
	chooseVideoFormat();
	logSettings();
	// readService has already put the server's URL in place of a missing publish address, so for a
	// custom endpoint this means that both are empty.
	if (type == WebRTCSessionType::Custom && publish_api_url.empty()) {
		blog(LOG_WARNING, "Invalid publish API URL");
		report(VEK_OUTPUT_CONNECT_FAILED,
		       "Your service settings are not complete. Open the settings => stream "
		       "window and complete them.");
		return false;
	}
	readEncoding();
	return true;
}

/* Start thread, with `mutex` held. A dead or missing helper is replaced. */
bool WebRTCOutput::ensureHelper()
{
	if (link && helperAlive)
		return true;
	if (link) {
		/* Its reader has ended (helper gone): joining it here is safe. */
		std::unique_ptr<WebRTCHostLink> old = std::move(link);
		// The old reader may still be inside onClosed and need this lock, so it is given up for
		// the join and taken again before returning to the caller, whose lock object still counts
		// it as held. Meanwhile link is null, which makes the media and statistics calls back off.
		mutex.unlock();
		old.reset();
		mutex.lock();
	}
	WebRTCHostLink::Handlers h;
	// The handlers capture a bare pointer and no reference. That holds because the destructor
	// destroys the link, and with it the reader, before the object goes.
	h.onMessage = [this](ChannelMessage &msg) { onMessage(msg); };
	h.onClosed = [this] { onClosed(); };
	helperAlive = true;
	link = WebRTCHostLink::spawn(std::move(h), helper_path);
	if (!link) {
		helperAlive = false;
		return false;
	}
	return true;
}

/* The helper's start command from the settings just read. */
std::string WebRTCOutput::startCommand(uint32_t height) const
{
	// The field names and the numeric session type are the protocol with the helper, so both sides
	// must change together.
	return dumpJson(json{{"op", "start"},
			     {"type", static_cast<int>(type)},
			     {"url", url},
			     {"room", room},
			     {"username", username},
			     {"password", password},
			     {"protocol", protocol},
			     {"video_codec", video_codec},
			     {"audio_codec", audio_codec},
			     {"simulcast", simulcast},
			     {"multisource", multisource},
			     {"source_id", source_id},
			     {"publish_api_url", publish_api_url},
			     {"color_format", color_format},
			     {"vp9_profile", vp9_profile},
			     {"audio_bitrate", audio_bitrate},
			     {"video_bitrate", video_bitrate},
			     {"channels", channels},
			     {"height", (int32_t)height}});
}

// Blocks until the helper answers the start command or ends; there is no time limit of its own.
// Each failing path gives back the start reference.
bool WebRTCOutput::start()
{
	blog(LOG_INFO, "WebRTCStream::start");
	{
		std::lock_guard<std::mutex> lock(mutex);
		// A started output holds one reference to itself, which stop or a failed start returns.
		// The flag keeps a repeated start from taking a second one.
		if (!startRefHeld) {
			startRefHeld = true;
			addRef();
		}
	}
	stats = WebRTCStats();
	firstFrameClock = 0;
	gate.resetDropped();

	if (!readSettings()) {
		giveBackStartRef();
		return false;
	}

	video_t *video = vek_output_video(output);
	const video_output_info *vi = video ? video_output_get_info(video) : nullptr;
	const RawFormat format = vi ? rawFormatFromVideo(vi->format) : RawFormat::None;
	const uint32_t width = vek_output_get_width(output);
	const uint32_t height = vek_output_get_height(output);
	PlaneGeometry g;
	// A format that cannot be packed does not fail the start: no ring is made and the session runs
	// without a picture.
	const bool canConvert = planeGeometry(format, width, height, g);
	if (!canConvert)
		blog(LOG_WARNING, "Video format %d cannot be sent: no picture",
		     vi ? (int)vi->format : -1);
	size_t oneSecond = 30;
	// Frames per second rounded up: 30000/1001 gives (30000 + 1000) / 1001 = 30. Without video
	// information 30 is assumed.
	if (vi && vi->fps_den)
		oneSecond = (vi->fps_num + vi->fps_den - 1) / vi->fps_den;
	gate.begin(format, width, height, false, oneSecond);

	const std::string command = startCommand(height);

	bool ok = false, helperGone = false, videoTrack = false;
	{
		std::unique_lock<std::mutex> lock(mutex);
		if (!ensureHelper()) {
			// giveBackStartRef takes the same mutex, which is not recursive, and may drop a
			// reference to this object, so the lock has to go first.
			lock.unlock();
			report(VEK_OUTPUT_CONNECT_FAILED,
			       "There was an error connecting to the server. Are you "
			       "connected to the internet?");
			giveBackStartRef();
			return false;
		}
		// The size may have changed since the last start, so each start makes its own ring. Its
		// descriptor is sent ahead of the start command, so the helper has the ring when it
		// handles the command.
		ring.reset();
		if (canConvert) {
			ring = FrameRing::create(kRingSlots, packedSize(g));
			if (ring)
				link->send(ChannelKind::Ring, "", 0, ring->fd());
		}
		// Cleared before the command goes out, so that an old reply does not count. The lock is
		// held until the wait gives it up, so the new reply cannot be recorded too early.
		startReplied = false;
		link->send(ChannelKind::Command, command);
		changed.wait(lock, [&] { return startReplied || !helperAlive; });
		ok = startReplied && startOk;
		helperGone = !startReplied;
		sessionActive = ok;
		videoTrack = ok && ring && lastStartVideo;
	}
	if (helperGone)
		report(VEK_OUTPUT_DISCONNECTED, nullptr);
	if (!ok) {
		giveBackStartRef();
		return false;
	}
	// The gate was first opened with false for the video track; now the helper has said whether
	// there is one.
	gate.begin(format, width, height, videoTrack, oneSecond);
	return true;
}

void WebRTCOutput::giveBackStartRef()
{
	bool held;
	{
		std::lock_guard<std::mutex> lock(mutex);
		// The flag is taken and cleared under the lock, so two callers cannot both return the same
		// reference. The release comes after the block because it may delete this object and the
		// mutex with it.
		held = startRefHeld;
		startRefHeld = false;
	}
	if (held)
		release();
}

void WebRTCOutput::stop()
{
	blog(LOG_INFO, "WebRTCStream::stop");
	std::unique_ptr<WebRTCHostLink> wedged;
	{
		// Waits for a capture request that the reader is just carrying out. One that comes later
		// finds the session inactive, so no capture begins after the end below. The order,
		// capture_mutex before mutex, is the same as in onEvent.
		std::lock_guard<std::mutex> capture(capture_mutex);
		std::lock_guard<std::mutex> lock(mutex);
		sessionActive = false;
	}
	{
		std::unique_lock<std::mutex> lock(mutex);
		if (link && helperAlive) {
			stopReplied = false;
			link->send(ChannelKind::Command, dumpJson(json{{"op", "stop"}}));
			/* A helper that does not end its session in time is ended
			 * itself; the next start spawns another. */
			if (!changed.wait_for(lock, kStopWait,
					      [&] { return stopReplied || !helperAlive; })) {
				blog(LOG_WARNING, "[webrtc] the helper did not stop its session, "
						  "ending it");
				wedged = std::move(link);
				helperAlive = false;
			}
		}
	}
	// Destroyed only now that the lock is free, since the reader may need it to finish.
	wedged.reset();
	vek_output_end_data_capture(output);
	gate.clear();
	// Comes last because it can drop a reference; nothing after it may touch the object.
	giveBackStartRef();
}

/* Link reader. */
void WebRTCOutput::onMessage(ChannelMessage &msg)
{
	if (msg.kind == ChannelKind::Event) {
		onEvent(msg.payload);
	} else if (msg.kind == ChannelKind::Stats) {
		uint64_t id;
		std::string reports;
		if (!decodeStatsReply(msg.payload, id, reports))
			return;
		std::lock_guard<std::mutex> lock(mutex);
		// The id lets updateStats recognise the reply to its own request.
		statsAnswered = id;
		statsReports = std::move(reports);
		changed.notify_all();
	}
}

/* Link reader. */
void WebRTCOutput::onEvent(const std::string &payload)
{
	// Parsing without exceptions yields a discarded value for malformed text; that is not an
	// object, so the event is dropped.
	const json ev = json::parse(payload, nullptr, false);
	if (!ev.is_object() || !ev.contains("ev") || !ev["ev"].is_string())
		return;
	const std::string kind = ev["ev"].get<std::string>();
	if (kind == "query") {
		const uint64_t id = ev.value("id", (uint64_t)0);
		// The sources are counted before the lock is taken, so the core is not entered with
		// `mutex` held.
		const json reply{{"op", "reply"}, {"id", id}, {"count", countVideoSources()}};
		std::lock_guard<std::mutex> lock(mutex);
		if (link)
			link->send(ChannelKind::Command, dumpJson(reply));
	} else if (kind == "report") {
		const int code = ev.value("code", -4);
		if (ev.contains("text") && ev["text"].is_string())
			report(code, ev["text"].get<std::string>().c_str());
		else
			report(code, nullptr);
	} else if (kind == "capture") {
		std::lock_guard<std::mutex> capture(capture_mutex);
		{
			std::lock_guard<std::mutex> lock(mutex);
			// Only a session whose start was answered and that is inactive turns the request away;
			// while the reply is pending it goes through.
			if (!sessionActive && startReplied)
				return;
		}
		struct audio_convert_info conv = {};
		// onAudioFrame sends interleaved 16-bit samples with `channels` per frame, so the format
		// and layout asked for here must agree with its size calculation.
		conv.samples_per_sec = 48000;
		conv.format = AUDIO_FORMAT_16BIT;
		conv.speakers = speakers;
		vek_output_set_audio_conversion(output, &conv);
		blog(LOG_INFO, "Begin data capture...");
		vek_output_begin_data_capture(output, 0);
	} else if (kind == "started") {
		std::lock_guard<std::mutex> lock(mutex);
		startReplied = true;
		startOk = ev.value("ok", false);
		/* Before the capture request that may follow at once. */
		sessionActive = startOk;
		lastStartVideo = ev.value("video", false);
		changed.notify_all();
	} else if (kind == "stopped") {
		std::lock_guard<std::mutex> lock(mutex);
		stopReplied = true;
		changed.notify_all();
	}
}

/* Link reader, once: the helper ended or died. */
void WebRTCOutput::onClosed()
{
	bool wasActive;
	{
		std::lock_guard<std::mutex> lock(mutex);
		helperAlive = false;
		wasActive = sessionActive;
		sessionActive = false;
		// Wakes the waits in start, stop and updateStats, each of which also ends when helperAlive
		// is false.
		changed.notify_all();
	}
	// stop clears sessionActive before it waits, so a helper that ends during a stop is not
	// reported as a disconnection.
	if (wasActive) {
		blog(LOG_WARNING, "[webrtc] the helper process ended during the session");
		report(VEK_OUTPUT_DISCONNECTED, nullptr);
	}
}

void WebRTCOutput::onVideoFrame(struct video_data *frame)
{
	if (!frame)
		return;
	gate.onVideoFrame(frame->data, frame->linesize, frame->timestamp);
}

/* Core audio thread. */
void WebRTCOutput::onAudioFrame(struct audio_data *frames)
{
	if (!frames || !frames->data[0])
		return;
	// The header is followed by frames * channels samples of two bytes: 1024 stereo frames take
	// 4096 bytes. It is built before locking, so the copy does not hold up the other threads.
	std::string payload(
	    sizeof(AudioPacketHeader) + (size_t)frames->frames * channels * sizeof(int16_t), '\0');
	AudioPacketHeader h{frames->timestamp, frames->frames, channels};
	memcpy(payload.data(), &h, sizeof(h));
	memcpy(payload.data() + sizeof(h), frames->data[0], payload.size() - sizeof(h));
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (!link || !helperAlive)
			return;
		link->send(ChannelKind::Audio, payload);
	}
	// Called after the lock is released, since deliverFrame can run on the audio thread and takes
	// `mutex` itself.
	if (countVideoSources() > 0)
		gate.audioPassed(frames->timestamp);
}

/* Video or audio thread, under the gate's convert lock. */
bool WebRTCOutput::deliverFrame(RawFormat format, uint32_t width, uint32_t height,
				uint64_t timestamp, uint8_t *const planes[],
				const uint32_t linesize[])
{
	int64_t expected = 0;
	// Only the first frame after a start finds 0 and stores its time; for later ones the exchange
	// fails and changes nothing.
	firstFrameClock.compare_exchange_strong(expected, statsNow());

	std::lock_guard<std::mutex> lock(mutex);
	if (!ring || !link || !helperAlive)
		return false;
	const int slot = ring->acquire();
	// With no free slot the frame is dropped; waiting here would hold up the core's thread.
	if (slot < 0)
		return false;
	PlaneGeometry g;
	FrameCopyInfo info;
	// The ring was sized for the geometry at start, so a frame that would need more than a slot
	// holds is refused before anything is copied.
	if (!planeGeometry(format, width, height, g) || packedSize(g) > ring->slotSize() ||
	    !packFrame(g, planes, linesize, ring->slot(slot), info)) {
		ring->release(slot);
		return false;
	}
	info.slot = slot;
	info.format = (uint32_t)format;
	info.width = width;
	info.height = height;
	info.timestamp = timestamp;
	// Published before the message goes out, so the helper finds the slot ready when it reads the
	// message. If the send fails the helper never learns of the slot, and without the release the
	// ring would lose it.
	ring->publish(slot);
	if (!link->send(ChannelKind::Frame, &info, sizeof(info))) {
		ring->release(slot);
		return false;
	}
	return true;
}

/* The thread that asks for statistics. */
void WebRTCOutput::updateStats()
{
	std::string reports;
	{
		std::unique_lock<std::mutex> lock(mutex);
		if (!link || !helperAlive)
			return;
		const uint64_t id = ++statsRequest;
		link->send(ChannelKind::Command, dumpJson(json{{"op", "stats"}, {"id", id}}));
		// A late reply to an earlier request does not end the wait: while request 5 waits, reply 4
		// fails the test and reply 5 passes. After a time-out, a dead helper or a newer reply the
		// previous statistics stay.
		if (!changed.wait_for(lock, kStatsReplyWait,
				      [&] { return statsAnswered >= id || !helperAlive; }) ||
		    statsAnswered != id)
			return;
		reports = std::move(statsReports);
	}
	std::vector<StatsReport> decoded;
	if (reports.empty() || !decodeStatsReports(reports, decoded))
		return;
	// start clears the statistics, so the first update counts from the first frame's time and not
	// from 0.
	if (stats.stats_clock == 0)
		stats.stats_clock = firstFrameClock.load();
	updateStatsFrom(decoded, statsNow(), stats);
}
