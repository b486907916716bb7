/* Stand-ins for subsystems the core context calls but that are built
 * elsewhere: hotkeys, views and video mixes, sources, outputs, encoders,
 * services and displays, audio mixing and monitoring. Each does the least
 * the context needs and is a weak definition, so the real one replaces it as
 * soon as it is linked in. */

#include "vek-internal.h"
#include "util/platform.h"

#define STAND_IN __attribute__((weak))

/* ------------------------------------------------------------------------- */
/* Hotkeys: the thread runs and stops on its event; nothing is polled yet. */

STAND_IN void *hotkey_thread_main(void *param)
{
	UNUSED_PARAMETER(param);

	os_set_thread_name("libvek: hotkey thread");

	const char *name = profile_store_name(vek->name_store, "vek_hotkey_thread(%g ms)", 25.0);
	profile_register_root(name, 25000000);

	while (os_event_timedwait(vek->hotkeys.stop_event, 25) == OS_EVENT_ETIMEDOUT) {
		profile_start(name);
		pthread_mutex_lock(&vek->hotkeys.mutex);
		pthread_mutex_unlock(&vek->hotkeys.mutex);
		profile_end(name);
		profile_reenable_thread();
	}
	return nullptr;
}

STAND_IN void hotkeys_free_all(void) {}

STAND_IN void vek_hotkey_inject_event(vek_key_combination_t hotkey, bool pressed)
{
	UNUSED_PARAMETER(hotkey);
	UNUSED_PARAMETER(pressed);
}

STAND_IN void vek_hotkey_enable_background_press(bool enable)
{
	UNUSED_PARAMETER(enable);
}

STAND_IN void key_name_map_free(void) {}

STAND_IN void hotkey_context_release(struct vek_context_data *context)
{
	da_free(context->hotkeys);
	da_free(context->hotkey_pairs);
	vek_data_release(context->hotkey_data);
	context->hotkey_data = nullptr;
}

/* ------------------------------------------------------------------------- */
/* Views and video mixes */

STAND_IN bool vek_view_init(struct vek_view *view)
{
	memset(view, 0, sizeof(*view));
	if (pthread_mutex_init(&view->channels_mutex, nullptr) != 0) {
		blog(LOG_ERROR, "vek_view_init: Failed to create mutex");
		return false;
	}
	return true;
}

STAND_IN void vek_view_free(struct vek_view *view)
{
	for (size_t i = 0; i < MAX_CHANNELS; i++) {
		vek_source_t *source = view->channels[i];
		view->channels[i] = nullptr;
		if (source) {
			vek_source_deactivate(source,
					      view == &vek->data.main_view ? MAIN_VIEW : AUX_VIEW);
			vek_source_release(source);
		}
	}
	pthread_mutex_destroy(&view->channels_mutex);
}

STAND_IN vek_source_t *vek_view_get_source(vek_view_t *view, uint32_t channel)
{
	if (!view || channel >= MAX_CHANNELS)
		return nullptr;

	pthread_mutex_lock(&view->channels_mutex);
	vek_source_t *source = vek_source_get_ref(view->channels[channel]);
	pthread_mutex_unlock(&view->channels_mutex);
	return source;
}

STAND_IN void vek_view_render(vek_view_t *view)
{
	UNUSED_PARAMETER(view);
}

STAND_IN void vek_view_remove(vek_view_t *view)
{
	if (!view || !vek)
		return;

	pthread_mutex_lock(&vek->video.mixes_mutex);
	for (size_t i = 0; i < vek->video.mixes.num; i++) {
		if (vek->video.mixes.array[i]->view == view) {
			vek->video.mixes.array[i]->view = nullptr;
			break;
		}
	}
	vek->video.main_mix = nullptr;
	for (size_t i = 0; i < vek->video.mixes.num; i++) {
		if (vek->video.mixes.array[i]->view == &vek->data.main_view) {
			vek->video.main_mix = vek->video.mixes.array[i];
			break;
		}
	}
	pthread_mutex_unlock(&vek->video.mixes_mutex);
}

STAND_IN void video_mix_free(struct vek_core_video_mix *mix)
{
	bfree(mix);
}

/* ------------------------------------------------------------------------- */
/* Scenes and groups: records that pass registration; nothing creates them
 * yet. */

static const char *scene_getname(void *)
{
	return "Scene";
}

static const char *group_getname(void *)
{
	return "Group";
}

static uint32_t scene_getsize(void *)
{
	return 0;
}

static bool scene_audio_render(void *, uint64_t *, struct vek_source_audio_mix *, uint32_t, size_t,
			       size_t)
{
	return false;
}

