/* The RTMP service kind for a server the user types in. */

#include "services-internal.h"

#include <util/bmem.h>
#include <util/dstr.h>

#include <cstring>

namespace
{

// Keeps an RTMP service's settings as private copies and hands them to the core through a table of
// callbacks. custom_create reads the settings into a new state, the getters return pointers
// borrowed from that state, and custom_update replaces the copies, so a pointer fetched earlier is
// dead after an update or a destroy. The user name and password are given out just while use_auth
// is set.
struct custom_service_state {
	char *server;
	char *key;
	bool use_auth;
	char *username;
	char *password;
};

// Leaves the four pointers dangling, so the caller must refill them with custom_read or delete the
// state straight away.
void custom_free_texts(custom_service_state *st)
{
	bfree(st->server);
	bfree(st->key);
	bfree(st->username);
	bfree(st->password);
}

// Overwrites the pointers without freeing them; old texts have to go through custom_free_texts
// first.
void custom_read(custom_service_state *st, vek_data_t *settings)
{
	st->server = bstrdup(vek_data_get_string(settings, "server"));
	st->key = bstrdup(vek_data_get_string(settings, "key"));
	st->use_auth = vek_data_get_bool(settings, "use_auth");
	st->username = bstrdup(vek_data_get_string(settings, "username"));
	st->password = bstrdup(vek_data_get_string(settings, "password"));
}

const char *custom_name(void *)
{
	return services_module_text("CustomStreamingServer");
}

void *custom_create(vek_data_t *settings, vek_service_t *)
{
	auto *st = new custom_service_state{};
	custom_read(st, settings);
	return st;
}

void custom_destroy(void *data)
{
	auto *st = static_cast<custom_service_state *>(data);
	custom_free_texts(st);
	delete st;
}

void custom_update(void *data, vek_data_t *settings)
{
	auto *st = static_cast<custom_service_state *>(data);
	custom_free_texts(st);
	custom_read(st, settings);
}

// Shows or hides both login fields together from the current "use_auth" value. The fields are
// looked up by name, so the names here must match those added in custom_properties.
bool use_auth_modified(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	const bool use_auth = vek_data_get_bool(settings, "use_auth");
	vek_property_set_visible(vek_properties_get(props, "username"), use_auth);
	vek_property_set_visible(vek_properties_get(props, "password"), use_auth);
	return true;
}

vek_properties_t *custom_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_properties_add_text(props, "server", "URL", VEK_TEXT_DEFAULT);
	vek_properties_add_text(props, "key", services_module_text("StreamKey"), VEK_TEXT_PASSWORD);
	vek_property_t *p =
	    vek_properties_add_bool(props, "use_auth", services_module_text("UseAuth"));
	vek_properties_add_text(props, "username", services_module_text("Username"),
				VEK_TEXT_DEFAULT);
	vek_properties_add_text(props, "password", services_module_text("Password"),
				VEK_TEXT_PASSWORD);
	vek_property_set_modified_callback(p, use_auth_modified);
	return props;
}

const char *custom_url(void *data)
{
	return static_cast<custom_service_state *>(data)->server;
}

const char *custom_key(void *data)
{
	return static_cast<custom_service_state *>(data)->key;
}

// Null, not an empty text, says that authentication is off, even while a user name is still
// stored.
const char *custom_username(void *data)
{
	auto *st = static_cast<custom_service_state *>(data);
	return st->use_auth ? st->username : nullptr;
}

const char *custom_password(void *data)
{
	auto *st = static_cast<custom_service_state *>(data);
	return st->use_auth ? st->password : nullptr;
}

/* Non-RTMP servers (SRT, RIST, ...) take stream-friendly packets; the scheme
 * test is case-sensitive on purpose. */
void custom_apply_settings(void *data, vek_data_t *video, vek_data_t *audio)
{
	auto *st = static_cast<custom_service_state *>(data);
	if (!st->server || !*st->server || !video || strncmp(st->server, "rtmp", 4) == 0)
		return;
	vek_data_set_bool(video, "repeat_headers", true);
	if (audio)
		vek_data_set_bool(audio, "set_to_ADTS", true);
}

struct vek_service_info make_custom_info()
{
	struct vek_service_info info = {};
	info.id = "rtmp_custom";
	info.get_name = custom_name;
	info.create = custom_create;
	info.destroy = custom_destroy;
	info.update = custom_update;
	info.get_properties = custom_properties;
	info.get_url = custom_url;
	info.get_key = custom_key;
	info.get_username = custom_username;
	info.get_password = custom_password;
	info.apply_encoder_settings = custom_apply_settings;
	return info;
}

} // namespace

// Filled in by a function call while the module's static objects are set up, before
// services_module_register passes its address to the core.
const struct vek_service_info rtmp_custom_service = make_custom_info();
