/* Key state to hotkey presses: the hotkey thread polls every binding every
 * 25 ms, the front end injects events from its own windows, and with
 * rerouting on each press and release goes through the front end's routing
 * function to its UI thread. Every function here runs with the recursive
 * hotkey mutex held. */

#include "vek-internal.h"

namespace
{

constexpr uint32_t poll_interval_ms = 25;

/* With reroute on the front end gets (id, pressed) and runs the hotkey's
 * function later on its UI thread; without a routing function nothing runs. */
void fire(vek_hotkey_t *hotkey, bool pressed)
{
	auto &hk = vek->hotkeys;
	if (!hk.reroute_hotkeys) {
		if (hotkey->func)
			hotkey->func(hotkey->data, hotkey->id, hotkey, pressed);
	} else if (hk.router_func) {
		hk.router_func(hk.router_func_data, hotkey->id, pressed);
	}
}

bool modifiers_match(uint32_t binding, uint32_t held, bool strict)
{
	return strict ? binding == held : (binding & held) == binding;
}

uint32_t held_modifiers()
{
	static constexpr struct {
		vek_key_t key;
		uint32_t bit;
	} modifiers[] = {
	    {VEK_KEY_SHIFT, HOTKEY_MOD_SHIFT},
	    {VEK_KEY_CONTROL, HOTKEY_MOD_CONTROL},
	    {VEK_KEY_ALT, HOTKEY_MOD_ALT},
	    {VEK_KEY_META, HOTKEY_MOD_COMMAND},
	};
	uint32_t held = 0;
	for (const auto &modifier : modifiers)
		if (hotkey_platform_key_down(modifier.key))
			held |= modifier.bit;
	return held;
}

/* Hotkey thread. Index loop: a hotkey function may change the bindings. */
void poll(const char *profile_name)
{
	if (!vek)
		return;

	auto &hk = vek->hotkeys;
	pthread_mutex_lock(&hk.mutex);
	profile_start(profile_name);

	const uint32_t held = held_modifiers();
	const bool no_press = hk.thread_disable_press;
	const bool strict = hk.strict_modifiers;
	for (size_t i = 0; i < hk.bindings.num; i++)
		hotkey_binding_evaluate(&hk.bindings.array[i], held, no_press, strict, nullptr);

	profile_end(profile_name);
	pthread_mutex_unlock(&hk.mutex);
	profile_reenable_thread();
}

/* A pair half ignores events while the other half is held; the registrant
 * sees a release only when it did not take the press. */
void pair_half(vek_hotkey_pair_t *pair, int half, vek_hotkey_t *hotkey, bool pressed)
{
	bool &mine = half == 0 ? pair->pressed0 : pair->pressed1;
	const bool other = half == 0 ? pair->pressed1 : pair->pressed0;
	if (other)
		return;
	if (mine && !pressed) {
		mine = false;
		return;
	}
	vek_hotkey_active_func func = pair->func[half];
	if (!func)
		return;
	/* The call may move the pair array: find the pair again after it. */
	const vek_hotkey_pair_id pair_id = pair->pair_id;
	const bool changed = func(pair->data[half], pair_id, hotkey, pressed);
	if (!changed)
		return;
	auto &pairs = vek->hotkeys.hotkey_pairs;
	for (size_t i = 0; i < pairs.num; i++)
		if (pairs.array[i].pair_id == pair_id)
			(half == 0 ? pairs.array[i].pressed0 : pairs.array[i].pressed1) = pressed;
}

} // namespace

void hotkey_binding_press(vek_hotkey_binding_t *binding)
{
	binding->pressed = true;
	vek_hotkey_t *hotkey = binding->hotkey;
	if (hotkey->pressed++ == 0)
		fire(hotkey, true);
}

void hotkey_binding_release(vek_hotkey_binding_t *binding)
{
	binding->pressed = false;
	vek_hotkey_t *hotkey = binding->hotkey;
	if (--hotkey->pressed == 0)
		fire(hotkey, false);
}

