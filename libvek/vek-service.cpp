/* Service objects: an instance of a streaming service kind, answering what
 * an output asks before and while streaming, tied to at most one output. */

#include "vek-internal.h"

#include <mutex>

namespace
{

/* Orders release against deactivation, which run on different threads: the
 * service is freed exactly once, by whichever comes last. */
std::mutex service_life_mutex;

// Walks the registered kinds in order, so of two records with the same id the first one wins. The
// result points into the registry's own array; service_create copies the record rather than keep
// that pointer.
const struct vek_service_info *service_find_kind(const char *id)
{
	// Covers a call made while there is no core as well as a null id.
	if (!vek || !id)
		return nullptr;
	for (size_t i = 0; i < vek->service_types.num; i++) {
		const struct vek_service_info &info = vek->service_types.array[i];
		if (info.id && strcmp(info.id, id) == 0)
			return &info;
	}
	return nullptr;
}

// Gives service_destroy the untyped signature that context_init_control takes; obj is the service
// passed beside it.
void service_destroy_cb(void *obj)
{
	service_destroy(static_cast<vek_service_t *>(obj));
}

// Callers decide under service_life_mutex but call this after letting it go, because the kind's
// destroy runs in here and the mutex is not recursive.
void service_free(vek_service_t *service)
{
	// The kind goes first, while the name and settings in the context still exist. A service whose
	// create failed has null data and skips this.
	if (service->context.data && service->info.destroy)
		service->info.destroy(service->context.data);
	service->context.data = nullptr;
	// The output may point to another service by now, so the link is cleared only if it still
	// leads here.
	if (service->output && service->output->service == service)
		service->output->service = nullptr;

	// Logged before context_data_free, since the name belongs to the context.
	blog(LOG_DEBUG, "service '%s' destroyed", service->context.name);
	context_data_free(&service->context);
	bfree(service);
}

// Returns null for an unknown id or a context that cannot be set up. A kind whose create fails
// still yields a service, with null data, so a non-null result does not prove that the kind is
// working.
vek_service_t *service_create(const char *id, const char *name, vek_data_t *settings,
			      vek_data_t *hotkey_data, bool private_)
{
	const struct vek_service_info *kind = service_find_kind(id);
	if (!kind) {
		blog(LOG_ERROR, "Service '%s' not found", id);
		return nullptr;
	}

	// Zeroed memory gives the starting state: no output, not active, not released.
	auto *service = static_cast<vek_service_t *>(core_zalloc(sizeof(vek_service_t)));
	if (!context_data_init(&service->context, VEK_OBJ_TYPE_SERVICE, settings, name, hotkey_data,
			       private_)) {
		bfree(service);
		return nullptr;
	}

	// With its own copy of the record, the service does not depend on where the registry stores
	// the kind.
	service->info = *kind;
	/* A kind may register hotkeys in create: they take weak references. */
	context_init_control(&service->context, service, service_destroy_cb);
	// Defaults go in before create runs, so create can read them from the same settings object.
	if (service->info.get_defaults)
		service->info.get_defaults(service->context.settings);
	service->context.data = service->info.create(service->context.settings, service);
	if (!service->context.data)
		blog(LOG_ERROR, "Failed to create service '%s'!", name);

	// Joins the list last, so code walking it does not meet a service whose info or data is not
	// yet filled in.
	context_data_insert(&service->context, &vek->data.services_mutex, &vek->data.first_service);

	blog(LOG_DEBUG, "service '%s' (%s) created", service->context.name, id);
	return service;
}

/* The instance, or null for a null service (logged) or a failed create. */
void *instance_of(const vek_service_t *service, const char *func)
{
	// func is the public caller's name, so the log points at the call that was given null rather
	// than at this helper.
	if (!core_ptr_valid(service, "service", func))
		return nullptr;
	return service->context.data;
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Creation and kinds */

vek_service_t *vek_service_create(const char *id, const char *name, vek_data_t *settings,
				  vek_data_t *hotkey_data)
{
	return service_create(id, name, settings, hotkey_data, false);
}

vek_service_t *vek_service_create_private(const char *id, const char *name, vek_data_t *settings)
{
	return service_create(id, name, settings, nullptr, true);
}

const char *vek_service_get_display_name(const char *id)
{
	// get_name receives the kind's type_data because there is no instance to ask here.
	const struct vek_service_info *kind = service_find_kind(id);
	return kind ? kind->get_name(kind->type_data) : nullptr;
}

vek_data_t *vek_service_defaults(const char *id)
{
	return kind_defaults(service_find_kind(id));
}

vek_properties_t *vek_get_service_properties(const char *id)
{
	return kind_properties(service_find_kind(id));
}

void vek_service_addref(vek_service_t *service)
{
	if (CORE_PTR_VALID(service))
		context_data_addref(&service->context);
}

void vek_service_release(vek_service_t *service)
{
	// The cast leaves the address as it is, so it relies on a service starting with what
	// vek_object_release expects of an object.
	vek_object_release(reinterpret_cast<vek_object_t *>(service));
}

/* The last reference went, or the core shuts down: out of the list at once,
 * freed now unless an output still uses it. */
void service_destroy(vek_service_t *service)
{
	if (!service)
		return;
	context_data_remove(&service->context);

	bool free_now;
	{
		// Setting released and reading active in one hold settles who frees. If active is true,
		// the later deactivation finds released set and frees; if it is false, deactivation is
		// over or never began, and this call frees.
		std::lock_guard lock(service_life_mutex);
		service->released = true;
		free_now = !service->active;
	}
	if (free_now)
		service_free(service);
}

/* ------------------------------------------------------------------------- */
/* Configuration */

const char *vek_service_get_name(const vek_service_t *service)
{
	return CORE_PTR_VALID(service) ? service->context.name : nullptr;
}

const char *vek_service_get_id(const vek_service_t *service)
{
	return CORE_PTR_VALID(service) ? service->info.id : nullptr;
}

const char *vek_service_get_type(const vek_service_t *service)
{
	// Gives the same string as vek_service_get_id: the id in the service's copy of the record.
	return CORE_PTR_VALID(service) ? service->info.id : nullptr;
}

void *vek_service_get_type_data(vek_service_t *service)
{
	return CORE_PTR_VALID(service) ? service->info.type_data : nullptr;
}

vek_data_t *vek_service_get_settings(const vek_service_t *service)
{
	if (!CORE_PTR_VALID(service))
		return nullptr;
	// The reference is taken for the caller, who has to release it.
	vek_data_addref(service->context.settings);
	return service->context.settings;
}

void vek_service_update(vek_service_t *service, vek_data_t *settings)
{
	if (!CORE_PTR_VALID(service))
		return;
	// The new values go into the service's existing settings object, and the kind is then handed
	// that whole object, not just the changes. After a failed create the values are still stored,
	// but no update is called.
	vek_data_apply(service->context.settings, settings);
	if (service->info.update && service->context.data)
		service->info.update(service->context.data, service->context.settings);
}

vek_properties_t *vek_service_properties(const vek_service_t *service)
{
	return CORE_PTR_VALID(service) ? object_properties(service) : nullptr;
}

void vek_service_apply_encoder_settings(vek_service_t *service, vek_data_t *video_settings,
					vek_data_t *audio_settings)
{
	if (!CORE_PTR_VALID(service) || !service->info.apply_encoder_settings)
		return;
	// One of the two may be null, so the kind must check each before writing to it. With both null
	// there is nothing to adjust.
	if (video_settings || audio_settings)
		service->info.apply_encoder_settings(service->context.data, video_settings,
						     audio_settings);
}

/* ------------------------------------------------------------------------- */
/* Stream getters */

#define SERVICE_GETTER(type, name, op, neutral)                                                    \
	type name(const vek_service_t *service)                                                    \
	{                                                                                          \
		void *data = instance_of(service, __func__);                                       \
		return data && service->info.op ? service->info.op(data) : neutral;                \
	}

// Each use expands to a full function whose __func__ is its own name, which is what a null service
// is logged under. Strings come straight from the kind, without a copy. A failed create gives the
// same neutral answer as an empty slot.
SERVICE_GETTER(const char *, vek_service_get_url, get_url, nullptr)
SERVICE_GETTER(const char *, vek_service_get_key, get_key, nullptr)
SERVICE_GETTER(const char *, vek_service_get_username, get_username, nullptr)
SERVICE_GETTER(const char *, vek_service_get_password, get_password, nullptr)
SERVICE_GETTER(const char *, vek_service_get_room, get_room, nullptr)
SERVICE_GETTER(const char *, vek_service_get_codec, get_codec, nullptr)
SERVICE_GETTER(const char *, vek_service_get_protocol, get_protocol, nullptr)
SERVICE_GETTER(const char *, vek_service_get_sourceId, get_sourceId, nullptr)
SERVICE_GETTER(const char *, vek_service_get_publishApiUrl, get_publishApiUrl, nullptr)
SERVICE_GETTER(const char *, vek_service_get_output_type, get_output_type, nullptr)
SERVICE_GETTER(bool, vek_service_get_simulcast, get_simulcast, false)
SERVICE_GETTER(bool, vek_service_get_multisource, get_multisource, false)

const char **vek_service_get_supported_video_codecs(const vek_service_t *service)
{
	// Unlike the generated getters, this one returns null for a null service without logging it.
	if (!service || !service->context.data || !service->info.get_supported_video_codecs)
		return nullptr;
	return service->info.get_supported_video_codecs(service->context.data);
}

void vek_service_get_max_fps(const vek_service_t *service, int *fps)
{
	// fps is checked and zeroed before the service is looked at, so the caller reads 0 even when
	// the service is null.
	if (!CORE_PTR_VALID(fps))
		return;
	*fps = 0;
	void *data = instance_of(service, __func__);
	if (data && service->info.get_max_fps)
		service->info.get_max_fps(data, fps);
}

void vek_service_get_max_bitrate(const vek_service_t *service, int *video_bitrate,
				 int *audio_bitrate)
{
	// Either out pointer may be null when the caller wants just one rate. Both are passed on
	// unchanged, so the kind has to allow for null too.
	if (video_bitrate)
		*video_bitrate = 0;
	if (audio_bitrate)
		*audio_bitrate = 0;
	void *data = instance_of(service, __func__);
	if (data && service->info.get_max_bitrate)
		service->info.get_max_bitrate(data, video_bitrate, audio_bitrate);
}

void vek_service_get_supported_resolutions(const vek_service_t *service,
					   struct vek_service_resolution **resolutions,
					   size_t *count)
{
	if (!CORE_PTR_VALID(resolutions) || !CORE_PTR_VALID(count))
		return;
	*resolutions = nullptr;
	*count = 0;
	void *data = instance_of(service, __func__);
	if (data && service->info.get_supported_resolutions)
		service->info.get_supported_resolutions(data, resolutions, count);
}

/* ------------------------------------------------------------------------- */
/* The output side */

/* vek_output_start of a kind with the service flag; false aborts it. */
bool vek_service_initialize(vek_service_t *service, vek_output_t *output)
{
	if (!CORE_PTR_VALID(service) || !CORE_PTR_VALID(output))
		return false;
	// Without the slot, or without an instance after a failed create, the answer is true and the
	// start goes on.
	if (service->info.initialize && service->context.data)
		return service->info.initialize(service->context.data, output);
	return true;
}

/* Begin of data capture, on the kind's thread. */
void vek_service_activate(vek_service_t *service)
{
	if (!CORE_PTR_VALID(service))
		return;
	if (!service->output) {
		blog(LOG_WARNING, "vek_service_activate: service '%s' is not assigned to an output",
		     service->context.name);
		return;
	}

	// Held until active is set, so a release on another thread waits and then sees the service in
	// use. The kind's activate runs inside this hold and must not call back into activation,
	// deactivation or service_destroy on the same thread: std::mutex would block on itself.
	std::lock_guard lock(service_life_mutex);
	// A repeated activation changes nothing, so the kind sees one activate for each deactivate.
	if (service->active)
		return;
	if (service->info.activate && service->context.data)
		service->info.activate(service->context.data, service->context.settings);
	service->active = true;
}

/* End of data capture, on the end-capture thread; frees a service released
 * while its output used it. */
void vek_service_deactivate(vek_service_t *service, bool remove)
{
	if (!CORE_PTR_VALID(service))
		return;
	if (!service->output) {
		blog(LOG_WARNING,
		     "vek_service_deactivate: service '%s' is not assigned to an output",
		     service->context.name);
		return;
	}

	bool free_now;
	{
		std::lock_guard lock(service_life_mutex);
		// Not active means there is nothing to end; the output link also stays as it is, whatever
		// remove says.
		if (!service->active)
			return;
		if (service->info.deactivate && service->context.data)
			service->info.deactivate(service->context.data);
		service->active = false;
		// Read in the same hold that clears active, the counterpart of the step in
		// service_destroy.
		free_now = service->released;
	}

	// service_free clears the output link itself and the service is gone afterwards, so remove
	// matters only for a service that lives on. Callers must not use the pointer after this unless
	// they hold a reference.
	if (free_now)
		service_free(service);
	else if (remove)
		service->output = nullptr;
}
