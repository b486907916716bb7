/* Scenes and groups: the two kinds, the item list, visibility, selection,
 * locking, the per-item show/hide hotkeys and the refresh pass. */

#include "vek-scene-internal.h"
#include "util/atomic.hpp"
#include "util/dstr.h"
#include "util/mutex.h"
#include "util/platform.h"

#include <cstring>
#include <utility>

namespace
{

// scene_create adds these to the signal handler of every scene and group source. Names and
// parameters match the calldata that the signalling functions below fill in.
const char *const scene_signals[] = {
    "void item_add(ptr scene, ptr item)",
    "void item_remove(ptr scene, ptr item)",
    "void reorder(ptr scene)",
    "void refresh(ptr scene)",
    "void item_visible(ptr scene, ptr item, bool visible)",
    "void item_select(ptr scene, ptr item)",
    "void item_deselect(ptr scene, ptr item)",
    "void item_transform(ptr scene, ptr item)",
    "void item_locked(ptr scene, ptr item, bool locked)",
};

// A composite source counts as well, since it can carry the audio of its children. The answer
// decides whether a visibility change is queued with a time or applied at once.
bool has_audio(vek_source_t *source)
{
	return (vek_source_get_output_flags(source) & (VEK_SOURCE_AUDIO | VEK_SOURCE_COMPOSITE)) !=
	       0;
}

bool kind_is(const vek_source_t *source, const char *id)
{
	// Scenes and groups share one source type, so the id string is what tells them apart. A null
	// source or id matches nothing.
	return source && source->info.id && strcmp(source->info.id, id) == 0;
}

/* ------------------------------------------------------------------------- */
/* The kinds */

const char *scene_getname(void *)
{
	return "Scene";
}

const char *group_getname(void *)
{
	return "Group";
}

void *scene_create(vek_data_t *, vek_source_t *source)
{
	auto *scene = static_cast<vek_scene_t *>(core_zalloc(sizeof(vek_scene_t)));
	scene->source = source;
	// A group reports the size that scene_measure_items stores in cx and cy, not the size of the
	// canvas.
	if (kind_is(source, "group")) {
		scene->is_group = true;
		scene->custom_size = true;
	}

	for (const char *decl : scene_signals)
		signal_handler_add(vek_source_get_signal_handler(source), decl);

	// Recursive, because locks are taken again by the thread holding them: the refresh pass runs
	// under the video lock and its rebuilds lock it once more.
	if (mutex_init_recursive(&scene->audio_mutex) != 0) {
		blog(LOG_ERROR, "scene_create: Couldn't initialize audio mutex");
		bfree(scene);
		return nullptr;
	}
	// From here on a failure also has to undo the audio mutex.
	if (mutex_init_recursive(&scene->video_mutex) != 0) {
		blog(LOG_ERROR, "scene_create: Couldn't initialize video mutex");
		pthread_mutex_destroy(&scene->audio_mutex);
		bfree(scene);
		return nullptr;
	}
	return scene;
}

/* Unlinks every item; the caller releases them after unlocking. */
void scene_take_all_items(vek_scene_t *scene, sceneitem_list_t *taken)
{
	full_lock(scene);
	vek_sceneitem_t *item = scene->head_item;
	while (item) {
		// Read first, because sceneitem_detach clears the links.
		vek_sceneitem_t *next = item->next;
		item->removed = true;
		// Must come before detaching: it needs item->scene to take the source off the parent's
		// active children. The signal too is raised while the item is still linked.
		sceneitem_reset_removed(item);
		scene_raise_item(scene, "item_remove", item);
		sceneitem_detach(item);
		// The scene's own reference moves into the list, and release_items drops it.
		da_push_back(*taken, &item);
		item = next;
	}
	full_unlock(scene);
}

void release_items(sceneitem_list_t *items)
{
	// The release may free the item, which enters the graphics context and releases sources, so
	// this runs outside the locks taken for unlinking.
	for (size_t i = 0; i < items->num; i++)
		vek_sceneitem_release(items->array[i]);
	da_free(*items);
}

void scene_destroy(void *data)
{
	auto *scene = static_cast<vek_scene_t *>(data);
	// Emptying the scene takes its locks, so the mutexes are destroyed only afterwards.
	scene_remove_all_items(scene);
	pthread_mutex_destroy(&scene->video_mutex);
	pthread_mutex_destroy(&scene->audio_mutex);
	bfree(scene);
}

uint32_t scene_getwidth(void *data)
{
	auto *scene = static_cast<vek_scene_t *>(data);
	// Groups use their measured size, other scenes without a custom size the base canvas, or 0
	// when the core is gone.
	if (scene->custom_size)
		return scene->cx;
	return vek ? vek->video.base_width : 0;
}

uint32_t scene_getheight(void *data)
{
	auto *scene = static_cast<vek_scene_t *>(data);
	if (scene->custom_size)
		return scene->cy;
	return vek ? vek->video.base_height : 0;
}

/* Graphics thread: item targets render anew every frame. */
void scene_video_tick(void *data, float)
{
	auto *scene = static_cast<vek_scene_t *>(data);
	pthread_mutex_lock(&scene->video_mutex);
	for (vek_sceneitem_t *item = scene->head_item; item; item = item->next)
		if (item->texture_target)
			gs_texrender_reset(item->texture_target);
	pthread_mutex_unlock(&scene->video_mutex);
}

/* Each item is held during its turn; the next one is read before. */
template <typename Visit> void scene_enum(vek_scene_t *scene, Visit visit)
{
	full_lock(scene);
	vek_sceneitem_t *item = scene->head_item;
	while (item) {
		vek_sceneitem_t *next = item->next;
		// The extra reference keeps the item valid until the end of its turn even if the visit
		// removes it from the scene.
		vek_sceneitem_addref(item);
		visit(item);
		vek_sceneitem_release(item);
		item = next;
	}
	full_unlock(scene);
}

void scene_enum_active_sources(void *data, vek_source_enum_proc_t callback, void *param)
{
	auto *scene = static_cast<vek_scene_t *>(data);
	scene_enum(scene, [&](vek_sceneitem_t *item) {
		// Reports at most one source per item. A running show or hide transition stands in for the
		// item's source, and which of the two is looked at depends on audio_visible.
		if (item->audio_visible && item->show_transition &&
		    transition_is_running(item->show_transition))
			callback(scene->source, item->show_transition, param);
		else if (!item->audio_visible && item->hide_transition &&
			 transition_is_running(item->hide_transition))
			callback(scene->source, item->hide_transition, param);
		else if (atomic_of(item->active_count).load() > 0)
			callback(scene->source, item->source, param);
	});
}

void scene_enum_all_sources(void *data, vek_source_enum_proc_t callback, void *param)
{
	auto *scene = static_cast<vek_scene_t *>(data);
	scene_enum(scene, [&](vek_sceneitem_t *item) {
		// In contrast to the active walk, both transitions and the source are reported whatever
		// their state.
		if (item->show_transition)
			callback(scene->source, item->show_transition, param);
		if (item->hide_transition)
			callback(scene->source, item->hide_transition, param);
		callback(scene->source, item->source, param);
	});
}

enum gs_color_space scene_video_get_color_space(void *, size_t, const enum gs_color_space *)
{
	// A canvas in PQ or HLG is HDR and needs the extended range; any other one, or none, gets
	// plain sRGB.
	if (vek && vek->video.graphics) {
		enum video_colorspace space = vek->video.ovi.colorspace;
		if (space == VIDEO_CS_2100_PQ || space == VIDEO_CS_2100_HLG)
			return GS_CS_709_EXTENDED;
	}
	return GS_CS_SRGB;
}

// constexpr so that both kinds can be built at compile time for the constinit objects below. They
// share every callback but the name; scene_create tells them apart by the id.
constexpr struct vek_source_info make_kind(const char *id, uint32_t flags,
					   const char *(*get_name)(void *))
{
	struct vek_source_info info = {};
	info.id = id;
	info.type = VEK_SOURCE_TYPE_SCENE;
	info.output_flags = flags;
	info.get_name = get_name;
	info.create = scene_create;
	info.destroy = scene_destroy;
	info.get_width = scene_getwidth;
	info.get_height = scene_getheight;
	info.video_tick = scene_video_tick;
	info.enum_active_sources = scene_enum_active_sources;
	info.enum_all_sources = scene_enum_all_sources;
	info.save = scene_save;
	info.load = scene_load;
	info.video_render = scene_video_render;
	info.audio_render = scene_audio_render;
	info.video_get_color_space = scene_video_get_color_space;
	return info;
}

/* ------------------------------------------------------------------------- */
/* Items */

/* Hotkey thread: an item whose count reached zero counts as gone. */
bool sceneitem_try_ref(vek_sceneitem_t *item)
{
	// Counts up only from a positive value, since a plain increment could revive an item already
	// being freed. A failed exchange reloads owners, so if the count drops from 1 to 0 in between,
	// the loop ends and the result is false.
	auto refs = atomic_of(item->refs);
	int32_t owners = refs.load();
	while (owners > 0)
		if (refs.compare_exchange_weak(owners, owners + 1))
			return true;
	return false;
}

bool hotkey_toggle(void *data, bool pressed, bool show)
{
	auto *item = static_cast<vek_sceneitem_t *>(data);
	// Key releases are ignored. The reference taken here is held across the visibility change and
	// dropped right after it.
	if (!pressed || !sceneitem_try_ref(item))
		return false;
	bool acted = false;
	// An item already in the wanted state is left alone, and false tells the caller that the press
	// did nothing.
	if (item->visible != show)
		acted = vek_sceneitem_set_visible(item, show);
	vek_sceneitem_release(item);
	return acted;
}

bool hotkey_show(void *data, vek_hotkey_pair_id, vek_hotkey_t *, bool pressed)
{
	return hotkey_toggle(data, pressed, true);
}

bool hotkey_hide(void *data, vek_hotkey_pair_id, vek_hotkey_t *, bool pressed)
{
	return hotkey_toggle(data, pressed, false);
}

/* "%1" of each pattern replaced by the source name. */
struct hotkey_texts {
	struct dstr show_name, hide_name, show_desc, hide_desc;

