/* Key codes to virtual keys, virtual keys to X keysyms, key state from the
 * X server's key map and key names from the keysym names. */

#include "keys-platform.h"
#include "base.h"
#include "../vek-hotkeys-internal.h"

#include <array>
#include <mutex>
#include <vector>

#include <xcb/xcb.h>
#define XK_3270
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/XF86keysym.h>

namespace
{

/* ------------------------------------------------------------------------- */
/* Key code to virtual key */

struct key_run {
	// Both ends belong to the run.
	int first;
	int last;
	uint32_t vk; /* virtual key of `first`; the run counts up from it */
};

// A run works only where key codes and virtual keys count up in step; where they part, a new entry
// is needed. VEK_KEY_F1 to VEK_KEY_F24 share one entry from 0x70, so the code two after VEK_KEY_F1
// gets 0x72. If two runs covered the same code, the later one would win.
constexpr key_run key_runs[] = {
    {VEK_KEY_RETURN, VEK_KEY_RETURN, 0x0D},
    {VEK_KEY_ESCAPE, VEK_KEY_ESCAPE, 0x1B},
    {VEK_KEY_TAB, VEK_KEY_TAB, 0x09},
    {VEK_KEY_BACKTAB, VEK_KEY_BACKTAB, 0xF5},
    {VEK_KEY_BACKSPACE, VEK_KEY_BACKSPACE, 0x08},
    {VEK_KEY_INSERT, VEK_KEY_DELETE, 0x2D},
    {VEK_KEY_PAUSE, VEK_KEY_PAUSE, 0x13},
    {VEK_KEY_PRINT, VEK_KEY_PRINT, 0x2C},
    {VEK_KEY_CLEAR, VEK_KEY_CLEAR, 0x0C},
    {VEK_KEY_HOME, VEK_KEY_HOME, 0x24},
    {VEK_KEY_END, VEK_KEY_END, 0x23},
    {VEK_KEY_LEFT, VEK_KEY_DOWN, 0x25},
    {VEK_KEY_PAGEUP, VEK_KEY_PAGEDOWN, 0x21},
    {VEK_KEY_SHIFT, VEK_KEY_CONTROL, 0x10},
    {VEK_KEY_ALT, VEK_KEY_ALT, 0x12},
    {VEK_KEY_CAPSLOCK, VEK_KEY_CAPSLOCK, 0x14},
    {VEK_KEY_NUMLOCK, VEK_KEY_SCROLLLOCK, 0x90},
    {VEK_KEY_F1, VEK_KEY_F24, 0x70},
    {VEK_KEY_SPACE, VEK_KEY_SPACE, 0x20},
    {VEK_KEY_APOSTROPHE, VEK_KEY_APOSTROPHE, 0xDE},
    {VEK_KEY_PLUS, VEK_KEY_SLASH, 0xBB},
    {VEK_KEY_0, VEK_KEY_9, 0x30},
    {VEK_KEY_NUMASTERISK, VEK_KEY_NUMPLUS, 0x6A},
    {VEK_KEY_NUMMINUS, VEK_KEY_NUMSLASH, 0x6D},
    {VEK_KEY_NUM0, VEK_KEY_NUM9, 0x60},
    {VEK_KEY_SEMICOLON, VEK_KEY_SEMICOLON, 0xBA},
    {VEK_KEY_A, VEK_KEY_Z, 0x41},
    {VEK_KEY_BRACKETLEFT, VEK_KEY_BRACKETRIGHT, 0xDB},
    {VEK_KEY_ASCIITILDE, VEK_KEY_ASCIITILDE, 0xC0},
    {VEK_KEY_KANJI, VEK_KEY_KANJI, 0x19},
    {VEK_KEY_MUHENKAN, VEK_KEY_MUHENKAN, 0x1D},
    {VEK_KEY_HENKAN, VEK_KEY_HENKAN, 0x1C},
    {VEK_KEY_TOUROKU, VEK_KEY_TOUROKU, 0x94},
    {VEK_KEY_MASSYO, VEK_KEY_MASSYO, 0x93},
    {VEK_KEY_HANGUL, VEK_KEY_HANGUL, 0x15},
    {VEK_KEY_MOUSE1, VEK_KEY_MOUSE2, 0x01},
    {VEK_KEY_MOUSE3, VEK_KEY_MOUSE5, 0x04},
    {VEK_KEY_BACKSLASH_RT102, VEK_KEY_BACKSLASH_RT102, 0xE2},
    {VEK_KEY_VK_CANCEL, VEK_KEY_VK_CANCEL, 0x03},
    {VEK_KEY_0x07, VEK_KEY_0x07, 0x07},
    {VEK_KEY_0x0A, VEK_KEY_0x0B, 0x0A},
    {VEK_KEY_0x0E, VEK_KEY_0x0F, 0x0E},
    {VEK_KEY_0x16, VEK_KEY_VK_FINAL, 0x16},
    {VEK_KEY_0x1A, VEK_KEY_0x1A, 0x1A},
    {VEK_KEY_VK_ACCEPT, VEK_KEY_VK_MODECHANGE, 0x1E},
    {VEK_KEY_VK_SELECT, VEK_KEY_VK_EXECUTE, 0x29},
    {VEK_KEY_VK_HELP, VEK_KEY_VK_SLEEP, 0x2F},
    {VEK_KEY_VK_SEPARATOR, VEK_KEY_VK_SEPARATOR, 0x6C},
    {VEK_KEY_0x88, VEK_KEY_0x8F, 0x88},
    {VEK_KEY_VK_OEM_FJ_JISHO, VEK_KEY_VK_OEM_FJ_JISHO, 0x92},
    {VEK_KEY_VK_OEM_FJ_LOYA, VEK_KEY_0xB9, 0x95},
    {VEK_KEY_0xC1, VEK_KEY_0xDA, 0xC1},
    {VEK_KEY_VK_OEM_8, VEK_KEY_VK_OEM_AX, 0xDF},
    {VEK_KEY_VK_ICO_HELP, VEK_KEY_VK_OEM_ENLW, 0xE3},
    {VEK_KEY_VK_ATTN, VEK_KEY_VK_OEM_CLEAR, 0xF6},
};

// Spreads the runs over an array indexed by key code. The table is built at compile time, so a run
// reaching past VEK_KEY_LAST_VALUE stops the build instead of writing out of bounds.
constexpr std::array<uint32_t, VEK_KEY_LAST_VALUE> make_key_table()
{
	std::array<uint32_t, VEK_KEY_LAST_VALUE> table{};
	for (const key_run &run : key_runs)
		for (int key = run.first; key <= run.last; key++)
			table[key] = run.vk + uint32_t(key - run.first);
	return table;
}

/* Codes without a mapping hold 0, VEK_KEY_META among them. */
constexpr auto virtual_keys = make_key_table();

// These checks pin codes inside and at the end of long runs: a key code added or moved within such
// a run shifts the ones after it and fails here. Several key codes may share a virtual key, as
// VEK_KEY_A and VEK_KEY_0x41 do.
static_assert(virtual_keys[VEK_KEY_A] == 0x41 && virtual_keys[VEK_KEY_0x41] == 0x41);
static_assert(virtual_keys[VEK_KEY_VK_LWIN] == 0x5B && virtual_keys[VEK_KEY_META] == 0);
static_assert(virtual_keys[VEK_KEY_0xB9] == 0xB9 && virtual_keys[VEK_KEY_0xDA] == 0xDA);
static_assert(virtual_keys[VEK_KEY_VK_OEM_ENLW] == 0xF4);
static_assert(virtual_keys[VEK_KEY_VK_OEM_CLEAR] == 0xFE);

// VEK_KEY_META stands for either of these two keys, which a single table slot cannot express, so
// the functions below treat it apart.
constexpr uint32_t vk_lwin = 0x5B;
constexpr uint32_t vk_rwin = 0x5C;

bool valid_key(vek_key_t key)
{
	// Has to hold before a caller's key is used as an index into virtual_keys. The cast to int
	// lets negative values be caught as well.
	return (int)key >= 0 && (int)key < VEK_KEY_LAST_VALUE;
}

/* ------------------------------------------------------------------------- */
/* Virtual key to keysym */

struct vk_keysym {
	uint8_t vk;
	uint32_t sym; /* names the key */
	uint32_t alt; /* the same virtual key on another key, or 0 */
};

// Lookups take the first match, so the order matters. The general modifiers 0x10 to 0x12 stand
// before the sided ones from 0xA0 on: the keysym XK_Shift_L therefore resolves to 0x10, not 0xA0.
// Through alt, 0x10 answers to the shift key on either side, while 0xA0 stands for the left one
// alone. Letters are listed by their capital keysym, which keycodes_of can find at the shifted
// level and vek_key_from_keysym reaches by converting the case.
constexpr vk_keysym vk_keysyms[] = {
    {0x03, XK_Cancel, 0},
    {0x08, XK_BackSpace, 0},
    {0x09, XK_Tab, XK_ISO_Left_Tab},
    {0x0C, XK_Clear, 0},
    {0x0D, XK_Return, XK_KP_Enter},
    {0x10, XK_Shift_L, XK_Shift_R},
    {0x11, XK_Control_L, XK_Control_R},
    {0x12, XK_Alt_L, XK_Alt_R},
    {0x13, XK_Pause, 0},
    {0x14, XK_Caps_Lock, 0},
    {0x15, XK_Hangul, 0},
    {0x17, XK_Hangul_Jeonja, 0},
    {0x19, XK_Kanji, 0},
    {0x1B, XK_Escape, 0},
    {0x1C, XK_Henkan, 0},
    {0x1D, XK_Muhenkan, 0},
    {0x1F, XK_Mode_switch, 0},
    {0x20, XK_space, 0},
    {0x21, XK_Prior, 0},
    {0x22, XK_Next, 0},
    {0x23, XK_End, 0},
    {0x24, XK_Home, 0},
    {0x25, XK_Left, 0},
    {0x26, XK_Up, 0},
    {0x27, XK_Right, 0},
    {0x28, XK_Down, 0},
    {0x29, XK_Select, 0},
    {0x2B, XK_Execute, 0},
    {0x2C, XK_Print, 0},
    {0x2D, XK_Insert, 0},
    {0x2E, XK_Delete, 0},
    {0x2F, XK_Help, 0},
    {0x30, XK_0, 0},
    {0x31, XK_1, 0},
    {0x32, XK_2, 0},
    {0x33, XK_3, 0},
    {0x34, XK_4, 0},
    {0x35, XK_5, 0},
    {0x36, XK_6, 0},
    {0x37, XK_7, 0},
    {0x38, XK_8, 0},
    {0x39, XK_9, 0},
    {0x41, XK_A, 0},
    {0x42, XK_B, 0},
    {0x43, XK_C, 0},
    {0x44, XK_D, 0},
    {0x45, XK_E, 0},
    {0x46, XK_F, 0},
    {0x47, XK_G, 0},
    {0x48, XK_H, 0},
    {0x49, XK_I, 0},
    {0x4A, XK_J, 0},
    {0x4B, XK_K, 0},
    {0x4C, XK_L, 0},
    {0x4D, XK_M, 0},
    {0x4E, XK_N, 0},
    {0x4F, XK_O, 0},
    {0x50, XK_P, 0},
    {0x51, XK_Q, 0},
    {0x52, XK_R, 0},
    {0x53, XK_S, 0},
    {0x54, XK_T, 0},
    {0x55, XK_U, 0},
    {0x56, XK_V, 0},
    {0x57, XK_W, 0},
    {0x58, XK_X, 0},
    {0x59, XK_Y, 0},
    {0x5A, XK_Z, 0},
    {0x5B, XK_Super_L, 0},
    {0x5C, XK_Super_R, 0},
    {0x5D, XK_Menu, 0},
    {0x5F, XF86XK_Sleep, 0},
    {0x60, XK_KP_0, 0},
    {0x61, XK_KP_1, 0},
    {0x62, XK_KP_2, 0},
    {0x63, XK_KP_3, 0},
    {0x64, XK_KP_4, 0},
    {0x65, XK_KP_5, 0},
    {0x66, XK_KP_6, 0},
    {0x67, XK_KP_7, 0},
    {0x68, XK_KP_8, 0},
    {0x69, XK_KP_9, 0},
    {0x6A, XK_KP_Multiply, 0},
    {0x6B, XK_KP_Add, 0},
    {0x6C, XK_KP_Separator, 0},
    {0x6D, XK_KP_Subtract, 0},
    {0x6E, XK_KP_Decimal, 0},
    {0x6F, XK_KP_Divide, 0},
    {0x70, XK_F1, 0},
    {0x71, XK_F2, 0},
    {0x72, XK_F3, 0},
    {0x73, XK_F4, 0},
    {0x74, XK_F5, 0},
    {0x75, XK_F6, 0},
    {0x76, XK_F7, 0},
    {0x77, XK_F8, 0},
    {0x78, XK_F9, 0},
    {0x79, XK_F10, 0},
    {0x7A, XK_F11, 0},
    {0x7B, XK_F12, 0},
    {0x7C, XK_F13, 0},
    {0x7D, XK_F14, 0},
    {0x7E, XK_F15, 0},
    {0x7F, XK_F16, 0},
    {0x80, XK_F17, 0},
    {0x81, XK_F18, 0},
    {0x82, XK_F19, 0},
    {0x83, XK_F20, 0},
    {0x84, XK_F21, 0},
    {0x85, XK_F22, 0},
    {0x86, XK_F23, 0},
    {0x87, XK_F24, 0},
    {0x90, XK_Num_Lock, 0},
    {0x91, XK_Scroll_Lock, 0},
    {0xA0, XK_Shift_L, 0},
    {0xA1, XK_Shift_R, 0},
    {0xA2, XK_Control_L, 0},
    {0xA3, XK_Control_R, 0},
    {0xA4, XK_Alt_L, 0},
    {0xA5, XK_Alt_R, XK_ISO_Level3_Shift},
    {0xA6, XF86XK_Back, 0},
    {0xA7, XF86XK_Forward, 0},
    {0xA8, XF86XK_Refresh, 0},
    {0xA9, XF86XK_Stop, 0},
    {0xAA, XF86XK_Search, 0},
    {0xAB, XF86XK_Favorites, 0},
    {0xAC, XF86XK_HomePage, 0},
    {0xAD, XF86XK_AudioMute, 0},
    {0xAE, XF86XK_AudioLowerVolume, 0},
    {0xAF, XF86XK_AudioRaiseVolume, 0},
    {0xB0, XF86XK_AudioNext, 0},
    {0xB1, XF86XK_AudioPrev, 0},
    {0xB2, XF86XK_AudioStop, 0},
    {0xB3, XF86XK_AudioPlay, 0},
    {0xB4, XF86XK_Mail, 0},
    {0xB5, XF86XK_AudioMedia, 0},
    {0xB6, XF86XK_MyComputer, 0},
    {0xB7, XF86XK_Calculator, 0},
    {0xBA, XK_semicolon, 0},
    {0xBB, XK_equal, 0},
    {0xBC, XK_comma, 0},
    {0xBD, XK_minus, 0},
    {0xBE, XK_period, 0},
    {0xBF, XK_slash, 0},
    {0xC0, XK_grave, 0},
    {0xDB, XK_bracketleft, 0},
    {0xDC, XK_backslash, 0},
    {0xDD, XK_bracketright, 0},
    {0xDE, XK_apostrophe, 0},
    {0xE2, XK_less, 0},
    {0xF6, XK_3270_Attn, 0},
    {0xF7, XK_3270_CursorSelect, 0},
    {0xF8, XK_3270_ExSelect, 0},
    {0xF9, XK_3270_EraseEOF, 0},
    {0xFA, XK_3270_Play, 0},
    {0xFB, XF86XK_ZoomIn, 0},
};

// Null for a virtual key without a keysym, the mouse buttons and 0 among them.
const vk_keysym *find_vk_keysym(uint32_t vk)
{
	for (const vk_keysym &entry : vk_keysyms)
		if (entry.vk == vk)
			return &entry;
	return nullptr;
}

/* Mouse buttons are read from the pointer state; the core protocol keeps no
 * state for the side buttons (virtual keys 0x05 and 0x06). */
uint16_t button_mask(uint32_t vk)
{
	// X numbers the middle button 2 and the right one 3, so the masks do not follow the order of
	// the virtual keys.
	switch (vk) {
	case 0x01:
		return XCB_BUTTON_MASK_1; /* left */
	case 0x02:
		return XCB_BUTTON_MASK_3; /* right */
	case 0x04:
		return XCB_BUTTON_MASK_2; /* middle */
	default:
		return 0;
	}
}

bool is_mouse_vk(uint32_t vk)
{
	// 0x03 lies between the buttons but is the Cancel key, which goes through the keysym table.
	return vk == 0x01 || vk == 0x02 || (vk >= 0x04 && vk <= 0x06);
}

/* ------------------------------------------------------------------------- */
/* The display */

struct key_display {
	// Owned; the destructor closes it, also after connect() gave up halfway.
	xcb_connection_t *conn = nullptr;
	xcb_window_t root = 0;
	xcb_keycode_t min_keycode = 0;
	uint8_t per_keycode = 0;
	// One row of per_keycode entries for each keycode, the first row belonging to min_keycode. It
	// is copied once in connect(), so a layout changed later is seen only after
	// hotkey_platform_init runs again.
	std::vector<xcb_keysym_t> keysyms;

