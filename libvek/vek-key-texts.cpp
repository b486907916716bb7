/* Key display texts in the operator's language. The front end sets them on
 * its UI thread, without a lock, before and while hotkeys are shown. */

#include "vek-internal.h"
#include "util/dstr.h"

#include <cstdio>
#include <cstring>

static_assert(sizeof(struct vek_hotkeys_translations) == 304);

namespace
{

void set_key_text(vek_key_t key, const char *text)
{
	char *&slot = vek->hotkeys.key_texts[key];
	bfree(slot);
	slot = bstrdup(text);
}

/* Gives every key of a run the pattern with "%1" replaced by its number;
 * a pattern without "%1" gets " %1" appended. */
void set_numbered_texts(const char *pattern, vek_key_t first, int first_number, int count)
{
	struct dstr format = {};
	dstr_copy(&format, pattern);
	dstr_depad(&format);
	if (!dstr_find(&format, "%1"))
		dstr_cat(&format, " %1");

	struct dstr text = {};
	for (int i = 0; i < count; i++) {
		char number[16];
		snprintf(number, sizeof(number), "%d", first_number + i);
		dstr_copy_dstr(&text, &format);
		dstr_replace(&text, "%1", number);
		set_key_text((vek_key_t)(first + i), text.text);
	}
	dstr_free(&text);
	dstr_free(&format);
}

} // namespace

const char *hotkey_key_translation(vek_key_t key, const char *fallback)
{
	if (key == VEK_KEY_NONE)
		return nullptr;
	if (vek && (int)key > 0 && (int)key < VEK_KEY_LAST_VALUE && vek->hotkeys.key_texts[key])
		return vek->hotkeys.key_texts[key];
	return fallback;
}

void vek_hotkeys_set_translations_s(const struct vek_hotkeys_translations *translations,
				    size_t size)
{
	if (!translations || !vek)
		return;

	/* A caller built with a shorter record leaves the later slots unset. */
	struct vek_hotkeys_translations t = {};
	memcpy(&t, translations, size < sizeof(t) ? size : sizeof(t));

	const struct {
		const char *text;
		vek_key_t key;
	} plain[] = {
	    {t.insert, VEK_KEY_INSERT},
	    {t.del, VEK_KEY_DELETE},
	    {t.home, VEK_KEY_HOME},
	    {t.end, VEK_KEY_END},
	    {t.page_up, VEK_KEY_PAGEUP},
	    {t.page_down, VEK_KEY_PAGEDOWN},
	    {t.num_lock, VEK_KEY_NUMLOCK},
	    {t.scroll_lock, VEK_KEY_SCROLLLOCK},
	    {t.caps_lock, VEK_KEY_CAPSLOCK},
	    {t.backspace, VEK_KEY_BACKSPACE},
	    {t.tab, VEK_KEY_TAB},
	    {t.print, VEK_KEY_PRINT},
	    {t.pause, VEK_KEY_PAUSE},
	    {t.shift, VEK_KEY_SHIFT},
	    {t.alt, VEK_KEY_ALT},
	    {t.control, VEK_KEY_CONTROL},
	    {t.meta, VEK_KEY_META},
	    {t.menu, VEK_KEY_MENU},
	    {t.space, VEK_KEY_SPACE},
	    {t.numpad_divide, VEK_KEY_NUMSLASH},
	    {t.numpad_multiply, VEK_KEY_NUMASTERISK},
	    {t.numpad_subtract, VEK_KEY_NUMMINUS},
	    {t.numpad_add, VEK_KEY_NUMPLUS},
	    {t.numpad_decimal, VEK_KEY_NUMPERIOD},
	    {t.escape, VEK_KEY_ESCAPE},
	};
	for (const auto &entry : plain)
		if (entry.text)
			set_key_text(entry.key, entry.text);

	if (t.numpad_num)
		set_numbered_texts(t.numpad_num, VEK_KEY_NUM0, 0, 10);
	if (t.mouse_num)
		set_numbered_texts(t.mouse_num, VEK_KEY_MOUSE1, 1, 29);
}
