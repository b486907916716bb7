#include "qsv-va.h"
#include "qsv-mfx.h"

#include <util/base.h>

#include <va/va.h>
#include <va/va_drm.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

void *get_display(int fd)
{
	return vaGetDisplayDRM(fd);
}

int initialize(void *display, int *major, int *minor)
{
	return vaInitialize(display, major, minor);
}

int terminate(void *display)
{
	return vaTerminate(display);
}

const char *error_text(int status)
{
	return vaErrorStr(status);
}

constexpr unsigned intel_vendor = 0x8086;

/* Process-wide, under the module lock. */
void *display;
int display_fd = -1;
/* the reason last logged: a node that stays missing is named once */
std::string logged_failure;

std::vector<std::string> render_nodes(const char *dir)
{
	std::vector<std::string> names;
	DIR *d = opendir(dir);
	if (!d)
		return names;
	while (const dirent *entry = readdir(d))
		if (strncmp(entry->d_name, "renderD", 7) == 0)
			names.emplace_back(entry->d_name);
	closedir(d);
	std::sort(names.begin(), names.end());
	return names;
}

/* False only when sysfs names another vendor: without sysfs nothing is
 * known and the driver decides. */
bool may_be_intel(const std::string &node)
{
	const std::string path = std::string(qsv_drm_sysfs_dir) + "/" + node + "/device/vendor";
	FILE *f = fopen(path.c_str(), "r");
	if (!f)
		return true;
	unsigned vendor = 0;
	const bool read = fscanf(f, "%x", &vendor) == 1;
	fclose(f);
	return !read || vendor == intel_vendor;
}

/* The first node whose display initialises; the last failure in *why. */
bool open_display(std::string *why)
{
	const std::vector<std::string> nodes = render_nodes(qsv_dri_dir);
	*why = std::string("no Intel render node in ") + qsv_dri_dir;
	for (const std::string &node : nodes) {
		if (!may_be_intel(node))
			continue;
		const std::string path = std::string(qsv_dri_dir) + "/" + node;
		const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
		if (fd < 0) {
			*why = path + ": " + strerror(errno);
			continue;
		}
		void *candidate = qsv_va.get_display(fd);
		if (!candidate) {
			*why = "vaGetDisplayDRM refused " + path;
			::close(fd);
			continue;
		}
		int major = 0, minor = 0;
		const int status = qsv_va.initialize(candidate, &major, &minor);
		if (status != VA_STATUS_SUCCESS) {
			*why = "vaInitialize on " + path + " failed: " + qsv_va.error_text(status);
			/* also frees a display that never initialised */
			qsv_va.terminate(candidate);
			::close(fd);
			continue;
		}
		display = candidate;
		display_fd = fd;
		blog(LOG_INFO, "[qsv] VA-API %d.%d display on %s", major, minor, path.c_str());
		return true;
	}
	return false;
}

} // namespace

qsv_va_calls qsv_va = {get_display, initialize, terminate, error_text};
const char *qsv_dri_dir = "/dev/dri";
const char *qsv_drm_sysfs_dir = "/sys/class/drm";

mfxStatus qsv_initialize_va_session(mfxIMPL impl, mfxVersion version, mfxSession *session,
				    mfxHDL *handle)
{
	mfxStatus status = qsv_sdk.Init(impl, &version, session);
	if (status != MFX_ERR_NONE) {
		QSV_PRINT_STATUS(status);
		return status;
	}
	if (!*handle) {
		std::string why;
		if (display || open_display(&why)) {
			*handle = display;
		} else if (why != logged_failure) {
			blog(LOG_WARNING, "[qsv] No VA-API display: %s", why.c_str());
			logged_failure = why;
		}
	}
	if (!*handle) {
		QSV_PRINT_STATUS(MFX_ERR_DEVICE_FAILED);
		return MFX_ERR_DEVICE_FAILED;
	}
	status = qsv_sdk.SetHandle(*session, MFX_HANDLE_VA_DISPLAY, *handle);
	if (status != MFX_ERR_NONE)
		QSV_PRINT_STATUS(status);
	return status;
}

void qsv_release_va()
{
	if (display)
		qsv_va.terminate(display);
	display = nullptr;
	if (display_fd >= 0)
		::close(display_fd);
	display_fd = -1;
}
