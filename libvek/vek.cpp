/* The core context: start-up, shut-down and the context's own settings. */

#include "vek-internal.h"
#include "vek-test-switches.h"
#include "vek-output-internal.h"
#include "vek-scene-internal.h"
#include "util/dstr.h"
#include "util/mutex.h"
#include "util/platform.h"

#include <cstring>
#include <unordered_set>
#include <vector>

struct vek_core *vek = nullptr;

namespace
{

/* Survive the core: the program may set them before start-up. */
struct vek_cmdline_args cmdline_args = {0, nullptr};
bool cmdline_args_stored = false;
bool com_initialized = false;

const char *const global_signals[] = {
    "void source_create(ptr source)",
    "void source_destroy(ptr source)",
    "void source_remove(ptr source)",
    "void source_save(ptr source)",
    "void source_load(ptr source)",
    "void source_activate(ptr source)",
    "void source_deactivate(ptr source)",
    "void source_show(ptr source)",
    "void source_hide(ptr source)",
    "void source_audio_activate(ptr source)",
    "void source_audio_deactivate(ptr source)",
    "void source_rename(ptr source, string new_name, string prev_name)",
    "void source_volume(ptr source, in out float volume)",
    "void source_volume_level(ptr source, float level, float magnitude, float peak)",
    "void source_transition_start(ptr source)",
    "void source_transition_video_stop(ptr source)",
    "void source_transition_stop(ptr source)",
    "void channel_change(int channel, in out ptr source, ptr prev_source)",
    "void master_volume(in out float volume)",
    "void hotkey_layout_change()",
    "void hotkey_register(ptr hotkey)",
    "void hotkey_unregister(ptr hotkey)",
    "void hotkey_bindings_changed(ptr hotkey)",
};

const char *audio_line_getname(void *)
{
	return "Audio line (internal use only)";
}

constexpr struct vek_source_info audio_line_info = {
    .id = "audio_line",
    .type = VEK_SOURCE_TYPE_INPUT,
    .output_flags = VEK_SOURCE_AUDIO | VEK_SOURCE_CAP_DISABLED | VEK_SOURCE_SUBMIX,
    .get_name = audio_line_getname,
};

bool init_data()
{
	struct vek_core_data *data = &vek->data;
	pthread_mutex_t *recursive[] = {
	    &data->sources_mutex,        &data->displays_mutex, &data->outputs_mutex,
	    &data->encoders_mutex,       &data->services_mutex, &data->audio_sources_mutex,
	    &data->draw_callbacks_mutex,
	};
	for (pthread_mutex_t *mutex : recursive)
		if (mutex_init_recursive(mutex) != 0)
			return false;

	if (!vek_view_init(&data->main_view))
		return false;

	data->private_data = vek_data_create();
	data->valid = true;
	return true;
}

bool init_handlers()
{
	vek->signals = signal_handler_create();
	if (!vek->signals)
		return false;
	vek->procs = proc_handler_create();
	if (!vek->procs)
		return false;

	bool success = true;
	for (const char *decl : global_signals)
		if (!signal_handler_add(vek->signals, decl))
			success = false;
	return success;
}

/* The graphics and audio task queues exist for the context's whole life, so
 * that a task queued before video or audio is reset finds its lock. */
bool init_task_queues()
{
	if (pthread_mutex_init(&vek->video.task_mutex, nullptr) != 0)
		return false;
	if (pthread_mutex_init(&vek->video.mixes_mutex, nullptr) != 0)
		return false;
	if (pthread_mutex_init(&vek->audio.task_mutex, nullptr) != 0)
		return false;
	if (mutex_init_recursive(&vek->audio.monitoring_mutex) != 0)
		return false;
	return true;
}

bool init_hotkeys()
{
	struct vek_core_hotkeys *hotkeys = &vek->hotkeys;

	hotkeys->signals = vek->signals;
	hotkeys->strict_modifiers = true;

	const char *defaults[] = {"Mute",         "Unmute",    "Push-to-mute",
				  "Push-to-talk", "Show '%1'", "Hide '%1'"};
	for (size_t i = 0; i < 6; i++)
		hotkeys->translations[i] = bstrdup(defaults[i]);

	if (!hotkey_platform_init())
		return false;
	if (!key_name_map_init())
		return false;
	if (mutex_init_recursive(&hotkeys->mutex) != 0)
		return false;
	if (os_event_init(&hotkeys->stop_event, OS_EVENT_TYPE_MANUAL) != 0)
		return false;
	hotkeys->hotkeys_enabled = true;
	if (pthread_create(&hotkeys->hotkey_thread, nullptr, hotkey_thread_main, nullptr) != 0)
		return false;

	hotkeys->hotkey_thread_initialized = true;
	return true;
}

bool init_core(const char *locale, const char *module_config_path, profiler_name_store_t *store)
{
	vek = static_cast<struct vek_core *>(core_zalloc(sizeof(struct vek_core)));

	vek->name_store_owned = !store;
	vek->name_store = store ? store : profiler_name_store_create();
	if (!vek->name_store) {
		blog(LOG_ERROR, "Couldn't create profiler name store");
		return false;
	}

	log_system_info();

	if (!init_data())
		return false;
	if (!init_handlers())
		return false;
	if (!init_task_queues())
		return false;
	if (!init_hotkeys())
		return false;

	vek->destruction_task_thread = os_task_queue_create();
	if (!vek->destruction_task_thread)
		return false;

	if (module_config_path)
		vek->module_config_path = bstrdup(module_config_path);
	vek->locale = locale ? bstrdup(locale) : nullptr;

	vek_register_source_s(&scene_info, sizeof(struct vek_source_info));
	vek_register_source_s(&group_info, sizeof(struct vek_source_info));
	vek_register_source_s(&audio_line_info, sizeof(struct vek_source_info));

	core_add_default_module_paths();
	return true;
}

template <typename List> void free_kinds(List &kinds, bool free_ids)
{
	for (size_t i = 0; i < kinds.num; i++) {
		auto &kind = kinds.array[i];
		if (kind.type_data && kind.free_type_data)
			kind.free_type_data(kind.type_data);
		if (free_ids)
			bfree(const_cast<char *>(kind.id));
	}
	da_free(kinds);
}

void stop_hotkeys()
{
	struct vek_core_hotkeys *hotkeys = &vek->hotkeys;
	if (hotkeys->hotkey_thread_initialized) {
		os_event_signal(hotkeys->stop_event);
		pthread_join(hotkeys->hotkey_thread, nullptr);
		hotkeys->hotkey_thread_initialized = false;
	}
	os_event_destroy(hotkeys->stop_event);
	hotkeys->stop_event = nullptr;
	hotkeys_free_all();
}

template <typename T> struct held_list {
	DARRAY(T *) objects = {};
	~held_list() { da_free(objects); }
};

bool hold_source(void *param, vek_source_t *source)
{
	if (vek_source_t *held = vek_source_get_ref(source))
		da_push_back(static_cast<held_list<vek_source_t> *>(param)->objects, &held);
	return true;
}

bool hold_output(void *param, vek_output_t *output)
{
	if (vek_output_t *held = vek_output_get_ref(output))
		da_push_back(static_cast<held_list<vek_output_t> *>(param)->objects, &held);
	return true;
}

/* How long the shut-down waits for force-stopped outputs, all together,
 * and then for the ends of capture it began itself. */
constexpr uint32_t shutdown_wait_ms = 5000;
constexpr uint64_t shutdown_stop_wait_ns = shutdown_wait_ms * 1000000ULL;

/* Milliseconds left until the deadline, at least 1 so that a wait still
 * looks once. */
uint32_t ms_until(uint64_t deadline)
{
	const uint64_t now = os_gettime_ns();
	return now >= deadline ? 1 : (uint32_t)((deadline - now + 999999) / 1000000);
}

/* A leaked output may still be capturing: its kind's code and its encoders
 * must see the end while modules, video and audio are all still there. A
 * kind that never ends its capture after a forced stop does not hold the
 * shut-down: the core ends the capture in its place. */
void stop_active_outputs()
{
	held_list<vek_output_t> outputs;
	vek_enum_outputs(hold_output, &outputs);
	DARRAY(vek_output_t *) stopping = {};
	for (size_t i = 0; i < outputs.objects.num; i++) {
		vek_output_t *output = outputs.objects.array[i];
		if (flag_get(&output->active) || flag_get(&output->reconnecting)) {
			vek_output_force_stop(output);
			da_push_back(stopping, &output);
		}
	}

	const uint64_t deadline = os_gettime_ns() + shutdown_stop_wait_ns;
	for (size_t i = 0; i < stopping.num; i++) {
		vek_output_t *output = stopping.array[i];
		if (os_event_timedwait(output->stopping_event, ms_until(deadline)) == 0) {
			join_end_capture_thread(output);
			continue;
		}
		blog(LOG_WARNING,
		     "Output '%s' (%s) did not stop within %d s of the shut-down; its capture "
		     "is ended without it",
		     output->context.name, output->info.id, (int)(shutdown_wait_ms / 1000));
		output_end_capture(output, true);
		if (os_event_timedwait(output->stopping_event, shutdown_wait_ms) == 0)
			join_end_capture_thread(output);
		else
			blog(LOG_WARNING, "Output '%s' (%s) is still ending its capture",
			     output->context.name, output->info.id);
	}
	da_free(stopping);
	for (size_t i = 0; i < outputs.objects.num; i++)
		vek_output_release(outputs.objects.array[i]);
}

/* Scene items and transitions hold references to other sources: those
 * links are dropped first, the normal way, while every source, its kind and
 * its module are still there. Returns how many sources remained. */
int unlink_remaining_sources()
{
	held_list<vek_source_t> sources;
	vek_enum_all_sources(hold_source, &sources);
	for (size_t i = 0; i < sources.objects.num; i++) {
		vek_source_t *source = sources.objects.array[i];
		if (vek_scene_t *scene = vek_scene_from_source(source))
			scene_remove_all_items(scene);
		else if (vek_scene_t *group = vek_group_from_source(source))
			scene_remove_all_items(group);
		else if (source->info.type == VEK_SOURCE_TYPE_TRANSITION)
			vek_transition_clear(source);
	}
	for (size_t i = 0; i < sources.objects.num; i++)
		vek_source_release(sources.objects.array[i]);
	return static_cast<int>(sources.objects.num);
}

void mark_held(vek_source_t *, vek_source_t *child, void *param)
{
	static_cast<std::unordered_set<const vek_source_t *> *>(param)->insert(child);
}

/* Which of the remaining sources go this round: those no other remaining
 * source holds (as a listed child or a filter), the public ones first, since
 * a kind may hold private sources it does not list. A ring of holders gives
 * up its first member. */
std::vector<vek_source_t *> sources_to_release(const held_list<vek_source_t> &sources)
{
	std::unordered_set<const vek_source_t *> held;
	for (size_t i = 0; i < sources.objects.num; i++) {
		vek_source_t *source = sources.objects.array[i];
		source_enum_children(source, mark_held, &held);
		pthread_mutex_lock(&source->filter_mutex);
		for (size_t f = 0; f < source->filters.num; f++)
			held.insert(source->filters.array[f]);
		pthread_mutex_unlock(&source->filter_mutex);
	}

	std::vector<vek_source_t *> roots[2];
	for (size_t i = 0; i < sources.objects.num; i++) {
		vek_source_t *source = sources.objects.array[i];
		if (!held.count(source))
			roots[source->context.private_ ? 1 : 0].push_back(source);
	}
	for (auto &group : roots)
		if (!group.empty())
			return group;
	return {sources.objects.array[0]};
}

/* Holders outside the core are gone with it. Each round the sources that
 * nothing left holds are released as their last holder would: their kind's
 * destroy releases what they hold in turn, and a source destroyed that way
 * never runs under a holder. The destroy queue ends each round. */
void release_remaining_sources()
{
	for (;;) {
		held_list<vek_source_t> sources;
		vek_enum_all_sources(hold_source, &sources);
		if (!sources.objects.num)
			return;
		for (vek_source_t *source : sources_to_release(sources))
			__atomic_store_n(&source->context.control->refs, 0, __ATOMIC_SEQ_CST);
		for (size_t i = 0; i < sources.objects.num; i++)
			vek_source_release(sources.objects.array[i]);
		os_task_queue_wait(vek->destruction_task_thread);
	}
}

/* The context still holds weak references to objects destroyed directly: the
 * object's own share goes with it, so nobody can reach the freed object. */
template <typename T, typename Destroy> int destroy_remaining(T *&first, Destroy destroy)
{
	int count = 0;
	while (first) {
		T *obj = first;
		struct vek_weak_object *control = obj->context.control;
		destroy(obj);
		if (control) {
			__atomic_store_n(&control->refs, -1, __ATOMIC_SEQ_CST);
			vek_weak_object_release(control);
		}
		count++;
	}
	return count;
}

/* Video and audio have stopped; every kind and module is still there, so
 * each object left ends in its own kind's code, and the destroy queue is
 * drained before any of them goes. */
void destroy_remaining_objects(int sources)
{
	struct vek_core_data *data = &vek->data;
	/* a start-up that failed early has no object lists yet */
	const bool lists = data->valid;

	data->valid = false;

	vek_view_remove(&data->main_view);
	vek_view_free(&data->main_view);

	blog(LOG_INFO, "Freeing VEK context data");

	if (lists)
		release_remaining_sources();
	int outputs = destroy_remaining(data->first_output, output_destroy);
	int encoders = destroy_remaining(data->first_encoder, encoder_destroy);

	int displays = 0;
	while (data->first_display) {
		vek_display_destroy(data->first_display);
		displays++;
	}

	int services = destroy_remaining(data->first_service, service_destroy);

	if (sources)
		blog(LOG_INFO, "\t%d source(s) were remaining", sources);
	if (outputs)
		blog(LOG_INFO, "\t%d output(s) were remaining", outputs);
	if (encoders)
		blog(LOG_INFO, "\t%d encoder(s) were remaining", encoders);
	if (displays)
		blog(LOG_INFO, "\t%d display(s) were remaining", displays);
	if (services)
		blog(LOG_INFO, "\t%d service(s) were remaining", services);

	os_task_queue_wait(vek->destruction_task_thread);
}

void core_free_context()
{
	struct vek_core_data *data = &vek->data;

	pthread_mutex_destroy(&data->sources_mutex);
	pthread_mutex_destroy(&data->displays_mutex);
	pthread_mutex_destroy(&data->outputs_mutex);
	pthread_mutex_destroy(&data->encoders_mutex);
	pthread_mutex_destroy(&data->services_mutex);
	pthread_mutex_destroy(&data->audio_sources_mutex);
	pthread_mutex_destroy(&data->draw_callbacks_mutex);
	da_free(data->draw_callbacks);
	da_free(data->tick_callbacks);
	vek_data_release(data->private_data);
	data->private_data = nullptr;
}

void free_audio_tasks()
{
	pthread_mutex_lock(&vek->audio.task_mutex);
	ring_buffer_free(&vek->audio.tasks);
	pthread_mutex_unlock(&vek->audio.task_mutex);
}

/* An output whose end of capture still runs may yet queue its last
 * release; the queue is waited for only after those threads ended. */
void wait_for_ending_outputs()
{
	const uint64_t ends_deadline = os_gettime_ns() + shutdown_stop_wait_ns;
	int32_t ending = 0;
	while ((ending = __atomic_load_n(&vek->end_capture_threads, __ATOMIC_SEQ_CST)) > 0 &&
	       os_gettime_ns() < ends_deadline)
		os_sleep_ms(1);
	if (ending > 0)
		blog(LOG_WARNING, "%d output(s) still ending their capture at shut-down",
		     (int)ending);
	/* Without video or audio vek_wait_for_destroy_queue returns at once:
	 * sources released just before must still finish. */
	os_task_queue_wait(vek->destruction_task_thread);
}

void free_all_kinds()
{
	free_kinds(vek->source_types, true);
	free_kinds(vek->output_types, false);
	free_kinds(vek->encoder_types, false);
	free_kinds(vek->service_types, false);
	free_kinds(vek->modal_ui_callbacks, false);
	free_kinds(vek->modeless_ui_callbacks, false);
	da_free(vek->input_types);
	da_free(vek->filter_types);
	da_free(vek->transition_types);
}

/* A removed view leaves its mix to the graphics thread, which has stopped:
 * the main view's mix is always among those. */
void free_video_state()
{
	pthread_mutex_lock(&vek->video.mixes_mutex);
	size_t views = 0;
	for (size_t i = 0; i < vek->video.mixes.num; i++)
		if (vek->video.mixes.array[i]->view)
			views++;
	if (views)
		blog(LOG_WARNING, "%zu views remain at shutdown", views);
	pthread_mutex_unlock(&vek->video.mixes_mutex);
	core_free_video();
	pthread_mutex_destroy(&vek->video.mixes_mutex);
	pthread_mutex_destroy(&vek->video.task_mutex);
}

void core_free_hotkey_state()
{
	struct vek_core_hotkeys *hotkeys = &vek->hotkeys;
	for (char *&text : hotkeys->translations) {
		bfree(text);
		text = nullptr;
	}
	key_name_map_free();
	hotkey_platform_free();
	pthread_mutex_destroy(&hotkeys->mutex);
}

} // namespace

