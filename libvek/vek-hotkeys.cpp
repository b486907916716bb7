/* The hotkey registry: hotkeys and pairs registered by the front end and on
 * behalf of core objects, their bindings, saving and loading bindings, and
 * the registry's signals.
 *
 * Everything here runs under the recursive hotkey mutex. Hotkey functions
 * and signal handlers are called with it held and may come back into the
 * registry, so after every call-out records are found again by id: a
 * pointer into the hotkey, binding or pair arrays may have moved. */

#include "vek-internal.h"
#include "util/dstr.h"

#include <algorithm>

hotkeys_lock::hotkeys_lock() : locked(vek && vek->hotkeys.hotkeys_enabled)
{
	if (locked)
		pthread_mutex_lock(&vek->hotkeys.mutex);
}

hotkeys_lock::~hotkeys_lock()
{
	// Decided by locked, not by hotkeys_enabled: hotkeys_free_all clears that flag while its own
	// lock is held, and the mutex must still be given back.
	if (locked)
		pthread_mutex_unlock(&vek->hotkeys.mutex);
}

namespace
{

// Needs a core: call it only where a hotkeys_lock has tested true or vek is otherwise known to
// exist.
struct vek_core_hotkeys &state()
{
	return vek->hotkeys;
}

/* Ids only grow and records are appended, so both arrays stay sorted. */
template <typename Array, typename Id, typename Field>
size_t find_sorted(const Array &array, Id id, Field field)
{
	auto *begin = array.array;
	auto *end = array.array + array.num;
	auto *it = std::lower_bound(
	    begin, end, id, [field](const auto &rec, Id value) { return rec.*field < value; });
	// lower_bound stops at the first id not below the wanted one, so the match still has to be
	// checked. With ids 3, 5, 9 a search for 5 gives index 1, while one for 6 stops at 9 and gives
	// DARRAY_INVALID.
	return (it != end && (*it).*field == id) ? size_t(it - begin) : DARRAY_INVALID;
}

size_t hotkey_index(vek_hotkey_id id)
{
	return find_sorted(state().hotkeys, id, &vek_hotkey_t::id);
}

vek_hotkey_pair_t *pair_find(vek_hotkey_pair_id id)
{
	size_t idx = find_sorted(state().hotkey_pairs, id, &vek_hotkey_pair_t::pair_id);
	return idx == DARRAY_INVALID ? nullptr : &state().hotkey_pairs.array[idx];
}

// A plain scan, because bindings are appended for whichever hotkey is being loaded and so are not
// ordered by hotkey id.
size_t first_binding_of(vek_hotkey_id id)
{
	auto &bindings = state().bindings;
	for (size_t i = 0; i < bindings.num; i++)
		if (bindings.array[i].hotkey_id == id)
			return i;
	return DARRAY_INVALID;
}

void hotkey_signal(const char *signal, vek_hotkey_t *hotkey)
{
	uint8_t stack[128];
	calldata_t data;
	calldata_init_fixed(&data, stack, sizeof(stack));
	// Handlers get the record itself, not an id. It holds only until the registry changes, so a
	// handler that registers or removes hotkeys must not go on using the pointer.
	calldata_set_ptr(&data, "key", hotkey);
	signal_handler_signal(state().signals, signal, &data);
}

/* After anything that may have moved the hotkey array. */
void resolve_bindings()
{
	auto &bindings = state().bindings;
	for (size_t i = 0; i < bindings.num; i++) {
		vek_hotkey_binding_t *binding = &bindings.array[i];
		binding->hotkey = hotkey_find(binding->hotkey_id);
		// A binding without a hotkey is a broken registry. This is why unregister_hotkey removes
		// the bindings before it erases the record.
		if (!binding->hotkey)
			bcrash("vek-hotkey: Could not find hotkey id '%llu' for binding '%s' "
			       "(modifiers 0x%x)",
			       (unsigned long long)binding->hotkey_id,
			       vek_key_to_name(binding->key.key), binding->key.modifiers);
	}
}

/* Pair halves carry their pair record as data; after anything that may
 * have moved the pair array. */
void fix_pair_data()
{
	auto &pairs = state().hotkey_pairs;
	for (size_t i = 0; i < pairs.num; i++)
		for (vek_hotkey_id id : pairs.array[i].id)
			if (vek_hotkey_t *hotkey = hotkey_find(id))
				hotkey->data = &pairs.array[i];
}

// The hotkey pointer is stored as given, so it must be current. Duplicates are not filtered: the
// same combination twice makes two bindings, and the hotkey's pressed counter keeps them from
// firing its function twice.
void add_binding(vek_hotkey_t *hotkey, vek_key_combination_t key)
{
	vek_hotkey_binding_t *binding = da_push_back_new(state().bindings);
	binding->key = key;
	binding->hotkey_id = hotkey->id;
	binding->hotkey = hotkey;
}

/* Releases a held binding first, so its hotkey sees the release. */
void remove_bindings(vek_hotkey_id id)
{
	auto &bindings = state().bindings;
	// The search starts afresh each round, since erasing shifts the later bindings and a release
	// may run a hotkey function that changes the array.
	for (size_t i = first_binding_of(id); i != DARRAY_INVALID; i = first_binding_of(id)) {
		if (bindings.array[i].pressed) {
			// A function called in an earlier round may have moved the hotkey array, so the cached
			// pointer is renewed before the release uses it.
			bindings.array[i].hotkey = hotkey_find(id);
			hotkey_binding_release(&bindings.array[i]);
			// The release may have come back into the registry and removed or moved bindings, so
			// the index from before the call no longer counts.
			i = first_binding_of(id);
			if (i == DARRAY_INVALID)
				break;
		}
		da_erase(bindings, i);
	}
}

// Loading and saving share this table, so the names written are the names read. Modifiers 0x6 are
// saved as "shift" and "control" set to true; bits that are clear are not written.
const struct {
	const char *name;
	uint32_t bit;
} modifier_keys[] = {
    {"shift", HOTKEY_MOD_SHIFT},
    {"control", HOTKEY_MOD_CONTROL},
    {"alt", HOTKEY_MOD_ALT},
    {"command", HOTKEY_MOD_COMMAND},
};

/* Adds the saved bindings (null adds none) and signals the change. */
void load_saved_bindings(vek_hotkey_t *hotkey, vek_data_array_t *saved)
{
	size_t count = vek_data_array_count(saved);
	for (size_t i = 0; i < count; i++) {
		vek_data_t *item = vek_data_array_item(saved, i);
		if (!item)
			continue;

		vek_key_combination_t key = {};
		for (const auto &modifier : modifier_keys)
			if (vek_data_get_bool(item, modifier.name))
				key.modifiers |= modifier.bit;
		// A name that is not known leaves VEK_KEY_NONE. Such a binding fires on its modifiers
		// alone, and without modifiers it does not fire.
		key.key = vek_key_from_name(vek_data_get_string(item, "key"));
		add_binding(hotkey, key);
		vek_data_release(item);
	}
	// Sent even when nothing was added, and as the last step: a handler may move the hotkey array,
	// so callers must find the hotkey again by id before using it further.
	hotkey_signal("hotkey_bindings_changed", hotkey);
}

// The caller releases the returned array. A hotkey without bindings gives an empty array, not
// null.
vek_data_array_t *save_bindings(vek_hotkey_id id)
{
	vek_data_array_t *saved = vek_data_array_create();
	auto &bindings = state().bindings;
	for (size_t i = 0; i < bindings.num; i++) {
		const vek_hotkey_binding_t &binding = bindings.array[i];
		if (binding.hotkey_id != id)
			continue;

		vek_data_t *item = vek_data_create();
		for (const auto &modifier : modifier_keys)
			if (binding.key.modifiers & modifier.bit)
				vek_data_set_bool(item, modifier.name, true);
		vek_data_set_string(item, "key", vek_key_to_name(binding.key.key));
		vek_data_array_push_back(saved, item);
		vek_data_release(item);
	}
	return saved;
}

/* Replaces the hotkey's bindings by the saved ones (null: none). */
void replace_bindings(vek_hotkey_id id, vek_data_array_t *saved)
{
	if (!hotkey_find(id))
		return;
	remove_bindings(id);
	// Looked up a second time because releasing a held binding runs the hotkey's function, which
	// may unregister the hotkey.
	if (vek_hotkey_t *hotkey = hotkey_find(id))
		load_saved_bindings(hotkey, saved);
}

// Needs the mutex held. Appends the record, repairs the bindings' pointers if the array moved,
// loads the object's saved bindings and only then announces the hotkey, so a listener to
// hotkey_register finds the saved bindings in place.
vek_hotkey_id register_hotkey(vek_hotkey_registerer_t type, struct vek_context_data *context,
			      const char *name, const char *description, vek_hotkey_func func,
			      void *data)
{
	auto &hk = state();
	if (hk.next_id == VEK_INVALID_HOTKEY_ID - 1)
		blog(LOG_WARNING, "vek-hotkey: Available hotkey ids exhausted");

	// Remembered to see whether the push moves the array. While the address stays the same, the
	// hotkey pointers cached in the bindings still hold and need no renewal.
	vek_hotkey_t *base = hk.hotkeys.array;
	vek_hotkey_t *hotkey = da_push_back_new(hk.hotkeys);
	const vek_hotkey_id id = hk.next_id++;
	hotkey->id = id;
	hotkey->name = bstrdup(name);
	hotkey->description = bstrdup(description);
	hotkey->func = func;
	hotkey->data = data;
	hotkey->registerer_type = type;
	// The weak reference belongs to the record and is released in unregister_hotkey or
	// hotkeys_free_all. Front-end hotkeys come without a context and hold none.
	hotkey->registerer = context ? vek_object_get_weak_object(context) : nullptr;
	hotkey->pair_partner_id = VEK_INVALID_HOTKEY_ID;

	/* Before any signal: listeners may walk the bindings. */
	if (base != hk.hotkeys.array)
		resolve_bindings();

	if (context) {
		// An object may be given its saved hotkey data before it registers any hotkeys; the entry
		// under this name is applied now.
		vek_data_array_t *saved =
		    name ? vek_data_get_array(context->hotkey_data, name) : nullptr;
		load_saved_bindings(hotkey, saved);
		vek_data_array_release(saved);
		// save_context, load_context and hotkey_context_release work from this list of ids.
		da_push_back(context->hotkeys, &id);
	}

	// The handlers called by load_saved_bindings may have moved or removed the record, so the
	// pointer from the push is not used here.
	if (vek_hotkey_t *registered = hotkey_find(id))
		hotkey_signal("hotkey_register", registered);
	return id;
}

vek_hotkey_id register_locked(vek_hotkey_registerer_t type, struct vek_context_data *context,
			      const char *name, const char *description, vek_hotkey_func func,
			      void *data)
{
	hotkeys_lock lock;
	if (!lock)
		return VEK_INVALID_HOTKEY_ID;
	return register_hotkey(type, context, name, description, func, data);
}

// The pair record comes first, because both halves are registered with that record as their data.
// The caller's data0 and data1 stay inside it and reach func0 and func1 through pair_half. The ids
// of the halves are filled in afterwards, when both are known.
vek_hotkey_pair_id register_pair(vek_hotkey_registerer_t type, struct vek_context_data *context,
				 const char *name0, const char *description0, const char *name1,
				 const char *description1, vek_hotkey_active_func func0,
				 vek_hotkey_active_func func1, void *data0, void *data1)
{
	hotkeys_lock lock;
	if (!lock)
		return VEK_INVALID_HOTKEY_PAIR_ID;

	auto &hk = state();
	if (hk.next_pair_id == VEK_INVALID_HOTKEY_PAIR_ID - 1)
		blog(LOG_WARNING, "vek-hotkey: Available hotkey pair ids exhausted");

	vek_hotkey_pair_t *base = hk.hotkey_pairs.array;
	vek_hotkey_pair_t *pair = da_push_back_new(hk.hotkey_pairs);
	const vek_hotkey_pair_id pair_id = hk.next_pair_id++;
	pair->pair_id = pair_id;
	// Until the halves exist, invalid ids keep fix_pair_data from touching an unrelated hotkey,
	// should a signal handler cause it to run meanwhile.
	pair->id[0] = pair->id[1] = VEK_INVALID_HOTKEY_ID;
	pair->func[0] = func0;
	pair->func[1] = func1;
	pair->data[0] = data0;
	pair->data[1] = data1;

	if (context)
		da_push_back(context->hotkey_pairs, &pair_id);
	// If the push moved the array, the halves of older pairs still point at the old place.
	if (base != hk.hotkey_pairs.array)
		fix_pair_data();

	vek_hotkey_id id0 = register_hotkey(type, context, name0, description0,
					    hotkey_pair_first_func, pair_find(pair_id));
	// The pair is looked up again for the second half, since the signals sent for the first may
	// have led to more pairs and moved the array.
	vek_hotkey_id id1 = register_hotkey(type, context, name1, description1,
					    hotkey_pair_second_func, pair_find(pair_id));

	if ((pair = pair_find(pair_id))) {
		pair->id[0] = id0;
		pair->id[1] = id1;
	}
	/* A signal handler may have registered pairs of its own meanwhile. */
	fix_pair_data();

	// The partners are linked last, so a hotkey_register handler still sees the invalid partner id
	// on both halves.
	if (vek_hotkey_t *first = hotkey_find(id0))
		first->pair_partner_id = id1;
	if (vek_hotkey_t *second = hotkey_find(id1))
		second->pair_partner_id = id0;
	return pair_id;
}

// Returns true when the hotkey existed at the call, false for an id not given out yet or already
// removed. Ids in the owning object's list are left there, so users of that list must expect some
// that no longer resolve.
bool unregister_hotkey(vek_hotkey_id id)
{
	auto &hk = state();
	if (id >= hk.next_id)
		return false;
	vek_hotkey_t *hotkey = hotkey_find(id);
	if (!hotkey)
		return false;

	hotkey_signal("hotkey_unregister", hotkey);

	/* Bindings go first: a held one calls its hotkey's function with
	 * pressed false, which needs the record still in place. */
	remove_bindings(id);

	size_t idx = hotkey_index(id);
	// A function run by remove_bindings may have unregistered this same hotkey. The record and its
	// texts are then gone already, and nothing is left to free.
	if (idx == DARRAY_INVALID)
		return true;
	hotkey = &hk.hotkeys.array[idx];
	if (hotkey->registerer_type != VEK_HOTKEY_REGISTERER_FRONTEND)
		vek_weak_object_release(hotkey->registerer);
	hotkey->registerer = nullptr;
	bfree(hotkey->name);
	bfree(hotkey->description);
	da_erase(hk.hotkeys, idx);

	// Erasing closes the gap: with five records, removing index 2 moves 3 and 4 down to 2 and 3,
	// so pointers cached for these are one record off until renewed.
	resolve_bindings();
	return true;
}

void unregister_pair(vek_hotkey_pair_id pair_id)
{
	if (pair_id >= state().next_pair_id)
		return;
	vek_hotkey_pair_t *pair = pair_find(pair_id);
	if (!pair)
		return;

	// Copied out because the calls below may move the pair array. The halves go before the pair
	// record, since releasing a held half calls its function with that record as data.
	const vek_hotkey_id id0 = pair->id[0], id1 = pair->id[1];
	unregister_hotkey(id0);
	unregister_hotkey(id1);

	size_t idx = find_sorted(state().hotkey_pairs, pair_id, &vek_hotkey_pair_t::pair_id);
	if (idx != DARRAY_INVALID)
		da_erase(state().hotkey_pairs, idx);
	// The pairs behind the erased one have moved down, so their halves need the new addresses.
	fix_pair_data();
}

// The caller releases the result, which is null when there is no hotkey state or no named hotkey
// to save. A named hotkey without bindings is still entered, with an empty array.
vek_data_t *save_context(struct vek_context_data *context)
{
	hotkeys_lock lock;
	if (!lock)
		return nullptr;

	vek_data_t *result = nullptr;
	for (size_t i = 0; i < context->hotkeys.num; i++) {
		vek_hotkey_t *hotkey = hotkey_find(context->hotkeys.array[i]);
		if (!hotkey || !hotkey->name)
			continue;
		if (!result)
			result = vek_data_create();
		vek_data_array_t *saved = save_bindings(hotkey->id);
		vek_data_set_array(result, hotkey->name, saved);
		vek_data_array_release(saved);
	}
	return result;
}

void load_context(struct vek_context_data *context, vek_data_t *hotkeys)
{
	if (!hotkeys)
		return;
	hotkeys_lock lock;
	if (!lock)
		return;

	// Adds to the bindings already there, where vek_hotkey_load replaces them. A hotkey whose name
	// is missing from the data keeps what it has and sends no signal.
	for (size_t i = 0; i < context->hotkeys.num; i++) {
		vek_hotkey_t *hotkey = hotkey_find(context->hotkeys.array[i]);
		if (!hotkey || !hotkey->name)
			continue;
		vek_data_array_t *saved = vek_data_get_array(hotkeys, hotkey->name);
		if (saved)
			load_saved_bindings(hotkey, saved);
		vek_data_array_release(saved);
	}
}

/* Replaces one of the texts owned by the hotkey state. */
void replace_text(char *&text, const char *value)
{
	// The old text is freed first, so value must not point into it.
	bfree(text);
	text = bstrdup(value);
}

} // namespace

