/* The object header every source, output, encoder and service starts with,
 * strong and weak references, and the global object lists. */

#include "vek-internal.h"
#include "util/dstr.h"
#include "util/mutex.h"

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <type_traits>

namespace
{

/* Process-wide, so that names stay unique across restarts of the core. */
std::atomic<long long> unnamed_index{0};

// The counts are plain volatile integers in the control block, and std::atomic_ref is what makes
// each change to them atomic. The cast drops volatile to get the plain int32_t that the atomic_ref
// is made for.
inline std::atomic_ref<int32_t> counter(volatile int32_t &value)
{
	return std::atomic_ref<int32_t>(const_cast<int32_t &>(value));
}

// Only a private object may stay nameless, and only when name is null; an empty name gets a
// generated one even then. The first generated name is "__unnamed0000". The caller owns the result
// and frees it with bfree.
char *dup_name(const char *name, bool private_)
{
	if (private_ && !name)
		return nullptr;
	if (!name || !*name) {
		struct dstr unnamed = {};
		dstr_printf(&unnamed, "__unnamed%04lld", unnamed_index.fetch_add(1));
		return unnamed.text;
	}
	return bstrdup(name);
}

/* Takes a strong reference unless the object is already dying. */
void *control_get_object(struct vek_weak_object *control)
{
	if (!control)
		return nullptr;

	// refs holds the number of owners minus one: 0 means one owner and -1 means that the last has
	// gone. A plain increment could lift -1 back to 0 and revive an object being destroyed, so the
	// count is raised only from a value seen to be 0 or more. A failed exchange reloads owners,
	// and the loop tests it again.
	auto refs = counter(control->refs);
	int32_t owners = refs.load();
	while (owners >= 0) {
		if (refs.compare_exchange_weak(owners, owners + 1))
			return control->object;
	}
	return nullptr;
}

// weak_refs is also one less than the number of holders. All strong owners together count as one
// holder, so the control block outlives the object for as long as a weak reference remains.
void control_weak_release(struct vek_weak_object *control)
{
	if (control && counter(control->weak_refs).fetch_sub(1) == 0)
		bfree(control);
}

void object_release(struct vek_context_data *context)
{
	if (!vek) {
		blog(LOG_WARNING, "Tried to release an object when the VEK core is shut down!");
		return;
	}
	if (!context)
		return;

	// Kept in a local because destroy may free or clear the context, and the control block is
	// still needed after it.
	struct vek_weak_object *control = context->control;
	if (!control)
		return;
	// fetch_sub returns the old value, so 0 marks the last owner. With two owners refs goes from 1
	// to 0 on the first release and to -1 on the second, which alone runs destroy. The weak
	// reference shared by the owners is given up only afterwards.
	if (counter(control->refs).fetch_sub(1) == 0) {
		context->destroy(context);
		control_weak_release(control);
	}
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Object header */

bool context_data_init(struct vek_context_data *context, enum vek_obj_type type,
		       vek_data_t *settings, const char *name, vek_data_t *hotkey_data,
		       bool private_)
{
	// Zeroing first lets the failure path hand a half-built context to context_data_free: members
	// not yet reached are null, and a null list mutex makes the unlinking step return at once.
	memset(context, 0, sizeof(*context));
	context->private_ = private_;
	context->type = type;

	// This failure returns directly instead of going to fail, since context_data_free would
	// destroy a mutex that was never set up.
	if (pthread_mutex_init(&context->rename_cache_mutex, nullptr) != 0)
		return false;

	context->signals = signal_handler_create();
	if (!context->signals)
		goto fail;

	context->procs = proc_handler_create();
	if (!context->procs)
		goto fail;

	context->name = dup_name(name, private_);

	// The context holds its own reference to the settings, so the caller keeps and releases its
	// own. Without settings an empty set is created, whose first reference belongs to the context.
	// The hotkey data below follows the same rule.
	if (settings)
		vek_data_addref(settings);
	else
		settings = vek_data_create();
	context->settings = settings;

	if (hotkey_data)
		vek_data_addref(hotkey_data);
	else
		hotkey_data = vek_data_create();
	context->hotkey_data = hotkey_data;
	return true;

fail:
	context_data_free(context);
	return false;
}

// The zeroed block already stands for one strong owner and the weak reference that the owners
// share, so the creator holds the object from here on. Until this has run, taking a strong
// reference gives null and releasing does nothing; a weak reference must not be asked for yet.
void context_init_control(struct vek_context_data *context, void *object, vek_destroy_cb destroy)
{
	auto *control =
	    static_cast<struct vek_weak_object *>(core_zalloc(sizeof(struct vek_weak_object)));
	control->object = object;
	context->control = control;
	context->destroy = destroy;
}

// Raises the count without looking whether the object is dying, so the caller must already hold a
// strong reference. Use vek_object_get_ref or a weak reference where that is not certain.
void context_data_addref(struct vek_context_data *context)
{
	if (context && context->control)
		counter(context->control->refs).fetch_add(1);
}

/* Any thread, usually the destroy task's; takes the list's mutex to unlink
 * before anything the list's readers may touch is freed. A destroy function
 * unlinks earlier still, before the kind's own destroy. */
void context_data_free(struct vek_context_data *context)
{
	context_data_remove(context);
	hotkey_context_release(context);
	signal_handler_destroy(context->signals);
	proc_handler_destroy(context->procs);
	vek_data_release(context->settings);
	pthread_mutex_destroy(&context->rename_cache_mutex);
	bfree(context->name);

	// Names replaced by context_data_setname end here, so text read from the object must not be
	// used past this point.
	for (size_t i = 0; i < context->rename_cache.num; i++)
		bfree(context->rename_cache.array[i]);
	da_free(context->rename_cache);

	// This also wipes the control pointer but does not free the block, whose lifetime follows
	// weak_refs.
	memset(context, 0, sizeof(*context));
}

// pfirst is the address of the list's typed head pointer. New objects go in at the head, so walks
// see the newest first. prev_next holds the address of whichever pointer leads to this object, the
// head or a neighbour's next, so it can be unlinked without a walk: adding B before A leaves the
// head at B, B's next at A and A's prev_next at B's next.
void context_data_insert(struct vek_context_data *context, pthread_mutex_t *mutex, void *pfirst)
{
	auto **first = static_cast<struct vek_context_data **>(pfirst);

	context->mutex = mutex;

	pthread_mutex_lock(mutex);
	context->prev_next = first;
	context->next = *first;
	*first = context;
	if (context->next)
		context->next->prev_next = &context->next;
	pthread_mutex_unlock(mutex);
}

/* The links are read under the list's lock too: a neighbour leaving the
 * list at the same time rewrites them. */
void context_data_remove(struct vek_context_data *context)
{
	// A context that was never inserted has no mutex and nothing to unlink.
	if (!context || !context->mutex)
		return;

	pthread_mutex_lock(context->mutex);
	// A null prev_next means already unlinked, which makes a second call harmless:
	// context_data_free calls this again after a destroy function has done so.
	if (context->prev_next) {
		*context->prev_next = context->next;
		if (context->next)
			context->next->prev_next = context->prev_next;
		context->prev_next = nullptr;
	}
	pthread_mutex_unlock(context->mutex);
}

// Renaming "a" to "b" and then to "c" leaves "a" and "b" in the cache, so the cache grows with
// each rename of a named object and is emptied only by context_data_free.
void context_data_setname(struct vek_context_data *context, const char *name)
{
	pthread_mutex_lock(&context->rename_cache_mutex);

	/* Old names stay readable until the object goes: callers may still
	 * hold the text they read before the rename. */
	if (context->name)
		da_push_back(context->rename_cache, &context->name);
	context->name = dup_name(name, context->private_);

	pthread_mutex_unlock(&context->rename_cache_mutex);
}

// Taking and dropping the list's lock waits until its current holder is done. After an object has
// been unlinked, this means that a walk which could still have reached it has ended. The context
// must have been inserted, since its mutex is used unchecked.
void context_data_wait(struct vek_context_data *context)
{
	pthread_mutex_lock(context->mutex);
	pthread_mutex_unlock(context->mutex);
}

/* ------------------------------------------------------------------------- */
/* References: one body serves every kind */

vek_object_t *vek_object_get_ref(vek_object_t *object)
{
	if (!object)
		return nullptr;
	return static_cast<vek_object_t *>(control_get_object(object->control));
}

void vek_object_release(vek_object_t *object)
{
	object_release(object);
}

// The weak reference is the control block itself, with no allocation of its own. The caller must
// hold the object, as nothing here checks that it is still alive.
vek_weak_object_t *vek_object_get_weak_object(vek_object_t *object)
{
	if (!object)
		return nullptr;

	vek_weak_object_t *weak = object->control;
	counter(weak->weak_refs).fetch_add(1);
	return weak;
}

void vek_weak_object_addref(vek_weak_object_t *weak)
{
	if (weak)
		counter(weak->weak_refs).fetch_add(1);
}

void vek_weak_object_release(vek_weak_object_t *weak)
{
	control_weak_release(weak);
}

// A false result can be out of date as soon as it is returned; to use the object, take it with
// vek_weak_object_get_object and test for null.
bool vek_weak_object_expired(vek_weak_object_t *weak)
{
	return !weak || counter(weak->refs).load() < 0;
}

vek_object_t *vek_weak_object_get_object(vek_weak_object_t *weak)
{
	return static_cast<vek_object_t *>(control_get_object(weak));
}

// Compares addresses only: it takes no reference and does not tell whether the object is still
// alive.
bool vek_weak_object_references_object(vek_weak_object_t *weak, vek_object_t *object)
{
	return weak && object && weak->object == object;
}

// REFERENCE_FAMILY(source) defines vek_source_get_ref, vek_source_get_weak_source,
// vek_weak_source_get_source and so on. The casts to vek_object_t hold because each kind starts
// with the object header.
#define REFERENCE_FAMILY(kind)                                                                     \
	vek_##kind##_t *vek_##kind##_get_ref(vek_##kind##_t *obj)                                  \
	{                                                                                          \
		return reinterpret_cast<vek_##kind##_t *>(                                         \
		    vek_object_get_ref(reinterpret_cast<vek_object_t *>(obj)));                    \
	}                                                                                          \
	vek_weak_##kind##_t *vek_##kind##_get_weak_##kind(vek_##kind##_t *obj)                     \
	{                                                                                          \
		return vek_object_get_weak_object(reinterpret_cast<vek_object_t *>(obj));          \
	}                                                                                          \
	void vek_weak_##kind##_addref(vek_weak_##kind##_t *weak)                                   \
	{                                                                                          \
		vek_weak_object_addref(weak);                                                      \
	}                                                                                          \
	void vek_weak_##kind##_release(vek_weak_##kind##_t *weak)                                  \
	{                                                                                          \
		vek_weak_object_release(weak);                                                     \
	}                                                                                          \
	vek_##kind##_t *vek_weak_##kind##_get_##kind(vek_weak_##kind##_t *weak)                    \
	{                                                                                          \
		return static_cast<vek_##kind##_t *>(control_get_object(weak));                    \
	}                                                                                          \
	bool vek_weak_##kind##_references_##kind(vek_weak_##kind##_t *weak, vek_##kind##_t *obj)   \
	{                                                                                          \
		return weak && obj && weak->object == obj;                                         \
	}

REFERENCE_FAMILY(source)
REFERENCE_FAMILY(output)
REFERENCE_FAMILY(encoder)
REFERENCE_FAMILY(service)

bool vek_weak_source_expired(vek_weak_source_t *weak)
{
	return vek_weak_object_expired(weak);
}

/* ------------------------------------------------------------------------- */
/* Generic object queries */

enum vek_obj_type vek_obj_get_type(void *obj)
{
	auto *context = static_cast<struct vek_context_data *>(obj);
	return CORE_PTR_VALID(obj) ? context->type : VEK_OBJ_TYPE_INVALID;
}

const char *vek_obj_get_id(void *obj)
{
	auto *context = static_cast<struct vek_context_data *>(obj);
	if (!CORE_PTR_VALID(obj))
		return nullptr;

	// The id lies in each kind's own info, at a place that depends on the struct, so the type in
	// the shared header must pick the cast.
	switch (context->type) {
	case VEK_OBJ_TYPE_SOURCE:
		return static_cast<vek_source_t *>(obj)->info.id;
	case VEK_OBJ_TYPE_OUTPUT:
		return static_cast<vek_output_t *>(obj)->info.id;
	case VEK_OBJ_TYPE_ENCODER:
		return static_cast<vek_encoder_t *>(obj)->info.id;
	case VEK_OBJ_TYPE_SERVICE:
		return static_cast<vek_service_t *>(obj)->info.id;
	default:
		return nullptr;
	}
}

void *vek_obj_get_data(void *obj)
{
	auto *context = static_cast<struct vek_context_data *>(obj);
	return CORE_PTR_VALID(obj) ? context->data : nullptr;
}

// An object whose data is null counts as invalid too, even though its pointer and header can be
// used.
bool vek_obj_invalid(void *obj)
{
	auto *context = static_cast<struct vek_context_data *>(obj);
	return !CORE_PTR_VALID(obj) || !context->data;
}

bool vek_obj_is_private(void *obj)
{
	auto *context = static_cast<struct vek_context_data *>(obj);
	return CORE_PTR_VALID(obj) && context->private_;
}

/* ------------------------------------------------------------------------- */
/* Enumeration and look-up by name */

namespace
{

// The links point at headers, and the cast is right only while context is the first member of T.
// Call it with the list's lock held.
template <typename T> T *list_next(T *obj)
{
	return reinterpret_cast<T *>(obj->context.next);
}

/* Walks sources that pass the filter, each held by a strong reference for
 * the length of its callback; dying sources are skipped. */
template <typename Filter>
void enum_sources_with_ref(bool (*enum_proc)(void *, vek_source_t *), void *param, Filter filter)
{
	if (!vek || !enum_proc)
		return;

	pthread_mutex_lock(&vek->data.sources_mutex);
	vek_source_t *source = vek->data.first_source;
	while (source) {
		// Null for a dying source. Its memory can still be read for the next link, because it must
		// take this same lock to leave the list before it is freed.
		vek_source_t *held = vek_source_get_ref(source);
		bool keep_going = true;
		if (held && filter(held))
			keep_going = enum_proc(param, held);

		// Read before the release, which may drop the last reference and free the source. The
		// release in turn comes before the early exit, so stopping does not leak a reference.
		vek_source_t *next = list_next(source);
		vek_source_release(held);
		if (!keep_going)
			break;
		source = next;
	}
	pthread_mutex_unlock(&vek->data.sources_mutex);
}

// Takes no reference, so the callback may be handed an object that is already dying; one that
// wants to keep it must take a reference and check for null. The next link is read first, so obj
// is not touched again after its callback.
template <typename T>
void enum_list(pthread_mutex_t *mutex, T *const *first, bool (*enum_proc)(void *, T *), void *param)
{
	/* the head too is read under the lock: a destroy elsewhere unlinks it */
	pthread_mutex_lock(mutex);
	for (T *obj = *first; obj;) {
		T *next = list_next(obj);
		if (!enum_proc(param, obj))
			break;
		obj = next;
	}
	pthread_mutex_unlock(mutex);
}

bool is_group(const vek_source_t *source)
{
	return source->info.id && strcmp(source->info.id, "group") == 0;
}

template <typename T>
T *find_by_name(pthread_mutex_t *mutex, T *const *first, const char *name, bool transitions_only)
{
	T *found = nullptr;

	/* the head is read under the lock, as in enum_list */
	pthread_mutex_lock(mutex);
	for (T *obj = *first; obj; obj = list_next(obj)) {
		const struct vek_context_data &context = obj->context;
		if (!context.name || strcmp(context.name, name) != 0)
			continue;
		// Private transitions can be found, while the ordinary look-up skips private objects. The
		// cast needs T to be vek_source_t, so only source look-ups may pass true.
		if (transitions_only) {
			if (reinterpret_cast<vek_source_t *>(obj)->info.type !=
			    VEK_SOURCE_TYPE_TRANSITION)
				continue;
		} else if (context.private_) {
			continue;
		}
		/* A removed source lives on while others still hold it (a
		 * transition mid-way, a render): a new one of its name, as an
		 * undo makes, must be the one found. */
		if constexpr (std::is_same_v<T, vek_source_t>) {
			if (vek_source_removed(obj))
				continue;
		}
		// A dying object yields null and the search goes on, as a live one of the same name may
		// follow. The reference taken belongs to the caller, who must release it.
		found = reinterpret_cast<T *>(
		    vek_object_get_ref(reinterpret_cast<vek_object_t *>(obj)));
		if (found)
			break;
	}
	pthread_mutex_unlock(mutex);
	return found;
}

} // namespace

void vek_enum_sources(bool (*enum_proc)(void *, vek_source_t *), void *param)
{
	// The group test comes first, so private groups are listed although private inputs are not.
	enum_sources_with_ref(enum_proc, param, [](vek_source_t *source) {
		return is_group(source) ||
		       (source->info.type == VEK_SOURCE_TYPE_INPUT && !source->context.private_);
	});
}

void vek_enum_scenes(bool (*enum_proc)(void *, vek_source_t *), void *param)
{
	enum_sources_with_ref(enum_proc, param, [](vek_source_t *source) {
		return source->info.type == VEK_SOURCE_TYPE_SCENE && !source->context.private_;
	});
}

// No filter applies here: private sources, filters and transitions in the list are passed on as
// well, without a reference held for the callback.
void vek_enum_all_sources(bool (*enum_proc)(void *, vek_source_t *), void *param)
{
	if (vek && enum_proc)
		enum_list(&vek->data.sources_mutex, &vek->data.first_source, enum_proc, param);
}

void vek_enum_outputs(bool (*enum_proc)(void *, vek_output_t *), void *param)
{
	if (vek && enum_proc)
		enum_list(&vek->data.outputs_mutex, &vek->data.first_output, enum_proc, param);
}

void vek_enum_encoders(bool (*enum_proc)(void *, vek_encoder_t *), void *param)
{
	if (vek && enum_proc)
		enum_list(&vek->data.encoders_mutex, &vek->data.first_encoder, enum_proc, param);
}

void vek_enum_services(bool (*enum_proc)(void *, vek_service_t *), void *param)
{
	if (vek && enum_proc)
		enum_list(&vek->data.services_mutex, &vek->data.first_service, enum_proc, param);
}

// Null covers a core that is not running, a null name and no match alike; this holds for the
// look-ups below too.
vek_source_t *vek_get_source_by_name(const char *name)
{
	if (!vek || !name)
		return nullptr;
	return find_by_name(&vek->data.sources_mutex, &vek->data.first_source, name, false);
}

vek_source_t *vek_get_transition_by_name(const char *name)
{
	if (!vek || !name)
		return nullptr;
	return find_by_name(&vek->data.sources_mutex, &vek->data.first_source, name, true);
}

vek_output_t *vek_get_output_by_name(const char *name)
{
	if (!vek || !name)
		return nullptr;
	return find_by_name(&vek->data.outputs_mutex, &vek->data.first_output, name, false);
}

vek_encoder_t *vek_get_encoder_by_name(const char *name)
{
	if (!vek || !name)
		return nullptr;
	return find_by_name(&vek->data.encoders_mutex, &vek->data.first_encoder, name, false);
}

vek_service_t *vek_get_service_by_name(const char *name)
{
	if (!vek || !name)
		return nullptr;
	return find_by_name(&vek->data.services_mutex, &vek->data.first_service, name, false);
}