	~key_display()
	{
		if (conn)
			xcb_disconnect(conn);
	}

	bool connect()
	{
		int screen_num = 0;
		// The null name selects $DISPLAY. xcb_connect returns an object even when it fails, and
		// that one needs xcb_disconnect too, so it is stored before the check.
		conn = xcb_connect(nullptr, &screen_num);
		if (xcb_connection_has_error(conn))
			return false;

		const xcb_setup_t *setup = xcb_get_setup(conn);
		// Steps through the screens to the default one, whose root window the pointer query in
		// vk_down needs.
		xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
		for (int i = 0; i < screen_num && it.rem; i++)
			xcb_screen_next(&it);
		if (!it.rem)
			return false;
		root = it.data->root;

		min_keycode = setup->min_keycode;
		// Both ends count: keycodes 8 to 255 make 248, which still fits in eight bits.
		uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
		xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(
		    conn, xcb_get_keyboard_mapping(conn, min_keycode, count), nullptr);
		if (!reply)
			return false;

		per_keycode = reply->keysyms_per_keycode;
		const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
		int len = xcb_get_keyboard_mapping_keysyms_length(reply);
		// syms points into the reply, so the keysyms have to be copied before it is freed.
		keysyms.assign(syms, syms + len);
		free(reply);
		return true;
	}

