#pragma once

/* Controls of the test SDK runtime. Tests reach them with dlsym on the
 * library they loaded by path, the same copy the module opens. Any thread. */

#include <mfx/mfxvideo.h>

extern "C" {
/* Forgets the calls and every control: nothing accepted, version 1.35. */
typedef void (*mfxtest_reset_t)(void);
/* MFXInit succeeds for these implementations only. */
typedef void (*mfxtest_accept_t)(const mfxIMPL *impls, int count);
/* The version MFXQueryVersion reports. */
typedef void (*mfxtest_set_version_t)(mfxU16 major, mfxU16 minor);
/* Every call of the entry named (as "MFXVideoENCODE_Init") answers status
 * from now on; status 0 ends that. */
typedef void (*mfxtest_fail_t)(const char *call, mfxStatus status);
/* The next `count` submissions answer "device busy" without a sync point. */
typedef void (*mfxtest_busy_t)(int count);
/* While on, synchronisation answers "still running" and writes nothing. */
typedef void (*mfxtest_unfinished_t)(bool on);
/* While on, every submitted surface stays locked. */
typedef void (*mfxtest_keep_locked_t)(bool on);
/* While off (on after reset), submissions leave the surfaces unread and
 * encode nothing: each frame comes back at once as an access unit
 * delimiter alone, so the runtime does next to nothing. For benchmarks of
 * the module's own work. */
typedef void (*mfxtest_read_pictures_t)(bool on);
/* Every call since the reset, one line each. Valid until the next call of
 * this or of reset. */
typedef const char *(*mfxtest_calls_t)(void);

/* libva's part, for the module's VA display calls (its qsv_va): displays
 * are made from open file descriptors and are valid session handles only
 * while initialised. The count of displays not yet terminated, and the
 * file the descriptor of the last display made was open on. */
typedef void *(*mfxtest_va_get_display_t)(int fd);
typedef int (*mfxtest_va_initialize_t)(void *display, int *major, int *minor);
typedef int (*mfxtest_va_terminate_t)(void *display);
typedef const char *(*mfxtest_va_error_text_t)(int status);
typedef int (*mfxtest_va_displays_t)(void);
typedef const char *(*mfxtest_va_last_node_t)(void);
}