void hotkey_binding_evaluate(vek_hotkey_binding_t *binding, uint32_t modifiers, bool no_press,
			     bool strict, const bool *key_down)
{
	const uint32_t mods = binding->key.modifiers;
	const bool match = modifiers_match(mods, modifiers, strict);
	const bool modifiers_only = binding->key.key == VEK_KEY_NONE;

	if (!strict && !mods)
		binding->modifiers_match = true;

	/* A binding with modifiers fires only in the poll after the one in
	 * which they first matched; the key is asked last. */
	bool reset =
	    (!mods && modifiers_only) || (!binding->modifiers_match && !modifiers_only) || !match;
	if (!reset && !modifiers_only)
		reset = !(key_down ? *key_down : hotkey_platform_key_down(binding->key.key));

	if (!reset) {
		if (!binding->pressed && !no_press)
			hotkey_binding_press(binding);
		return;
	}

	binding->modifiers_match = match;
	if (binding->pressed)
		hotkey_binding_release(binding);
}

void hotkey_pair_first_func(void *data, vek_hotkey_id, vek_hotkey_t *hotkey, bool pressed)
{
	pair_half(static_cast<vek_hotkey_pair_t *>(data), 0, hotkey, pressed);
}

void hotkey_pair_second_func(void *data, vek_hotkey_id, vek_hotkey_t *hotkey, bool pressed)
{
	pair_half(static_cast<vek_hotkey_pair_t *>(data), 1, hotkey, pressed);
}

/* The thread "libvek: hotkey thread", from vek_startup until vek_shutdown
 * signals the stop event. */
void *hotkey_thread_main(void *)
{
	os_set_thread_name("libvek: hotkey thread");

	const char *name = profile_store_name(vek->name_store, "vek_hotkey_thread(%g ms)",
					      double(poll_interval_ms));
	profile_register_root(name, poll_interval_ms * 1000000ull);

	while (os_event_timedwait(vek->hotkeys.stop_event, poll_interval_ms) == OS_EVENT_ETIMEDOUT)
		poll(name);
	return nullptr;
}

/* ------------------------------------------------------------------------- */
/* Injection, switches and routing */

/* Any thread (the front end's, for events from its own windows). Presses
 * only: the next poll that finds the key up releases. */
void vek_hotkey_inject_event(vek_key_combination_t hotkey, bool pressed)
{
	hotkeys_lock lock;
	if (!lock)
		return;

	auto &hk = vek->hotkeys;
	const bool strict = hk.strict_modifiers;
	for (size_t i = 0; i < hk.bindings.num; i++) {
		vek_hotkey_binding_t *binding = &hk.bindings.array[i];
		const uint32_t mods = binding->key.modifiers;
		const bool modifiers_only = binding->key.key == VEK_KEY_NONE;

		/* Never fires from a poll, so it never fires from an event: a
		 * saved binding with an unknown key name becomes one. */
		if (!mods && modifiers_only)
			continue;
		if (!modifiers_match(mods, hotkey.modifiers, strict))
			continue;
		if (!modifiers_only && !(binding->key.key == hotkey.key && pressed))
			continue;

		binding->modifiers_match = true;
		if (!binding->pressed)
			hotkey_binding_press(binding);
	}
}

void vek_hotkey_enable_background_press(bool enable)
{
	hotkeys_lock lock;
	if (lock)
		vek->hotkeys.thread_disable_press = !enable;
}

void vek_hotkey_enable_strict_modifiers(bool enable)
{
	hotkeys_lock lock;
	if (lock)
		vek->hotkeys.strict_modifiers = enable;
}

void vek_hotkey_enable_callback_rerouting(bool enable)
{
	hotkeys_lock lock;
	if (lock)
		vek->hotkeys.reroute_hotkeys = enable;
}

void vek_hotkey_set_callback_routing_func(vek_hotkey_callback_router_func func, void *data)
{
	hotkeys_lock lock;
	if (!lock)
		return;
	vek->hotkeys.router_func = func;
	vek->hotkeys.router_func_data = data;
}

/* The front end's UI thread, for an event its routing function queued. */
void vek_hotkey_trigger_routed_callback(vek_hotkey_id id, bool pressed)
{
	hotkeys_lock lock;
	if (!lock || !vek->hotkeys.reroute_hotkeys)
		return;
	vek_hotkey_t *hotkey = hotkey_find(id);
	if (hotkey && hotkey->func)
		hotkey->func(hotkey->data, id, hotkey, pressed);
}
