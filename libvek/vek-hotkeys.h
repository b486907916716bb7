/*
 * Defines the key codes and declares the calls that tie key combinations to functions. A
 * registration returns an id; bindings attached to that id, from combinations or from saved data,
 * say which keys fire it. A polled key or an injected event that matches a binding then leads to
 * the hotkey's function. With rerouting on, the event goes to the front end's router instead, and
 * the front end runs the function later from its own thread. Hotkeys, pairs and bindings live in
 * the core context behind one recursive mutex, so a hotkey function may call back into these
 * functions.
 */
#pragma once

/* Key codes shared by hotkey bindings, the key-state queries and saved
 * bindings: the code of a key is its index in VEK_KEY_LIST, and its name is
 * "VEK_KEY_" followed by the list entry. */

#include "util/c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* clang-format off */
#define VEK_KEY_LIST(X) \
	X(NONE) X(RETURN) X(ENTER) X(ESCAPE) X(TAB) X(BACKTAB) X(BACKSPACE) X(INSERT) \
	X(DELETE) X(PAUSE) X(PRINT) X(SYSREQ) X(CLEAR) X(HOME) X(END) X(LEFT) \
	X(UP) X(RIGHT) X(DOWN) X(PAGEUP) X(PAGEDOWN) X(SHIFT) X(CONTROL) X(META) \
	X(ALT) X(ALTGR) X(CAPSLOCK) X(NUMLOCK) X(SCROLLLOCK) X(F1) X(F2) X(F3) \
	X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) \
	X(F12) X(F13) X(F14) X(F15) X(F16) X(F17) X(F18) X(F19) \
	X(F20) X(F21) X(F22) X(F23) X(F24) X(F25) X(F26) X(F27) \
	X(F28) X(F29) X(F30) X(F31) X(F32) X(F33) X(F34) X(F35) \
	X(MENU) X(HYPER_L) X(HYPER_R) X(HELP) X(DIRECTION_L) X(DIRECTION_R) X(SPACE) X(EXCLAM) \
	X(QUOTEDBL) X(NUMBERSIGN) X(DOLLAR) X(PERCENT) X(AMPERSAND) X(APOSTROPHE) X(PARENLEFT) X(PARENRIGHT) \
	X(ASTERISK) X(PLUS) X(COMMA) X(MINUS) X(PERIOD) X(SLASH) X(0) X(1) \
	X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) \
	X(NUMEQUAL) X(NUMASTERISK) X(NUMPLUS) X(NUMCOMMA) X(NUMMINUS) X(NUMPERIOD) X(NUMSLASH) X(NUM0) \
	X(NUM1) X(NUM2) X(NUM3) X(NUM4) X(NUM5) X(NUM6) X(NUM7) X(NUM8) \
	X(NUM9) X(COLON) X(SEMICOLON) X(QUOTE) X(LESS) X(EQUAL) X(GREATER) X(QUESTION) \
	X(AT) X(A) X(B) X(C) X(D) X(E) X(F) X(G) \
	X(H) X(I) X(J) X(K) X(L) X(M) X(N) X(O) \
	X(P) X(Q) X(R) X(S) X(T) X(U) X(V) X(W) \
	X(X) X(Y) X(Z) X(BRACKETLEFT) X(BACKSLASH) X(BRACKETRIGHT) X(ASCIICIRCUM) X(UNDERSCORE) \
	X(QUOTELEFT) X(BRACELEFT) X(BAR) X(BRACERIGHT) X(ASCIITILDE) X(NOBREAKSPACE) X(EXCLAMDOWN) X(CENT) \
	X(STERLING) X(CURRENCY) X(YEN) X(BROKENBAR) X(SECTION) X(DIAERESIS) X(COPYRIGHT) X(ORDFEMININE) \
	X(GUILLEMOTLEFT) X(NOTSIGN) X(HYPHEN) X(REGISTERED) X(MACRON) X(DEGREE) X(PLUSMINUS) X(TWOSUPERIOR) \
	X(THREESUPERIOR) X(ACUTE) X(MU) X(PARAGRAPH) X(PERIODCENTERED) X(CEDILLA) X(ONESUPERIOR) X(MASCULINE) \
	X(GUILLEMOTRIGHT) X(ONEQUARTER) X(ONEHALF) X(THREEQUARTERS) X(QUESTIONDOWN) X(AGRAVE) X(AACUTE) X(ACIRCUMFLEX) \
	X(ATILDE) X(ADIAERESIS) X(ARING) X(AE) X(CCEDILLA) X(EGRAVE) X(EACUTE) X(ECIRCUMFLEX) \
	X(EDIAERESIS) X(IGRAVE) X(IACUTE) X(ICIRCUMFLEX) X(IDIAERESIS) X(ETH) X(NTILDE) X(OGRAVE) \
	X(OACUTE) X(OCIRCUMFLEX) X(OTILDE) X(ODIAERESIS) X(MULTIPLY) X(OOBLIQUE) X(UGRAVE) X(UACUTE) \
	X(UCIRCUMFLEX) X(UDIAERESIS) X(YACUTE) X(THORN) X(SSHARP) X(DIVISION) X(YDIAERESIS) X(MULTI_KEY) \
	X(CODEINPUT) X(SINGLECANDIDATE) X(MULTIPLECANDIDATE) X(PREVIOUSCANDIDATE) X(MODE_SWITCH) X(KANJI) X(MUHENKAN) X(HENKAN) \
	X(ROMAJI) X(HIRAGANA) X(KATAKANA) X(HIRAGANA_KATAKANA) X(ZENKAKU) X(HANKAKU) X(ZENKAKU_HANKAKU) X(TOUROKU) \
	X(MASSYO) X(KANA_LOCK) X(KANA_SHIFT) X(EISU_SHIFT) X(EISU_TOGGLE) X(HANGUL) X(HANGUL_START) X(HANGUL_END) \
	X(HANGUL_HANJA) X(HANGUL_JAMO) X(HANGUL_ROMAJA) X(HANGUL_JEONJA) X(HANGUL_BANJA) X(HANGUL_PREHANJA) X(HANGUL_POSTHANJA) X(HANGUL_SPECIAL) \
	X(DEAD_GRAVE) X(DEAD_ACUTE) X(DEAD_CIRCUMFLEX) X(DEAD_TILDE) X(DEAD_MACRON) X(DEAD_BREVE) X(DEAD_ABOVEDOT) X(DEAD_DIAERESIS) \
	X(DEAD_ABOVERING) X(DEAD_DOUBLEACUTE) X(DEAD_CARON) X(DEAD_CEDILLA) X(DEAD_OGONEK) X(DEAD_IOTA) X(DEAD_VOICED_SOUND) X(DEAD_SEMIVOICED_SOUND) \
	X(DEAD_BELOWDOT) X(DEAD_HOOK) X(DEAD_HORN) X(BACK) X(FORWARD) X(STOP) X(REFRESH) X(VOLUMEDOWN) \
	X(VOLUMEMUTE) X(VOLUMEUP) X(BASSBOOST) X(BASSUP) X(BASSDOWN) X(TREBLEUP) X(TREBLEDOWN) X(MEDIAPLAY) \
	X(MEDIASTOP) X(MEDIAPREVIOUS) X(MEDIANEXT) X(MEDIARECORD) X(MEDIAPAUSE) X(MEDIATOGGLEPLAYPAUSE) X(HOMEPAGE) X(FAVORITES) \
	X(SEARCH) X(STANDBY) X(OPENURL) X(LAUNCHMAIL) X(LAUNCHMEDIA) X(LAUNCH0) X(LAUNCH1) X(LAUNCH2) \
	X(LAUNCH3) X(LAUNCH4) X(LAUNCH5) X(LAUNCH6) X(LAUNCH7) X(LAUNCH8) X(LAUNCH9) X(LAUNCHA) \
	X(LAUNCHB) X(LAUNCHC) X(LAUNCHD) X(LAUNCHE) X(LAUNCHF) X(LAUNCHG) X(LAUNCHH) X(MONBRIGHTNESSUP) \
	X(MONBRIGHTNESSDOWN) X(KEYBOARDLIGHTONOFF) X(KEYBOARDBRIGHTNESSUP) X(KEYBOARDBRIGHTNESSDOWN) X(POWEROFF) X(WAKEUP) X(EJECT) X(SCREENSAVER) \
	X(WWW) X(MEMO) X(LIGHTBULB) X(SHOP) X(HISTORY) X(ADDFAVORITE) X(HOTLINKS) X(BRIGHTNESSADJUST) \
	X(FINANCE) X(COMMUNITY) X(AUDIOREWIND) X(BACKFORWARD) X(APPLICATIONLEFT) X(APPLICATIONRIGHT) X(BOOK) X(CD) \
	X(CALCULATOR) X(TODOLIST) X(CLEARGRAB) X(CLOSE) X(COPY) X(CUT) X(DISPLAY) X(DOS) \
	X(DOCUMENTS) X(EXCEL) X(EXPLORER) X(GAME) X(GO) X(ITOUCH) X(LOGOFF) X(MARKET) \
	X(MEETING) X(MENUKB) X(MENUPB) X(MYSITES) X(NEWS) X(OFFICEHOME) X(OPTION) X(PASTE) \
	X(PHONE) X(CALENDAR) X(REPLY) X(RELOAD) X(ROTATEWINDOWS) X(ROTATIONPB) X(ROTATIONKB) X(SAVE) \
	X(SEND) X(SPELL) X(SPLITSCREEN) X(SUPPORT) X(TASKPANE) X(TERMINAL) X(TOOLS) X(TRAVEL) \
	X(VIDEO) X(WORD) X(XFER) X(ZOOMIN) X(ZOOMOUT) X(AWAY) X(MESSENGER) X(WEBCAM) \
	X(MAILFORWARD) X(PICTURES) X(MUSIC) X(BATTERY) X(BLUETOOTH) X(WLAN) X(UWB) X(AUDIOFORWARD) \
	X(AUDIOREPEAT) X(AUDIORANDOMPLAY) X(SUBTITLE) X(AUDIOCYCLETRACK) X(TIME) X(HIBERNATE) X(VIEW) X(TOPMENU) \
	X(POWERDOWN) X(SUSPEND) X(CONTRASTADJUST) X(MEDIALAST) X(CALL) X(CAMERA) X(CAMERAFOCUS) X(CONTEXT1) \
	X(CONTEXT2) X(CONTEXT3) X(CONTEXT4) X(FLIP) X(HANGUP) X(NO) X(SELECT) X(YES) \
	X(TOGGLECALLHANGUP) X(VOICEDIAL) X(LASTNUMBERREDIAL) X(EXECUTE) X(PRINTER) X(PLAY) X(SLEEP) X(ZOOM) \
	X(CANCEL) X(MOUSE1) X(MOUSE2) X(MOUSE3) X(MOUSE4) X(MOUSE5) X(MOUSE6) X(MOUSE7) \
	X(MOUSE8) X(MOUSE9) X(MOUSE10) X(MOUSE11) X(MOUSE12) X(MOUSE13) X(MOUSE14) X(MOUSE15) \
	X(MOUSE16) X(MOUSE17) X(MOUSE18) X(MOUSE19) X(MOUSE20) X(MOUSE21) X(MOUSE22) X(MOUSE23) \
	X(MOUSE24) X(MOUSE25) X(MOUSE26) X(MOUSE27) X(MOUSE28) X(MOUSE29) X(BACKSLASH_RT102) X(OPEN) \
	X(FIND) X(REDO) X(UNDO) X(FRONT) X(PROPS) X(VK_CANCEL) X(0x07) X(0x0A) \
	X(0x0B) X(0x0E) X(0x0F) X(0x16) X(VK_JUNJA) X(VK_FINAL) X(0x1A) X(VK_ACCEPT) \
	X(VK_MODECHANGE) X(VK_SELECT) X(VK_PRINT) X(VK_EXECUTE) X(VK_HELP) X(0x30) X(0x31) X(0x32) \
	X(0x33) X(0x34) X(0x35) X(0x36) X(0x37) X(0x38) X(0x39) X(0x3A) \
	X(0x3B) X(0x3C) X(0x3D) X(0x3E) X(0x3F) X(0x40) X(0x41) X(0x42) \
	X(0x43) X(0x44) X(0x45) X(0x46) X(0x47) X(0x48) X(0x49) X(0x4A) \
	X(0x4B) X(0x4C) X(0x4D) X(0x4E) X(0x4F) X(0x50) X(0x51) X(0x52) \
	X(0x53) X(0x54) X(0x55) X(0x56) X(0x57) X(0x58) X(0x59) X(0x5A) \
	X(VK_LWIN) X(VK_RWIN) X(VK_APPS) X(0x5E) X(VK_SLEEP) X(VK_SEPARATOR) X(0x88) X(0x89) \
	X(0x8A) X(0x8B) X(0x8C) X(0x8D) X(0x8E) X(0x8F) X(VK_OEM_FJ_JISHO) X(VK_OEM_FJ_LOYA) \
	X(VK_OEM_FJ_ROYA) X(0x97) X(0x98) X(0x99) X(0x9A) X(0x9B) X(0x9C) X(0x9D) \
	X(0x9E) X(0x9F) X(VK_LSHIFT) X(VK_RSHIFT) X(VK_LCONTROL) X(VK_RCONTROL) X(VK_LMENU) X(VK_RMENU) \
	X(VK_BROWSER_BACK) X(VK_BROWSER_FORWARD) X(VK_BROWSER_REFRESH) X(VK_BROWSER_STOP) X(VK_BROWSER_SEARCH) X(VK_BROWSER_FAVORITES) X(VK_BROWSER_HOME) X(VK_VOLUME_MUTE) \
	X(VK_VOLUME_DOWN) X(VK_VOLUME_UP) X(VK_MEDIA_NEXT_TRACK) X(VK_MEDIA_PREV_TRACK) X(VK_MEDIA_STOP) X(VK_MEDIA_PLAY_PAUSE) X(VK_LAUNCH_MAIL) X(VK_LAUNCH_MEDIA_SELECT) \
	X(VK_LAUNCH_APP1) X(VK_LAUNCH_APP2) X(0xB8) X(0xB9) X(0xC1) X(0xC2) X(0xC3) X(0xC4) \
	X(0xC5) X(0xC6) X(0xC7) X(0xC8) X(0xC9) X(0xCA) X(0xCB) X(0xCC) \
	X(0xCD) X(0xCE) X(0xCF) X(0xD0) X(0xD1) X(0xD2) X(0xD3) X(0xD4) \
	X(0xD5) X(0xD6) X(0xD7) X(0xD8) X(0xD9) X(0xDA) X(VK_OEM_8) X(0xE0) \
	X(VK_OEM_AX) X(VK_ICO_HELP) X(VK_ICO_00) X(VK_PROCESSKEY) X(VK_ICO_CLEAR) X(VK_PACKET) X(0xE8) X(VK_OEM_RESET) \
	X(VK_OEM_JUMP) X(VK_OEM_PA1) X(VK_OEM_PA2) X(VK_OEM_PA3) X(VK_OEM_WSCTRL) X(VK_OEM_CUSEL) X(VK_OEM_ATTN) X(VK_OEM_FINISH) \
	X(VK_OEM_COPY) X(VK_OEM_AUTO) X(VK_OEM_ENLW) X(VK_ATTN) X(VK_CRSEL) X(VK_EXSEL) X(VK_EREOF) X(VK_PLAY) \
	X(VK_ZOOM) X(VK_NONAME) X(VK_PA1) X(VK_OEM_CLEAR)
