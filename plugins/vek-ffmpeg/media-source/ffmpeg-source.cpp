/* The media source: plays a local file or a network stream through the
 * playback engine, maps the core's media controls onto it and reconnects
 * network inputs after a delay. */

#include "outputs/common/ffmpeg-mux-shared.h"
#include "shared/ffmpeg-secrets.h"
#include "media.h"

#include <callback/calldata.h>
#include <callback/proc.h>
#include <util/dstr.h>
#include <util/platform.h>
#include <util/saved-enum.hpp>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <strings.h>

namespace
{

/* The front end's icon for media sources. */
constexpr uint32_t media_icon_type = 11;

// One record per source, reached from four sides: the core's callbacks, the engine thread through
// the callbacks set in media_source_open, the graphics tick and the reconnect thread. An ended
// network input travels through all of them: media_stopped raises destroy_media, the tick closes
// the engine and starts the reconnect thread, and that thread opens the input again after the
// delay.
struct ffmpeg_source {
	mp_media_t media;
	// True from a successful mp_media_open until close_media. `media` may be used only while this
	// holds, so the functions below test it before they touch the engine.
	bool media_valid;
	/* The engine thread starts inside mp_media_open and may fail and call
	 * media_stopped before the caller has stored media_valid: the stop
	 * waits on this lock for the result, or a network input whose first
	 * connect fails at once would never reconnect. */
	std::mutex open_mutex;
	/* Set by the engine thread, taken by the graphics tick. */
	std::atomic<bool> destroy_media;

	enum video_range_type range;
	bool is_linear_alpha;
	vek_source_t *source;
	vek_hotkey_id hotkey;

	// Owned copies of the settings' text, replaced by each update and freed in destroy. An empty
	// format or option string is stored as null.
	char *input;
	char *input_format;
	char *ffmpeg_options;
	int buffering_mb;
	int speed_percent;
	bool is_looping;
	bool is_local_file;
	bool is_hw_decoding;
	bool is_clear_on_media_end;
	bool restart_on_activate;
	bool close_when_inactive;
	// For network inputs: makes media_source_open tell the engine to treat the input like a local
	// file.
	bool seekable;

	pthread_t reconnect_thread;
	std::atomic<bool> stop_reconnect;
	// Tells whether reconnect_thread holds a thread that still has to be joined; a pthread_t has
	// no portable empty value to test for.
	bool reconnect_thread_valid;
	// Raised by the tick when a network input drops and lowered by the engine thread when data
	// arrives. Both sides use exchange, so an outage with several failed attempts logs one
	// disconnect and one reconnect.
	std::atomic<bool> reconnecting;
	int reconnect_delay_sec;