/* Closes the audio output and drops what belongs to it; the task queue and
 * the monitoring lock stay for the next reset. */
void core_free_audio(void)
{
	struct vek_core_audio *audio = &vek->audio;

	if (audio->audio) {
		audio_output_close(audio->audio);
		audio->audio = nullptr;
	}

	pthread_mutex_lock(&audio->monitoring_mutex);
	da_free(audio->monitors);
	bfree(audio->monitoring_device_name);
	bfree(audio->monitoring_device_id);
	audio->monitoring_device_name = nullptr;
	audio->monitoring_device_id = nullptr;
	pthread_mutex_unlock(&audio->monitoring_mutex);

	free_audio_tasks();
	core_audio_free_tick_state();
}

bool vek_startup(const char *locale, const char *module_config_path, profiler_name_store_t *store)
{
	static const char *const startup_name = "vek_startup";
	profile_start(startup_name);

	if (vek) {
		blog(LOG_WARNING, "Tried to call vek_startup more than once");
		profile_end(startup_name);
		return false;
	}

	com_initialized = com_initialize();
	if (struct vek_test_switches *test = test_switches())
		test->keep_gpu_conversion_on_software = false;

	bool success = init_core(locale, module_config_path, store);
	profile_end(startup_name);

	if (!success)
		vek_shutdown();
	return success;
}

