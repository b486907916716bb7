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
/* While off (on after reset), submissions leave the surfaces unread and the
 * payload's means 0: the runtime then does next to nothing. */
typedef void (*mfxtest_read_pictures_t)(bool on);
/* Every call since the reset, one line each. Valid until the next call of
 * this or of reset. */
typedef const char *(*mfxtest_calls_t)(void);
}

/* The payload of each picture, after its one-byte NAL header. */
#define MFXTEST_PAYLOAD_FORMAT "frame=%u y=%u u=%u v=%u"
