#pragma once

/* The source's tables and list handling, free of libvlc and of the core's
 * objects: chroma and sample formats, the extension lists, folder
 * expansion and shuffling. Any thread. */

#include <media-io/audio-io.h>
#include <media-io/video-io.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern const char *const vlc_video_extensions;
extern const char *const vlc_audio_extensions;
extern const char *const vlc_playlist_extensions;

/* The video format a libvlc chroma (four characters) is shown as; the
 * chroma is rewritten where libvlc must convert to it. */
enum video_format vlc_convert_chroma(char *chroma, bool *full_range);

/* The sample format libvlc is asked for, rewritten in place. */
enum audio_format vlc_convert_audio_format(char *format);

/* Planes of the frame formats the chroma table produces. */
size_t vlc_frame_planes(enum video_format format);

/* Whether the file name ends in an extension of the media lists (no case). */
bool vlc_is_media_file(const char *name);

/* The paths a playlist value stands for: the media files of a folder in
 * folder order, else the value itself. */
std::vector<std::string> vlc_expand_entry(const char *value);

/* "pause_unpause" 1, "always_play" 2, anything else 0 (no case). */
int vlc_playback_behavior(const char *text);

/* The libvlc metadata index of a tag, -1 for a tag outside the list. */
int vlc_meta_index(const char *tag);

/* The file dialog filter of the playlist editor. */
std::string vlc_playlist_filter(void);

/* Random order: each draw takes one of the entries not yet taken. */
template <typename T> void vlc_shuffle(std::vector<T> &entries)
{
	if (entries.size() <= 1)
		return;
	std::vector<T> taken;
	taken.reserve(entries.size());
	while (!entries.empty()) {
		const size_t i = (size_t)rand() % entries.size();
		taken.push_back(std::move(entries[i]));
		entries.erase(entries.begin() + (std::ptrdiff_t)i);
	}
	entries = std::move(taken);
}
