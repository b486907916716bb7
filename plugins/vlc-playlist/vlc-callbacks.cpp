/* What libvlc calls on its own threads: picture format, lock and display,
 * audio setup and play, and the end-reached and opening events. They touch
 * only the frame, the audio block and the core's output functions. */

#include "vlc-formats.h"
#include "vlc-source.h"

#include <cstring>

namespace
{

/* The displayed size of the current media's video track: the sample
 * aspect applied to the width, transposed orientations swapped. */
void display_size(vlc_source_data *c, unsigned *width, unsigned *height)
{
	// The player hands out a counted reference, so the release at the end of the function must be
	// reached on every path past the null check. Without a media, width and height keep the values
	// libvlc passed in.
	libvlc_media_t *media = vlc.libvlc_media_player_get_media(c->media_player);
	if (!media)
		return;
	libvlc_media_track_t **tracks = nullptr;
	const unsigned count = vlc.libvlc_media_tracks_get(media, &tracks);
	for (unsigned i = 0; i < count; i++) {
		const libvlc_media_track_t *track = tracks[i];
		if (track->i_type != libvlc_track_video || !track->video)
			continue;
		const libvlc_video_track_t *video = track->video;
		if (!video->i_width || !video->i_height)
			continue;
		unsigned w = video->i_width, h = video->i_height;
		// Multiplied in 64 bits so a large width cannot overflow: 720 wide at 64:45 becomes 1024.
		// An aspect with a zero term is skipped, which also avoids dividing by zero.
		if (video->i_sar_num && video->i_sar_den)
			w = (unsigned)((uint64_t)w * video->i_sar_num / video->i_sar_den);
		// The orientations from left_top onward are the transposed ones, so a 1920x1080 track
		// turned on its side reports 1080x1920.
		if (video->i_orientation >= libvlc_video_orient_left_top)
			std::swap(w, h);
		*width = w;
		*height = h;
	}
	if (count)
		vlc.libvlc_media_tracks_release(tracks, count);
	vlc.libvlc_media_release(media);
}

// Chroma, width and height are both libvlc's proposal and this function's answer. What is written
// back decides the layout libvlc renders into the frame.
unsigned picture_format(void **opaque, char *chroma, unsigned *width, unsigned *height,
			unsigned *pitches, unsigned *lines)
{
	auto *c = static_cast<vlc_source_data *>(*opaque);
	bool full = false;
	const enum video_format format = vlc_convert_chroma(chroma, &full);

	display_size(c, width, height);

	struct vek_source_frame &frame = c->frame;
	// An unchanged format and size keeps the existing planes. This comes before the loop below
	// because the pitches are read from the frame's line sizes.
	if (format != frame.format || *width != frame.width || *height != frame.height) {
		vek_source_frame_free(&frame);
		vek_source_frame_init(&frame, format, *width, *height);
		frame.format = format;
		frame.full_range = full;
		video_format_get_parameters_for_format(
		    VIDEO_CS_DEFAULT, full ? VIDEO_RANGE_FULL : VIDEO_RANGE_PARTIAL, format,
		    frame.color_matrix, frame.color_range_min, frame.color_range_max);
	}

	/* libvlc's arrays hold fewer than the frame's eight planes */
	const size_t planes = vlc_frame_planes(format);
	for (size_t i = 0; i < planes; i++) {
		pitches[i] = frame.linesize[i];
		unsigned rows = frame.height;
		// Planes after the first have half the rows in these two formats: 1080 rows give 1080 and
		// 540 for NV12. I444 keeps full height in all three.
		if (i > 0 && (format == VIDEO_FORMAT_I420 || format == VIDEO_FORMAT_NV12))
			rows /= 2;
		lines[i] = rows;
	}
	// The number of picture buffers; zero would tell libvlc that setup failed.
	return 1;
}

// Points libvlc at the frame's own planes, so pictures land there without another copy. The null
// return is the picture id, which video_display ignores.
void *video_lock(void *data, void **planes)
{
	auto *c = static_cast<vlc_source_data *>(data);
	const size_t count = vlc_frame_planes(c->frame.format);
	for (size_t i = 0; i < count; i++)
		planes[i] = c->frame.data[i];
	return nullptr;
}

void video_display(void *data, void *)
{
	auto *c = static_cast<vlc_source_data *>(data);
	c->frame.timestamp = vlc_now_ns();
	vek_source_output_video(c->source, &c->frame);
}

size_t sample_size(enum audio_format format)
{
	return format == AUDIO_FORMAT_16BIT ? 2 : 4;
}

int audio_setup(void **data, char *format, unsigned *rate, unsigned *channels)
{
	auto *c = static_cast<vlc_source_data *>(*data);
	const enum audio_format new_format = vlc_convert_audio_format(format);

	// The core's layout is an upper limit: six channels become two for a stereo core, while mono
	// stays mono.
	struct vek_audio_info info = {};
	if (vek_get_audio_info(&info)) {
		const unsigned core_channels = (unsigned)get_audio_channels(info.speakers);
		if (*channels > core_channels)
			*channels = core_channels;
	}
	/* seven channels name no speaker layout: ask for six */
	if (*channels == 7)
		*channels = 6;

	if (new_format == c->audio.format && *rate == c->audio.samples_per_sec &&
	    *channels == (unsigned)c->audio.speakers)
		return 0;

	// The capacity counts frames, not bytes, so it must be reset when the format changes: 1024
	// stereo frames take 4096 bytes in 16 bit but 8192 in float.
	c->audio_buffer.clear();
	c->audio_buffer.shrink_to_fit();
	c->audio_capacity = 0;
	c->audio = {};
	c->audio.speakers = (enum speaker_layout) * channels;
	c->audio.samples_per_sec = *rate;
	c->audio.format = new_format;
	return 0;
}

void audio_play(void *data, const void *samples, unsigned count, int64_t pts)
{
	auto *c = static_cast<vlc_source_data *>(data);
	const size_t size =
	    (size_t)count * (size_t)c->audio.speakers * sample_size(c->audio.format);
	if (c->audio_capacity < count) {
		c->audio_buffer.resize(size);
		c->audio_capacity = count;
	}
	memcpy(c->audio_buffer.data(), samples, size);
	c->audio.data[0] = c->audio_buffer.data();
	// Microseconds to nanoseconds, then relative to the instance's start: pts 5000000 with a start
	// of 4000000000 gives 1000000000.
	c->audio.timestamp = (uint64_t)pts * 1000 - vlc_time_start;
	c->audio.frames = count;
	vek_source_output_audio(c->source, &c->audio);
}

void end_reached(const struct libvlc_event_t *, void *data)
{
	auto *c = static_cast<vlc_source_data *>(data);
	if (!c->loop)
		vek_source_output_video(c->source, nullptr);
	vek_source_media_ended(c->source);
}

void opening(const struct libvlc_event_t *, void *data)
{
	vek_source_media_started(static_cast<vlc_source_data *>(data)->source);
}

} // namespace

void vlc_install_callbacks(vlc_source_data *c)
{
	// The player must already exist, and c must outlive its callbacks: it is the data pointer each
	// of them receives, with the two format callbacks getting a pointer to it.
	vlc.libvlc_video_set_callbacks(c->media_player, video_lock, nullptr, video_display, c);
	vlc.libvlc_video_set_format_callbacks(c->media_player, picture_format, nullptr);
	vlc.libvlc_audio_set_callbacks(c->media_player, audio_play, nullptr, nullptr, nullptr,
				       nullptr, c);
	vlc.libvlc_audio_set_format_callbacks(c->media_player, audio_setup, nullptr);

	libvlc_event_manager_t *events = vlc.libvlc_media_player_event_manager(c->media_player);
	vlc.libvlc_event_attach(events, libvlc_MediaPlayerEndReached, end_reached, c);
	vlc.libvlc_event_attach(events, libvlc_MediaPlayerOpening, opening, c);
}