/* clang-format on */

#define VEK_KEY_ENUM_ENTRY(name) VEK_KEY_##name,
/* The list expands through VEK_KEY_ENUM_ENTRY into enumerators counted from 0, so NONE is 0,
   RETURN is 1 and F1 is 29. Inserting or moving an entry renumbers what follows it, and a module
   built against a different order would pass wrong codes. Saved bindings hold key names, so they
   survive a reorder but not a rename. */
enum vek_key {
	/* The prefix is pasted on before the result is used as an identifier, which is why entries
	   such as 0 and 0x07 are allowed: they become VEK_KEY_0 and VEK_KEY_0x07. The closing
	   enumerator must stay behind the list, because the core sizes its key_texts array with it and
	   a later entry would index past the end. */
	VEK_KEY_LIST(VEK_KEY_ENUM_ENTRY) VEK_KEY_LAST_VALUE /* not a key: the number of codes */
};
#undef VEK_KEY_ENUM_ENTRY
/* The type does not stop a cast from carrying a number outside the list, so code that indexes a
   table by key has to check that it lies below VEK_KEY_LAST_VALUE first. */
typedef enum vek_key vek_key_t;

/* Modifier bits: shift 0x2, control 0x4, alt 0x8, command 0x80. */
struct vek_key_combination {
	/* The bits are or-ed together: shift with control is 0x2 | 0x4 = 0x6, and the four together
	   are 0x8E. They are not contiguous, so doubling from alt (0x8) gives 0x10, which is not
	   command. 0 means no modifier. */
	uint32_t modifiers;
	/* A zero-filled combination holds VEK_KEY_NONE here, since NONE is the first list entry and so
	   has code 0. */
	vek_key_t key;
};
/* Small enough to travel by value: vek_hotkey_inject_event takes a copy and
   vek_hotkey_binding_get_key_combination returns one, so such a copy stays usable after the
   binding is gone. */