	/* Keys that carry the keysym unshifted or shifted; else the first key
	 * that carries it at any level. */
	void keycodes_of(uint32_t sym, std::vector<xcb_keycode_t> &out) const
	{
		// Unused slots of the mapping hold 0, so a search for 0 would return unrelated keys; an
		// alt of 0 ends here. The second test keeps the division below from dividing by zero.
		if (!sym || !per_keycode)
			return;
		size_t keys = keysyms.size() / per_keycode;
		// Level 0 is the plain key and level 1 the shifted one. With 7 keysyms per keycode and a
		// lowest keycode of 8, index 210 is row 30 at level 0, which is keycode 38.
		size_t levels = per_keycode < 2 ? per_keycode : 2;
		for (size_t k = 0; k < keys; k++)
			for (size_t l = 0; l < levels; l++)
				if (keysyms[k * per_keycode + l] == sym) {
					out.push_back(xcb_keycode_t(min_keycode + k));
					// A key that carries the keysym at both levels is listed once.
					break;
				}
		if (!out.empty())
			return;
		for (size_t i = 0; i < keysyms.size(); i++)
			if (keysyms[i] == sym) {
				// The division drops the level: in the same example, index 212 is row 30 at level
				// 2, again keycode 38.
				out.push_back(xcb_keycode_t(min_keycode + i / per_keycode));
				return;
			}
	}

