/* Reading the service catalogue "services.json". The catalogue is outside
 * input (a user may drop any file into the configuration folder): every
 * member is type-checked and a wrong type counts as absent. */

#include "services-internal.h"

#include <util/bmem.h>
#include <util/dstr.h>
#include <util/platform.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

// Turns the catalogue text into a jansson tree and answers questions about it: services by name,
// resolutions, bitrates, codecs and replacement servers. open_json_file reads a file and passes
// its text to catalogue_parse, whose services value is then handed to the look-ups. The caller
// owns that one reference, and the strings and objects the look-ups return from the tree are valid
// just as long as it is held. A member that is absent or of the wrong type gives null, 0 or a
// default.
json_t *catalogue_parse(const char *text)
{
	json_error_t error;
	json_t *root = json_loads(text, JSON_REJECT_DUPLICATES, &error);
	if (!root) {
		blog(LOG_WARNING, "rtmp-common: [open_json_file] Error reading JSON file (%d): %s",
		     error.line, error.text);
		return nullptr;
	}

	// A version written as the string "3" is not an integer, so it is logged as 0 and refused like
	// a wrong number.
	json_t *version = json_object_get(root, "format_version");
	const int found = json_is_integer(version) ? (int)json_integer_value(version) : 0;
	if (!json_is_integer(version) || json_integer_value(version) != CATALOGUE_FORMAT_VERSION) {
		blog(LOG_DEBUG,
		     "rtmp-common: [open_json_file] Wrong format version (%d), expected %d", found,
		     CATALOGUE_FORMAT_VERSION);
		json_decref(root);
		return nullptr;
	}

	json_t *services = json_object_get(root, "services");
	if (!services) {
		blog(LOG_WARNING, "rtmp-common: [open_json_file] No services list");
		json_decref(root);
		return nullptr;
	}
	// json_object_get lends its result, so the list needs its own reference before the root is
	// dropped; otherwise it would be freed with the root.
	json_incref(services);
	json_decref(root);
	return services;
}

json_t *open_json_file(const char *path)
{
	if (!path)
		return nullptr;
	char *text = os_quick_read_utf8_file(path);
	if (!text)
		return nullptr;
	json_t *services = catalogue_parse(text);
	// The tree holds its own copies of the strings, so the text can go before the services are
	// used.
	bfree(text);
	return services;
}

const char *catalogue_string(json_t *obj, const char *key)
{
	json_t *item = json_object_get(obj, key);
	return json_is_string(item) ? json_string_value(item) : nullptr;
}

// present lets a caller tell a stored 0 from a member that is absent or of another type.
int catalogue_int(json_t *obj, const char *key, bool *present)
{
	json_t *item = json_object_get(obj, key);
	if (present)
		*present = json_is_integer(item);
	return json_is_integer(item) ? (int)json_integer_value(item) : 0;
}

// Entries are tried in file order, each by its name and then by its old names, so an earlier
// entry's "alt_names" match wins over a later entry's own name.
json_t *catalogue_find_service(json_t *services, const char *name, const char **current_name)
{
	if (current_name)
		*current_name = nullptr;
	if (!json_is_array(services) || !name)
		return nullptr;

	size_t index;
	json_t *service;
	json_array_foreach(services, index, service)
	{
		const char *service_name = catalogue_string(service, "name");
		if (!service_name)
			continue;
		if (strcmp(service_name, name) == 0)
			return service;

		json_t *alt_names = json_object_get(service, "alt_names");
		size_t alt_index;
		json_t *alt;
		// A missing or non-array "alt_names" has size 0 for jansson, so the loop is simply
		// skipped.
		json_array_foreach(alt_names, alt_index, alt)
		{
			if (json_is_string(alt) && strcmp(json_string_value(alt), name) == 0) {
				if (current_name)
					*current_name = service_name;
				return service;
			}
		}
	}
	return nullptr;
}

/* "%dx%d" with both sides above zero. */
static bool parse_resolution(const char *text, int *cx, int *cy)
{
	return text && sscanf(text, "%dx%d", cx, cy) == 2 && *cx > 0 && *cy > 0;
}

struct vek_service_resolution *catalogue_resolutions(json_t *recommended, size_t *count)
{
	*count = 0;
	json_t *list = json_object_get(recommended, "supported resolutions");
	if (!json_is_array(list) || json_array_size(list) == 0)
		return nullptr;

	DARRAY(struct vek_service_resolution) found;
	da_init(found);
	size_t index;
	json_t *item;
	json_array_foreach(list, index, item)
	{
		struct vek_service_resolution res;
		if (json_is_string(item) &&
		    parse_resolution(json_string_value(item), &res.cx, &res.cy))
			da_push_back(found, &res);
	}
	*count = found.num;
	// Ownership of the array passes to the caller, hence no da_free here. Entries that don't parse
	// are left out of the count.
	return found.array;
}

int catalogue_matrix_bitrate(json_t *recommended, uint32_t width, uint32_t height, double fps)
{
	json_t *matrix = json_object_get(recommended, "bitrate matrix");
	if (!json_is_array(matrix))
		return 0;

	size_t index;
	json_t *row;
	json_array_foreach(matrix, index, row)
	{
		int cx = 0, cy = 0;
		if (!parse_resolution(catalogue_string(row, "res"), &cx, &cy))
			continue;
		// The size must match exactly, and then file order decides. With 1280x720 rows at 30 and
		// then 60, a rate of 29.97 takes the 30 row and 60 takes the second; with the rows
		// swapped, both would take the 60 row.
		if ((uint32_t)cx != width || (uint32_t)cy != height)
			continue;
		/* 30 fps rows also cover 30000/1001 */
		if ((double)catalogue_int(row, "fps") + 0.0000001 >= fps)
			return catalogue_int(row, "max bitrate");
	}
	return 0;
}

char **catalogue_video_codecs(json_t *service)
{
	json_t *codecs = json_object_get(service, "supported video codecs");
	// The "h264" default is for a missing list; an array that is present but empty does not get
	// it.
	if (!json_is_array(codecs))
		return strlist_split("h264", ';', false);

	struct dstr joined = {};
	size_t index;
	json_t *codec;
	json_array_foreach(codecs, index, codec)
	{
		if (!json_is_string(codec))
			continue;
		if (joined.length)
			dstr_cat_ch(&joined, ';');
		// At most 15 bytes of a codec name are kept.
		dstr_ncat(&joined, json_string_value(codec), strnlen(json_string_value(codec), 15));
	}
	char **list = strlist_split(joined.text ? joined.text : "", ';', false);
	dstr_free(&joined);
	return list;
}

const char *catalogue_facebook_server(json_t *service, const char *name, const char *server)
{
	if (!name || !strcasestr(name, "facebook"))
		return nullptr;
	json_t *servers = json_object_get(service, "servers");
	if (!json_is_array(servers) || json_array_size(servers) == 0)
		return nullptr;

	size_t index;
	json_t *entry;
	json_array_foreach(servers, index, entry)
	{
		const char *url = catalogue_string(entry, "url");
		// The comparison ignores case, and a null server is compared as an empty text, so it
		// normally falls through to the first URL.
		if (url && strcasecmp(url, server ? server : "") == 0)
			return nullptr;
	}
	return catalogue_string(json_array_get(servers, 0), "url");
}