	// Holds a vek_media_state as an int. The engine thread writes it when playback ends and the
	// media controls write it too, hence the atomic.
	std::atomic<int> state;
	vek_hotkey_pair_id play_pause_hotkey;
	vek_hotkey_id stop_hotkey;
};

const char *source_name(ffmpeg_source *s)
{
	return vek_source_get_name(s->source);
}

// Null text gives false, so a missing setting can be passed straight in. Just the length of the
// prefix is compared: "SRT:" matches "srt" because three letters are checked without regard to
// case.
bool starts_with_nocase(const char *text, const char *prefix)
{
	return text && strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// Shows the controls of the chosen input kind and hides those of the other. Properties in neither
// list, such as hw_decode or restart_on_activate, stay visible for both.
bool is_local_file_modified(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	bool enabled = vek_data_get_bool(settings, "is_local_file");
	const char *local[] = {"local_file", "looping", "speed_percent"};
	const char *network[] = {"input", "input_format", "buffering_mb", "seekable",
				 "reconnect_delay_sec"};
	for (const char *name : local)
		vek_property_set_visible(vek_properties_get(props, name), enabled);
	for (const char *name : network)
		vek_property_set_visible(vek_properties_get(props, name), !enabled);
	return true;
}

// The reconnect delay of 10 and the speed of 100 match the values ffmpeg_source_update falls back
// to when the stored number is unusable; keep the pairs in step.
void ffmpeg_source_defaults(vek_data_t *settings)
{
	vek_data_set_default_bool(settings, "is_local_file", true);
	vek_data_set_default_bool(settings, "looping", false);
	vek_data_set_default_bool(settings, "clear_on_media_end", true);
	vek_data_set_default_bool(settings, "restart_on_activate", true);
	vek_data_set_default_bool(settings, "linear_alpha", false);
	vek_data_set_default_int(settings, "reconnect_delay_sec", 10);
	vek_data_set_default_int(settings, "buffering_mb", 2);
	vek_data_set_default_int(settings, "speed_percent", 100);
	vek_data_set_default_bool(settings, "hw_decode", false);
	vek_data_set_default_bool(settings, "close_when_inactive", false);
	vek_data_set_default_int(settings, "color_range", VIDEO_RANGE_DEFAULT);
	vek_data_set_default_bool(settings, "seekable", false);
}

// Builds one string of entries, each a translated label followed by its patterns in parentheses.
// Entries are separated by ";;", so the last one ends without it.
std::string file_filter()
{
	std::string filter = ffmpeg_module_text("MediaFileFilter.AllMediaFiles");
	filter += " (*.mp4 *.m4v *.ts *.mov *.mxf *.flv *.mkv *.avi *.mp3 *.ogg *.aac *.wav *.gif "
		  "*.webm);;";
	filter += ffmpeg_module_text("MediaFileFilter.VideoFiles");
	filter += " (*.mp4 *.m4v *.ts *.mov *.mxf *.flv *.mkv *.avi *.gif *.webm);;";
	filter += ffmpeg_module_text("MediaFileFilter.AudioFiles");
	filter += " (*.mp3 *.aac *.ogg *.wav);;";
	filter += ffmpeg_module_text("MediaFileFilter.AllFiles");
	filter += " (*.*)";
	return filter;
}

vek_properties_t *ffmpeg_source_getproperties(void *data)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	std::string path;
	bool has_path = false;
	// `data` may be null here, in which case the dialog gets no start folder.
	if (s && s->input && *s->input) {
		path = s->input;
		// Works on a copy, so the stored input keeps its own separators. "C:\clips\a.mp4" becomes
		// "C:/clips/a.mp4" and is then cut after the last slash to "C:/clips/". A name without a
		// slash is kept whole.
		for (char &c : path)
			if (c == '\\')
				c = '/';
		size_t slash = path.rfind('/');
		if (slash != std::string::npos)
			path.resize(slash + 1);
		has_path = true;
	}

	vek_properties_t *props = vek_properties_create();
	vek_properties_set_flags(props, VEK_PROPERTIES_DEFER_UPDATE);

	vek_property_t *prop =
	    vek_properties_add_bool(props, "is_local_file", ffmpeg_module_text("LocalFile"));
	vek_property_set_modified_callback(prop, is_local_file_modified);

	vek_properties_add_path(props, "local_file", ffmpeg_module_text("LocalFile"), VEK_PATH_FILE,
				file_filter().c_str(), has_path ? path.c_str() : nullptr);
	vek_properties_add_bool(props, "looping", ffmpeg_module_text("Looping"));
	vek_properties_add_bool(props, "restart_on_activate",
				ffmpeg_module_text("RestartWhenActivated"));
	prop = vek_properties_add_int_slider(props, "buffering_mb",
					     ffmpeg_module_text("BufferingMB"), 0, 16, 1);
	vek_property_int_set_suffix(prop, " MB");
	vek_properties_add_text(props, "input", ffmpeg_module_text("Input"), VEK_TEXT_DEFAULT);
	vek_properties_add_text(props, "input_format", ffmpeg_module_text("InputFormat"),
				VEK_TEXT_DEFAULT);
	// The slider starts at 1, so a delay of 0 can only come from settings made elsewhere;
	// ffmpeg_source_update turns that into 10.
	prop = vek_properties_add_int_slider(props, "reconnect_delay_sec",
					     ffmpeg_module_text("ReconnectDelayTime"), 1, 60, 1);
	vek_property_int_set_suffix(prop, " S");
	vek_properties_add_bool(props, "hw_decode", ffmpeg_module_text("HardwareDecode"));
	vek_properties_add_bool(props, "clear_on_media_end", ffmpeg_module_text("ClearOnMediaEnd"));
	prop = vek_properties_add_bool(props, "close_when_inactive",
				       ffmpeg_module_text("CloseFileWhenInactive"));
	vek_property_set_long_description(prop,
					  ffmpeg_module_text("CloseFileWhenInactive.ToolTip"));
	prop = vek_properties_add_int_slider(props, "speed_percent",
					     ffmpeg_module_text("SpeedPercentage"), 1, 200, 1);
	vek_property_int_set_suffix(prop, "%");
	prop = vek_properties_add_list(props, "color_range", ffmpeg_module_text("ColorRange"),
				       VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_list_add_int(prop, ffmpeg_module_text("ColorRange.Auto"), VIDEO_RANGE_DEFAULT);
	vek_property_list_add_int(prop, ffmpeg_module_text("ColorRange.Partial"),
				  VIDEO_RANGE_PARTIAL);
	vek_property_list_add_int(prop, ffmpeg_module_text("ColorRange.Full"), VIDEO_RANGE_FULL);
	vek_properties_add_bool(props, "linear_alpha", ffmpeg_module_text("LinearAlpha"));
	vek_properties_add_bool(props, "seekable", ffmpeg_module_text("Seekable"));
	prop = vek_properties_add_text(props, "ffmpeg_options", ffmpeg_module_text("FFmpegOpts"),
				       VEK_TEXT_DEFAULT);
	vek_property_set_long_description(prop, ffmpeg_module_text("FFmpegOpts.ToolTip.Source"));
	return props;
}

// Input and options can carry stream keys or passwords, so both go through ffmpeg_mask_secrets
// before they reach the log. The masked strings are held in locals because the log call reads
// their c_str pointers.
void dump_source_info(ffmpeg_source *s, const char *input, const char *input_format)
{
	auto yn = [](bool b) { return b ? "yes" : "no"; };
	const std::string shown_input = input ? ffmpeg_mask_secrets(input) : "(null)";
	const std::string shown_options =
	    s->ffmpeg_options ? ffmpeg_mask_secrets(s->ffmpeg_options) : "(null)";
	blog(LOG_INFO,
	     "[Media Source '%s']: settings:\n"
	     "\tinput:                   %s\n"
	     "\tinput_format:            %s\n"
	     "\tspeed:                   %d\n"
	     "\tis_looping:              %s\n"
	     "\tis_linear_alpha:         %s\n"
	     "\tis_hw_decoding:          %s\n"
	     "\tis_clear_on_media_end:   %s\n"
	     "\trestart_on_activate:     %s\n"
	     "\tclose_when_inactive:     %s\n"
	     "\tffmpeg_options:          %s",
	     source_name(s), shown_input.c_str(), input_format ? input_format : "(null)",
	     s->speed_percent, yn(s->is_looping), yn(s->is_linear_alpha), yn(s->is_hw_decoding),
	     yn(s->is_clear_on_media_end), yn(s->restart_on_activate), yn(s->close_when_inactive),
	     shown_options.c_str());
}

/* Engine thread: a network input that delivers again is connected. */
void check_reconnected(ffmpeg_source *s)
{
	if (!s->is_local_file && s->reconnecting.exchange(false))
		blog(LOG_INFO, "[Media Source '%s']: Reconnected.", source_name(s));
}

// Engine thread, like the other callbacks here: `opaque` is the record that media_source_open
// stored in the descriptor.
void get_frame(void *opaque, vek_source_frame *f)
{
	auto *s = static_cast<ffmpeg_source *>(opaque);
	vek_source_output_video(s->source, f);
}

void preload_frame(void *opaque, vek_source_frame *f)
{
	auto *s = static_cast<ffmpeg_source *>(opaque);
	if (s->close_when_inactive)
		return;
	// Keeps the first picture ready for the next start. media_source_start tests the same two
	// flags before it shows a preloaded frame, so a change to one condition needs the same change
	// in the other.
	if (s->is_clear_on_media_end || s->is_looping)
		vek_source_preload_video(s->source, f);
	check_reconnected(s);
}

// Sets the frame as the current picture directly instead of queueing it with the timed output that
// get_frame uses.
void seek_frame(void *opaque, vek_source_frame *f)
{
	auto *s = static_cast<ffmpeg_source *>(opaque);
	vek_source_set_video_frame(s->source, f);
}

void get_audio(void *opaque, vek_source_audio *a)
{
	auto *s = static_cast<ffmpeg_source *>(opaque);
	vek_source_output_audio(s->source, a);
	check_reconnected(s);
}

// Runs on the engine thread, so it cannot close the engine itself: mp_media_close joins that very
// thread and would wait for itself. It raises destroy_media instead and leaves the closing to the
// tick.
void media_stopped(void *opaque)
{
	auto *s = static_cast<ffmpeg_source *>(opaque);
	// A null frame clears the picture; without the setting the last frame stays on screen.
	if (s->is_clear_on_media_end)
		vek_source_output_video(s->source, nullptr);
	{
		std::lock_guard<std::mutex> guard(s->open_mutex);
		// A local file is closed at its end only when close_when_inactive is set; otherwise the
		// engine stays open and can be played again without reopening. A network input is always
		// closed, since its reconnect needs a fresh open.
		if ((s->close_when_inactive || !s->is_local_file) && s->media_valid)
			s->destroy_media = true;
	}
	s->state = VEK_MEDIA_STATE_ENDED;
	vek_source_media_ended(s->source);
}

// Callers make sure no engine is open, because mp_media_open zeroes the record it is given and
// would lose a running thread. With no input it returns early and media_valid stays false, which
// callers take as nothing to play.
void media_source_open(ffmpeg_source *s)
{
	if (!s->input || !*s->input)
		return;
	mp_media_desc info = {};
	info.opaque = s;
	info.v_cb = get_frame;
	info.v_preload_cb = preload_frame;
	info.v_seek_cb = seek_frame;
	info.a_cb = get_audio;
	info.stop_cb = media_stopped;
	info.path = s->input;
	info.format = s->input_format;
	info.ffmpeg_options = s->ffmpeg_options;
	// Megabytes to bytes: the default of 2 becomes 2 << 20 = 2097152.
	info.buffering = s->buffering_mb << 20;
	info.speed = s->speed_percent;
	info.force_range = s->range;
	info.is_linear_alpha = s->is_linear_alpha;
	info.hardware_decoding = s->is_hw_decoding;
	info.is_local_file = s->is_local_file || s->seekable;
	std::lock_guard<std::mutex> guard(s->open_mutex);
	s->media_valid = mp_media_open(&s->media, &info);
}

// Opens the engine first if needed, so it also serves after close_media has run. A failed open
// returns before the state changes or the start is signalled.
void media_source_start(ffmpeg_source *s)
{
	if (!s->media_valid)
		media_source_open(s);
	if (!s->media_valid)
		return;
	mp_media_play(&s->media, s->is_looping, s->reconnecting);
	/* The media thread sets has_video once it has opened the file: a first
	 * start finds it unset and has nothing preloaded anyway. */
	if (s->is_local_file && __atomic_load_n(&s->media.has_video, __ATOMIC_RELAXED) &&
	    (s->is_clear_on_media_end || s->is_looping))
		vek_source_show_preloaded_video(s->source);
	else
		vek_source_output_video(s->source, nullptr);
	s->state = VEK_MEDIA_STATE_PLAYING;
	vek_source_media_started(s->source);
}

// Joins the engine thread, which may be inside media_stopped waiting for open_mutex. Never call
// this with open_mutex held, or the two would wait for each other.
void close_media(ffmpeg_source *s)
{
	if (s->media_valid) {
		mp_media_close(&s->media);
		s->media_valid = false;
	}
}

/* Owner threads. The thread sleeps the whole delay before it looks at the
 * stop flag, so joining can take that long. */
void join_reconnect(ffmpeg_source *s)
{
	if (!s->reconnect_thread_valid)
		return;
	s->stop_reconnect = true;
	pthread_join(s->reconnect_thread, nullptr);
	s->reconnect_thread_valid = false;
	// Lowered again after the join, otherwise the next reconnect thread would see the old request
	// and give up after its sleep.
	s->stop_reconnect = false;
}

void *media_source_reconnect(void *opaque)
{
	auto *s = static_cast<ffmpeg_source *>(opaque);
	os_set_thread_name("ffmpeg_source_reconnect");
	// Seconds to milliseconds: a delay of 10 sleeps 10000 ms.
	os_sleep_ms((uint32_t)s->reconnect_delay_sec * 1000);
	// Both are checked after the sleep, as things may have changed meanwhile: an owner may have
	// asked it to stop, or a restart may have opened the engine already, and a second open would
	// overwrite the running one.
	if (!s->stop_reconnect && !s->media_valid) {
		bool active = vek_source_active(s->source);
		if (!s->close_when_inactive || active)
			media_source_open(s);
		// While the source is inactive and set to restart on activation, the input is at most
		// opened here; ffmpeg_source_activate starts it later.
		if (!s->restart_on_activate || active)
			media_source_start(s);
	}
	return nullptr;
}

void ffmpeg_source_tick(void *data, float)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	if (!s->destroy_media)
		return;
	close_media(s);
	// Cleared after the close, not before: the engine thread can still raise the flag from its
	// last callback until it is joined, and a flag left over would close the next engine.
	s->destroy_media = false;
	if (s->is_local_file)
		return;

	if (!s->reconnecting.exchange(true))
		blog(LOG_WARNING, "[Media Source '%s']: Disconnected. Reconnecting...",
		     source_name(s));
	/* A reconnect still sleeping from the last round would otherwise be
	 * left running beside the new one. */
	join_reconnect(s);
	// When creation fails, reconnect_thread_valid stays false, so a later join_reconnect does not
	// join a handle that was never filled in.
	if (pthread_create(&s->reconnect_thread, nullptr, media_source_reconnect, s) != 0) {
		blog(LOG_WARNING, "[Media Source '%s']: Could not create reconnect thread",
		     source_name(s));
		return;
	}
	s->reconnect_thread_valid = true;
}

char *dup_or_null(const char *text)
{
	return text ? bstrdup(text) : nullptr;
}

// Applies every setting by closing the engine and opening it again, even if just the colour range
// changed, so playback does not continue across an update. Also called by create for the first
// setup.
void ffmpeg_source_update(void *data, vek_data_t *settings)
{
	auto *s = static_cast<ffmpeg_source *>(data);

	bool is_local_file = vek_data_get_bool(settings, "is_local_file");
	bfree(s->input);
	bfree(s->input_format);
	s->input = nullptr;
	s->input_format = nullptr;

	/* Whatever the old input was, no reconnect may outlive these settings. */
	join_reconnect(s);

	// Borrowed from `settings`, or a literal; the record's own copies are made further down.
	const char *input;
	const char *input_format;
	if (is_local_file) {
		input = vek_data_get_string(settings, "local_file");
		input_format = nullptr;
		s->is_looping = vek_data_get_bool(settings, "looping");
	} else {
		input = vek_data_get_string(settings, "input");
		input_format = vek_data_get_string(settings, "input_format");
		// These inputs are forced to MPEG-TS whatever format was entered. The choice is written
		// back to the settings so that the stored format agrees with the one used.
		if (starts_with_nocase(input, "srt") || starts_with_nocase(input, "rist")) {
			input_format = "mpegts";
			vek_data_set_string(settings, "input_format", "mpegts");
		}
		s->reconnect_delay_sec = (int)vek_data_get_int(settings, "reconnect_delay_sec");
		if (s->reconnect_delay_sec == 0)
			s->reconnect_delay_sec = 10;
		// Looping is offered for local files alone; this drops a value left from an earlier local
		// file.
		s->is_looping = false;
	}

	/* The engine copies the options, so freeing the old text here cannot
	 * pull it from under a slow open. */
	bfree(s->ffmpeg_options);
	s->input = dup_or_null(input);
	s->input_format = input_format && *input_format ? bstrdup(input_format) : nullptr;
	const char *options = vek_data_get_string(settings, "ffmpeg_options");
	s->ffmpeg_options = options && *options ? bstrdup(options) : nullptr;
	s->is_local_file = is_local_file;
	s->close_when_inactive = vek_data_get_bool(settings, "close_when_inactive");
	s->is_hw_decoding = vek_data_get_bool(settings, "hw_decode");
	s->is_clear_on_media_end = vek_data_get_bool(settings, "clear_on_media_end");
	s->range = saved_enum(vek_data_get_int(settings, "color_range"), VIDEO_RANGE_DEFAULT,
			      VIDEO_RANGE_FULL);
	s->is_linear_alpha = vek_data_get_bool(settings, "linear_alpha");
	s->buffering_mb = (int)vek_data_get_int(settings, "buffering_mb");
	s->speed_percent = (int)vek_data_get_int(settings, "speed_percent");
	s->seekable = vek_data_get_bool(settings, "seekable");
	// A "rist" input never restarts on activation. It is therefore started at once below, even
	// while inactive, and ffmpeg_source_deactivate leaves it running.
	s->restart_on_activate = !starts_with_nocase(s->input, "rist") &&
				 vek_data_get_bool(settings, "restart_on_activate");
	// Values outside the slider's range go back to normal speed rather than to the nearest limit:
	// 250 becomes 100, not 200.
	if (s->speed_percent < 1 || s->speed_percent > 200)
		s->speed_percent = 100;

	// The same `media` record is reused, so the old engine thread must be joined before the next
	// open zeroes it.
	close_media(s);
	bool active = vek_source_active(s->source);
	// Opening while inactive lets the engine prepare the input ahead of activation;
	// close_when_inactive gives that up to keep the input closed.
	if (!s->close_when_inactive || active)
		media_source_open(s);

	dump_source_info(s, s->input, s->input_format);
	if (!s->restart_on_activate || active)
		media_source_start(s);
}

const char *ffmpeg_source_getname(void *)
{
	return ffmpeg_module_text("FFMpegSource");
}

/* Any thread: the engine publishes `fmt` once the input is open. */
AVFormatContext *opened_input(ffmpeg_source *s)
{
	return s->media_valid ? __atomic_load_n(&s->media.fmt, __ATOMIC_ACQUIRE) : nullptr;
}

/* 0 while no input is open or its length is unknown. */
int64_t container_duration_us(ffmpeg_source *s)
{
	AVFormatContext *fmt = opened_input(s);
	// AV_NOPTS_VALUE is the smallest int64_t, so letting it through would overflow in
	// get_duration_proc's multiplication.
	if (!fmt || fmt->duration == AV_NOPTS_VALUE)
		return 0;
	return fmt->duration;
}

void restart_proc(void *data, calldata_t *)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	if (vek_source_showing(s->source))
		vek_source_media_restart(s->source);
}