	// Asks the server anew on each call and waits for the answer. The caller holds display_mutex
	// and has checked that the connection works.
	bool vk_down(uint32_t vk)
	{
		if (is_mouse_vk(vk)) {
			uint16_t mask = button_mask(vk);
			if (!mask)
				return false;
			xcb_query_pointer_reply_t *reply =
			    xcb_query_pointer_reply(conn, xcb_query_pointer(conn, root), nullptr);
			// A failed query leaves reply null, which reads as up; free accepts null.
			bool down = reply && (reply->mask & mask);
			free(reply);
			return down;
		}

		const vk_keysym *entry = find_vk_keysym(vk);
		if (!entry)
			return false;

		std::vector<xcb_keycode_t> codes;
		keycodes_of(entry->sym, codes);
		keycodes_of(entry->alt, codes);
		// A keysym that the layout does not carry cannot be held, so the server is not asked.
		if (codes.empty())
			return false;

		xcb_query_keymap_reply_t *reply =
		    xcb_query_keymap_reply(conn, xcb_query_keymap(conn), nullptr);
		if (!reply)
			return false;
		bool down = false;
		// The key map holds one bit per keycode, eight to a byte: keycode 38 is bit 6 of byte 4.
		// One held key is enough, so either shift key makes 0x10 read down.
		for (xcb_keycode_t code : codes)
			if (reply->keys[code / 8] & (1 << (code % 8)))
				down = true;
		free(reply);
		return down;
	}
};

// Guards the pointer and the object behind it. hotkey_platform_key_down keeps the lock until its
// queries are finished, so the display cannot be deleted during one.
std::mutex display_mutex;
key_display *display = nullptr;

} // namespace