typedef struct vek_key_combination vek_key_combination_t;

/* The constant name of a key code ("VEK_KEY_F1"); the empty text, and an
 * error line, for a code outside the table. */
EXPORT const char *vek_key_to_name(vek_key_t key);
/* The code whose name equals the text exactly; VEK_KEY_NONE for null or an
 * unknown name. */
EXPORT vek_key_t vek_key_from_name(const char *name);

/* Display texts the front end sets in the operator's language; an unset
 * slot leaves its key's text as it was. numpad_num and mouse_num are
 * patterns in which "%1" stands for the digit or button number. */
struct vek_hotkeys_translations {
	/* Add new texts at the end of this record only. The setter is told the caller's record size,
	   which lets it tell which trailing fields exist; a field put in the middle would shift the
	   offsets of those after it. With 8-byte pointers the 38 fields take 304 bytes. */
	const char *insert;
	/* Shortened because delete is a reserved word in C++, and this header is compiled as C++ as
	   well as C. */
	const char *del;
	const char *home;
	const char *end;
	const char *page_up;
	const char *page_down;
	const char *num_lock;
	const char *scroll_lock;
	const char *caps_lock;
	const char *backspace;
	const char *tab;
	const char *print;
	const char *pause;
	const char *left;
	const char *right;
	const char *up;
	const char *down;
	const char *shift;
	const char *alt;
	const char *control;
	const char *meta;
	const char *menu;
	const char *space;
	/* One pattern serves the ten keys NUM0 to NUM9: "Numpad %1" with digit 7 reads "Numpad 7". A
	   translation may place the "%1" wherever its grammar needs it. */
	const char *numpad_num;
	const char *numpad_divide;
	const char *numpad_multiply;
	const char *numpad_subtract;
	const char *numpad_add;
	const char *numpad_decimal;
	const char *apple_keypad_num;
	const char *apple_keypad_divide;
	const char *apple_keypad_multiply;
	const char *apple_keypad_subtract;
	const char *apple_keypad_add;
	const char *apple_keypad_decimal;
	const char *apple_keypad_equal;
	/* Covers the keys MOUSE1 to MOUSE29 with a single pattern: "Mouse %1" for MOUSE4 reads "Mouse
	   4". */
	const char *mouse_num;
	const char *escape;
};