void vek_shutdown()
{
	if (!vek)
		return;

	/* a start-up that failed early has no object lists yet */
	int sources = 0;
	if (vek->data.valid) {
		stop_active_outputs();
		sources = unlink_remaining_sources();
	}

	vek_wait_for_destroy_queue();
	wait_for_ending_outputs();

	core_stop_video();

	if (vek->audio.audio) {
		audio_output_close(vek->audio.audio);
		vek->audio.audio = nullptr;
	}

	/* objects left go while the kinds and modules they run on are there */
	destroy_remaining_objects(sources);
	free_all_kinds();

	stop_hotkeys();

	while (vek->first_module)
		module_free(vek->first_module);

	core_free_context();
	core_free_audio();
	pthread_mutex_destroy(&vek->audio.monitoring_mutex);
	pthread_mutex_destroy(&vek->audio.task_mutex);
	free_video_state();

	os_task_queue_destroy(vek->destruction_task_thread);

	core_free_hotkey_state();
	core_free_graphics();

	proc_handler_destroy(vek->procs);
	signal_handler_destroy(vek->signals);

	for (size_t i = 0; i < vek->module_paths.num; i++) {
		bfree(vek->module_paths.array[i].bin);
		bfree(vek->module_paths.array[i].data);
	}
	da_free(vek->module_paths);

	if (vek->name_store_owned)
		profiler_name_store_free(vek->name_store);
	bfree(vek->module_config_path);
	bfree(vek->locale);
	bfree(vek);
	vek = nullptr;

	bfree(cmdline_args.argv);
	cmdline_args.argv = nullptr;
	cmdline_args.argc = 0;

	/* There is no apartment to leave: start-up only noted that it
	 * entered one. */
	com_initialized = false;
}