	explicit hotkey_texts(const char *source_name)
	{
		const char *name = source_name ? source_name : "";
		char **templates = vek->hotkeys.translations;
		// texts and patterns run in parallel, so their order must agree.
		struct dstr *texts[] = {&show_name, &hide_name, &show_desc, &hide_desc};
		const char *patterns[] = {"libvek.show_scene_item.%1", "libvek.hide_scene_item.%1",
					  templates[HOTKEY_TEXT_SCENEITEM_SHOW],
					  templates[HOTKEY_TEXT_SCENEITEM_HIDE]};
		for (size_t i = 0; i < 4; i++) {
			*texts[i] = {};
			// A translation may be missing, which gives an empty description. For a source named
			// Camera the first name becomes "libvek.show_scene_item.Camera".
			dstr_copy(texts[i], patterns[i] ? patterns[i] : "");
			dstr_replace(texts[i], "%1", name);
		}
	}
	~hotkey_texts()
	{
		dstr_free(&show_name);
		dstr_free(&hide_name);
		dstr_free(&show_desc);
		dstr_free(&hide_desc);
	}
};

// Handler of the source's "rename" signal. It changes the texts of the existing pair and keeps its
// id.
void sceneitem_rename_hotkeys(void *data, calldata_t *params)
{
	auto *item = static_cast<vek_sceneitem_t *>(data);
	hotkey_texts texts(calldata_string(params, "new_name"));
	vek_hotkey_pair_set_names(item->show_hide_hotkeys, texts.show_name.text,
				  texts.hide_name.text);
	vek_hotkey_pair_set_descriptions(item->show_hide_hotkeys, texts.show_desc.text,
					 texts.hide_desc.text);
}

void register_item_hotkeys(vek_scene_t *scene, vek_sceneitem_t *item)
{
	hotkey_texts texts(vek_source_get_name(item->source));
	item->show_hide_hotkeys = vek_hotkey_pair_register_source(
	    scene->source, texts.show_name.text, texts.show_desc.text, texts.hide_name.text,
	    texts.hide_desc.text, hotkey_show, hotkey_hide, item, item);
	// Remembered so that sceneitem_follow_scene_hotkeys can tell when the item has moved to
	// another scene.
	item->hotkeys_owner = scene->source;
}

/* What the item owns apart from the core's objects. */
void free_item_memory(vek_sceneitem_t *item)
{
	// Kept separate from free_item because vek_sceneitem_release also uses it alone once the core
	// has shut down.
	vek_data_release(item->private_settings);
	pthread_mutex_destroy(&item->actions_mutex);
	da_free(item->visibility_actions);
	bfree(item);
}

void free_item(vek_sceneitem_t *item)
{
	if (item->texture_target) {
		// Texture targets have to be destroyed inside the graphics context.
		vek_enter_graphics();
		gs_texrender_destroy(item->texture_target);
		vek_leave_graphics();
	}
	vek_hotkey_pair_unregister(item->show_hide_hotkeys);
	// The signal handler belongs to the source, so the item disconnects before giving up its
	// reference to that source, and before its own memory goes.
	signal_handler_disconnect(vek_source_get_signal_handler(item->source), "rename",
				  sceneitem_rename_hotkeys, item);
	vek_source_release(item->show_transition);
	vek_source_release(item->hide_transition);
	vek_source_release(item->source);
	free_item_memory(item);
}

// Returns the first match from the head of the list, which is the bottom of the scene. No
// reference is added for the caller, and the lock is already left on return.
vek_sceneitem_t *find_item(vek_scene_t *scene, bool (*match)(vek_sceneitem_t *, const void *),
			   const void *key)
{
	vek_sceneitem_t *found = nullptr;
	full_lock(scene);
	for (vek_sceneitem_t *item = scene->head_item; item && !found; item = item->next)
		if (match(item, key))
			found = item;
	full_unlock(scene);
	return found;
}

bool source_named(vek_sceneitem_t *item, const void *name)
{
	const char *source_name = vek_source_get_name(item->source);
	return source_name && strcmp(source_name, static_cast<const char *>(name)) == 0;
}

} // namespace