// The pointer is good only until the next registration or removal; keep the id and call this again
// after anything that may run a callback or handler.
vek_hotkey_t *hotkey_find(vek_hotkey_id id)
{
	size_t idx = hotkey_index(id);
	return idx == DARRAY_INVALID ? nullptr : &state().hotkeys.array[idx];
}

/* ------------------------------------------------------------------------- */
/* Registration and removal */

vek_hotkey_id vek_hotkey_register_frontend(const char *name, const char *description,
					   vek_hotkey_func func, void *data)
{
	// Without a context no saved bindings are looked up during registration; the front end brings
	// them in later through vek_hotkey_load or vek_hotkey_load_bindings.
	return register_locked(VEK_HOTKEY_REGISTERER_FRONTEND, nullptr, name, description, func,
			       data);
}

/* A private source is no part of the operator's scene: it gets no hotkeys,
 * only pairs (scene items of private scenes toggle through them). */
vek_hotkey_id vek_hotkey_register_source(vek_source_t *source, const char *name,
					 const char *description, vek_hotkey_func func, void *data)
{
	if (!source || source->context.private_)
		return VEK_INVALID_HOTKEY_ID;
	return register_locked(VEK_HOTKEY_REGISTERER_SOURCE, &source->context, name, description,
			       func, data);
}

