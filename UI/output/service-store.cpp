/*
 * Turns the profile's JSON file into a live service object and writes it back. InitService tries
 * the file and then a built-in default; GetService fills an empty slot with another default, so
 * SaveService, which does nothing while the slot is empty, writes whatever was last loaded, set or
 * made on demand.
 */
#include "output/service-store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

using namespace std;

static const char *const default_service = "webrtc_orvex";

/* The file holds the stream key: only its owner may read it. The temporary
 * file is made private before anything is written to it, and an older file
 * (the one that becomes the backup) is made private too. */
static bool SavePrivateJson(vek_data_t *data, const char *path)
{
	string temp = string(path) + ".tmp";
	// The 0600 mode applies just when open creates the file; a leftover .tmp keeps its old mode,
	// which is why fchmod follows.
	int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (fd < 0)
		return false;
	bool ok = fchmod(fd, 0600) == 0;
	close(fd);
	if (!ok)
		return false;
	// The results are ignored because neither file need exist yet, as on a first save.
	chmod(path, 0600);
	chmod((string(path) + ".bak").c_str(), 0600);
	return vek_data_save_json_safe(data, path, "tmp", "bak");
}

ServiceStore::ServiceStore(ProfilePath profilePath) : profilePath(std::move(profilePath)) {}

bool ServiceStore::InitService()
{
	char path[512];
	if (profilePath(path, sizeof(path), "service.json") > 0) {
		vek_data_t *data = vek_data_create_from_json_file_safe(path, "bak");
		if (data) {
			// A default, so it counts when the file names no type; a stored type wins.
			vek_data_set_default_string(data, "type", default_service);
			const char *type = vek_data_get_string(data, "type");
			vek_data_t *settings = vek_data_get_obj(data, "settings");
			vek_data_t *hotkeys = vek_data_get_obj(data, "hotkeys");
			service = VEKService(
			    vek_service_create(type, "default_service", settings, hotkeys),
			    VEKTakeRef());
			vek_data_release(hotkeys);
			vek_data_release(settings);
			vek_data_release(data);
			if (service)
				return true;
		}
	}

	// Reached when there is no path, no readable file, or a stored type that yields no service.
	service = VEKService(
	    vek_service_create(default_service, "default_service", nullptr, nullptr), VEKTakeRef());
	return service != nullptr;
}

vek_service_t *ServiceStore::GetService()
{
	if (!service)
		service = VEKService(vek_service_create(default_service, nullptr, nullptr, nullptr),
				     VEKTakeRef());
	return service;
}

void ServiceStore::SetService(vek_service_t *newService)
{
	if (newService)
		service = VEKService(newService);
}

void ServiceStore::SaveService()
{
	char path[512];
	if (!service || profilePath(path, sizeof(path), "service.json") <= 0)
		return;

	vek_data_t *data = vek_data_create();
	vek_data_t *settings = vek_service_get_settings(service);
	vek_data_t *hotkeys = vek_hotkeys_save_service(service);
	vek_data_set_string(data, "type", vek_service_get_type(service));
	vek_data_set_obj(data, "settings", settings);
	/* Loading keeps the service's bindings; so does saving. */
	if (hotkeys)
		vek_data_set_obj(data, "hotkeys", hotkeys);
	if (!SavePrivateJson(data, path))
		blog(LOG_WARNING, "Failed to save service");
	vek_data_release(hotkeys);
	vek_data_release(settings);
	vek_data_release(data);
}
