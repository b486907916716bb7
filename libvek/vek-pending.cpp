/* Stand-ins for subsystems the core context calls but that are built
 * elsewhere: sources, services, the texture encode path, audio mixing
 * and monitoring, and the parts of outputs and encoders built on their
 * objects (pause, interleaving, raw delivery, delay, reconnection, captions).
 * Each does the least
 * the context needs and is a weak definition, so the real one replaces it as
 * soon as it is linked in. */

#include "vek-internal.h"
#include "vek-scene.h"
#include "util/platform.h"

#define STAND_IN __attribute__((weak))

/* ------------------------------------------------------------------------- */
/* Sources as the graphics thread draws them: nothing to draw yet. */

STAND_IN void vek_source_video_render(vek_source_t *source)
{
	UNUSED_PARAMETER(source);
}

/* Parts of a source's tick and lifetime that asynchronous frames,
 * transitions and monitoring fill in: no frames, no sides, no monitor. */
STAND_IN void async_tick(vek_source_t *source, uint64_t sys_time)
{
	UNUSED_PARAMETER(source);
	UNUSED_PARAMETER(sys_time);
}

STAND_IN bool transition_init(vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
	return true;
}

STAND_IN void transition_free(vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
}

STAND_IN void transition_tick(vek_source_t *transition, float seconds)
{
	UNUSED_PARAMETER(transition);
	UNUSED_PARAMETER(seconds);
}

STAND_IN void transition_enum_sources(vek_source_t *transition, vek_source_enum_proc_t callback,
				      void *param)
{
	UNUSED_PARAMETER(transition);
	UNUSED_PARAMETER(callback);
	UNUSED_PARAMETER(param);
}

STAND_IN void vek_transition_clear(vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
}

STAND_IN void audio_monitor_destroy(struct audio_monitor *monitor)
{
	UNUSED_PARAMETER(monitor);
}

/* Audio hotkeys: nothing is heard yet, so a press changes nothing. */
STAND_IN void source_push_to_mute_hotkey(void *data, vek_hotkey_id id, vek_hotkey_t *key,
					 bool pressed)
{
	UNUSED_PARAMETER(data);
	UNUSED_PARAMETER(id);
	UNUSED_PARAMETER(key);
	UNUSED_PARAMETER(pressed);
}

STAND_IN void source_push_to_talk_hotkey(void *data, vek_hotkey_id id, vek_hotkey_t *key,
					 bool pressed)
{
	UNUSED_PARAMETER(data);
	UNUSED_PARAMETER(id);
	UNUSED_PARAMETER(key);
	UNUSED_PARAMETER(pressed);
}

STAND_IN bool source_mute_hotkey(void *data, vek_hotkey_pair_id id, vek_hotkey_t *key, bool pressed)
{
	UNUSED_PARAMETER(data);
	UNUSED_PARAMETER(id);
	UNUSED_PARAMETER(key);
	UNUSED_PARAMETER(pressed);
	return false;
}

STAND_IN bool source_unmute_hotkey(void *data, vek_hotkey_pair_id id, vek_hotkey_t *key,
				   bool pressed)
{
	UNUSED_PARAMETER(data);
	UNUSED_PARAMETER(id);
	UNUSED_PARAMETER(key);
	UNUSED_PARAMETER(pressed);
	return false;
}

/* Scenes: none can be duplicated yet. */
STAND_IN vek_scene_t *vek_scene_duplicate(vek_scene_t *scene, const char *name,
					  enum vek_scene_duplicate_type type)
{
	UNUSED_PARAMETER(scene);
	UNUSED_PARAMETER(name);
	UNUSED_PARAMETER(type);
	return nullptr;
}

STAND_IN vek_source_t *vek_scene_get_source(const vek_scene_t *scene)
{
	UNUSED_PARAMETER(scene);
	return nullptr;
}

/* The texture encode path: no encoder takes textures yet. */
STAND_IN void output_gpu_encoders(struct vek_core_video_mix *mix, bool raw_active)
{
	UNUSED_PARAMETER(mix);
	UNUSED_PARAMETER(raw_active);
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
/* Services: releasing and destroying by the shared header */

STAND_IN void vek_service_release(vek_service_t *service)
{
	vek_object_release(reinterpret_cast<vek_object_t *>(service));
}

/* Unlinked first: enumeration hands the listed objects to other threads,
 * which must not get one whose kind is already tearing it down. */
template <typename T> static void destroy_object(T *obj)
{
	if (!obj)
		return;
	context_data_remove(&obj->context);
	if (obj->context.data && obj->info.destroy)
		obj->info.destroy(obj->context.data);
	context_data_free(&obj->context);
	bfree(obj);
}

STAND_IN void service_destroy(vek_service_t *service)
{
	destroy_object(service);
}

/* ------------------------------------------------------------------------- */
/* The texture encode path: encoders take raw frames until it exists. */
STAND_IN void encoder_gpu_path_start(vek_encoder_t *encoder)
{
	UNUSED_PARAMETER(encoder);
}

STAND_IN void encoder_gpu_path_stop(vek_encoder_t *encoder)
{
	UNUSED_PARAMETER(encoder);
}

/* ------------------------------------------------------------------------- */
/* Output delay: no delay can be set, so the path is never taken. */

STAND_IN bool output_delay_start(vek_output_t *output)
{
	UNUSED_PARAMETER(output);
	return false;
}

STAND_IN void output_delay_stop(vek_output_t *output)
{
	UNUSED_PARAMETER(output);
}

STAND_IN encoded_callback_t output_delay_install(vek_output_t *output, encoded_callback_t callback)
{
	UNUSED_PARAMETER(output);
	return callback;
}

STAND_IN void output_delay_cleanup(vek_output_t *output)
{
	UNUSED_PARAMETER(output);
}

/* ------------------------------------------------------------------------- */
/* Reconnection: every stop the kind reports is final. */

STAND_IN bool output_can_reconnect(const vek_output_t *output, int code)
{
	UNUSED_PARAMETER(output);
	UNUSED_PARAMETER(code);
	return false;
}

STAND_IN void output_reconnect_begin(vek_output_t *output)
{
	UNUSED_PARAMETER(output);
}

/* ------------------------------------------------------------------------- */
/* Captions in outputs: queued texts are dropped at stop; packets go out as
 * encoded. */

STAND_IN void output_caption_insert(vek_output_t *output, struct encoder_packet *packet)
{
	UNUSED_PARAMETER(output);
	UNUSED_PARAMETER(packet);
}

STAND_IN void output_caption_clear_texts(vek_output_t *output)
{
	pthread_mutex_lock(&output->caption_mutex);
	while (output->caption_head) {
		struct caption_text *next = output->caption_head->next;
		bfree(output->caption_head);
		output->caption_head = next;
	}
	output->caption_tail = nullptr;
	pthread_mutex_unlock(&output->caption_mutex);
}

/* ------------------------------------------------------------------------- */
/* Services: every service lets its output start. */

STAND_IN bool vek_service_initialize(vek_service_t *service, vek_output_t *output)
{
	UNUSED_PARAMETER(service);
	UNUSED_PARAMETER(output);
	return true;
}

STAND_IN void vek_service_activate(vek_service_t *service)
{
	UNUSED_PARAMETER(service);
}

STAND_IN void vek_service_deactivate(vek_service_t *service, bool remove)
{
	UNUSED_PARAMETER(service);
	UNUSED_PARAMETER(remove);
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
/* Service queries of the front end's pre-start checks */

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