// Microseconds to nanoseconds: 2.5 s is 2500000 here and is reported as 2500000000.
// ffmpeg_source_get_duration reports the same length in milliseconds, 2500.
void get_duration_proc(void *data, calldata_t *cd)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	calldata_set_int(cd, "duration", container_duration_us(s) * 1000);
}

// Prefers the count stored in the container and estimates from length and frame rate where that is
// 0. With no open input or no video stream it reports 0, so the output value is set on each path.
void get_nb_frames_proc(void *data, calldata_t *cd)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	int64_t frames = 0;
	AVFormatContext *fmt = opened_input(s);
	if (!fmt) {
		calldata_set_int(cd, "num_frames", frames);
		return;
	}
	int idx = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
	if (idx < 0) {
		blog(LOG_WARNING,
		     "[Media Source '%s']: Getting number of frames failed: No video stream in "
		     "media file!",
		     source_name(s));
		calldata_set_int(cd, "num_frames", frames);
		return;
	}
	AVStream *stream = fmt->streams[idx];
	if (stream->nb_frames > 0) {
		frames = stream->nb_frames;
	} else {
		blog(LOG_DEBUG,
		     "[Media Source '%s']: nb_frames not set, estimating using frame rate and "
		     "duration",
		     source_name(s));
		AVRational rate = stream->avg_frame_rate;
		// AV_TIME_BASE turns the duration into seconds. A 10 s clip at 30000/1001 gives about
		// 299.7, rounded up to 300 frames.
		frames = (int64_t)std::ceil((double)fmt->duration / (double)AV_TIME_BASE *
					    (double)rate.num / (double)rate.den);
	}
	calldata_set_int(cd, "num_frames", frames);
}