constinit struct vek_source_info scene_info =
    make_kind("scene",
	      VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_COMPOSITE |
		  VEK_SOURCE_DO_NOT_DUPLICATE | VEK_SOURCE_SRGB,
	      scene_getname);

constinit struct vek_source_info group_info = make_kind(
    "group", VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_COMPOSITE | VEK_SOURCE_SRGB,
    group_getname);

void scene_remove_all_items(vek_scene_t *scene)
{
	sceneitem_list_t items = {};
	scene_take_all_items(scene, &items);
	release_items(&items);
}

/* ------------------------------------------------------------------------- */
/* Signals and list links */

void scene_raise(vek_scene_t *scene, const char *signal)
{
	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "scene", scene);
	signal_handler_signal(vek_source_get_signal_handler(scene->source), signal, &data);
	calldata_free(&data);
}

// Called both with the scene locked, as on removal, and unlocked, as from vek_scene_add, so a
// handler can rely on neither.
void scene_raise_item(vek_scene_t *scene, const char *signal, vek_sceneitem_t *item)
{
	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "scene", scene);
	calldata_set_ptr(&data, "item", item);
	signal_handler_signal(vek_source_get_signal_handler(scene->source), signal, &data);
	calldata_free(&data);
}

// Moves the hotkeys along when an item has changed scenes. Nothing happens if the pair already
// belongs to this scene, if the scene is private, or if the item never had a pair.
void sceneitem_follow_scene_hotkeys(vek_sceneitem_t *item)
{
	vek_scene_t *scene = item->scene;
	if (!scene || item->show_hide_hotkeys == VEK_INVALID_HOTKEY_PAIR_ID ||
	    item->hotkeys_owner == scene->source || vek_obj_is_private(scene->source))
		return;
	vek_data_array_t *show = nullptr, *hide = nullptr;
	// The bindings are saved before the old pair is unregistered and loaded into the new one, so
	// the user's keys survive the move.
	vek_hotkey_pair_save(item->show_hide_hotkeys, &show, &hide);
	vek_hotkey_pair_unregister(item->show_hide_hotkeys);
	register_item_hotkeys(scene, item);
	vek_hotkey_pair_load(item->show_hide_hotkeys, show, hide);
	vek_data_array_release(show);
	vek_data_array_release(hide);
}