bool hotkey_platform_init(void)
{
	std::lock_guard lock(display_mutex);
	// A repeated call closes the old connection and reads the keyboard mapping afresh.
	delete display;
	display = new key_display;
	if (!display->connect()) {
		blog(LOG_DEBUG, "hotkey_platform_init: no X display, every key reads up");
		delete display;
		display = nullptr;
	}
	return true;
}

void hotkey_platform_free(void)
{
	std::lock_guard lock(display_mutex);
	delete display;
	display = nullptr;
}

bool hotkey_platform_key_down(vek_key_t key)
{
	if (!valid_key(key))
		return false;

	std::lock_guard lock(display_mutex);
	// A connection that broke after the start also makes keys read up.
	if (!display || xcb_connection_has_error(display->conn))
		return false;

	// Has to come before the table lookup, where VEK_KEY_META holds 0 and would read up.
	if (key == VEK_KEY_META)
		return display->vk_down(vk_lwin) || display->vk_down(vk_rwin);

	uint32_t vk = virtual_keys[key];
	return vk && display->vk_down(vk);
}

int vek_key_to_virtual_key(vek_key_t key)
{
	// The way back differs: 0x5B is found at VEK_KEY_VK_LWIN, since the table holds 0 for
	// VEK_KEY_META.
	if (key == VEK_KEY_META)
		return vk_lwin;
	return valid_key(key) ? (int)virtual_keys[key] : 0;
}