void restart_hotkey(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	if (pressed && vek_source_showing(s->source))
		vek_source_media_restart(s->source);
}

// Paired with pause_hotkey: the two test opposite states, so for a given state just one of them
// acts and returns true. A hidden source ignores both.
bool play_hotkey(void *data, vek_hotkey_pair_id, vek_hotkey_t *, bool pressed)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	if (!pressed || !vek_source_showing(s->source) || s->state == VEK_MEDIA_STATE_PLAYING)
		return false;
	vek_source_media_play_pause(s->source, false);
	return true;
}

bool pause_hotkey(void *data, vek_hotkey_pair_id, vek_hotkey_t *, bool pressed)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	if (!pressed || !vek_source_showing(s->source) || s->state != VEK_MEDIA_STATE_PLAYING)
		return false;
	vek_source_media_play_pause(s->source, true);
	return true;
}

void stop_hotkey(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	if (pressed && vek_source_showing(s->source))
		vek_source_media_stop(s->source);
}

void *ffmpeg_source_create(vek_data_t *settings, vek_source_t *source)
{
	// The parentheses zero the plain members before the constructors run. The first update depends
	// on it, as it frees the strings and tests reconnect_thread_valid and media_valid before
	// anything has set them.
	auto *s = new ffmpeg_source();
	s->source = source;

	s->hotkey = vek_hotkey_register_source(
	    source, "MediaSource.Restart", ffmpeg_module_text("RestartMedia"), restart_hotkey, s);
	s->play_pause_hotkey = vek_hotkey_pair_register_source(
	    source, "MediaSource.Play", ffmpeg_module_text("Play"), "MediaSource.Pause",
	    ffmpeg_module_text("Pause"), play_hotkey, pause_hotkey, s, s);
	s->stop_hotkey = vek_hotkey_register_source(source, "MediaSource.Stop",
						    ffmpeg_module_text("Stop"), stop_hotkey, s);

	proc_handler_t *ph = vek_source_get_proc_handler(source);
	proc_handler_add(ph, "void restart()", restart_proc, s);
	proc_handler_add(ph, "void get_duration(out int duration)", get_duration_proc, s);
	proc_handler_add(ph, "void get_nb_frames(out int num_frames)", get_nb_frames_proc, s);

	// Comes last because it may open the engine and start playback, whose callbacks use the record
	// and its source.
	ffmpeg_source_update(s, settings);
	return s;
}