/* Constant-initialised: a weak record must not be written by start-up code,
 * which would land in the real record once that one is linked. */
STAND_IN constinit struct vek_source_info scene_info = {
    .id = "scene",
    .type = VEK_SOURCE_TYPE_SCENE,
    .output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_COMPOSITE |
		    VEK_SOURCE_DO_NOT_DUPLICATE | VEK_SOURCE_SRGB,
    .get_name = scene_getname,
    .get_width = scene_getsize,
    .get_height = scene_getsize,
    .audio_render = scene_audio_render,
};

STAND_IN constinit struct vek_source_info group_info = {
    .id = "group",
    .type = VEK_SOURCE_TYPE_SCENE,
    .output_flags =
	VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_COMPOSITE | VEK_SOURCE_SRGB,
    .get_name = group_getname,
    .get_width = scene_getsize,
    .get_height = scene_getsize,
    .audio_render = scene_audio_render,
};

/* ------------------------------------------------------------------------- */
/* Object kinds: releasing and destroying by the shared header */

STAND_IN void vek_source_release(vek_source_t *source)
{
	vek_object_release(reinterpret_cast<vek_object_t *>(source));
}

STAND_IN void vek_output_release(vek_output_t *output)
{
	vek_object_release(reinterpret_cast<vek_object_t *>(output));
}

STAND_IN void vek_encoder_release(vek_encoder_t *encoder)
{
	vek_object_release(reinterpret_cast<vek_object_t *>(encoder));
}

STAND_IN void vek_service_release(vek_service_t *service)
{
	vek_object_release(reinterpret_cast<vek_object_t *>(service));
}

template <typename T> static void destroy_object(T *obj)
{
	if (!obj)
		return;
	if (obj->context.data && obj->info.destroy)
		obj->info.destroy(obj->context.data);
	context_data_free(&obj->context);
	bfree(obj);
}

STAND_IN void vek_source_destroy(struct vek_source *source)
{
	destroy_object(source);
}

STAND_IN void output_destroy(vek_output_t *output)
{
	destroy_object(output);
}

STAND_IN void encoder_destroy(vek_encoder_t *encoder)
{
	destroy_object(encoder);
}

STAND_IN void service_destroy(vek_service_t *service)
{
	destroy_object(service);
}

STAND_IN void vek_display_destroy(vek_display_t *display)
{
	if (!display)
		return;
	pthread_mutex_lock(&vek->data.displays_mutex);
	if (display->prev_next) {
		*display->prev_next = display->next;
		if (display->next)
			display->next->prev_next = display->prev_next;
	}
	pthread_mutex_unlock(&vek->data.displays_mutex);
	bfree(display);
}

STAND_IN void vek_source_activate(vek_source_t *source, enum view_type type)
{
	UNUSED_PARAMETER(source);
	UNUSED_PARAMETER(type);
}

STAND_IN void vek_source_deactivate(vek_source_t *source, enum view_type type)
{
	UNUSED_PARAMETER(source);
	UNUSED_PARAMETER(type);
}

/* ------------------------------------------------------------------------- */
/* Audio mixing and monitoring: the audio thread only runs its tasks. */

STAND_IN bool core_audio_render_tick(void *param, uint64_t start_ts, uint64_t end_ts,
				     uint64_t *out_ts, uint32_t mixers,
				     struct audio_output_data *mixes)
{
	UNUSED_PARAMETER(param);
	UNUSED_PARAMETER(start_ts);
	UNUSED_PARAMETER(end_ts);
	UNUSED_PARAMETER(out_ts);
	UNUSED_PARAMETER(mixers);
	UNUSED_PARAMETER(mixes);

	execute_audio_tasks();
	return false;
}

STAND_IN void audio_monitor_reset(struct audio_monitor *monitor)
{
	UNUSED_PARAMETER(monitor);
}

/* ------------------------------------------------------------------------- */
/* Source and service queries of the front end's pre-start checks */

STAND_IN uint32_t vek_source_get_output_flags(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->info.output_flags : 0;
}

STAND_IN const char *vek_service_get_type(const vek_service_t *service)
{
	return CORE_PTR_VALID(service) ? service->info.id : nullptr;
}

STAND_IN const char *vek_service_get_url(const vek_service_t *service)
{
	if (!CORE_PTR_VALID(service) || !service->info.get_url)
		return nullptr;
	return service->info.get_url(service->context.data);
}

STAND_IN const char *vek_service_get_key(const vek_service_t *service)
{
	if (!CORE_PTR_VALID(service) || !service->info.get_key)
		return nullptr;
	return service->info.get_key(service->context.data);
}
