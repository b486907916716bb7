/* The two WebRTC service kinds: the maker's real-time service and any WebRTC
 * publish endpoint. No locks: the core and the front end do not update a
 * service while an output that uses it is starting. */

#include "services-internal.h"

#include <util/bmem.h>
#include <util/dstr.h>

#include <cstring>

namespace
{

/* Built-in publish endpoint of the real-time service. */
constexpr const char *orvex_publish_api_url = "https://director.orvex.example/api/director/publish";

// Holds the settings of two WebRTC service kinds and answers the core's queries from them. Each
// kind has a state struct, a read and a free function for its texts, and a table of callbacks
// built by a make function. Create reads into a zeroed state, update frees the texts and reads
// again, and destroy frees them with the state. The getters mostly lend pointers from the state,
// so these end at the next update or destroy; the rest are constants that fit either lifetime.
char *setting_copy(vek_data_t *settings, const char *name)
{
	return bstrdup(vek_data_get_string(settings, name));
}

// Maps the exact text "Automatic" to an empty one, so "h264" passes through unchanged, as do
// "automatic" in lower case and null. The result is either a literal or the argument itself, so
// the caller must not free it.
const char *codec_or_automatic(const char *codec)
{
	return codec && strcmp(codec, "Automatic") == 0 ? "" : codec;
}

/* ------------------------------------------------------------------------- */

struct orvex_service_state {
	char *server;
	char *username;
	char *password;
	char *codec;
	bool simulcast;
	bool multisource;
	char *sourceId;
	char *publish_api_url;
	char *output_type;
};

// The pointers are left dangling; orvex_read or the deletion of the state has to follow at once. A
// text added to the struct must be added here and in orvex_read, or updates will leak it.
void orvex_free_texts(orvex_service_state *st)
{
	bfree(st->server);
	bfree(st->username);
	bfree(st->password);
	bfree(st->codec);
	bfree(st->sourceId);
	bfree(st->publish_api_url);
	bfree(st->output_type);
}

// Assigns over the old pointers without freeing them, so it fits a new, zeroed state or one that
// orvex_free_texts has just emptied.
void orvex_read(orvex_service_state *st, vek_data_t *settings)
{
	st->server = setting_copy(settings, "server");
	st->username = setting_copy(settings, "username");
	st->password = setting_copy(settings, "password");
	st->codec = setting_copy(settings, "codec");
	st->simulcast = vek_data_get_bool(settings, "simulcast");
	st->multisource = vek_data_get_bool(settings, "multisource");
	st->sourceId = setting_copy(settings, "sourceId");
	st->publish_api_url = setting_copy(settings, "publish_api_url");
	// Not a setting, but still a heap copy, because orvex_free_texts releases it together with the
	// others.
	st->output_type = bstrdup("orvex_output");
}

const char *orvex_name(void *)
{
	return "Devud-VEK-Real-Time";
}

// The braces zero the state before orvex_read fills it.
void *orvex_create(vek_data_t *settings, vek_service_t *)
{
	auto *st = new orvex_service_state{};
	orvex_read(st, settings);
	return st;
}

void orvex_destroy(void *data)
{
	auto *st = static_cast<orvex_service_state *>(data);
	orvex_free_texts(st);
	delete st;
}

// Replaces the texts even when their values are the same, so a pointer from a getter must not be
// kept across this call.
void orvex_update(void *data, vek_data_t *settings)
{
	auto *st = static_cast<orvex_service_state *>(data);
	orvex_free_texts(st);
	orvex_read(st, settings);
}

// "room" and "protocol" are created but hidden, and orvex_read takes neither: the table answers
// both queries with an empty text. The server, source id and publish address are read from the
// settings though they have no field here.
vek_properties_t *orvex_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_property_t *p = vek_properties_add_text(props, "room", "Room", VEK_TEXT_DEFAULT);
	vek_property_set_visible(p, false);
	vek_properties_add_text(props, "username", "Stream Name", VEK_TEXT_DEFAULT);
	vek_properties_add_text(props, "password", "Publishing Token", VEK_TEXT_PASSWORD);
	vek_properties_add_text(props, "codec", "Codec", VEK_TEXT_DEFAULT);
	p = vek_properties_add_text(props, "protocol", "Protocol", VEK_TEXT_DEFAULT);
	vek_property_set_visible(p, false);
	return props;
}