// Only unlinks; the reference held by the scene stays with the caller, who has to release the item
// or attach it again.
void sceneitem_detach(vek_sceneitem_t *item)
{
	if (item->prev)
		item->prev->next = item->next;
	if (item->next)
		item->next->prev = item->prev;
	// Needs both item->scene and item->next, so it comes before they are cleared.
	if (item->scene && item->scene->head_item == item)
		item->scene->head_item = item->next;
	item->prev = nullptr;
	item->next = nullptr;
	__atomic_store_n(&item->scene, nullptr, __ATOMIC_RELEASE);
}

// Puts the item directly above after, or at the bottom of the scene when after is null. The item
// must be detached first, since its old links are simply overwritten.
void sceneitem_attach_after(vek_scene_t *scene, vek_sceneitem_t *item, vek_sceneitem_t *after)
{
	__atomic_store_n(&item->scene, scene, __ATOMIC_RELEASE);
	if (!after) {
		item->prev = nullptr;
		item->next = scene->head_item;
		if (scene->head_item)
			scene->head_item->prev = item;
		scene->head_item = item;
		return;
	}
	item->prev = after;
	// after->next has to be read before the last line replaces it.
	item->next = after->next;
	if (after->next)
		after->next->prev = item;
	after->next = item;
}

// Switches the item off on its way out: drops pending visibility changes and deactivates its
// source. The item must still be attached, or the parent keeps the active child.
void sceneitem_reset_removed(vek_sceneitem_t *item)
{
	pthread_mutex_lock(&item->actions_mutex);
	da_free(item->visibility_actions);
	pthread_mutex_unlock(&item->actions_mutex);

	// The active child is added once however high the count is, so it is removed once. Setting the
	// count to 0 makes a second call harmless to the parent.
	if (atomic_of(item->active_count).load() > 0 && item->scene)
		vek_source_remove_active_child(item->scene->source, item->source);
	atomic_of(item->active_count).store(0);
	item->visible = false;
	item->audio_visible = false;
}