// Sources have handwritten counterparts, because registering a single hotkey for a source also
// turns private sources away. The kind is pasted into the function names and into the object type,
// which must have a context member.
#define REGISTER_FOR_OBJECT(kind, type)                                                            \
	vek_hotkey_id vek_hotkey_register_##kind(vek_##kind##_t *obj, const char *name,            \
						 const char *description, vek_hotkey_func func,    \
						 void *data)                                       \
	{                                                                                          \
		if (!obj)                                                                          \
			return VEK_INVALID_HOTKEY_ID;                                              \
		return register_locked(type, &obj->context, name, description, func, data);        \
	}                                                                                          \
	vek_hotkey_pair_id vek_hotkey_pair_register_##kind(                                        \
	    vek_##kind##_t *obj, const char *name0, const char *description0, const char *name1,   \
	    const char *description1, vek_hotkey_active_func func0, vek_hotkey_active_func func1,  \
	    void *data0, void *data1)                                                              \
	{                                                                                          \
		if (!obj)                                                                          \
			return VEK_INVALID_HOTKEY_PAIR_ID;                                         \
		return register_pair(type, &obj->context, name0, description0, name1,              \
				     description1, func0, func1, data0, data1);                    \
	}                                                                                          \
	vek_data_t *vek_hotkeys_save_##kind(vek_##kind##_t *obj)                                   \
	{                                                                                          \
		return obj ? save_context(&obj->context) : nullptr;                                \
	}                                                                                          \
	void vek_hotkeys_load_##kind(vek_##kind##_t *obj, vek_data_t *hotkeys)                     \
	{                                                                                          \
		if (obj)                                                                           \
			load_context(&obj->context, hotkeys);                                      \
	}

