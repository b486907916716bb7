#pragma once

/* Hotkey records and services used inside the core only; the few exported
 * functions are for tests. */

#include "vek-hotkeys.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HOTKEY_MOD_SHIFT 0x2u
#define HOTKEY_MOD_CONTROL 0x4u
#define HOTKEY_MOD_ALT 0x8u
#define HOTKEY_MOD_COMMAND 0x80u

struct vek_hotkey {
	vek_hotkey_id id;
	char *name;
	char *description;

	vek_hotkey_func func;
	void *data;
	/* Bindings of this hotkey that are down now: func fires on 0 to 1 and
	 * 1 to 0. */
	int pressed;

	vek_hotkey_registerer_t registerer_type;
	struct vek_weak_object *registerer;

	vek_hotkey_id pair_partner_id;
};

struct vek_hotkey_binding {
	vek_key_combination_t key;
	bool pressed;
	/* The modifiers matched at the previous evaluation. */
	bool modifiers_match;

	vek_hotkey_id hotkey_id;
	/* Re-resolved from hotkey_id whenever the hotkey array may have moved. */
	vek_hotkey_t *hotkey;
};

struct vek_hotkey_pair {
	vek_hotkey_pair_id pair_id;
	vek_hotkey_id id[2];
	vek_hotkey_active_func func[2];
	bool pressed0;
	bool pressed1;
	void *data[2];
};
typedef struct vek_hotkey_pair vek_hotkey_pair_t;

/* The display text the front end set for a key, else the fallback; null for
 * VEK_KEY_NONE. */
EXPORT const char *hotkey_key_translation(vek_key_t key, const char *fallback);

/* The prefix tree of key names, owned by the core context. */
struct key_name_map_state;
bool key_name_map_init(void);

/* The name look-up without the prefix tree, as used without a core. */
EXPORT vek_key_t key_from_name_linear(const char *name);

/* Hotkey thread and tests, with the hotkey mutex held: one evaluation of a
 * binding against the modifiers held now. key_down answers whether the key
 * is down; null asks the platform. */
EXPORT void hotkey_binding_evaluate(vek_hotkey_binding_t *binding, uint32_t modifiers,
				    bool no_press, bool strict, const bool *key_down);

/* With the hotkey mutex held. */
void hotkey_binding_press(vek_hotkey_binding_t *binding);
void hotkey_binding_release(vek_hotkey_binding_t *binding);
EXPORT vek_hotkey_t *hotkey_find(vek_hotkey_id id);

/* The halves' functions of every pair; data is the pair record. */
void hotkey_pair_first_func(void *data, vek_hotkey_id id, vek_hotkey_t *hotkey, bool pressed);
void hotkey_pair_second_func(void *data, vek_hotkey_id id, vek_hotkey_t *hotkey, bool pressed);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Holds the recursive hotkey mutex for a scope; false (and nothing held)
 * while no core or no hotkey state exists. */
class hotkeys_lock
{
      public:
	hotkeys_lock();
	~hotkeys_lock();
	hotkeys_lock(const hotkeys_lock &) = delete;
	hotkeys_lock &operator=(const hotkeys_lock &) = delete;
	explicit operator bool() const { return locked; }

      private:
	bool locked;
};
#endif