bool vek_initialized(void)
{
	return vek != nullptr;
}

uint32_t vek_get_version(void)
{
	return LIBVEK_API_VER;
}

const char *vek_get_version_string(void)
{
	return VEK_VERSION;
}

void vek_set_cmdline_args(int argc, const char *const *argv)
{
	if (cmdline_args_stored || argc < 0 || (argc > 0 && !argv))
		return;
	cmdline_args_stored = true;

	/* One block: argc + 1 pointers, then every text with its zero. */
	size_t size = (static_cast<size_t>(argc) + 1) * sizeof(char *);
	for (int i = 0; i < argc; i++)
		size += strlen(argv[i] ? argv[i] : "") + 1;

	auto *block = static_cast<char *>(bmalloc(size));
	auto **pointers = reinterpret_cast<char **>(block);
	char *text = block + (static_cast<size_t>(argc) + 1) * sizeof(char *);
	for (int i = 0; i < argc; i++) {
		const char *arg = argv[i] ? argv[i] : "";
		size_t len = strlen(arg) + 1;
		memcpy(text, arg, len);
		pointers[i] = text;
		text += len;
	}
	pointers[argc] = nullptr;

	cmdline_args.argc = argc;
	cmdline_args.argv = pointers;
}

struct vek_cmdline_args vek_get_cmdline_args(void)
{
	return cmdline_args;
}