/* size: the record size the caller was built with. */
EXPORT void vek_hotkeys_set_translations_s(const struct vek_hotkeys_translations *translations,
					   size_t size);

/* ------------------------------------------------------------------------- */
/* Hotkeys and pairs */

struct vek_data;
/* These types are only named here, because the functions below handle them by pointer. Including
   this header therefore does not bring in their definitions. */
struct vek_data_array;
struct vek_weak_object;
struct vek_source;
struct vek_output;
struct vek_encoder;
struct vek_service;

/* Counters from 0, never reused; all bits set is the invalid id. */
typedef size_t vek_hotkey_id;
/* Pairs are numbered by a counter of their own, so hotkey 0 and pair 0 can exist together. Both id
   types are size_t, and the compiler will not notice when one is passed for the other. */
typedef size_t vek_hotkey_pair_id;
/* The cast comes before the complement so that the bits are set across the full width of size_t,
   64 of them on a 64-bit platform. As 0 is a valid id, a zero-filled id field names the first
   hotkey; set such fields to this value until a registration succeeds. */
#define VEK_INVALID_HOTKEY_ID (~(vek_hotkey_id)0)
#define VEK_INVALID_HOTKEY_PAIR_ID (~(vek_hotkey_pair_id)0)

/* Tells which kind of object stands behind the weak reference from vek_hotkey_get_registerer.
   Check it before treating that reference as a source, output, encoder or service. */
