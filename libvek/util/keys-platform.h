#pragma once

/* Key codes against the platform: the virtual-key code of every key code,
 * whether a key is held down now, and the names shown for keys and key
 * combinations. Key state comes from the X display named by $DISPLAY; with
 * no display every key reads up. */

#include "c99defs.h"
#include "dstr.h"
#include "../vek-hotkeys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connects to the X display for key state; true (also without a display). */
EXPORT bool hotkey_platform_init(void);
EXPORT void hotkey_platform_free(void);

EXPORT bool hotkey_platform_key_down(vek_key_t key);

EXPORT int vek_key_to_virtual_key(vek_key_t key);
EXPORT vek_key_t vek_key_from_virtual_key(int vk);
/* The key of an X keysym, as key events of the program's own windows carry
 * it; VEK_KEY_NONE for a keysym no key code has. */
EXPORT vek_key_t vek_key_from_keysym(uint32_t sym);

/* Replaces the text with the key's display name; nothing for VEK_KEY_NONE. */
EXPORT void vek_key_to_str(vek_key_t key, struct dstr *str);
/* Appends "Control_L + Shift_L + S" style names: control, command, alt,
 * shift, then the key. */
EXPORT void vek_key_combination_to_str(vek_key_combination_t key, struct dstr *str);

#ifdef __cplusplus
}
#endif