const char *orvex_url(void *data)
{
	return static_cast<orvex_service_state *>(data)->server;
}

// Shared by both kinds: neither has a stream key, and their credentials go out through
// get_password instead.
const char *webrtc_key(void *)
{
	return nullptr;
}

// Stands in for texts that a kind has no value for. It returns a literal, so it needs no state and
// either table can use it.
const char *webrtc_empty(void *)
{
	return "";
}

const char *orvex_username(void *data)
{
	return static_cast<orvex_service_state *>(data)->username;
}

const char *orvex_password(void *data)
{
	return static_cast<orvex_service_state *>(data)->password;
}

// The translation happens at each query; the state keeps the text "Automatic" as the user stored
// it.
const char *orvex_codec(void *data)
{
	return codec_or_automatic(static_cast<orvex_service_state *>(data)->codec);
}

bool orvex_simulcast(void *data)
{
	return static_cast<orvex_service_state *>(data)->simulcast;
}

bool orvex_multisource(void *data)
{
	return static_cast<orvex_service_state *>(data)->multisource;
}

const char *orvex_source_id(void *data)
{
	return static_cast<orvex_service_state *>(data)->sourceId;
}

// A null or empty setting selects the built-in endpoint. The result may thus be a constant or a
// pointer into the state, and in the second case it ends with the next update.
const char *orvex_publish_api(void *data)
{
	const char *url = static_cast<orvex_service_state *>(data)->publish_api_url;
	return url && *url ? url : orvex_publish_api_url;
}

const char *orvex_output_type(void *data)
{
	return static_cast<orvex_service_state *>(data)->output_type;
}

/* ------------------------------------------------------------------------- */

struct custom_webrtc_state {
	char *server;
	char *token;
	char *codec;
	bool simulcast;
	bool multisource;
	char *sourceId;
	char *output_type;
};

// Same rule as for the other kind: refill the state or delete it right after this call.
void custom_webrtc_free_texts(custom_webrtc_state *st)
{
	bfree(st->server);
	bfree(st->token);
	bfree(st->codec);
	bfree(st->sourceId);
	bfree(st->output_type);
}

void custom_webrtc_read(custom_webrtc_state *st, vek_data_t *settings)
{
	st->server = setting_copy(settings, "server");
	// The bearer token is stored under the setting name "password", the name its field has in
	// custom_webrtc_properties. Changing one name alone would cut the field off from the state.
	st->token = setting_copy(settings, "password");
	st->codec = setting_copy(settings, "codec");
	st->simulcast = vek_data_get_bool(settings, "simulcast");
	st->multisource = vek_data_get_bool(settings, "multisource");
	st->sourceId = setting_copy(settings, "sourceId");
	// Fixed text, copied so that custom_webrtc_free_texts can release it like the settings.
	st->output_type = bstrdup("webrtc_custom_output");
}

const char *custom_webrtc_name(void *)
{
	return "Custom WebRTC Streaming Platform";
}

void *custom_webrtc_create(vek_data_t *settings, vek_service_t *)
{
	auto *st = new custom_webrtc_state{};
	custom_webrtc_read(st, settings);
	return st;
}

void custom_webrtc_destroy(void *data)
{
	auto *st = static_cast<custom_webrtc_state *>(data);
	custom_webrtc_free_texts(st);
	delete st;
}

// Frees first and reads second; the other order would leak the old texts and free the new ones.
void custom_webrtc_update(void *data, vek_data_t *settings)
{
	auto *st = static_cast<custom_webrtc_state *>(data);
	custom_webrtc_free_texts(st);
	custom_webrtc_read(st, settings);
}