enum vek_hotkey_registerer_type {
	VEK_HOTKEY_REGISTERER_FRONTEND = 0,
	VEK_HOTKEY_REGISTERER_SOURCE = 1,
	VEK_HOTKEY_REGISTERER_OUTPUT = 2,
	VEK_HOTKEY_REGISTERER_ENCODER = 3,
	VEK_HOTKEY_REGISTERER_SERVICE = 4,
};
typedef enum vek_hotkey_registerer_type vek_hotkey_registerer_t;

/* Plug-ins see these records only as pointers and read them through the queries below. The core
   stores them by value in growable arrays, so a later registration can move them: keep the id, not
   the pointer, beyond the callback that supplied it. */
struct vek_hotkey;
struct vek_hotkey_binding;
typedef struct vek_hotkey vek_hotkey_t;
typedef struct vek_hotkey_binding vek_hotkey_binding_t;

/* Hotkey functions run with the hotkey mutex held: they may call hotkey
 * functions again but must never wait for a thread that needs the mutex. */
typedef void (*vek_hotkey_func)(void *data, vek_hotkey_id id, vek_hotkey_t *hotkey, bool pressed);
/* A pair half: true when the state changed. */
typedef bool (*vek_hotkey_active_func)(void *data, vek_hotkey_pair_id id, vek_hotkey_t *hotkey,
				       bool pressed);