vek_sceneitem_t *scene_insert_item(vek_scene_t *scene, vek_source_t *source,
				   vek_sceneitem_t *insert_after)
{
	// Taken first, so the queued audio action carries the time of the call and not of the moment
	// the work below is done.
	const uint64_t now = os_gettime_ns();
	if (!scene)
		return nullptr;

	// The item keeps this reference until free_item; every failure below has to give it back.
	source = vek_source_get_ref(source);
	if (!source) {
		blog(LOG_ERROR, "Tried to add a NULL source to a scene");
		return nullptr;
	}
	if (vek_source_removed(source)) {
		blog(LOG_WARNING, "Tried to add a removed source to a scene");
		vek_source_release(source);
		return nullptr;
	}

	pthread_mutex_t actions_mutex;
	if (pthread_mutex_init(&actions_mutex, nullptr) != 0) {
		blog(LOG_WARNING, "Failed to create scene item mutex");
		vek_source_release(source);
		return nullptr;
	}
	// The last step that can fail, refused when the source would end up containing itself. Nothing
	// after it has to undo the active child.
	if (!vek_source_add_active_child(scene->source, source)) {
		blog(LOG_WARNING, "Failed to add source to scene due to infinite source recursion");
		pthread_mutex_destroy(&actions_mutex);
		vek_source_release(source);
		return nullptr;
	}

	auto *item = static_cast<vek_sceneitem_t *>(core_zalloc(sizeof(vek_sceneitem_t)));
	item->source = source;
	// This one reference belongs to the scene and is dropped on removal. A caller who wants to
	// keep the returned pointer has to add its own.
	item->refs = 1;
	item->align = VEK_ALIGN_LEFT | VEK_ALIGN_TOP;
	item->visible = true;
	item->is_group = kind_is(source, "group");
	item->private_settings = vek_data_create();
	item->show_hide_hotkeys = VEK_INVALID_HOTKEY_PAIR_ID;
	// Matches the active child added above.
	item->active_count = 1;
	item->actions_mutex = actions_mutex;
	vec2_set(&item->scale, 1.0f, 1.0f);
	matrix4_identity(&item->draw_transform);
	matrix4_identity(&item->box_transform);

	// A source with audio is visible at once, but its audio side starts off and waits for the
	// queued action with its timestamp. Without audio there is nothing to time.
	if (has_audio(source)) {
		item->audio_visible = false;
		struct sceneitem_visibility_action action = {true, now};
		da_push_back(item->visibility_actions, &action);
	} else {
		item->audio_visible = true;
	}

	full_lock(scene);
	// Counting up before use makes 1 the first id of a fresh counter, which leaves 0 for
	// vek_sceneitem_get_id to return on an invalid pointer.
	item->id = ++scene->id_counter;
	if (!insert_after) {
		// The tail of the list is the top of the scene, so without a given neighbour the new item
		// goes above all others. The walk and the linking share one lock.
		vek_sceneitem_t *top = scene->head_item;
		while (top && top->next)
			top = top->next;
		insert_after = top;
	}
	sceneitem_attach_after(scene, item, insert_after);
	full_unlock(scene);

	// Items of private scenes get no hotkeys and keep the invalid pair id.
	if (!vek_obj_is_private(scene->source))
		register_item_hotkeys(scene, item);

	signal_handler_connect(vek_source_get_signal_handler(source), "rename",
			       sceneitem_rename_hotkeys, item);
	return item;
}

/* The graphics thread reads `visible` under the scene's video lock, the
 * audio thread `audio_visible` under its audio lock. */
static void store_visible(vek_sceneitem_t *item, bool visible)
{
	if (item->scene)
		pthread_mutex_lock(&item->scene->video_mutex);
	// audio_visible is left alone here; it follows through a queued action or
	// sceneitem_set_visibility_now.
	item->visible = visible;
	if (item->scene)
		pthread_mutex_unlock(&item->scene->video_mutex);
}

void sceneitem_set_visibility_now(vek_sceneitem_t *item, bool visible)
{
	// Pending changes are dropped so that an older one cannot override the state set here.
	pthread_mutex_lock(&item->actions_mutex);
	da_free(item->visibility_actions);
	pthread_mutex_unlock(&item->actions_mutex);

	vek_source_t *parent = item->scene ? item->scene->source : nullptr;
	// The parent is told only when the state really flips. vek_sceneitem_set_visible has already
	// raised the count when it shows an item, so nothing is added twice; when it hides one, the
	// active child is removed here.
	if (atomic_of(item->active_count).load() < 1) {
		if (visible && parent)
			vek_source_add_active_child(parent, item->source);
	} else if (!visible && parent) {
		vek_source_remove_active_child(parent, item->source);
	}
	// Repeated shows may have raised the count above 1; this brings it back to 1 or 0.
	atomic_of(item->active_count).store(visible ? 1 : 0);
	vek_scene_t *scene = item->scene;
	if (scene)
		full_lock(scene);
	item->visible = visible;
	item->audio_visible = visible;
	if (scene)
		full_unlock(scene);
}

/* Caller holds the video lock of scene. */
void scene_refresh_items(vek_scene_t *scene, sceneitem_list_t *removed, vek_sceneitem_t *group)
{
	// group is the item that holds this scene, or null for a top-level scene, which is never
	// refitted.
	bool refit = group && atomic_of(group->group_refit_pending).load();

	vek_sceneitem_t *item = scene->head_item;
	while (item) {
		vek_sceneitem_t *next = item->next;

		if (vek_source_removed(item->source)) {
			// The caller holds only the video lock, while unlinking also has to keep the audio
			// thread out.
			pthread_mutex_lock(&scene->audio_mutex);
			item->removed = true;
			sceneitem_reset_removed(item);
			scene_raise_item(scene, "item_remove", item);
			sceneitem_detach(item);
			pthread_mutex_unlock(&scene->audio_mutex);
			// Handed to the caller, who releases the items after leaving the lock, as
			// vek_scene_prune_sources does.
			da_push_back(*removed, &item);
			refit = true;
			item = next;
			continue;
		}

		if (item->is_group) {
			// The contents come before the group item's own check below, since refitting them can
			// move and resize that item.
			vek_scene_t *inner = vek_sceneitem_group_get_scene(item);
			pthread_mutex_lock(&inner->video_mutex);
			scene_refresh_items(inner, removed, item);
			pthread_mutex_unlock(&inner->video_mutex);
		}

		// A source that changes its size by itself sets no flag, so it is found by comparing with
		// the size recorded at the last rebuild.
		if (atomic_of(item->transform_dirty).load() ||
		    vek_source_get_width(item->source) != item->source_width ||
		    vek_source_get_height(item->source) != item->source_height) {
			// Passing true clears the flag, so the next pass skips the item unless something marks
			// it again.
			sceneitem_rebuild_transform(item, true);
			refit = true;
		}
		item = next;
	}

	// Done once after the loop, when the boxes of all children are up to date.
	if (refit && group)
		group_refit(group);
}

