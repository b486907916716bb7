#pragma once

/* The VA-API side of the sessions on Linux: one VA display, opened on the
 * first Intel render node whose driver initialises, handed to every
 * session and ended when the last session closes. Raw frames live in
 * system memory, so no allocator is involved. Process-wide, under the
 * module lock. */

#include "qsv-session.h"

#include <mfx/mfxvideo.h>

/* The libva calls the display is made with; the tests' build lets the
 * tests answer them, as no render node may exist where they run. */
struct qsv_va_calls {
	void *(*get_display)(int fd);
	int (*initialize)(void *display, int *major, int *minor);
	int (*terminate)(void *display);
	const char *(*error_text)(int status);
};

QSV_SEAM qsv_va_calls qsv_va;
/* Where the render nodes are, and the DRM class folder of sysfs that tells
 * their PCI vendor. */
QSV_SEAM const char *qsv_dri_dir;
QSV_SEAM const char *qsv_drm_sysfs_dir;

/* MFXInit, then the display (opened into *display when it holds null) set
 * as the session's VA display. On failure the status is printed and
 * returned; the SDK session stays open for the caller to close. */
QSV_SEAM mfxStatus qsv_initialize_va_session(mfxIMPL impl, mfxVersion version, mfxSession *session,
					     mfxHDL *display);

/* Ends the display and closes its node; the next set-up opens them afresh. */
QSV_SEAM void qsv_release_va();