/* Queues the event to the front end's UI thread; it must never wait for it. */
typedef void (*vek_hotkey_callback_router_func)(void *data, vek_hotkey_id id, bool pressed);

/* The data pointer is handed back as the first argument of func, so what it points to must outlive
   the registration. While rerouting is on, func runs on whichever thread calls
   vek_hotkey_trigger_routed_callback, so it must not count on one fixed thread. */
EXPORT vek_hotkey_id vek_hotkey_register_frontend(const char *name, const char *description,
						  vek_hotkey_func func, void *data);
/* The name is the key under which the source's bindings are saved and found again. Keep it
   distinct among the hotkeys of one source and stable between runs; the description plays no part
   in that lookup. */
EXPORT vek_hotkey_id vek_hotkey_register_source(struct vek_source *source, const char *name,
						const char *description, vek_hotkey_func func,
						void *data);
EXPORT vek_hotkey_id vek_hotkey_register_output(struct vek_output *output, const char *name,
						const char *description, vek_hotkey_func func,
						void *data);
EXPORT vek_hotkey_id vek_hotkey_register_encoder(struct vek_encoder *encoder, const char *name,
						 const char *description, vek_hotkey_func func,
						 void *data);
EXPORT vek_hotkey_id vek_hotkey_register_service(struct vek_service *service, const char *name,
						 const char *description, vek_hotkey_func func,
						 void *data);

/* Registers two hotkeys under one pair id. Arguments ending in 0 belong to the first half and
   those ending in 1 to the second; swapped neighbours of the same type still compile. The
   functions receive the pair id, not the half's own id, which vek_hotkey_get_id reads from the
   record they are also given. */
EXPORT vek_hotkey_pair_id vek_hotkey_pair_register_frontend(
    const char *name0, const char *description0, const char *name1, const char *description1,
    vek_hotkey_active_func func0, vek_hotkey_active_func func1, void *data0, void *data1);
/* A source's mute and unmute actions have this shape: two functions, each reporting whether it
   changed the state, with one pair id kept in the source. */
