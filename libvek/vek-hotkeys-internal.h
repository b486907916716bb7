#pragma once

/* Hotkey services used inside the core only. */

#include "vek-hotkeys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The display text the front end set for a key, else the fallback; null for
 * VEK_KEY_NONE. */
const char *hotkey_key_translation(vek_key_t key, const char *fallback);

#ifdef __cplusplus
}
#endif