// Defines vek_hotkey_register_output, vek_hotkey_pair_register_output, vek_hotkeys_save_output and
// vek_hotkeys_load_output.
REGISTER_FOR_OBJECT(output, VEK_HOTKEY_REGISTERER_OUTPUT)
REGISTER_FOR_OBJECT(encoder, VEK_HOTKEY_REGISTERER_ENCODER)
REGISTER_FOR_OBJECT(service, VEK_HOTKEY_REGISTERER_SERVICE)

vek_hotkey_pair_id vek_hotkey_pair_register_source(vek_source_t *source, const char *name0,
						   const char *description0, const char *name1,
						   const char *description1,
						   vek_hotkey_active_func func0,
						   vek_hotkey_active_func func1, void *data0,
						   void *data1)
{
	if (!source)
		return VEK_INVALID_HOTKEY_PAIR_ID;
	return register_pair(VEK_HOTKEY_REGISTERER_SOURCE, &source->context, name0, description0,
			     name1, description1, func0, func1, data0, data1);
}

vek_data_t *vek_hotkeys_save_source(vek_source_t *source)
{
	return source ? save_context(&source->context) : nullptr;
}

void vek_hotkeys_load_source(vek_source_t *source, vek_data_t *hotkeys)
{
	if (source)
		load_context(&source->context, hotkeys);
}

