/* The "vlc_source" kind: a playlist of files, folders and addresses played
 * by a libvlc list player. Operations run on the core's threads and call
 * the list player directly; libvlc runs the callbacks (vlc-callbacks.cpp)
 * on its own threads. */

#include "vlc-formats.h"
#include "vlc-source.h"

#include <cstring>

namespace
{

void release_entries(std::vector<vlc_media_entry> &entries)
{
	for (vlc_media_entry &entry : entries)
		vlc.libvlc_media_release(entry.media);
	entries.clear();
}

const char *vlcs_get_name(void *)
{
	return vek_module_text("VLCSource");
}

/* ------------------------------------------------------------------------- */
/* Media controls: any thread */

void vlcs_play_pause(void *data, bool pause)
{
	auto *c = static_cast<vlc_source_data *>(data);
	if (pause)
		vlc.libvlc_media_list_player_pause(c->media_list_player);
	else
		vlc.libvlc_media_list_player_play(c->media_list_player);
}

void vlcs_restart(void *data)
{
	auto *c = static_cast<vlc_source_data *>(data);
	vlc.libvlc_media_list_player_stop(c->media_list_player);
	vlc.libvlc_media_list_player_play(c->media_list_player);
}

void vlcs_stop(void *data)
{
	auto *c = static_cast<vlc_source_data *>(data);
	vlc.libvlc_media_list_player_stop(c->media_list_player);
	vek_source_output_video(c->source, nullptr);
}

void vlcs_next(void *data)
{
	vlc.libvlc_media_list_player_next(static_cast<vlc_source_data *>(data)->media_list_player);
}

void vlcs_previous(void *data)
{
	vlc.libvlc_media_list_player_previous(
	    static_cast<vlc_source_data *>(data)->media_list_player);
}

int64_t vlcs_get_duration(void *data)
{
	return vlc.libvlc_media_player_get_length(
	    static_cast<vlc_source_data *>(data)->media_player);
}

int64_t vlcs_get_time(void *data)
{
	return vlc.libvlc_media_player_get_time(static_cast<vlc_source_data *>(data)->media_player);
}

void vlcs_set_time(void *data, int64_t ms)
{
	vlc.libvlc_media_player_set_time(static_cast<vlc_source_data *>(data)->media_player, ms);
}

enum vek_media_state vlcs_get_state(void *data)
{
	auto *c = static_cast<vlc_source_data *>(data);
	switch (vlc.libvlc_media_player_get_state(c->media_player)) {
	case libvlc_Opening:
		return VEK_MEDIA_STATE_OPENING;
	case libvlc_Buffering:
		return VEK_MEDIA_STATE_BUFFERING;
	case libvlc_Playing:
		return VEK_MEDIA_STATE_PLAYING;
	case libvlc_Paused:
		return VEK_MEDIA_STATE_PAUSED;
	case libvlc_Stopped:
		return VEK_MEDIA_STATE_STOPPED;
	case libvlc_Ended:
		return VEK_MEDIA_STATE_ENDED;
	case libvlc_Error:
		return VEK_MEDIA_STATE_ERROR;
	default:
		return VEK_MEDIA_STATE_NONE;
	}
}

/* ------------------------------------------------------------------------- */
/* Settings */

/* A media of the path: reused from the lists with one more reference, else
 * made; null when libvlc refuses it. */
libvlc_media_t *media_for(const std::string &path, const std::vector<vlc_media_entry> &old,
			  const std::vector<vlc_media_entry> &building)
{
	for (const auto *list : {&old, &building})
		for (const vlc_media_entry &entry : *list)
			if (entry.path == path) {
				vlc.libvlc_media_retain(entry.media);
				return entry.media;
			}
	if (path.find("://") != std::string::npos)
		return vlc.libvlc_media_new_location(vlc_instance, path.c_str());
	return vlc.libvlc_media_new_path(vlc_instance, path.c_str());
}

void add_option(libvlc_media_t *media, const char *format, int value)
{
	char option[64];
	snprintf(option, sizeof(option), format, value);
	vlc.libvlc_media_add_option(media, option);
}

/* Core's update thread. */
void vlcs_update(void *data, vek_data_t *settings)
{
	auto *c = static_cast<vlc_source_data *>(data);
	vek_data_array_t *array = vek_data_get_array(settings, "playlist");
	c->loop = vek_data_get_bool(settings, "loop");
	c->shuffle = vek_data_get_bool(settings, "shuffle");
	c->behavior = vlc_playback_behavior(vek_data_get_string(settings, "playback_behavior"));
	const int network_caching = (int)vek_data_get_int(settings, "network_caching");
	const int track = (int)vek_data_get_int(settings, "track");
	const int subtitle = (int)vek_data_get_int(settings, "subtitle");
	const bool subtitle_enable = vek_data_get_bool(settings, "subtitle_enable");

	/* only this thread writes the list: reading it needs no lock */
	const std::vector<vlc_media_entry> &old = c->files;
	std::vector<vlc_media_entry> building;
	const size_t count = vek_data_array_count(array);
	for (size_t i = 0; i < count; i++) {
		vek_data_t *item = vek_data_array_item(array, i);
		const char *value = vek_data_get_string(item, "value");
		if (value && *value) {
			for (const std::string &path : vlc_expand_entry(value)) {
				libvlc_media_t *media = media_for(path, old, building);
				if (!media)
					continue;
				if (path.find("://") != std::string::npos)
					add_option(media, ":network-caching=%d", network_caching);
				add_option(media, ":audio-track=%d", track - 1);
				if (subtitle_enable)
					add_option(media, ":sub-track=%d", subtitle - 1);
				building.push_back({path, media});
			}
		}
		vek_data_release(item);
	}
	vek_data_array_release(array);

	vlc.libvlc_media_list_player_stop(c->media_list_player);
	if (c->shuffle)
		vlc_shuffle(building);

	std::vector<vlc_media_entry> previous;
	{
		std::lock_guard lock(c->mutex);
		previous = std::move(c->files);
		c->files = std::move(building);
	}
	release_entries(previous);

	libvlc_media_list_t *list = vlc.libvlc_media_list_new(vlc_instance);
	vlc.libvlc_media_list_lock(list);
	for (const vlc_media_entry &entry : c->files)
		vlc.libvlc_media_list_add_media(list, entry.media);
	vlc.libvlc_media_list_unlock(list);
	vlc.libvlc_media_list_player_set_media_list(c->media_list_player, list);
	vlc.libvlc_media_list_release(list);
	vlc.libvlc_media_list_player_set_playback_mode(c->media_list_player,
						       c->loop ? libvlc_playback_mode_loop
							       : libvlc_playback_mode_default);

	if (!c->files.empty() && (c->behavior == 2 || vek_source_active(c->source)))
		vlc.libvlc_media_list_player_play(c->media_list_player);
	else
		vek_source_output_video(c->source, nullptr);
}

void vlcs_activate(void *data)
{
	auto *c = static_cast<vlc_source_data *>(data);
	if (c->behavior == 0 || c->behavior == 1)
		vlc.libvlc_media_list_player_play(c->media_list_player);
}

void vlcs_deactivate(void *data)
{
	auto *c = static_cast<vlc_source_data *>(data);
	if (c->behavior == 0) {
		vlc.libvlc_media_list_player_stop(c->media_list_player);
		vek_source_output_video(c->source, nullptr);
	} else if (c->behavior == 1) {
		vlc.libvlc_media_list_player_pause(c->media_list_player);
	}
}

void vlcs_defaults(vek_data_t *settings)
{
	vek_data_set_default_bool(settings, "loop", true);
	vek_data_set_default_bool(settings, "shuffle", false);
	vek_data_set_default_string(settings, "playback_behavior", "stop_restart");
	vek_data_set_default_int(settings, "network_caching", 400);
	vek_data_set_default_int(settings, "track", 1);
	vek_data_set_default_bool(settings, "subtitle_enable", false);
	vek_data_set_default_int(settings, "subtitle", 1);
}

vek_properties_t *vlcs_properties(void *data)
{
	auto *c = static_cast<vlc_source_data *>(data);
	vek_properties_t *props = vek_properties_create();
	vek_properties_set_flags(props, VEK_PROPERTIES_DEFER_UPDATE);

	std::string folder;
	if (c) {
		std::lock_guard lock(c->mutex);
		if (!c->files.empty()) {
			folder = c->files.back().path;
			const size_t slash = folder.find_last_of('/');
			folder =
			    slash == std::string::npos ? std::string() : folder.substr(0, slash);
		}
	}

	vek_properties_add_bool(props, "loop", vek_module_text("LoopPlaylist"));
	vek_properties_add_bool(props, "shuffle", vek_module_text("shuffle"));

	vek_property_t *p =
	    vek_properties_add_list(props, "playback_behavior", vek_module_text("PlaybackBehavior"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	vek_property_list_add_string(p, vek_module_text("PlaybackBehavior.StopRestart"),
				     "stop_restart");
	vek_property_list_add_string(p, vek_module_text("PlaybackBehavior.PauseUnpause"),
				     "pause_unpause");
	vek_property_list_add_string(p, vek_module_text("PlaybackBehavior.AlwaysPlay"),
				     "always_play");

	const std::string filter = vlc_playlist_filter();
	vek_properties_add_editable_list(props, "playlist", vek_module_text("Playlist"),
					 VEK_EDITABLE_LIST_TYPE_FILES_AND_URLS, filter.c_str(),
					 folder.empty() ? nullptr : folder.c_str());

	p = vek_properties_add_int(props, "network_caching", vek_module_text("NetworkCaching"), 100,
				   60000, 10);
	vek_property_int_set_suffix(p, " ms");
	vek_properties_add_int(props, "track", vek_module_text("AudioTrack"), 1, 10, 1);
	vek_properties_add_bool(props, "subtitle_enable", vek_module_text("SubtitleEnable"));
	vek_properties_add_int(props, "subtitle", vek_module_text("SubtitleTrack"), 1, 10, 1);
	return props;
}

/* ------------------------------------------------------------------------- */
/* Hotkeys (hotkey thread) and the metadata procedure (any thread) */

void hotkey_play_pause(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	auto *c = static_cast<vlc_source_data *>(data);
	if (!pressed || !vek_source_showing(c->source))
		return;
	const enum vek_media_state state = vek_source_media_get_state(c->source);
	if (state == VEK_MEDIA_STATE_PLAYING)
		vek_source_media_play_pause(c->source, true);
	else if (state == VEK_MEDIA_STATE_PAUSED)
		vek_source_media_play_pause(c->source, false);
}

template <void (*Control)(vek_source_t *)>
void hotkey_control(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	auto *c = static_cast<vlc_source_data *>(data);
	if (pressed && vek_source_showing(c->source))
		Control(c->source);
}

void get_metadata(void *data, calldata_t *cd)
{
	auto *c = static_cast<vlc_source_data *>(data);
	const char *tag = calldata_string(cd, "tag_id");
	const int index = vlc_meta_index(tag);
	if (index < 0)
		return;
	libvlc_media_t *media = vlc.libvlc_media_player_get_media(c->media_player);
	if (!media)
		return;
	char *text = vlc.libvlc_media_get_meta(media, (libvlc_meta_t)index);
	calldata_set_string(cd, "tag_data", text);
	/* libvlc hands out its texts from the C heap */
	free(text);
	vlc.libvlc_media_release(media);
}

/* ------------------------------------------------------------------------- */
/* Missing files */

void playlist_file_fixed(void *data, const char *new_path, void *missing)
{
	auto *c = static_cast<vlc_source_data *>(data);
	const char *old_path = static_cast<const char *>(missing);
	vek_data_t *settings = vek_source_get_settings(c->source);
	vek_data_array_t *array = vek_data_get_array(settings, "playlist");
	const size_t count = vek_data_array_count(array);
	for (size_t i = 0; i < count; i++) {
		vek_data_t *item = vek_data_array_item(array, i);
		const bool match = strcmp(vek_data_get_string(item, "value"), old_path) == 0;
		if (match && new_path && *new_path)
			vek_data_set_string(item, "value", new_path);
		vek_data_release(item);
		if (match) {
			if (!new_path || !*new_path)
				vek_data_array_erase(array, i);
			break;
		}
	}
	vek_source_update(c->source, settings);
	vek_data_array_release(array);
	vek_data_release(settings);
}

vek_missing_files_t *vlcs_missing_files(void *data)
{
	auto *c = static_cast<vlc_source_data *>(data);
	vek_missing_files_t *files = vek_missing_files_create();
	vek_data_t *settings = vek_source_get_settings(c->source);
	vek_data_array_t *array = vek_data_get_array(settings, "playlist");
	const size_t count = vek_data_array_count(array);
	for (size_t i = 0; i < count; i++) {
		vek_data_t *item = vek_data_array_item(array, i);
		const char *path = vek_data_get_string(item, "value");
		if (*path && !strstr(path, "://") && !os_file_exists(path)) {
			const std::string &kept = c->missing_paths.emplace_back(path);
			vek_missing_file_t *file = vek_missing_file_create(
			    path, playlist_file_fixed, VEK_MISSING_FILE_SOURCE, c->source,
			    const_cast<char *>(kept.c_str()));
			vek_missing_files_add_file(files, file);
		}
		vek_data_release(item);
	}
	vek_data_array_release(array);
	vek_data_release(settings);
	return files;
}

/* ------------------------------------------------------------------------- */
/* Lifetime: UI thread */

void vlcs_destroy(void *data)
{
	auto *c = static_cast<vlc_source_data *>(data);
	if (c->media_list_player) {
		vlc.libvlc_media_list_player_stop(c->media_list_player);
		vlc.libvlc_media_list_player_release(c->media_list_player);
	}
	if (c->media_player)
		vlc.libvlc_media_player_release(c->media_player);
	vek_source_frame_free(&c->frame);
	release_entries(c->files);
	delete c;
}

void *vlcs_create(vek_data_t *, vek_source_t *source)
{
	auto *c = new vlc_source_data();
	c->source = source;
	c->play_pause_hotkey = vek_hotkey_register_source(
	    source, "VLCSource.PlayPause", vek_module_text("PlayPause"), hotkey_play_pause, c);
	c->restart_hotkey =
	    vek_hotkey_register_source(source, "VLCSource.Restart", vek_module_text("Restart"),
				       hotkey_control<vek_source_media_restart>, c);
	c->stop_hotkey =
	    vek_hotkey_register_source(source, "VLCSource.Stop", vek_module_text("Stop"),
				       hotkey_control<vek_source_media_stop>, c);
	c->playlist_next_hotkey = vek_hotkey_register_source(
	    source, "VLCSource.PlaylistNext", vek_module_text("PlaylistNext"),
	    hotkey_control<vek_source_media_next>, c);
	c->playlist_prev_hotkey = vek_hotkey_register_source(
	    source, "VLCSource.PlaylistPrev", vek_module_text("PlaylistPrev"),
	    hotkey_control<vek_source_media_previous>, c);

	if (!vlc_instance_ready())
		goto fail;
	c->media_list_player = vlc.libvlc_media_list_player_new(vlc_instance);
	if (!c->media_list_player)
		goto fail;
	c->media_player = vlc.libvlc_media_player_new(vlc_instance);
	if (!c->media_player)
		goto fail;
	vlc.libvlc_media_list_player_set_media_player(c->media_list_player, c->media_player);
	vlc_install_callbacks(c);

	proc_handler_add(vek_source_get_proc_handler(source),
			 "void get_metadata(in string tag_id out string tag_data)", get_metadata,
			 c);
	vek_source_update(source, nullptr);
	return c;

fail:
	vlcs_destroy(c);
	return nullptr;
}

} // namespace

void register_vlc_source(void)
{
	struct vek_source_info info = {};
	info.id = "vlc_source";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_AUDIO | VEK_SOURCE_ASYNC |
			    VEK_SOURCE_DO_NOT_DUPLICATE | VEK_SOURCE_CONTROLLABLE_MEDIA;
	info.icon_type = 11;
	info.get_name = vlcs_get_name;
	info.create = vlcs_create;
	info.destroy = vlcs_destroy;
	info.get_defaults = vlcs_defaults;
	info.get_properties = vlcs_properties;
	info.update = vlcs_update;
	info.activate = vlcs_activate;
	info.deactivate = vlcs_deactivate;
	info.media_play_pause = vlcs_play_pause;
	info.media_restart = vlcs_restart;
	info.media_stop = vlcs_stop;
	info.media_next = vlcs_next;
	info.media_previous = vlcs_previous;
	info.media_get_duration = vlcs_get_duration;
	info.media_get_time = vlcs_get_time;
	info.media_set_time = vlcs_set_time;
	info.media_get_state = vlcs_get_state;
	info.missing_files = vlcs_missing_files;
	vek_register_source(&info);
}
