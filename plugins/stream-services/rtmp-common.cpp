/* The catalogue-driven RTMP service kind. The catalogue is opened afresh for
 * every operation that needs it; every operation runs on its caller's thread
 * (the UI thread for properties and settings, the output's connect thread
 * for the URL and key). */

#include "services-internal.h"

#include <util/bmem.h>
#include <util/dstr.h>

#include <cstring>

/* The configuration folder's copy wins; the module never writes either. */
json_t *open_catalogue(void)
{
	// Without a module handle there is no path to look in, so the caller gets null. On success the
	// caller owns the returned reference and has to json_decref it.
	vek_module_t *module = services_get_module();
	if (!module)
		return nullptr;

	// Any null from open_json_file, not just an absent file, leads on to the module's own copy
	// below.
	char *config = vek_module_get_config_path(module, "services.json");
	json_t *services = open_json_file(config);
	bfree(config);
	if (services)
		return services;

	char *data = vek_find_module_file(module, "services.json");
	services = open_json_file(data);
	bfree(data);
	return services;
}

namespace
{

// The strings, the resolutions and the codec list are heap copies owned by this state and released
// in common_free. video_codecs stays null until common_video_codecs first fills it.
struct common_service_state {
	char *service;
	char *server;
	char *key;
	char *output;
	struct vek_service_resolution *resolutions;
	size_t resolution_count;
	int max_fps;
	char **video_codecs;
	bool supports_additional_audio_track;
};

// Resetting each field matters because common_update refills the same state: common_read sets
// output, resolutions and max_fps only when the catalogue supplies them, and common_video_codecs
// takes a non-null list as already loaded.
void common_free(common_service_state *st)
{
	bfree(st->service);
	bfree(st->server);
	bfree(st->key);
	bfree(st->output);
	bfree(st->resolutions);
	strlist_free(st->video_codecs);
	st->service = st->server = st->key = st->output = nullptr;
	st->resolutions = nullptr;
	st->resolution_count = 0;
	st->video_codecs = nullptr;
	st->max_fps = 0;
	st->supports_additional_audio_track = false;
}

// Expects an empty state, either fresh from common_create or just cleared by common_free; the
// first assignments would otherwise leak the old strings.
void common_read(common_service_state *st, vek_data_t *settings)
{
	st->service = bstrdup(vek_data_get_string(settings, "service"));
	st->server = bstrdup(vek_data_get_string(settings, "server"));
	st->key = bstrdup(vek_data_get_string(settings, "key"));

	json_t *services = open_catalogue();
	const char *current_name = nullptr;
	json_t *service = catalogue_find_service(services, st->service, &current_name);
	// The look-up can report a different current name for the stored one. Only the state takes it
	// over here; the settings get it in service_selected.
	if (current_name) {
		bfree(st->service);
		st->service = bstrdup(current_name);
	}

	if (service) {
		json_t *recommended = json_object_get(service, "recommended");
		if (json_is_object(recommended)) {
			if (const char *output = catalogue_string(recommended, "output"))
				st->output = bstrdup(output);
			st->resolutions = catalogue_resolutions(recommended, &st->resolution_count);
			st->max_fps = catalogue_int(recommended, "max fps");
		}
		st->supports_additional_audio_track =
		    json_is_true(json_object_get(service, "supports_additional_audio_track"));

		// A replacement server goes into both the state and the settings, so that the two agree.
		// The old string is freed before url is copied, so url must not point into st->server.
		if (const char *url = catalogue_facebook_server(service, st->service, st->server)) {
			bfree(st->server);
			st->server = bstrdup(url);
			vek_data_set_string(settings, "server", url);
		}
	}
	// service, current_name and recommended are borrowed from the catalogue, so it is released
	// only after everything needed has been copied. A null catalogue is fine for json_decref.
	json_decref(services);

	// Covers an unknown service, a missing "recommended" object and one without "output";
	// common_output_type can then return the field as it is.
	if (!st->output)
		st->output = bstrdup("rtmp_output");
}

const char *common_name(void *)
{
	return services_module_text("StreamingServices");
}

void *common_create(vek_data_t *settings, vek_service_t *)
{
	// The empty braces zero every field, which common_read depends on when it tests output and
	// leaves optional fields alone.
	auto *st = new common_service_state{};
	common_read(st, settings);
	return st;
}

void common_destroy(void *data)
{
	auto *st = static_cast<common_service_state *>(data);
	common_free(st);
	delete st;
}

void common_update(void *data, vek_data_t *settings)
{
	// Pointers handed out earlier by getters that return state fields, such as the output type or
	// the key, end with this call.
	auto *st = static_cast<common_service_state *>(data);
	common_free(st);
	common_read(st, settings);
}

/* ------------------------------------------------------------------------- */
/* Properties */

void add_service(vek_property_t *list, json_t *service, bool show_all, const char *cur_service)
{
	if (!json_is_object(service)) {
		blog(LOG_WARNING, "rtmp-common: [add_service] service is not an object");
		return;
	}
	const char *name = catalogue_string(service, "name");
	if (!name) {
		blog(LOG_WARNING, "rtmp-common: [add_service] service has no name");
		return;
	}
	// With show_all off, a service not marked "common" is listed only if it is the selected one,
	// so the current choice does not vanish from the list. This test precedes the server check, so
	// hidden entries cause no warning about servers.
	const bool common = json_is_true(json_object_get(service, "common"));
	if (!show_all && !common && strcmp(cur_service, name) != 0)
		return;

	if (!json_is_array(json_object_get(service, "servers"))) {
		blog(LOG_WARNING, "rtmp-common: [add_service] service '%s' has no servers", name);
		return;
	}
	vek_property_list_add_string(list, name, name);
}

void add_services(vek_property_t *list, json_t *root, bool show_all, const char *cur_service)
{
	// A null root, from a catalogue that did not open, also ends here, because json_is_array is
	// false for null.
	if (!json_is_array(root)) {
		blog(LOG_WARNING, "rtmp-common: [add_services] JSON file root is not an array");
		return;
	}
	size_t index;
	json_t *service;
	json_array_foreach(root, index, service) add_service(list, service, show_all, cur_service);

	if (*cur_service && !catalogue_find_service(root, cur_service, nullptr)) {
		/* a stored name the catalogue dropped stays visible */
		vek_property_list_insert_string(list, 0, cur_service, cur_service);
		vek_property_list_item_disable(list, 0, true);
	}
}

bool show_all_toggled(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	const char *cur_service = vek_data_get_string(settings, "service");
	const bool show_all = vek_data_get_bool(settings, "show_all");

	// The catalogue is the one common_properties attached to the properties. Without it the list
	// is left as it was; with it the list is cleared first, so toggling back and forth does not
	// double the entries.
	auto *services = static_cast<json_t *>(vek_properties_get_param(props));
	if (!services)
		return false;

	vek_property_t *list = vek_properties_get(props, "service");
	vek_property_list_clear(list);
	add_services(list, services, show_all, cur_service);
	return true;
}

void fill_servers(vek_property_t *servers_prop, json_t *service, const char *name)
{
	// Clearing first drops the servers of the previously selected service. It also happens when
	// the new service has no usable array, which leaves the list empty.
	vek_property_list_clear(servers_prop);

	json_t *servers = json_object_get(service, "servers");
	if (!json_is_array(servers)) {
		blog(LOG_WARNING,
		     "rtmp-common: [fill_servers] Servers for service '%s' not a valid object",
		     name);
		return;
	}

	// Two or more fetched ingests replace the catalogue's servers. With none or one, the lock is
	// released and the catalogue's servers follow the "auto" entry instead. The count and the
	// entries are read under one lock so that the index stays within the counted list; each way
	// out has to unlock.
	if (strcmp(name, "Twitch") == 0) {
		twitch_ingests_lock();
		vek_property_list_add_string(servers_prop, services_module_text("Server.Auto"),
					     "auto");
		const size_t count = twitch_ingest_count();
		if (count >= 2) {
			for (size_t i = 0; i < count; i++) {
				struct twitch_ingest ing = twitch_ingest(i);
				vek_property_list_add_string(servers_prop, ing.name, ing.url);
			}
			twitch_ingests_unlock();
			return;
		}
		twitch_ingests_unlock();
	}
	if (strcmp(name, "Nimo TV") == 0)
		vek_property_list_add_string(servers_prop, services_module_text("Server.Auto"),
					     "auto");

	size_t index;
	json_t *server;
	json_array_foreach(servers, index, server)
	{
		// An entry lacking either text is skipped without affecting the rest.
		const char *server_name = catalogue_string(server, "name");
		const char *url = catalogue_string(server, "url");
		if (server_name && url)
			vek_property_list_add_string(servers_prop, server_name, url);
	}
}

void copy_string_from_json(vek_data_t *settings, json_t *service, const char *name)
{
	// A text the service lacks leaves the setting untouched, so a value stored for an earlier
	// service remains.
	if (const char *value = catalogue_string(service, name))
		vek_data_set_string(settings, name, value);
}

bool service_selected(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	const char *name = vek_data_get_string(settings, "service");
	if (!name || !*name)
		return false;

	auto *services = static_cast<json_t *>(vek_properties_get_param(props));
	vek_property_t *servers_prop = vek_properties_get(props, "server");

	const char *current_name = nullptr;
	json_t *service = catalogue_find_service(services, name, &current_name);
	// A name the catalogue does not know is kept together with its server: both are inserted at
	// the top of their lists as disabled items, so the stored choice is still shown. The settings
	// are not changed.
	if (!service) {
		const char *server = vek_data_get_string(settings, "server");
		vek_property_t *list = vek_properties_get(props, "service");
		vek_property_list_insert_string(list, 0, name, name);
		vek_property_list_item_disable(list, 0, true);
		vek_property_list_insert_string(servers_prop, 0, server, server);
		vek_property_list_item_disable(servers_prop, 0, true);
		return true;
	}

	// The settings move to the current name, and name follows because fill_servers compares it
	// with "Twitch" and "Nimo TV".
	if (current_name) {
		vek_data_set_string(settings, "service", current_name);
		name = current_name;
	}
	fill_servers(servers_prop, service, name);
	copy_string_from_json(settings, service, "more_info_link");
	copy_string_from_json(settings, service, "stream_key_link");
	return true;
}

void release_catalogue(void *param)
{
	json_decref(static_cast<json_t *>(param));
}

vek_properties_t *common_properties(void *)
{
	// The properties own this catalogue reference and give it back through release_catalogue. It
	// has to last as long as they do, since both modified callbacks read it.
	vek_properties_t *props = vek_properties_create();
	vek_properties_set_param(props, open_catalogue(), release_catalogue);

	// Both lists start empty: show_all_toggled fills the services and service_selected fills the
	// servers.
	vek_property_t *p =
	    vek_properties_add_list(props, "service", services_module_text("Service"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	vek_property_set_modified_callback(p, service_selected);

	p = vek_properties_add_bool(props, "show_all", services_module_text("ShowAll"));
	vek_property_set_modified_callback(p, show_all_toggled);

	vek_properties_add_list(props, "server", services_module_text("Server"),
				VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	vek_properties_add_text(props, "key", services_module_text("StreamKey"), VEK_TEXT_PASSWORD);
	return props;
}

/* ------------------------------------------------------------------------- */
/* Encoder limits */

int matrix_bitrate_now(json_t *recommended)
{
	struct vek_video_info ovi;
	// Zero tells both callers that there is no matrix limit and makes them use "max video
	// bitrate". The denominator test keeps the division below defined; 30000/1001, for example,
	// gives about 29.97 fps.
	if (!vek_get_video_info(&ovi) || !ovi.fps_den)
		return 0;
	const double fps = (double)ovi.fps_num / (double)ovi.fps_den;
	return catalogue_matrix_bitrate(recommended, ovi.output_width, ovi.output_height, fps);
}

bool has_string_item(vek_data_t *settings, const char *name)
{
	// The type is read before the item is released, and a missing item counts as no string.
	vek_data_item_t *item = vek_data_item_byname(settings, name);
	const bool is_string = item && vek_data_item_gettype(item) == VEK_DATA_STRING;
	vek_data_item_release(&item);
	return is_string;
}

void apply_video_limits(vek_data_t *video, json_t *recommended)
{
	bool present = false;
	// The present flag, not the value, decides whether to write, so a catalogue value of 0 is
	// applied while an absent one leaves the encoder's setting alone. The same goes for "bframes"
	// below.
	const int keyint = catalogue_int(recommended, "keyint", &present);
	if (present)
		vek_data_set_int(video, "keyint_sec", keyint);

	vek_data_set_string(video, "rate_control", "CBR");

	// The profile is replaced only where the encoder settings already hold one as a string;
	// encoders without such a setting do not gain it.
	const char *profile = catalogue_string(recommended, "profile");
	if (profile && has_string_item(video, "profile"))
		vek_data_set_string(video, "profile", profile);

	int max_bitrate = matrix_bitrate_now(recommended);
	if (!max_bitrate)
		max_bitrate = catalogue_int(recommended, "max video bitrate");
	// The limit only lowers. With a maximum of 6000, a bitrate of 8000 becomes 6000 and
	// buffer_size is set to 6000 as well, while a bitrate of 4500 leaves both alone. A maximum of
	// 0 means no limit.
	if (max_bitrate && vek_data_get_int(video, "bitrate") > max_bitrate) {
		vek_data_set_int(video, "bitrate", max_bitrate);
		vek_data_set_int(video, "buffer_size", max_bitrate);
	}

	const int bframes = catalogue_int(recommended, "bframes", &present);
	if (present)
		vek_data_set_int(video, "bf", bframes);

	if (const char *x264opts = catalogue_string(recommended, "x264opts")) {
		// The catalogue's options go after the user's, separated by a space: "a=1" and "b=2" give
		// "a=1 b=2". The text is built in a copy because the stored string belongs to the
		// settings.
		struct dstr opts = {};
		dstr_copy(&opts, vek_data_get_string(video, "x264opts"));
		if (opts.length)
			dstr_cat_ch(&opts, ' ');
		dstr_cat(&opts, x264opts);
		vek_data_set_string(video, "x264opts", opts.text ? opts.text : "");
		dstr_free(&opts);
	}
}

void apply_audio_limits(vek_data_t *audio, json_t *recommended)
{
	bool present = false;
	const int max_audio = catalogue_int(recommended, "max audio bitrate", &present);
	// Lowers only: a maximum of 160 turns 320 into 160 and keeps 128. Here a present maximum of 0
	// does count as a limit, unlike for video.
	if (present && max_audio < vek_data_get_int(audio, "bitrate"))
		vek_data_set_int(audio, "bitrate", max_audio);
}

void initialize_output(common_service_state *st, json_t *services, vek_data_t *video,
		       vek_data_t *audio)
{
	json_t *service = catalogue_find_service(services, st->service, nullptr);
	if (!service) {
		// An empty service name is simply no selection and is not logged; only a name that cannot
		// be found is.
		if (st->service && *st->service)
			blog(LOG_WARNING,
			     "rtmp-common: [initialize_output] Could not find service '%s'",
			     st->service);
		return;
	}
	json_t *recommended = json_object_get(service, "recommended");
	if (!json_is_object(recommended))
		return;
	// Either settings object may be null, in which case that half is skipped.
	if (video)
		apply_video_limits(video, recommended);
	if (audio)
		apply_audio_limits(audio, recommended);
}

void common_apply_settings(void *data, vek_data_t *video, vek_data_t *audio)
{
	json_t *services = open_catalogue();
	initialize_output(static_cast<common_service_state *>(data), services, video, audio);
	json_decref(services);
}

/* ------------------------------------------------------------------------- */
/* Getters */

const char *common_output_type(void *data)
{
	return static_cast<common_service_state *>(data)->output;
}

void common_resolutions(void *data, struct vek_service_resolution **resolutions, size_t *count)
{
	// The caller receives its own copy, made with bmemdup, and frees it; the state's array stays
	// in place for later calls.
	auto *st = static_cast<common_service_state *>(data);
	if (!st->resolution_count) {
		*resolutions = nullptr;
		*count = 0;
		return;
	}
	*resolutions = static_cast<struct vek_service_resolution *>(
	    bmemdup(st->resolutions, st->resolution_count * sizeof(*st->resolutions)));
	*count = st->resolution_count;
}

void common_max_fps(void *data, int *fps)
{
	*fps = static_cast<common_service_state *>(data)->max_fps;
}

void common_max_bitrate(void *data, int *video, int *audio)
{
	auto *st = static_cast<common_service_state *>(data);
	json_t *services = open_catalogue();
	// For an unknown service json_object_get takes the null and yields null, so the outputs keep
	// what the caller put in them.
	json_t *service = catalogue_find_service(services, st->service, nullptr);
	json_t *recommended = json_object_get(service, "recommended");
	if (json_is_object(recommended)) {
		bool present = false;
		const int max_audio = catalogue_int(recommended, "max audio bitrate", &present);
		if (audio && present)
			*audio = max_audio;
		// Once "recommended" exists, *video is always written, with 0 when neither the matrix nor
		// "max video bitrate" gives a limit. *audio is written only if its limit is present.
		if (video) {
			int max_video = matrix_bitrate_now(recommended);
			if (!max_video)
				max_video = catalogue_int(recommended, "max video bitrate");
			*video = max_video;
		}
	}
	json_decref(services);
}

const char **common_video_codecs(void *data)
{
	auto *st = static_cast<common_service_state *>(data);
	// The list is built on first use and kept until common_free, so the caller must not free it.
	// While it is null, each call opens the catalogue again.
	if (st->video_codecs)
		return const_cast<const char **>(st->video_codecs);

	json_t *services = open_catalogue();
	json_t *service = catalogue_find_service(services, st->service, nullptr);
	if (service)
		st->video_codecs = catalogue_video_codecs(service);
	json_decref(services);
	return const_cast<const char **>(st->video_codecs);
}

const char *common_url(void *data)
{
	auto *st = static_cast<common_service_state *>(data);
	const char *service = st->service ? st->service : "";
	const char *server = st->server ? st->server : "";
	const bool have_key = st->key && *st->key;

	// The refresh runs before the lock is taken. If there is still no ingest the result is null
	// rather than the literal "auto", which is not a usable address.
	if (strcmp(service, "Twitch") == 0 && strcmp(server, "auto") == 0) {
		twitch_ingests_refresh(3);
		twitch_ingests_lock();
		const char *url = twitch_ingest_count() ? twitch_ingest(0).url : nullptr;
		twitch_ingests_unlock();
		return url;
	}
	if (strcmp(service, "YouNow") == 0 && *server && have_key)
		return younow_get_ingest(server, st->key);
	if (strcmp(service, "Nimo TV") == 0 && strcmp(server, "auto") == 0)
		return nimotv_get_ingest(st->key);
	if (strcmp(service, "SHOWROOM") == 0 && *server && have_key)
		return showroom_get_ingest(server, st->key)->url;
	// This is where the Dacast record is loaded. common_key, common_username and common_password
	// only read it, so the URL has to be asked for before them.
	if (strcmp(service, "Dacast") == 0 && *server && have_key) {
		dacast_load_record(server, st->key);
		return dacast_get_record(st->key)->server;
	}
	// Also reached when a special service lacks its key or server; the stored server is then
	// returned unchanged.
	return st->server;
}

const char *common_key(void *data)
{
	auto *st = static_cast<common_service_state *>(data);
	const char *service = st->service ? st->service : "";
	const char *server = st->server ? st->server : "";
	const bool have_key = st->key && *st->key;

	// Uses the same call as common_url, so for SHOWROOM the key does not depend on the URL having
	// been asked for first.
	if (strcmp(service, "SHOWROOM") == 0 && *server && have_key)
		return showroom_get_ingest(server, st->key)->key;
	// The record is found by the stored key alone, so the server is not tested. The stream key
	// sent comes from the record, not from the settings.
	if (strcmp(service, "Dacast") == 0 && have_key)
		return dacast_get_record(st->key)->stream_key;
	return st->key;
}

const char *common_username(void *data)
{
	// Only Dacast with a key has a user name, and likewise a password; other services get null for
	// both.
	auto *st = static_cast<common_service_state *>(data);
	if (st->service && strcmp(st->service, "Dacast") == 0 && st->key && *st->key)
		return dacast_get_record(st->key)->username;
	return nullptr;
}

const char *common_password(void *data)
{
	auto *st = static_cast<common_service_state *>(data);
	if (st->service && strcmp(st->service, "Dacast") == 0 && st->key && *st->key)
		return dacast_get_record(st->key)->password;
	return nullptr;
}

struct vek_service_info make_common_info()
{
	// Zeroing first leaves every callback not assigned below null.
	struct vek_service_info info = {};
	info.id = "rtmp_common";
	info.get_name = common_name;
	info.create = common_create;
	info.destroy = common_destroy;
	info.update = common_update;
	info.get_properties = common_properties;
	info.get_url = common_url;
	info.get_key = common_key;
	info.get_username = common_username;
	info.get_password = common_password;
	info.apply_encoder_settings = common_apply_settings;
	info.get_output_type = common_output_type;
	info.get_supported_resolutions = common_resolutions;
	info.get_max_fps = common_max_fps;
	info.get_max_bitrate = common_max_bitrate;
	info.get_supported_video_codecs = common_video_codecs;
	return info;
}

} // namespace

// Filled during static initialisation, which works in any order because make_common_info stores
// only literals and function addresses.
const struct vek_service_info rtmp_common_service = make_common_info();