vek_hotkey_pair_id vek_hotkey_pair_register_frontend(const char *name0, const char *description0,
						     const char *name1, const char *description1,
						     vek_hotkey_active_func func0,
						     vek_hotkey_active_func func1, void *data0,
						     void *data1)
{
	return register_pair(VEK_HOTKEY_REGISTERER_FRONTEND, nullptr, name0, description0, name1,
			     description1, func0, func1, data0, data1);
}

void vek_hotkey_unregister(vek_hotkey_id id)
{
	hotkeys_lock lock;
	if (lock)
		unregister_hotkey(id);
}

void vek_hotkey_pair_unregister(vek_hotkey_pair_id id)
{
	hotkeys_lock lock;
	if (lock)
		unregister_pair(id);
}

/* When an object is destroyed, on whichever thread drops it. */
void hotkey_context_release(struct vek_context_data *context)
{
	{
		hotkeys_lock lock;
		if (lock) {
			/* Index loops: a release callback may add to the lists. */
			for (size_t i = 0; i < context->hotkeys.num; i++)
				unregister_hotkey(context->hotkeys.array[i]);
			// The halves of a pair are in the hotkeys list too and are usually gone by now; this
			// pass then takes out the pair records themselves.
			for (size_t i = 0; i < context->hotkey_pairs.num; i++)
				unregister_pair(context->hotkey_pairs.array[i]);
		}
		// Outside the test of the lock, because an object destroyed after hotkeys_free_all still
		// owns its two lists and its saved data.
		da_free(context->hotkeys);
		da_free(context->hotkey_pairs);
	}
	vek_data_release(context->hotkey_data);
	context->hotkey_data = nullptr;
}