/* ------------------------------------------------------------------------- */
/* Scene objects */

static vek_scene_t *create_scene(const char *name, bool private_)
{
	// The scene is the data object that scene_create returned to its source. The caller owns the
	// new source reference and drops it with vek_scene_release.
	vek_source_t *source = private_ ? vek_source_create_private("scene", name, nullptr)
					: vek_source_create("scene", name, nullptr, nullptr);
	return source ? static_cast<vek_scene_t *>(source->context.data) : nullptr;
}

vek_scene_t *vek_scene_create(const char *name)
{
	return create_scene(name, false);
}

vek_scene_t *vek_scene_create_private(const char *name)
{
	return create_scene(name, true);
}

/* Shut-down destroyed every scene: a reference kept past it names freed
 * memory, so it is not read. */
static bool core_gone(const char *action, const char *object)
{
	if (vek)
		return false;
	blog(LOG_WARNING, "Tried to %s a %s when the VEK core is shut down!", action, object);
	return true;
}

void vek_scene_addref(vek_scene_t *scene)
{
	// A scene has no count of its own; its references are those of its source.
	if (scene && !core_gone("reference", "scene"))
		vek_source_get_ref(scene->source);
}

void vek_scene_release(vek_scene_t *scene)
{
	if (scene && !core_gone("release", "scene"))
		vek_source_release(scene->source);
}

vek_scene_t *vek_scene_get_ref(vek_scene_t *scene)
{
	if (!scene || core_gone("reference", "scene"))
		return nullptr;
	return vek_source_get_ref(scene->source) ? scene : nullptr;
}

vek_source_t *vek_scene_get_source(const vek_scene_t *scene)
{
	return scene ? scene->source : nullptr;
}

vek_scene_t *vek_scene_from_source(const vek_source_t *source)
{
	// A group is refused here, although its data has the same type; vek_group_from_source is the
	// counterpart.
	return kind_is(source, "scene") ? static_cast<vek_scene_t *>(source->context.data)
					: nullptr;
}

vek_scene_t *vek_group_from_source(const vek_source_t *source)
{
	return kind_is(source, "group") ? static_cast<vek_scene_t *>(source->context.data)
					: nullptr;
}

bool vek_source_is_scene(const vek_source_t *source)
{
	return kind_is(source, "scene");
}

bool vek_source_is_group(const vek_source_t *source)
{
	return kind_is(source, "group");
}

bool vek_scene_is_group(const vek_scene_t *scene)
{
	return scene && scene->is_group;
}

void vek_scene_atomic_update(vek_scene_t *scene, void (*func)(void *data, vek_scene_t *scene),
			     void *data)
{
	// The reference keeps the scene alive even if func gives up the last other one.
	if (!scene || !vek_scene_get_ref(scene))
		return;
	full_lock(scene);
	func(data, scene);
	full_unlock(scene);
	// Released after unlocking, because destroying the scene destroys its mutexes.
	vek_scene_release(scene);
}

/* ------------------------------------------------------------------------- */
/* Items */

vek_sceneitem_t *vek_scene_add(vek_scene_t *scene, vek_source_t *source)
{
	// scene_insert_item raises no signal itself, so it is done here once the item is linked and
	// the lock is left.
	vek_sceneitem_t *item = scene_insert_item(scene, source, nullptr);
	if (item)
		scene_raise_item(scene, "item_add", item);
	return item;
}

void vek_sceneitem_remove(vek_sceneitem_t *item)
{
	vek_scene_t *scene = item ? sceneitem_scene(item) : nullptr;
	if (!scene)
		return;

	full_lock(scene);
	// Checked under the lock: of two threads removing the same item only the first goes on, so the
	// scene's reference is dropped once.
	if (item->removed) {
		full_unlock(scene);
		return;
	}
	item->removed = true;
	// Reset and signal both need the item attached, so they come before sceneitem_detach.
	sceneitem_reset_removed(item);
	scene_raise_item(scene, "item_remove", item);
	/* Taken under the locks the transition setter swaps them under, and
	 * before detaching: a setter that finds no scene takes only the
	 * item's own. */
	pthread_mutex_lock(&item->actions_mutex);
	// Exchanged for null so that free_item does not release the transitions a second time.
	vek_source_t *show = std::exchange(item->show_transition, nullptr);
	vek_source_t *hide = std::exchange(item->hide_transition, nullptr);
	pthread_mutex_unlock(&item->actions_mutex);
	sceneitem_detach(item);
	full_unlock(scene);

	vek_source_release(show);
	vek_source_release(hide);
	// Drops the scene's reference from scene_insert_item. The item lives on while somebody else
	// holds one.
	vek_sceneitem_release(item);
}