void vek_set_locale(const char *locale)
{
	if (!vek)
		return;

	char *old = vek->locale;
	vek->locale = locale ? bstrdup(locale) : nullptr;
	bfree(old);

	for (struct vek_module *module = vek->first_module; module; module = module->next)
		if (module->set_locale)
			module->set_locale(vek->locale);
}

const char *vek_get_locale(void)
{
	return vek ? vek->locale : nullptr;
}

profiler_name_store_t *vek_get_profiler_name_store(void)
{
	return vek ? vek->name_store : nullptr;
}

signal_handler_t *vek_get_signal_handler(void)
{
	return vek ? vek->signals : nullptr;
}

proc_handler_t *vek_get_proc_handler(void)
{
	return vek ? vek->procs : nullptr;
}

/* ------------------------------------------------------------------------- */
/* UI entries */

/* The first entry whose id, task and target all match. */
template <typename List>
static auto find_ui(const List &list, const char *id, const char *task, const char *target)
    -> decltype(list.array)
{
	auto same = [](const char *a, const char *b) {
		return strcmp(a ? a : "", b ? b : "") == 0;
	};
	for (size_t i = 0; i < list.num; i++) {
		auto *ui = &list.array[i];
		if (same(ui->id, id) && same(ui->task, task) && same(ui->target, target))
			return ui;
	}
	return nullptr;
}