vek_key_t vek_key_from_virtual_key(int vk)
{
	// Where key codes share a virtual key, the lowest code is returned, so 0x41 leads to just one
	// of VEK_KEY_A and VEK_KEY_0x41.
	for (size_t key = 0; key < virtual_keys.size(); key++)
		if ((int)virtual_keys[key] == vk)
			return (vek_key_t)key;
	return VEK_KEY_NONE;
}

vek_key_t vek_key_from_keysym(uint32_t sym)
{
	/* A letter typed with shift or caps lock names the same key. */
	if (!sym)
		return VEK_KEY_NONE;
	// The table lists capitals: XK_a becomes XK_A, matches the entry of 0x41, and that virtual key
	// then leads to the key code.
	KeySym lower = 0, upper = 0;
	XConvertCase(sym, &lower, &upper);

	for (const vk_keysym &entry : vk_keysyms)
		if (entry.sym == upper || entry.alt == upper || entry.sym == sym ||
		    entry.alt == sym)
			return vek_key_from_virtual_key(entry.vk);
	return VEK_KEY_NONE;
}

/* The name of the key's keysym, when the key has one. */
static const char *keysym_name(vek_key_t key)
{
	/* The hexadecimal-named and VK_ codes are shown by their table name. */
	if (key >= VEK_KEY_VK_CANCEL)
		return nullptr;

	// Expects a key that passed valid_key, as vek_key_to_str makes sure. A code without a virtual
	// key looks up 0 and finds no entry.
	const vk_keysym *entry = find_vk_keysym(virtual_keys[key]);
	return entry ? XKeysymToString(entry->sym) : nullptr;
}