void vek_sceneitem_addref(vek_sceneitem_t *item)
{
	if (item)
		atomic_of(item->refs).fetch_add(1);
}

void vek_sceneitem_release(vek_sceneitem_t *item)
{
	if (!item)
		return;
	/* Shut-down destroyed the item's sources, hotkeys and graphics; only
	 * its own memory is left to free. */
	const bool core_is_gone = core_gone("release", "scene item");
	// The old value 1 means this was the last reference; otherwise nothing is freed.
	if (atomic_of(item->refs).fetch_sub(1) != 1)
		return;
	if (core_is_gone)
		free_item_memory(item);
	else
		free_item(item);
}

vek_scene_t *vek_sceneitem_get_scene(const vek_sceneitem_t *item)
{
	return item ? sceneitem_scene(item) : nullptr;
}

vek_source_t *vek_sceneitem_get_source(const vek_sceneitem_t *item)
{
	return item ? item->source : nullptr;
}

int64_t vek_sceneitem_get_id(const vek_sceneitem_t *item)
{
	return CORE_PTR_VALID(item) ? item->id : 0;
}

// The item must not be null. Ids should stay unique within a scene, because the lookup by id
// returns the first match.
void vek_sceneitem_set_id(vek_sceneitem_t *item, int64_t id)
{
	item->id = id;
}

vek_data_t *vek_sceneitem_get_private_settings(vek_sceneitem_t *item)
{
	if (!CORE_PTR_VALID(item))
		return nullptr;
	// The caller receives its own reference and has to release it.
	vek_data_addref(item->private_settings);
	return item->private_settings;
}

void vek_scene_enum_items(vek_scene_t *scene, vek_scene_enum_items_t callback, void *param)
{
	if (!scene || !callback)
		return;
	full_lock(scene);
	vek_sceneitem_t *item = scene->head_item;
	while (item) {
		vek_sceneitem_t *next = item->next;
		vek_sceneitem_addref(item);
		// The answer is kept so that the item is released even when false ends the walk early.
		bool go_on = callback(scene, item, param);
		vek_sceneitem_release(item);
		if (!go_on)
			break;
		item = next;
	}
	full_unlock(scene);
}

vek_sceneitem_t *vek_scene_find_source(vek_scene_t *scene, const char *name)
{
	if (!scene || !name)
		return nullptr;
	return find_item(scene, source_named, name);
}

vek_sceneitem_t *vek_scene_find_source_recursive(vek_scene_t *scene, const char *name)
{
	if (!scene || !name)
		return nullptr;

	vek_sceneitem_t *found = nullptr;
	full_lock(scene);
	// Items are tried in list order, with a group's contents looked at in its place, so a match
	// inside a lower group wins over a direct item above it. Only one level of groups is searched.
	for (vek_sceneitem_t *item = scene->head_item; item && !found; item = item->next) {
		if (source_named(item, name)) {
			found = item;
		} else if (item->is_group) {
			vek_scene_t *group = vek_sceneitem_group_get_scene(item);
			found = find_item(group, source_named, name);
		}
	}
	full_unlock(scene);
	return found;
}

vek_sceneitem_t *vek_scene_find_sceneitem_by_id(vek_scene_t *scene, int64_t id)
{
	if (!scene)
		return nullptr;
	// find_item passes its key as a pointer, so the id goes in by address; it only has to last for
	// the call.
	return find_item(
	    scene,
	    [](vek_sceneitem_t *item, const void *key) {
		    return item->id == *static_cast<const int64_t *>(key);
	    },
	    &id);
}

vek_sceneitem_t *vek_scene_sceneitem_from_source(vek_scene_t *scene, vek_source_t *source)
{
	if (!scene || !source)
		return nullptr;
	// Other lookups return a bare pointer, but this one adds a reference for the caller. The outer
	// lock keeps the item from being removed between the search and the addref, and find_item
	// locks again inside it.
	full_lock(scene);
	vek_sceneitem_t *item = find_item(
	    scene, [](vek_sceneitem_t *i, const void *key) { return i->source == key; }, source);
	vek_sceneitem_addref(item);
	full_unlock(scene);
	return item;
}

void vek_scene_prune_sources(vek_scene_t *scene)
{
	if (!scene)
		return;
	// Runs the whole refresh pass, so changed items are rebuilt as well. The removed ones are
	// released only after the lock is left.
	sceneitem_list_t removed = {};
	pthread_mutex_lock(&scene->video_mutex);
	scene_refresh_items(scene, &removed, nullptr);
	pthread_mutex_unlock(&scene->video_mutex);
	release_items(&removed);
}

