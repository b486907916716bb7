/* The two WebRTC output kinds: thin callback tables over one WebRTCOutput
 * per output, differing in id, texts and the session type. */

#include "outputs-common.h"
#include "webrtc-output.h"

namespace
{

// What sets one kind apart from the other. The callbacks take it as a template argument, because
// the core calls plain function pointers and some of them, like getName, have no instance to ask.
struct KindTexts {
	const char *name_key;
	const char *log_prefix;
	const char *label_prefix;
	WebRTCSessionType type;
};

// The objects serve as template arguments by reference, so they need static storage; a local or
// temporary KindTexts would not compile.
const KindTexts orvex = {"ORVEXStream", "devud_stream_", "ORVEXStream.", WebRTCSessionType::Orvex};
const KindTexts custom = {"webrtc_customStream", "webrtc_custom_stream_", "webrtc_customStream.",
			  WebRTCSessionType::Custom};

// The prefix and the call are joined without a separator, as in "devud_stream_start".
void logCall(const KindTexts &k, const char *call)
{
	blog(LOG_INFO, "%s%s", k.log_prefix, call);
}

// The data pointer is the one that create returned. It has to be exactly a WebRTCOutput pointer,
// since a cast from void* checks nothing.
WebRTCOutput *self(void *data)
{
	return static_cast<WebRTCOutput *>(data);
}

template <const KindTexts &K> const char *getName(void *)
{
	logCall(K, "getname");
	return outputs_module_text(K.name_key);
}

// The core keeps the returned object as the instance's data and gives it back through destroy. The
// settings are not looked at here; the session's values are read at start.
template <const KindTexts &K> void *create(vek_data_t *, vek_output_t *output)
{
	logCall(K, "create");
	return new WebRTCOutput(output, K.type);
}

// The object is released and not deleted, because a report thread may still hold a reference;
// whoever drops the last one deletes it. Stopping first ends the session and gives back the
// reference that start took.
template <const KindTexts &K> void destroy(void *data)
{
	logCall(K, "destroy");
	self(data)->stop();
	self(data)->release();
}

// Blocks the calling thread until the helper has answered or ended. False means that no session is
// running.
template <const KindTexts &K> bool start(void *data)
{
	logCall(K, "start");
	return self(data)->start();
}

// The time argument is ignored: the stop happens at once and may wait up to 15 seconds for the
// helper.
template <const KindTexts &K> void stop(void *data, uint64_t)
{
	logCall(K, "stop");
	self(data)->stop();
}

// More keys get a default here than properties shows: pframe_drop_threshold_ms,
// max_shutdown_time_sec and bind_ip have a value but no control.
template <const KindTexts &K> void defaults(vek_data_t *settings)
{
	logCall(K, "defaults");
	vek_data_set_default_int(settings, "drop_threshold_ms", 700);
	vek_data_set_default_int(settings, "pframe_drop_threshold_ms", 900);
	vek_data_set_default_int(settings, "max_shutdown_time_sec", 30);
	vek_data_set_default_string(settings, "bind_ip", "default");
	vek_data_set_default_bool(settings, "new_socket_loop_enabled", false);
	vek_data_set_default_bool(settings, "low_latency_mode_enabled", false);
}

template <const KindTexts &K> vek_properties_t *properties(void *)
{
	logCall(K, "properties");
	// Builds the look-up key from the kind's prefix, for example "ORVEXStream." and
	// "DropThreshold" give "ORVEXStream.DropThreshold". A new property needs a text under both
	// prefixes.
	auto label = [](const char *suffix) {
		return outputs_module_text((std::string(K.label_prefix) + suffix).c_str());
	};
	vek_properties_t *props = vek_properties_create();
	vek_properties_add_int(props, "drop_threshold_ms", label("DropThreshold"), 200, 10000, 100);
	vek_properties_add_bool(props, "new_socket_loop_enabled", label("NewSocketLoop"));
	vek_properties_add_bool(props, "low_latency_mode_enabled", label("LowLatencyMode"));
	return props;
}

void rawVideo(void *data, struct video_data *frame)
{
	self(data)->onVideoFrame(frame);
}

void rawAudio(void *data, struct audio_data *frames)
{
	self(data)->onAudioFrame(frames);
}

// The one statistics callback that asks the helper, and it may wait a second for the reply. The
// getters below return what is already stored, so they show new values only after this call.
void getStats(void *data)
{
	self(data)->updateStats();
}

// The caller gets a pointer into a string and no copy, so it has to be done with it before the
// string changes.
const char *getStatsList(void *data)
{
	return self(data)->statistics().stats_text.c_str();
}

// Generates one callback per statistic, as the table needs a separate function for each. The cast
// fits the stored field to the return type that the table's member expects.
#define STAT_GETTER(name, type, field)                                                             \
	type name(void *data)                                                                      \
	{                                                                                          \
		return (type)self(data)->statistics().field;                                       \
	}
STAT_GETTER(totalBytes, uint64_t, total_bytes)
STAT_GETTER(transportBytesSent, uint64_t, transport_bytes_sent)
STAT_GETTER(transportBytesReceived, uint64_t, transport_bytes_received)
STAT_GETTER(videoPacketsSent, uint64_t, video_packets_sent)
STAT_GETTER(videoBytesSent, uint64_t, video_bytes_sent)
STAT_GETTER(videoFirCount, uint64_t, fir_count)
STAT_GETTER(videoPliCount, int, pli_count)
STAT_GETTER(videoNackCount, uint64_t, nack_count)
STAT_GETTER(videoQpSum, uint64_t, qp_sum)
STAT_GETTER(audioPacketsSent, uint64_t, audio_packets_sent)
STAT_GETTER(audioBytesSent, uint64_t, audio_bytes_sent)
STAT_GETTER(trackAudioLevel, uint32_t, audio_level)
STAT_GETTER(trackTotalAudioEnergy, uint32_t, total_audio_energy)
STAT_GETTER(trackTotalSamplesDuration, uint32_t, total_samples_duration)
STAT_GETTER(trackFrameWidth, int, frame_width)
STAT_GETTER(trackFrameHeight, int, frame_height)
STAT_GETTER(trackFramesSent, uint64_t, frames_sent)
STAT_GETTER(trackHugeFramesSent, uint64_t, huge_frames_sent)
#undef STAT_GETTER

/* The output's own drops (queue bound, full ring); PLI has its own query. */
int droppedFrames(void *data)
{
	return (int)self(data)->droppedFrames();
}

// A constant: this output gives the core no measure of congestion.
float congestion(void *)
{
	return 0.0f;
}

// Only the callbacks that log, create or show texts are instantiated per kind; the media and
// statistics callbacks are the same functions in both tables.
template <const KindTexts &K> vek_output_info makeInfo(const char *id)
{
	// Zeroing first leaves each callback that is not assigned below null.
	vek_output_info info = {};
	info.id = id;
	info.flags = VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_SERVICE;
	info.get_name = getName<K>;
	info.create = create<K>;
	info.destroy = destroy<K>;
	info.start = start<K>;
	info.stop = stop<K>;
	info.raw_video = rawVideo;
	info.raw_audio = rawAudio;
	info.get_defaults = defaults<K>;
	info.get_properties = properties<K>;
	info.get_stats = getStats;
	info.get_stats_list = getStatsList;
	info.get_total_bytes = totalBytes;
	info.get_dropped_frames = droppedFrames;
	info.get_transport_bytes_sent = transportBytesSent;
	info.get_transport_bytes_received = transportBytesReceived;
	info.get_video_packets_sent = videoPacketsSent;
	info.get_video_bytes_sent = videoBytesSent;
	info.get_video_fir_count = videoFirCount;
	info.get_video_pli_count = videoPliCount;
	info.get_video_nack_count = videoNackCount;
	info.get_video_qp_sum = videoQpSum;
	info.get_audio_packets_sent = audioPacketsSent;
	info.get_audio_bytes_sent = audioBytesSent;
	info.get_track_audio_level = trackAudioLevel;
	info.get_track_total_audio_energy = trackTotalAudioEnergy;
	info.get_track_total_samples_duration = trackTotalSamplesDuration;
	info.get_track_frame_width = trackFrameWidth;
	info.get_track_frame_height = trackFrameHeight;
	info.get_track_frames_sent = trackFramesSent;
	info.get_track_huge_frames_sent = trackHugeFramesSent;
	info.get_congestion = congestion;
	info.encoded_video_codecs = "vp8";
	info.encoded_audio_codecs = "opus";
	return info;
}

} // namespace

// vek_module_load registers the addresses of these two tables, so they must live as long as the
// module. Filling them uses nothing but function addresses and literals, so it does not depend on
// the order in which other globals are initialised.
const struct vek_output_info orvex_output_info = makeInfo<orvex>("orvex_output");
const struct vek_output_info webrtc_custom_output_info = makeInfo<custom>("webrtc_custom_output");