/* vek_shutdown, after the hotkey thread has stopped: no signals and no
 * callbacks. Objects destroyed later find no hotkey state. */
void hotkeys_free_all(void)
{
	auto &hk = state();
	{
		hotkeys_lock lock;
		for (size_t i = 0; i < hk.hotkeys.num; i++) {
			vek_hotkey_t &hotkey = hk.hotkeys.array[i];
			bfree(hotkey.name);
			bfree(hotkey.description);
			// Same ownership as in unregister_hotkey: only hotkeys registered for an object hold a
			// weak reference.
			if (hotkey.registerer_type != VEK_HOTKEY_REGISTERER_FRONTEND)
				vek_weak_object_release(hotkey.registerer);
		}
		da_free(hk.hotkeys);
		da_free(hk.bindings);
		da_free(hk.hotkey_pairs);
		// Cleared while the mutex is still held, so a hotkeys_lock made later tests false and its
		// user stays away from the freed arrays.
		hk.hotkeys_enabled = false;
	}
	for (char *&text : hk.key_texts) {
		bfree(text);
		text = nullptr;
	}
}

/* ------------------------------------------------------------------------- */
/* Record queries */

vek_hotkey_id vek_hotkey_get_id(const vek_hotkey_t *key)
{
	return key ? key->id : VEK_INVALID_HOTKEY_ID;
}

