#include "vek-hotkeys-internal.h"
#include "util/base.h"

#define VEK_KEY_NAME_ENTRY(name) "VEK_KEY_" #name,
static const char *const key_names[] = {VEK_KEY_LIST(VEK_KEY_NAME_ENTRY)};
#undef VEK_KEY_NAME_ENTRY

static_assert(sizeof(key_names) / sizeof(key_names[0]) == VEK_KEY_LAST_VALUE);
static_assert(VEK_KEY_LAST_VALUE == 636);

const char *vek_key_to_name(vek_key_t key)
{
	if ((int)key < 0 || (int)key >= VEK_KEY_LAST_VALUE) {
		blog(LOG_ERROR, "vek-hotkey: queried unknown key with code %d", (int)key);
		return "";
	}
	return key_names[key];
}

/* Display texts belong to the hotkey registry; until it keeps them, every
 * key shows its fallback. */
const char *hotkey_key_translation(vek_key_t key, const char *fallback)
{
	if (key == VEK_KEY_NONE)
		return nullptr;
	return fallback;
}