void ffmpeg_source_destroy(void *data)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	if (s->hotkey)
		vek_hotkey_unregister(s->hotkey);
	/* Local or not: a reconnect started for an earlier network input must
	 * not wake on a freed record. */
	join_reconnect(s);
	// Follows the join because a reconnect still running could open a new engine after this close.
	// It precedes the delete because the engine's callbacks use the record until its thread is
	// joined.
	close_media(s);
	bfree(s->input);
	bfree(s->input_format);
	bfree(s->ffmpeg_options);
	delete s;
}

// Goes through the core's restart, which leads back to ffmpeg_source_restart. Without
// restart_on_activate nothing happens here, since the update already started playback.
void ffmpeg_source_activate(void *data)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	if (s->restart_on_activate)
		vek_source_media_restart(s->source);
}

// Stops playback but does not close the engine here, so the next activation can play it again.
// Sources that do not restart on activation keep running while inactive.
void ffmpeg_source_deactivate(void *data)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	if (s->restart_on_activate && s->media_valid) {
		mp_media_stop(&s->media);
		if (s->is_clear_on_media_end)
			vek_source_output_video(s->source, nullptr);
	}
}

// Opens the engine if it was closed, so play also works after an input has ended and been torn
// down. If that fails, the state stays as it was. Resuming signals a start to the core; pausing
// does not.
void ffmpeg_source_play_pause(void *data, bool pause)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	if (!s->media_valid)
		media_source_open(s);
	if (!s->media_valid)
		return;
	mp_media_set_paused(&s->media, pause);
	if (pause) {
		s->state = VEK_MEDIA_STATE_PAUSED;
	} else {
		s->state = VEK_MEDIA_STATE_PLAYING;
		vek_source_media_started(s->source);
	}
}