// The hidden "protocol" field has no counterpart in the state, and get_protocol answers with an
// empty text whatever it holds.
vek_properties_t *custom_webrtc_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_properties_add_text(props, "server", "Publish API URL", VEK_TEXT_DEFAULT);
	vek_properties_add_text(props, "password", "Auth Bearer Token", VEK_TEXT_PASSWORD);
	vek_properties_add_text(props, "codec", "Codec", VEK_TEXT_DEFAULT);
	vek_property_t *p =
	    vek_properties_add_text(props, "protocol", "Protocol", VEK_TEXT_DEFAULT);
	vek_property_set_visible(p, false);
	return props;
}

const char *custom_webrtc_url(void *data)
{
	return static_cast<custom_webrtc_state *>(data)->server;
}

const char *custom_webrtc_token(void *data)
{
	return static_cast<custom_webrtc_state *>(data)->token;
}

const char *custom_webrtc_codec(void *data)
{
	return codec_or_automatic(static_cast<custom_webrtc_state *>(data)->codec);
}

bool custom_webrtc_simulcast(void *data)
{
	return static_cast<custom_webrtc_state *>(data)->simulcast;
}

bool custom_webrtc_multisource(void *data)
{
	return static_cast<custom_webrtc_state *>(data)->multisource;
}

const char *custom_webrtc_source_id(void *data)
{
	return static_cast<custom_webrtc_state *>(data)->sourceId;
}

const char *custom_webrtc_output_type(void *data)
{
	return static_cast<custom_webrtc_state *>(data)->output_type;
}

struct vek_service_info make_orvex_info()
{
	// Callbacks not assigned below stay null thanks to the empty braces.
	struct vek_service_info info = {};
	info.id = "webrtc_orvex";
	info.get_name = orvex_name;
	info.create = orvex_create;
	info.destroy = orvex_destroy;
	info.update = orvex_update;
	info.get_properties = orvex_properties;
	info.get_url = orvex_url;
	info.get_key = webrtc_key;
	info.get_room = webrtc_empty;
	info.get_username = orvex_username;
	info.get_password = orvex_password;
	info.get_codec = orvex_codec;
	info.get_protocol = webrtc_empty;
	info.get_simulcast = orvex_simulcast;
	info.get_multisource = orvex_multisource;
	info.get_sourceId = orvex_source_id;
	info.get_publishApiUrl = orvex_publish_api;
	info.get_output_type = orvex_output_type;
	return info;
}

// Differs from the other table in more than names: the user name is a fixed empty text, the token
// is served as the password, and get_publishApiUrl stays null because the endpoint is the server
// itself.
struct vek_service_info make_custom_webrtc_info()
{
	struct vek_service_info info = {};
	info.id = "webrtc_custom";
	info.get_name = custom_webrtc_name;
	info.create = custom_webrtc_create;
	info.destroy = custom_webrtc_destroy;
	info.update = custom_webrtc_update;
	info.get_properties = custom_webrtc_properties;
	info.get_url = custom_webrtc_url;
	info.get_key = webrtc_key;
	info.get_room = webrtc_empty;
	info.get_username = webrtc_empty;
	info.get_password = custom_webrtc_token;
	info.get_codec = custom_webrtc_codec;
	info.get_protocol = webrtc_empty;
	info.get_simulcast = custom_webrtc_simulcast;
	info.get_multisource = custom_webrtc_multisource;
	info.get_sourceId = custom_webrtc_source_id;
	info.get_output_type = custom_webrtc_output_type;
	return info;
}

} // namespace

// Both tables get external linkage from their extern declarations in the header; without those, a
// const object at namespace scope would be local to its source file.
const struct vek_service_info webrtc_orvex_service = make_orvex_info();
const struct vek_service_info webrtc_custom_service = make_custom_webrtc_info();
