#pragma once

/* Lets capture plug-ins list top-level windows, store the chosen one as one
 * text (title, class and executable) and find it again later, even after it
 * was closed and reopened. Windows are those of the X display named by
 * $DISPLAY, found through the window manager's client list (EWMH) or, without
 * one, the root window's children. */

#include "c99defs.h"
#include "dstr.h"
#include "../vek-data.h"
#include "../vek-properties.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An X window id; 0 is no window. */
typedef unsigned long ms_window_t;

enum ms_window_search_mode {
	MS_INCLUDE_MINIMIZED,
	MS_EXCLUDE_MINIMIZED,
};

/* What must match when a stored window is looked for. */
enum ms_window_priority {
	MS_MATCH_CLASS,
	MS_MATCH_TITLE,
	MS_MATCH_EXE,
};

/* Called with (title, class, executable); false leaves the window out. */
typedef bool (*ms_window_filter_t)(const char *title, const char *window_class, const char *exe);

/* False for a window of the calling process; else true and the file name of
 * the window's program, or "unknown". */
EXPORT bool ms_get_window_exe(struct dstr *name, ms_window_t window);
EXPORT void ms_get_window_title(struct dstr *name, ms_window_t window);
EXPORT void ms_get_window_class(struct dstr *window_class, ms_window_t window);

/* Frame windows of store applications exist only on Windows: never true, and
 * no actual window behind one. */
EXPORT bool ms_is_uwp_window(ms_window_t window);
EXPORT ms_window_t ms_get_uwp_actual_window(ms_window_t parent);

/* Splits a stored window text into new texts (bfree them); all stay null when
 * the text has fewer than three parts. */
EXPORT void ms_build_window_strings(const char *str, char **window_class, char **title, char **exe);

EXPORT void ms_fill_window_list(vek_property_t *p, enum ms_window_search_mode mode,
				ms_window_filter_t filter);

/* Keeps a stored choice whose window is gone visible, disabled, at idx of the
 * list; true when it inserted it. */
EXPORT bool ms_check_window_property_setting(vek_properties_t *ppts, vek_property_t *p,
					     vek_data_t *settings, const char *val, size_t idx);

EXPORT ms_window_t ms_find_window(enum ms_window_search_mode mode, enum ms_window_priority priority,
				  const char *window_class, const char *title, const char *exe);
EXPORT ms_window_t ms_find_window_top_level(enum ms_window_search_mode mode,
					    enum ms_window_priority priority,
					    const char *window_class, const char *title,
					    const char *exe);

#ifdef __cplusplus
}
#endif
