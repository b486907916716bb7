/* The service catalogue "services.json" as the common RTMP service reads it:
 * the file, then every walk the kind makes over its services. */

#include "fuzz-common.hpp"

#include <services-internal.h>

#include <util/bmem.h>
#include <util/dstr.h>

#include <cstring>

// Loads the input as a catalogue file and, if that yields services, runs the lookups on each one
// in file order. The entry point keeps its reference to the parsed array until the last lookup is
// done, and a broken guarantee aborts the run.
static void walk_service(json_t *services, json_t *service)
{
	const char *name = catalogue_string(service, "name");
	// Only a null result aborts, so two services sharing a name still pass.
	if (name && !catalogue_find_service(services, name, nullptr))
		abort();

	size_t index;
	json_t *alt;
	// A missing or non-array value counts as empty in jansson, so the loop body is then skipped.
	json_array_foreach(json_object_get(service, "alt_names"), index, alt)
	{
		if (json_is_string(alt))
			catalogue_find_service(services, json_string_value(alt), nullptr);
	}

	json_t *recommended = json_object_get(service, "recommended");
	size_t count = 0;
	struct vek_service_resolution *res = catalogue_resolutions(recommended, &count);
	for (size_t i = 0; i < count; i++)
		if (res[i].cx <= 0 || res[i].cy <= 0)
			abort();
	bfree(res);

	catalogue_matrix_bitrate(recommended, 1920, 1080, 30000.0 / 1001.0);
	catalogue_matrix_bitrate(recommended, 1280, 720, 60.0);
	catalogue_int(recommended, "keyint");
	catalogue_int(recommended, "max video bitrate");
	catalogue_string(recommended, "x264opts");

	// The list must exist whatever the service holds; it ends at a null pointer, and each codec
	// name has 1 to 15 characters.
	char **codecs = catalogue_video_codecs(service);
	if (!codecs)
		abort();
	for (char **c = codecs; *c; c++)
		if (!**c || strlen(*c) > 15)
			abort();
	strlist_free(codecs);

	catalogue_facebook_server(service, name, "rtmp://stored.example/app");
	catalogue_facebook_server(service, name, nullptr);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string path = fuzz::write_file("services.json", data, size);
	json_t *services = open_json_file(path.c_str());
	if (!services)
		return 0;

	size_t index;
	json_t *service;
	json_array_foreach(services, index, service) walk_service(services, service);
	catalogue_find_service(services, "", nullptr);
	json_decref(services);
	return 0;
}
