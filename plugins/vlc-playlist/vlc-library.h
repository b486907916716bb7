/*
 * Gives the source code one table of library functions, one shared instance and one time origin.
 * The list of names below is the single place where an entry point is added: it generates the
 * members of the table, and callers then write vlc.libvlc_media_release(media) instead of calling
 * the function directly. The table has to be filled before the first call through it, and the
 * instance made before timestamps are taken, since audio and video times are both counted from its
 * start. All of these are globals shared by the sources and by libvlc's callback threads.
 */
#pragma once

/* libvlc, bound by name when the module loads. The headers give the types
 * only: nothing links against the library. */

#include <vek-module.h>
#include <vek.h>

#include <vlc/vlc.h>

/* Every entry point the source binds, in binding order. */
#define VLC_ENTRY_POINTS(X)                                                                        \
	X(libvlc_new)                                                                              \
	X(libvlc_release)                                                                          \
	X(libvlc_get_version)                                                                      \
	X(libvlc_clock)                                                                            \
	X(libvlc_event_attach)                                                                     \
	X(libvlc_media_new_path)                                                                   \
	X(libvlc_media_new_location)                                                               \
	X(libvlc_media_add_option)                                                                 \
	X(libvlc_media_release)                                                                    \
	X(libvlc_media_retain)                                                                     \
	X(libvlc_media_get_meta)                                                                   \
	X(libvlc_media_tracks_get)                                                                 \
	X(libvlc_media_tracks_release)                                                             \
	X(libvlc_media_player_new)                                                                 \
	X(libvlc_media_player_new_from_media)                                                      \
	X(libvlc_media_player_release)                                                             \
	X(libvlc_video_set_callbacks)                                                              \
	X(libvlc_video_set_format_callbacks)                                                       \
	X(libvlc_audio_set_callbacks)                                                              \
	X(libvlc_audio_set_format_callbacks)                                                       \
	X(libvlc_media_player_play)                                                                \
	X(libvlc_media_player_stop)                                                                \
	X(libvlc_media_player_get_time)                                                            \
	X(libvlc_media_player_set_time)                                                            \
	X(libvlc_video_get_size)                                                                   \
	X(libvlc_media_player_event_manager)                                                       \
	X(libvlc_media_player_get_state)                                                           \
	X(libvlc_media_player_get_length)                                                          \
	X(libvlc_media_player_get_media)                                                           \
	X(libvlc_media_list_new)                                                                   \
	X(libvlc_media_list_release)                                                               \
	X(libvlc_media_list_add_media)                                                             \
	X(libvlc_media_list_lock)                                                                  \
	X(libvlc_media_list_unlock)                                                                \
	X(libvlc_media_list_event_manager)                                                         \
	X(libvlc_media_list_player_new)                                                            \
	X(libvlc_media_list_player_release)                                                        \
	X(libvlc_media_list_player_play)                                                           \
	X(libvlc_media_list_player_pause)                                                          \
	X(libvlc_media_list_player_stop)                                                           \
	X(libvlc_media_list_player_set_media_player)                                               \
	X(libvlc_media_list_player_set_media_list)                                                 \
	X(libvlc_media_list_player_event_manager)                                                  \
	X(libvlc_media_list_player_set_playback_mode)                                              \
	X(libvlc_media_list_player_next)                                                           \
	X(libvlc_media_list_player_previous)

/* One function pointer per listed name, with its type taken from the declaration in the libvlc
   headers, so a call through the table is checked like a direct one. The operand of decltype is
   not evaluated, so naming the function creates no reference for the linker. The leading "::"
   selects the global function rather than the member of the same name. A name the headers do not
   declare fails to compile here. */
struct libvlc_api {
#define VLC_API_SLOT(name) decltype(&::name) name;
	/* The entry X(libvlc_new) becomes "decltype(&::libvlc_new) libvlc_new;". Members therefore lie
	   in list order, and the slot macro is dropped right after its single use. */
	VLC_ENTRY_POINTS(VLC_API_SLOT)
#undef VLC_API_SLOT
};

/* Bound at module load, read-only afterwards. */
extern libvlc_api vlc;

/* The instance every source shares (made by the first source, released at
 * module unload) and the library clock at its making in ns, the time base
 * of every timestamp. Creation runs on the UI thread. */
extern libvlc_instance_t *vlc_instance;
/* Subtracted from libvlc times once they are converted to ns, as audio_play does with its pts.
   Audio and video must share this origin to stay in step. The subtraction is unsigned, so a time
   before the origin would wrap to a huge value instead of going negative. */
extern uint64_t vlc_time_start;
/* Makes the shared instance when there is none; false on failure. */
bool vlc_instance_ready(void);

/* Library clock in ns since the instance was made; libvlc threads. */
uint64_t vlc_now_ns(void);

/* Sources reach libvlc through the table above, so its slots must be bound before a source makes
   its first call. */
void register_vlc_source(void);
