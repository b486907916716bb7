#pragma once

/* A running core and a recorder of one hotkey's presses and releases. */

#include "core_test.hpp"

#include <pthread.h>
#include <string>
#include <vector>

namespace hotkeys_test
{

constexpr uint32_t shift = 0x2, control = 0x4, alt = 0x8, command = 0x80;

struct Presses {
	std::vector<bool> events; /* true press, false release */
	pthread_t thread{};

	int count(bool pressed) const
	{
		int n = 0;
		for (bool event : events)
			n += event == pressed;
		return n;
	}

	static void func(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
	{
		auto *self = static_cast<Presses *>(data);
		self->events.push_back(pressed);
		self->thread = pthread_self();
	}
};

/* Holds the hotkey mutex: the hotkey thread cannot poll meanwhile. */
struct HotkeyMutex {
	HotkeyMutex() { pthread_mutex_lock(&vek->hotkeys.mutex); }
	~HotkeyMutex() { pthread_mutex_unlock(&vek->hotkeys.mutex); }
};

inline std::vector<vek_hotkey_binding_t *> bindings_of(vek_hotkey_id id)
{
	std::vector<vek_hotkey_binding_t *> found;
	auto &bindings = vek->hotkeys.bindings;
	for (size_t i = 0; i < bindings.num; i++)
		if (bindings.array[i].hotkey_id == id)
			found.push_back(&bindings.array[i]);
	return found;
}

inline std::vector<vek_key_combination_t> combinations_of(vek_hotkey_id id)
{
	std::vector<vek_key_combination_t> keys;
	for (vek_hotkey_binding_t *binding : bindings_of(id))
		keys.push_back(vek_hotkey_binding_get_key_combination(binding));
	return keys;
}

inline size_t hotkey_count()
{
	size_t n = 0;
	vek_enum_hotkeys(
	    [](void *data, vek_hotkey_id, vek_hotkey_t *) {
		    ++*static_cast<size_t *>(data);
		    return true;
	    },
	    &n);
	return n;
}

/* Ends a test whose hotkey functions use its locals: a held binding is
 * released now, not by a later poll. */
inline void unregister_all()
{
	HotkeyMutex held;
	while (vek->hotkeys.hotkeys.num)
		vek_hotkey_unregister(vek->hotkeys.hotkeys.array[0].id);
}

} // namespace hotkeys_test