/* ------------------------------------------------------------------------- */
/* Groups */

bool vek_sceneitem_is_group(const vek_sceneitem_t *item)
{
	return item && item->is_group;
}

vek_scene_t *vek_sceneitem_group_get_scene(const vek_sceneitem_t *group)
{
	// Null for anything but a group item, so callers can pass any item and test the result.
	return group && group->is_group ? vek_group_from_source(group->source) : nullptr;
}

void vek_sceneitem_group_enum_items(vek_sceneitem_t *group, vek_scene_enum_items_t callback,
				    void *param)
{
	vek_scene_t *scene = vek_sceneitem_group_get_scene(group);
	if (scene)
		vek_scene_enum_items(scene, callback, param);
}

vek_sceneitem_t *vek_scene_get_group(vek_scene_t *scene, const char *name)
{
	if (!scene || !name || !*name)
		return nullptr;
	return find_item(
	    scene,
	    [](vek_sceneitem_t *item, const void *key) {
		    return item->is_group && source_named(item, key);
	    },
	    name);
}

vek_sceneitem_t *vek_sceneitem_get_group(vek_scene_t *scene, vek_sceneitem_t *item)
{
	// For a group item the answer is null at once; it is not looked up in other groups.
	if (!scene || !item || item->is_group)
		return nullptr;
	return find_item(
	    scene,
	    [](vek_sceneitem_t *group, const void *key) {
		    auto *child = static_cast<const vek_sceneitem_t *>(key);
		    // A child has no link to its group item, so the group is found by comparing scenes.
		    return group->is_group && child->scene == vek_sceneitem_group_get_scene(group);
	    },
	    item);
}

/* ------------------------------------------------------------------------- */
/* Visibility, selection and locking */

bool vek_sceneitem_set_visible(vek_sceneitem_t *item, bool visible)
{
	// Read before the transitions start, so the audio action carries the moment of the request.
	const uint64_t now = os_gettime_ns();
	if (!item || item->visible == visible || !item->scene)
		return false;

	// Started while item->visible still holds the old state.
	vek_sceneitem_do_transition(item, visible);
	if (item->is_group) {
		// Children appear and vanish together with their group, so the ones that are visible play
		// their transitions too. visible is passed by address, as the callback cannot capture it.
		vek_scene_enum_items(
		    vek_sceneitem_group_get_scene(item),
		    [](vek_scene_t *, vek_sceneitem_t *child, void *param) {
			    if (child->visible)
				    vek_sceneitem_do_transition(child, *static_cast<bool *>(param));
			    return true;
		    },
		    &visible);
	}

	store_visible(item, visible);
	// Only the rise from 0 adds an active child, and a refusal takes the count back. Hiding does
	// not lower the count here; sceneitem_set_visibility_now does that.
	if (visible && atomic_of(item->active_count).fetch_add(1) == 0) {
		if (!vek_source_add_active_child(item->scene->source, item->source)) {
			atomic_of(item->active_count).fetch_sub(1);
			return false;
		}
	}

	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "scene", item->scene);
	calldata_set_ptr(&data, "item", item);
	calldata_set_bool(&data, "visible", visible);
	signal_handler_signal(vek_source_get_signal_handler(item->scene->source), "item_visible",
			      &data);
	calldata_free(&data);

	// With audio the change is queued with its time; without it, both flags and the active state
	// are settled at once.
	if (has_audio(item->source)) {
		struct sceneitem_visibility_action action = {visible, now};
		pthread_mutex_lock(&item->actions_mutex);
		da_push_back(item->visibility_actions, &action);
		pthread_mutex_unlock(&item->actions_mutex);
	} else {
		sceneitem_set_visibility_now(item, visible);
	}
	return true;
}

bool vek_sceneitem_visible(const vek_sceneitem_t *item)
{
	return item && item->visible;
}

void vek_sceneitem_select(vek_sceneitem_t *item, bool select)
{
	// Selecting an item again raises no second signal, and an item outside a scene has no handler
	// to signal on.
	if (!item || item->selected == select || !item->scene)
		return;
	item->selected = select;
	scene_raise_item(item->scene, select ? "item_select" : "item_deselect", item);
}

bool vek_sceneitem_selected(const vek_sceneitem_t *item)
{
	return item && item->selected;
}

bool vek_sceneitem_set_locked(vek_sceneitem_t *item, bool locked)
{
	// False means nothing changed: no item, no scene, or already in that state.
	if (!item || item->locked == locked || !item->scene)
		return false;
	// The lock is only recorded and announced; the placement setters do not look at it.
	item->locked = locked;

	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "scene", item->scene);
	calldata_set_ptr(&data, "item", item);
	calldata_set_bool(&data, "locked", locked);
	signal_handler_signal(vek_source_get_signal_handler(item->scene->source), "item_locked",
			      &data);
	calldata_free(&data);
	return true;
}

bool vek_sceneitem_locked(const vek_sceneitem_t *item)
{
	return item && item->locked;
}