const char *vek_hotkey_get_name(const vek_hotkey_t *key)
{
	// The text belongs to the record and is freed when the hotkey is renamed or removed. These
	// queries take no lock, so the record must be kept in place by the caller, as it is inside a
	// callback that runs under the mutex.
	return key ? key->name : nullptr;
}

const char *vek_hotkey_get_description(const vek_hotkey_t *key)
{
	return key ? key->description : nullptr;
}

vek_hotkey_registerer_t vek_hotkey_get_registerer_type(const vek_hotkey_t *key)
{
	// Null gives the same answer as a real front-end hotkey, so the type alone does not tell the
	// two apart.
	return key ? key->registerer_type : VEK_HOTKEY_REGISTERER_FRONTEND;
}

struct vek_weak_object *vek_hotkey_get_registerer(const vek_hotkey_t *key)
{
	// The record keeps this reference and no new one is taken for the caller. It is null for
	// front-end hotkeys.
	return key ? key->registerer : nullptr;
}

vek_hotkey_id vek_hotkey_get_pair_partner_id(const vek_hotkey_t *key)
{
	return key ? key->pair_partner_id : VEK_INVALID_HOTKEY_ID;
}

vek_key_combination_t vek_hotkey_binding_get_key_combination(const vek_hotkey_binding_t *binding)
{
	return binding ? binding->key : vek_key_combination_t{0, VEK_KEY_NONE};
}

vek_hotkey_id vek_hotkey_binding_get_hotkey_id(const vek_hotkey_binding_t *binding)
{
	return binding ? binding->hotkey_id : VEK_INVALID_HOTKEY_ID;
}

vek_hotkey_t *vek_hotkey_binding_get_hotkey(const vek_hotkey_binding_t *binding)
{
	return binding ? binding->hotkey : nullptr;
}

void vek_enum_hotkeys(vek_hotkey_enum_func func, void *data)
{
	hotkeys_lock lock;
	if (!lock || !func)
		return;
	auto &hotkeys = state().hotkeys;
	// Count and array are read anew each round, so hotkeys that func registers are visited as
	// well. A false return from func ends the walk.
	for (size_t i = 0; i < hotkeys.num; i++)
		if (!func(data, hotkeys.array[i].id, &hotkeys.array[i]))
			break;
}

void vek_enum_hotkey_bindings(vek_hotkey_binding_enum_func func, void *data)
{
	hotkeys_lock lock;
	if (!lock || !func)
		return;
	auto &bindings = state().bindings;
	for (size_t i = 0; i < bindings.num; i++)
		if (!func(data, i, &bindings.array[i]))
			break;
}

// The mutex is recursive, so func may call the registry freely, and since the hotkey thread polls
// under the same mutex it sees the changes as one step.
void vek_hotkey_update_atomic(void (*func)(void *data), void *data)
{
	hotkeys_lock lock;
	if (lock && func)
		func(data);
}

/* ------------------------------------------------------------------------- */
/* Texts: taken under the mutex, since a registration elsewhere may move the
 * records. */

namespace
{

/* One of the two texts of a hotkey, and of both halves of a pair. */
void set_text(vek_hotkey_id id, char *vek_hotkey_t::*field, const char *text)
{
	hotkeys_lock lock;
	if (vek_hotkey_t *hotkey = lock ? hotkey_find(id) : nullptr)
		replace_text(hotkey->*field, text);
}

void set_pair_texts(vek_hotkey_pair_id id, char *vek_hotkey_t::*field, const char *text0,
		    const char *text1)
{
	hotkeys_lock lock;
	vek_hotkey_pair_t *pair = lock ? pair_find(id) : nullptr;
	if (!pair)
		return;
	const vek_hotkey_id id0 = pair->id[0], id1 = pair->id[1];
	// set_text locks again on the same thread, which the recursive mutex allows; the outer lock
	// keeps both texts changing together.
	set_text(id0, field, text0);
	set_text(id1, field, text1);
}

} // namespace

// Objects save and load their bindings under the hotkey's name, so data saved under the old name
// is not found after a change.
void vek_hotkey_set_name(vek_hotkey_id id, const char *name)
{
	set_text(id, &vek_hotkey_t::name, name);
}

void vek_hotkey_set_description(vek_hotkey_id id, const char *desc)
{
	set_text(id, &vek_hotkey_t::description, desc);
}