EXPORT vek_hotkey_pair_id vek_hotkey_pair_register_source(
    struct vek_source *source, const char *name0, const char *description0, const char *name1,
    const char *description1, vek_hotkey_active_func func0, vek_hotkey_active_func func1,
    void *data0, void *data1);
EXPORT vek_hotkey_pair_id vek_hotkey_pair_register_output(
    struct vek_output *output, const char *name0, const char *description0, const char *name1,
    const char *description1, vek_hotkey_active_func func0, vek_hotkey_active_func func1,
    void *data0, void *data1);
EXPORT vek_hotkey_pair_id vek_hotkey_pair_register_encoder(
    struct vek_encoder *encoder, const char *name0, const char *description0, const char *name1,
    const char *description1, vek_hotkey_active_func func0, vek_hotkey_active_func func1,
    void *data0, void *data1);
EXPORT vek_hotkey_pair_id vek_hotkey_pair_register_service(
    struct vek_service *service, const char *name0, const char *description0, const char *name1,
    const char *description1, vek_hotkey_active_func func0, vek_hotkey_active_func func1,
    void *data0, void *data1);

/* Because ids are never reused, an id kept after this call cannot come to name a hotkey registered
   later. */
EXPORT void vek_hotkey_unregister(vek_hotkey_id id);
/* Expects the id returned by a pair registration. The id of one half comes from the other counter
   and could match an unrelated pair. */
EXPORT void vek_hotkey_pair_unregister(vek_hotkey_pair_id id);

/* Record queries: the caller holds the record from an enumeration, a signal
 * or a hotkey function. */
EXPORT vek_hotkey_id vek_hotkey_get_id(const vek_hotkey_t *key);
/* The text is not the caller's to free or change. Copy it if it is needed after the callback,
   since vek_hotkey_set_name can replace it. */
EXPORT const char *vek_hotkey_get_name(const vek_hotkey_t *key);
EXPORT const char *vek_hotkey_get_description(const vek_hotkey_t *key);
EXPORT vek_hotkey_registerer_t vek_hotkey_get_registerer_type(const vek_hotkey_t *key);
/* A weak reference does not keep its object alive, so the object may already be gone when the
   reference is followed. */
EXPORT struct vek_weak_object *vek_hotkey_get_registerer(const vek_hotkey_t *key);
/* Gives the other half's hotkey id, which fits the single-hotkey functions and not the
   vek_hotkey_pair ones. */
EXPORT vek_hotkey_id vek_hotkey_get_pair_partner_id(const vek_hotkey_t *key);
EXPORT vek_key_combination_t
vek_hotkey_binding_get_key_combination(const vek_hotkey_binding_t *binding);
/* A binding joins one combination to one hotkey, and a hotkey may have several, so different
   bindings can return the same id. */
EXPORT vek_hotkey_id vek_hotkey_binding_get_hotkey_id(const vek_hotkey_binding_t *binding);
EXPORT vek_hotkey_t *vek_hotkey_binding_get_hotkey(const vek_hotkey_binding_t *binding);

/* Both stop at the first false. */
typedef bool (*vek_hotkey_enum_func)(void *data, vek_hotkey_id id, vek_hotkey_t *key);
typedef bool (*vek_hotkey_binding_enum_func)(void *data, size_t idx, vek_hotkey_binding_t *binding);
/* The function returns true to go on. With five hotkeys and the answers true, true, false, it is
   called three times. */
EXPORT void vek_enum_hotkeys(vek_hotkey_enum_func func, void *data);
EXPORT void vek_enum_hotkey_bindings(vek_hotkey_binding_enum_func func, void *data);

/* Runs func once under the hotkey mutex. */
EXPORT void vek_hotkey_update_atomic(void (*func)(void *data), void *data);

/* Texts are copied; null clears. */
EXPORT void vek_hotkey_set_name(vek_hotkey_id id, const char *name);
/* Saved bindings are filed by name, so changing this text does not separate a hotkey from them,
   whereas vek_hotkey_set_name changes the key they are looked up by. */
EXPORT void vek_hotkey_set_description(vek_hotkey_id id, const char *desc);
EXPORT void vek_hotkey_pair_set_names(vek_hotkey_pair_id id, const char *name0, const char *name1);
EXPORT void vek_hotkey_pair_set_descriptions(vek_hotkey_pair_id id, const char *desc0,
					     const char *desc1);
