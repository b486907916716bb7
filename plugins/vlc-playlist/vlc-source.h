#pragma once

/* The record of one VLC source, shared by its operations and by the
 * callbacks libvlc runs on its own threads. */

#include "vlc-library.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct vlc_media_entry {
	std::string path;
	libvlc_media_t *media = nullptr; /* one reference */
};

struct vlc_source_data {
	vek_source_t *source = nullptr;
	libvlc_media_player_t *media_player = nullptr;
	libvlc_media_list_player_t *media_list_player = nullptr;

	/* written by the format callback, read by lock and display: all three
	 * run on libvlc's video thread of the playing item */
	struct vek_source_frame frame = {};

	/* written by the audio setup and play callbacks (libvlc's audio
	 * thread) */
	struct vek_source_audio audio = {};
	std::vector<uint8_t> audio_buffer;
	size_t audio_capacity = 0;

	/* guards the playlist against get_properties while update swaps it */
	std::mutex mutex;
	std::vector<vlc_media_entry> files;

	/* paths named by missing-file records, kept for their fix-ups until
	 * the source goes; UI thread */
	std::deque<std::string> missing_paths;

	int behavior = 0;
	std::atomic<bool> loop = false; /* read by the end-reached event */
	bool shuffle = false;

	vek_hotkey_id play_pause_hotkey = VEK_INVALID_HOTKEY_ID;
	vek_hotkey_id restart_hotkey = VEK_INVALID_HOTKEY_ID;
	vek_hotkey_id stop_hotkey = VEK_INVALID_HOTKEY_ID;
	vek_hotkey_id playlist_next_hotkey = VEK_INVALID_HOTKEY_ID;
	vek_hotkey_id playlist_prev_hotkey = VEK_INVALID_HOTKEY_ID;
};

/* Installs the video, audio and event callbacks on the media player. */
void vlc_install_callbacks(vlc_source_data *c);