void ffmpeg_source_restart(void *data)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	if (vek_source_showing(s->source))
		media_source_start(s);
	s->state = VEK_MEDIA_STATE_PLAYING;
}

void ffmpeg_source_stop(void *data)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	if (s->media_valid) {
		mp_media_stop(&s->media);
		// An explicit stop always clears the picture, unlike deactivation and the natural end,
		// which follow clear_on_media_end.
		vek_source_output_video(s->source, nullptr);
		s->state = VEK_MEDIA_STATE_STOPPED;
	}
}

int64_t ffmpeg_source_get_duration(void *data)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	return container_duration_us(s) / 1000;
}

int64_t ffmpeg_source_get_time(void *data)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	return s->media_valid ? mp_media_get_position(&s->media) : 0;
}

// Milliseconds, as in ffmpeg_source_get_time. A seek while no engine is open is dropped, not
// remembered for the next open.
void ffmpeg_source_set_time(void *data, int64_t ms)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	if (s->media_valid)
		mp_media_seek(&s->media, ms);
}

enum vek_media_state ffmpeg_source_get_state(void *data)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	return (enum vek_media_state)s->state.load();
}

// Stores the new path and sends it through the normal update, so the replacement file is opened
// just as if it had been picked in the properties. The release pairs with the reference taken by
// vek_source_get_settings.
void missing_file_callback(void *src, const char *new_path, void *)
{
	auto *s = static_cast<ffmpeg_source *>(src);
	vek_source_t *source = s->source;
	vek_data_t *settings = vek_source_get_settings(source);
	vek_data_set_string(settings, "local_file", new_path);
	vek_source_update(source, settings);
	vek_data_release(settings);
}