/* Texts of the core's own hotkeys, for hotkeys registered afterwards. */
EXPORT void vek_hotkeys_set_audio_hotkeys_translations(const char *mute, const char *unmute,
						       const char *push_to_mute,
						       const char *push_to_talk);
/* These two texts have slots 4 and 5 of the core's six translations; the audio texts have slots 0
   to 3. */
EXPORT void vek_hotkeys_set_sceneitem_hotkeys_translations(const char *show, const char *hide);

/* Bindings. Saved form: an array of {"shift", "control", "alt", "command"
 * (true when set), "key": key name}. */
EXPORT void vek_hotkey_load_bindings(vek_hotkey_id id, vek_key_combination_t *combinations,
				     size_t num);
/* Takes the saved form where vek_hotkey_load_bindings takes finished combinations. An element with
   "control" true and "key" "VEK_KEY_F1" stands for modifiers 0x4 and key code 29. */
EXPORT void vek_hotkey_load(vek_hotkey_id id, struct vek_data_array *data);
/* Each binding is one array element. Shift and control with F1, modifiers 0x6, gives "shift" true,
   "control" true and "key" "VEK_KEY_F1". */
EXPORT struct vek_data_array *vek_hotkey_save(vek_hotkey_id id);
EXPORT void vek_hotkey_pair_load(vek_hotkey_pair_id id, struct vek_data_array *data0,
				 struct vek_data_array *data1);
/* Hands back one array per half through the two pointers, in the order vek_hotkey_pair_load takes
   them: 0 for the first half, 1 for the second. */
EXPORT void vek_hotkey_pair_save(vek_hotkey_pair_id id, struct vek_data_array **p_data0,
				 struct vek_data_array **p_data1);

/* An object's hotkeys: {hotkey name: saved bindings}; null when it has none. */
EXPORT struct vek_data *vek_hotkeys_save_source(struct vek_source *source);
EXPORT struct vek_data *vek_hotkeys_save_output(struct vek_output *output);
EXPORT struct vek_data *vek_hotkeys_save_encoder(struct vek_encoder *encoder);
EXPORT struct vek_data *vek_hotkeys_save_service(struct vek_service *service);
/* Adds the saved bindings to the object's hotkeys of those names. */
EXPORT void vek_hotkeys_load_source(struct vek_source *source, struct vek_data *hotkeys);
/* Matching is by hotkey name within this output, so a record entry whose name no hotkey of the
   output carries has nothing to attach to. Loading adds to the bindings present and does not clear
   them first. */
EXPORT void vek_hotkeys_load_output(struct vek_output *output, struct vek_data *hotkeys);
EXPORT void vek_hotkeys_load_encoder(struct vek_encoder *encoder, struct vek_data *hotkeys);
EXPORT void vek_hotkeys_load_service(struct vek_service *service, struct vek_data *hotkeys);

/* ------------------------------------------------------------------------- */
/* Key events and routing */

/* Presses matching bindings; the next poll that finds the key up releases
 * them. */
EXPORT void vek_hotkey_inject_event(vek_key_combination_t hotkey, bool pressed);
EXPORT void vek_hotkey_enable_background_press(bool enable);
EXPORT void vek_hotkey_enable_strict_modifiers(bool enable);
/* Splits delivery in two: the router is given the id and the pressed state, and the front end
   later passes both to vek_hotkey_trigger_routed_callback. Install the router before turning this
   on, so that events have somewhere to go. */
EXPORT void vek_hotkey_enable_callback_rerouting(bool enable);
/* The core has a single router slot, so a second call replaces the first router and its data. The
   data pointer comes back as the router's first argument and must stay valid while the router is
   installed. */
EXPORT void vek_hotkey_set_callback_routing_func(vek_hotkey_callback_router_func func, void *data);
/* Runs the hotkey's function on the calling thread; only while rerouting. */
EXPORT void vek_hotkey_trigger_routed_callback(vek_hotkey_id id, bool pressed);

#ifdef __cplusplus
}
#endif