void vek_key_to_str(vek_key_t key, struct dstr *str)
{
	if (!str) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "vek_key_to_str", "str");
		return;
	}
	// add_combination_part relies on the text staying empty here.
	if (key == VEK_KEY_NONE)
		return;
	// Such a key must not get as far as keysym_name, which indexes the table with it.
	if (!valid_key(key)) {
		dstr_copy(str, vek_key_to_name(key));
		return;
	}

	if (key >= VEK_KEY_F13 && key <= VEK_KEY_F24) {
		// Code 41 prints "F13" and code 52 prints "F24".
		dstr_printf(str, "F%d", (int)key - 28);
		return;
	}
	if (key >= VEK_KEY_MOUSE1 && key <= VEK_KEY_MOUSE29) {
		// No default text is passed, so null means that there is no translation and the button
		// number is shown: code 433 gives "Mouse 1".
		const char *text = hotkey_key_translation(key, nullptr);
		if (text)
			dstr_copy(str, text);
		else
			dstr_printf(str, "Mouse %d", (int)key - 432);
		return;
	}
	if (key == VEK_KEY_PAUSE) {
		dstr_copy(str, hotkey_key_translation(key, "Pause"));
		return;
	}
	if (key == VEK_KEY_META) {
		dstr_copy(str, hotkey_key_translation(key, "Windows"));
		return;
	}

	// The table name also steps in when Xlib has no name for the keysym.
	const char *name = keysym_name(key);
	dstr_copy(str, name ? name : vek_key_to_name(key));
}

static void add_combination_part(struct dstr *str, vek_key_t key)
{
	struct dstr name = {};
	vek_key_to_str(key, &name);
	// A key without a name adds neither text nor separator. The separator depends on str alone, so
	// text the caller already had in it is followed by " + " too.
	if (name.length) {
		if (str->length)
			dstr_cat(str, " + ");
		dstr_cat_dstr(str, &name);
	}
	dstr_free(&name);
}

void vek_key_combination_to_str(vek_key_combination_t combination, struct dstr *str)
{
	if (!str) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "vek_key_combination_to_str", "str");
		return;
	}

	// The order of the entries is the order in the text. Modifiers 0x6 with VEK_KEY_S match 0x4
	// and then 0x2, which gives "Control_L + Shift_L + S" when the keysym names are used.
	static constexpr struct {
		uint32_t bit;
		vek_key_t key;
	} modifiers[] = {
	    {0x4, VEK_KEY_CONTROL},
	    {0x80, VEK_KEY_META},
	    {0x8, VEK_KEY_ALT},
	    {0x2, VEK_KEY_SHIFT},
	};
	for (const auto &modifier : modifiers)
		if (combination.modifiers & modifier.bit)
			add_combination_part(str, modifier.key);

	if (combination.key != VEK_KEY_NONE)
		add_combination_part(str, combination.key);
}