void vek_hotkey_pair_set_names(vek_hotkey_pair_id id, const char *name0, const char *name1)
{
	set_pair_texts(id, &vek_hotkey_t::name, name0, name1);
}

void vek_hotkey_pair_set_descriptions(vek_hotkey_pair_id id, const char *desc0, const char *desc1)
{
	set_pair_texts(id, &vek_hotkey_t::description, desc0, desc1);
}

/* UI thread, without a lock: read by registrations on the same thread. */
void vek_hotkeys_set_audio_hotkeys_translations(const char *mute, const char *unmute,
						const char *push_to_mute, const char *push_to_talk)
{
	if (!vek)
		return;
	char **texts = vek->hotkeys.translations;
	replace_text(texts[HOTKEY_TEXT_MUTE], mute);
	replace_text(texts[HOTKEY_TEXT_UNMUTE], unmute);
	replace_text(texts[HOTKEY_TEXT_PUSH_TO_MUTE], push_to_mute);
	replace_text(texts[HOTKEY_TEXT_PUSH_TO_TALK], push_to_talk);
}

// Follows the same thread rule as the audio texts. Both setters write to one array but to
// different slots, so neither disturbs the other's texts.
void vek_hotkeys_set_sceneitem_hotkeys_translations(const char *show, const char *hide)
{
	if (!vek)
		return;
	char **texts = vek->hotkeys.translations;
	replace_text(texts[HOTKEY_TEXT_SCENEITEM_SHOW], show);
	replace_text(texts[HOTKEY_TEXT_SCENEITEM_HIDE], hide);
}

/* ------------------------------------------------------------------------- */
/* Bindings */

void vek_hotkey_load_bindings(vek_hotkey_id id, vek_key_combination_t *combinations, size_t num)
{
	hotkeys_lock lock;
	if (!lock || !hotkey_find(id))
		return;

	remove_bindings(id);
	vek_hotkey_t *hotkey = hotkey_find(id);
	if (!hotkey)
		return;
	// Null combinations count as none whatever num says, which leaves the hotkey without bindings.
	// add_binding makes no outside calls, so the hotkey pointer holds for the whole loop and one
	// signal covers the full list.
	for (size_t i = 0; combinations && i < num; i++)
		add_binding(hotkey, combinations[i]);
	hotkey_signal("hotkey_bindings_changed", hotkey);
}

void vek_hotkey_load(vek_hotkey_id id, vek_data_array_t *data)
{
	hotkeys_lock lock;
	if (lock)
		replace_bindings(id, data);
}

vek_data_array_t *vek_hotkey_save(vek_hotkey_id id)
{
	hotkeys_lock lock;
	// Null means there is no such hotkey, while an empty array means it has no bindings.
	if (!lock || !hotkey_find(id))
		return nullptr;
	return save_bindings(id);
}

void vek_hotkey_pair_load(vek_hotkey_pair_id id, vek_data_array_t *data0, vek_data_array_t *data1)
{
	// With both null the pair stays as it is, but with only one null that half loses its bindings.
	if (!data0 && !data1)
		return;
	hotkeys_lock lock;
	vek_hotkey_pair_t *pair = lock ? pair_find(id) : nullptr;
	if (!pair)
		return;
	// Copied because replacing the first half's bindings can run callbacks that move the pair
	// array.
	const vek_hotkey_id id0 = pair->id[0], id1 = pair->id[1];
	replace_bindings(id0, data0);
	replace_bindings(id1, data1);
}

// An output is written only when its half is found, so the caller should set both to null
// beforehand. Arrays handed out are the caller's to release.
void vek_hotkey_pair_save(vek_hotkey_pair_id id, vek_data_array_t **p_data0,
			  vek_data_array_t **p_data1)
{
	if (!p_data0 && !p_data1)
		return;
	hotkeys_lock lock;
	vek_hotkey_pair_t *pair = lock ? pair_find(id) : nullptr;
	if (!pair)
		return;
	if (p_data0 && hotkey_find(pair->id[0]))
		*p_data0 = save_bindings(pair->id[0]);
	if (p_data1 && hotkey_find(pair->id[1]))
		*p_data1 = save_bindings(pair->id[1]);
}
