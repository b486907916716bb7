/* Stand-ins for subsystems the core context calls but that are built
 * elsewhere: sources, services, the texture encode path, audio mixing
 * and monitoring, and the parts of outputs and encoders built on their
 * objects (pause, interleaving, raw delivery, delay, reconnection, captions).
 * Each does the least
 * the context needs and is a weak definition, so the real one replaces it as
 * soon as it is linked in. */

#include "vek-internal.h"
#include "vek-scene-internal.h"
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

/* Sizes as the filter chain will give them: the kind's own until then. */
STAND_IN uint32_t vek_source_get_width(vek_source_t *source)
{
	if (!source || !source->context.data || !source->info.get_width)
		return 0;
	return source->info.get_width(source->context.data);
}

STAND_IN uint32_t vek_source_get_height(vek_source_t *source)
{
	if (!source || !source->context.data || !source->info.get_height)
		return 0;
	return source->info.get_height(source->context.data);
}

/* Scene items show and hide without transitions until they exist. */
STAND_IN bool transition_is_running(vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
	return false;
}

STAND_IN void vek_sceneitem_do_transition(vek_sceneitem_t *item, bool visible)
{
	UNUSED_PARAMETER(item);
	UNUSED_PARAMETER(visible);
}

/* The texture encode path: no encoder takes textures yet. */
STAND_IN void output_gpu_encoders(struct vek_core_video_mix *mix, bool raw_active)
{
	UNUSED_PARAMETER(mix);
	UNUSED_PARAMETER(raw_active);
}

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
/* Pause and resume: nothing pauses, so every frame and block is kept. */

STAND_IN bool pause_check_frame(struct pause_record *pause, uint64_t timestamp)
{
	UNUSED_PARAMETER(pause);
	UNUSED_PARAMETER(timestamp);
	return false;
}

STAND_IN bool pause_check_audio(struct pause_record *pause, struct audio_data *data,
				size_t sample_rate)
{
	UNUSED_PARAMETER(pause);
	UNUSED_PARAMETER(data);
	UNUSED_PARAMETER(sample_rate);
	return false;
}

STAND_IN bool vek_output_pause(vek_output_t *output, bool pause)
{
	UNUSED_PARAMETER(output);
	UNUSED_PARAMETER(pause);
	return false;
}

/* ------------------------------------------------------------------------- */
/* Packet interleaving: packets go to the kind as they come. */

STAND_IN void output_interleave_packet(void *param, struct encoder_packet *packet)
{
	output_encoded_callback(param, packet);
}

/* ------------------------------------------------------------------------- */
/* Raw media delivery: nothing is connected. */

STAND_IN void output_reset_raw_output(vek_output_t *output)
{
	UNUSED_PARAMETER(output);
}

STAND_IN void output_raw_connect(vek_output_t *output, bool video, bool audio)
{
	UNUSED_PARAMETER(output);
	UNUSED_PARAMETER(video);
	UNUSED_PARAMETER(audio);
}

STAND_IN void output_raw_disconnect(vek_output_t *output, bool video, bool audio)
{
	UNUSED_PARAMETER(output);
	UNUSED_PARAMETER(video);
	UNUSED_PARAMETER(audio);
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
/* Captions in outputs: queued texts are dropped at stop. */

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