vek_missing_files_t *ffmpeg_source_missingfiles(void *data)
{
	auto *s = static_cast<ffmpeg_source *>(data);
	vek_missing_files_t *files = vek_missing_files_create();
	// Network inputs are left out because a file check says nothing about them, and an empty path
	// counts as not set rather than missing. The list is returned even when nothing was added.
	if (s->is_local_file && s->input && *s->input && !os_file_exists(s->input)) {
		vek_missing_file_t *file = vek_missing_file_create(
		    s->input, missing_file_callback, VEK_MISSING_FILE_SOURCE, s->source, nullptr);
		vek_missing_files_add_file(files, file);
	}
	return files;
}

} // namespace

void ffmpeg_register_source()
{
	// Zeroed first, so callbacks not assigned below are null.
	struct vek_source_info info = {};
	info.id = "ffmpeg_source";
	info.type = VEK_SOURCE_TYPE_INPUT;
	// The async flag fits frames that arrive from the engine thread at their own pace, and the
	// controllable-media flag goes with the media_ callbacks set below.
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC | VEK_SOURCE_AUDIO |
			    VEK_SOURCE_DO_NOT_DUPLICATE | VEK_SOURCE_CONTROLLABLE_MEDIA;
	info.get_name = ffmpeg_source_getname;
	info.create = ffmpeg_source_create;
	info.destroy = ffmpeg_source_destroy;
	info.get_defaults = ffmpeg_source_defaults;
	info.get_properties = ffmpeg_source_getproperties;
	info.update = ffmpeg_source_update;
	info.activate = ffmpeg_source_activate;
	info.deactivate = ffmpeg_source_deactivate;
	info.video_tick = ffmpeg_source_tick;
	info.missing_files = ffmpeg_source_missingfiles;
	info.icon_type = media_icon_type;
	info.media_play_pause = ffmpeg_source_play_pause;
	info.media_restart = ffmpeg_source_restart;
	info.media_stop = ffmpeg_source_stop;
	info.media_get_duration = ffmpeg_source_get_duration;
	info.media_get_time = ffmpeg_source_get_time;
	info.media_set_time = ffmpeg_source_set_time;
	info.media_get_state = ffmpeg_source_get_state;
	vek_register_source(&info);
}