int vek_exec_ui(const char *id, const char *task, const char *target, void *data, void *ui_data)
{
	if (!vek)
		return VEK_UI_NOTFOUND;

	auto *ui = find_ui(vek->modal_ui_callbacks, id, task, target);
	if (!ui)
		return VEK_UI_NOTFOUND;
	return ui->exec(data, ui_data) ? VEK_UI_SUCCESS : VEK_UI_CANCEL;
}

void *vek_create_ui(const char *id, const char *task, const char *target, void *data, void *ui_data)
{
	if (!vek)
		return nullptr;

	auto *ui = find_ui(vek->modeless_ui_callbacks, id, task, target);
	return ui ? ui->create(data, ui_data) : nullptr;
}

/* ------------------------------------------------------------------------- */
/* Main view and graphics */

void vek_set_output_source(uint32_t channel, vek_source_t *source)
{
	if (!vek || channel >= MAX_CHANNELS)
		return;

	struct vek_view *view = &vek->data.main_view;
	calldata_t params;
	calldata_init(&params);

	pthread_mutex_lock(&view->channels_mutex);

	source = vek_source_get_ref(source);
	vek_source_t *prev = view->channels[channel];

	calldata_set_int(&params, "channel", channel);
	calldata_set_ptr(&params, "prev_source", prev);
	calldata_set_ptr(&params, "source", source);
	signal_handler_signal(vek->signals, "channel_change", &params);

	/* A handler may hand in another source: the replacement is what the
	 * channel keeps, with a reference of its own. */
	vek_source_t *replacement = static_cast<vek_source_t *>(calldata_ptr(&params, "source"));
	if (replacement != source) {
		vek_source_t *held = vek_source_get_ref(replacement);
		vek_source_release(source);
		source = held;
	}
	view->channels[channel] = source;

	pthread_mutex_unlock(&view->channels_mutex);
	calldata_free(&params);

	if (source)
		vek_source_activate(source, MAIN_VIEW);
	if (prev) {
		vek_source_deactivate(prev, MAIN_VIEW);
		vek_source_release(prev);
	}
}

vek_source_t *vek_get_output_source(uint32_t channel)
{
	if (!vek)
		return nullptr;
	return vek_view_get_source(&vek->data.main_view, channel);
}

void vek_render_main_view(void)
{
	if (vek)
		vek_view_render(&vek->data.main_view);
}

void vek_enter_graphics(void)
{
	if (vek && vek->video.graphics)
		gs_enter_context(vek->video.graphics);
}

void vek_leave_graphics(void)
{
	if (vek && vek->video.graphics)
		gs_leave_context();
}

/* ------------------------------------------------------------------------- */
/* Private data */

void vek_set_private_data(vek_data_t *settings)
{
	if (!vek)
		return;
	vek_data_clear(vek->data.private_data);
	if (settings)
		vek_data_apply(vek->data.private_data, settings);
}

void vek_apply_private_data(vek_data_t *settings)
{
	if (vek && settings)
		vek_data_apply(vek->data.private_data, settings);
}

vek_data_t *vek_get_private_data(void)
{
	if (!vek)
		return nullptr;
	vek_data_addref(vek->data.private_data);
	return vek->data.private_data;
}
