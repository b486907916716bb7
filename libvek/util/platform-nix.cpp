/* Libraries, time, the user's folders, file operations, folder listings and
 * wildcard lists on Linux. */

#include "platform.h"
#include "platform-internal.hpp"
#include "base.h"
#include "bmem.h"
#include "dstr.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using namespace vek_platform;

/* ------------------------------------------------------------------------- */
/* Libraries */

std::string vek_platform::module_file_name(const char *path)
{
	std::string p = path;
	std::replace(p.begin(), p.end(), '\\', '/');
	if (p.find(".so") == std::string::npos)
		p += ".so";
	return p;
}

/* A library's own dependencies are found through its RUNPATH ($ORIGIN), which
 * stands in for adding its folder to the search path around the load. */
void *os_dlopen(const char *path)
{
	if (!path)
		return nullptr;

	const std::string file = module_file_name(path);
	errno = 0;
	void *module = dlopen(file.c_str(), RTLD_NOW);
	if (!module) {
		int err = errno;
		const char *msg = dlerror();
		/* A missing symbol in an import fails quietly, as a missing
		 * procedure does in the system loader. */
		if (msg && strstr(msg, "undefined symbol"))
			return nullptr;
		blog(LOG_INFO, "LoadLibrary failed for '%s': %s (%lu)", path,
		     msg ? msg : "unknown error", (unsigned long)err);
	}
	return module;
}

void *os_dlsym(void *module, const char *func)
{
	if (!module || !func)
		return nullptr;
	return dlsym(module, func);
}

void os_dlclose(void *module)
{
	if (module)
		dlclose(module);
}

/* ------------------------------------------------------------------------- */
/* Time and sleep */

uint64_t os_gettime_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ULL + (uint64_t)ts.tv_nsec;
}

static void sleep_until(uint64_t target_ns)
{
	struct timespec ts;
	ts.tv_sec = (time_t)(target_ns / 1000000000ULL);
	ts.tv_nsec = (long)(target_ns % 1000000000ULL);
	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
	}
}

/* No shortening by a millisecond: that made up for the coarse system timer of
 * the original platform, which this clock does not have. */
void os_sleep_ms(uint32_t duration)
{
	if (duration)
		sleep_until(os_gettime_ns() + (uint64_t)duration * 1000000ULL);
}

/* The absolute monotonic sleep wakes at the target itself, so no spinning is
 * needed after it. */
bool os_sleepto_ns(uint64_t time_target)
{
	if (os_gettime_ns() >= time_target)
		return false;
	sleep_until(time_target);
	return true;
}

bool os_sleepto_ns_fast(uint64_t time_target)
{
	uint64_t now = os_gettime_ns();
	if (time_target < now)
		return false;

	do {
		uint64_t ms = (time_target - now) / 1000000ULL;
		if (!ms)
			ms = 1;
		sleep_until(now + ms * 1000000ULL);
		now = os_gettime_ns();
	} while (now < time_target);
	return true;
}

void os_breakpoint(void)
{
	raise(SIGTRAP);
}

/* ------------------------------------------------------------------------- */
/* Folders of the user, the machine and the program */

static std::string home_dir()
{
	const char *home = getenv("HOME");
	if (home && *home)
		return home;

	struct passwd pw, *res = nullptr;
	std::vector<char> buf(16384);
	if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
		return res->pw_dir;
	return {};
}

/* The XDG rules ignore relative values of these variables. */
static std::string config_root()
{
	const char *xdg = getenv("XDG_CONFIG_HOME");
	if (xdg && *xdg == '/')
		return xdg;
	std::string home = home_dir();
	return home.empty() ? home : home + "/.config";
}

static std::string program_data_root()
{
	const char *dirs = getenv("XDG_DATA_DIRS");
	if (dirs && *dirs == '/') {
		const char *colon = strchr(dirs, ':');
		return colon ? std::string(dirs, (size_t)(colon - dirs)) : std::string(dirs);
	}
	return "/usr/local/share";
}

static int path_into(const std::string &root, char *dst, size_t size, const char *name)
{
	if (!dst || !size || root.empty())
		return -1;
	std::string path = root;
	if (name && *name) {
		path += '/';
		path += name;
	}
	if (path.size() >= size)
		return -1;
	memcpy(dst, path.c_str(), path.size() + 1);
	return (int)path.size();
}

static char *path_ptr(const std::string &root, const char *name)
{
	if (root.empty())
		return nullptr;
	std::string path = root + "/";
	if (name)
		path += name;
	return bstrdup_n(path.c_str(), path.size());
}

int os_get_config_path(char *dst, size_t size, const char *name)
{
	return path_into(config_root(), dst, size, name);
}

char *os_get_config_path_ptr(const char *name)
{
	return path_ptr(config_root(), name);
}

int os_get_program_data_path(char *dst, size_t size, const char *name)
{
	return path_into(program_data_root(), dst, size, name);
}

char *os_get_program_data_path_ptr(const char *name)
{
	return path_ptr(program_data_root(), name);
}

char *os_get_executable_path_ptr(const char *name)
{
	char exe[PATH_MAX];
	ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	if (len <= 0)
		return nullptr;

	std::string path(exe, (size_t)len);
	size_t slash = path.rfind('/');
	if (slash != std::string::npos)
		path.resize(slash + 1);
	if (name)
		path += name;
	return bstrdup_n(path.c_str(), path.size());
}

/* Lexical, like the system call it stands for: "." and ".." are folded
 * without touching the disk or following links. */
static bool absolute_path(const char *path, std::string &out)
{
	if (!path || !*path)
		return false;

	std::string full;
	if (*path != '/') {
		char cwd[PATH_MAX];
		if (!getcwd(cwd, sizeof(cwd)))
			return false;
		full = cwd;
		full += '/';
	}
	full += path;

	std::vector<std::string> parts;
	size_t pos = 0;
	while (pos <= full.size()) {
		size_t next = full.find('/', pos);
		if (next == std::string::npos)
			next = full.size();
		std::string part = full.substr(pos, next - pos);
		if (part == "..") {
			if (!parts.empty())
				parts.pop_back();
		} else if (!part.empty() && part != ".") {
			parts.push_back(std::move(part));
		}
		pos = next + 1;
	}

	out.clear();
	for (const std::string &part : parts)
		out += "/" + part;
	if (out.empty() || (full.back() == '/' && out != "/"))
		out += '/';
	return out.size() < PATH_MAX;
}

size_t os_get_abs_path(const char *path, char *abspath, size_t size)
{
	std::string out;
	if (!abspath || !size || !absolute_path(path, out) || out.size() >= size)
		return 0;
	memcpy(abspath, out.c_str(), out.size() + 1);
	return out.size();
}

char *os_get_abs_path_ptr(const char *path)
{
	std::string out;
	if (!absolute_path(path, out))
		return nullptr;
	return bstrdup_n(out.c_str(), out.size());
}

char *os_getcwd(char *path, size_t size)
{
	if (!path || !size)
		return nullptr;
	return getcwd(path, size);
}

int os_chdir(const char *path)
{
	if (!path)
		return -1;
	return chdir(path) == 0 ? 0 : -1;
}

/* ------------------------------------------------------------------------- */
/* Files and folders */

static bool has_wildcard(const char *text)
{
	return strpbrk(text, "*?") != nullptr;
}

bool os_file_exists(const char *path)
{
	if (!path || !*path)
		return false;
	struct stat st;
	if (lstat(path, &st) == 0)
		return true;

	/* A wildcard path exists when anything matches it. */
	if (!has_wildcard(path))
		return false;
	os_glob_t *glob = nullptr;
	if (os_glob(path, 0, &glob) != 0)
		return false;
	os_globfree(glob);
	return true;
}

uint64_t os_get_free_disk_space(const char *dir)
{
	struct statvfs info;
	if (!dir || statvfs(dir, &info) != 0)
		return 0;
	return (uint64_t)info.f_bavail * (uint64_t)info.f_frsize;
}

uint64_t os_get_free_space(const char *path)
{
	std::string abs;
	struct statvfs info;
	if (!absolute_path(path, abs) || statvfs(abs.c_str(), &info) != 0)
		return UINT64_MAX;
	return (uint64_t)info.f_bavail * (uint64_t)info.f_frsize;
}

int os_mkdir(const char *path)
{
	if (!path)
		return -1;
	if (mkdir(path, 0777) == 0)
		return 0;
	return errno == EEXIST ? 1 : -1;
}

int os_rmdir(const char *path)
{
	if (!path)
		return -1;
	return rmdir(path) == 0 ? 0 : -1;
}

int os_unlink(const char *path)
{
	if (!path)
		return -1;
	return unlink(path) == 0 ? 0 : -1;
}

static bool copy_fd(int in, int out)
{
	char buf[65536];
	for (;;) {
		ssize_t n = read(in, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		if (n == 0)
			return true;
		for (ssize_t done = 0; done < n;) {
			ssize_t w = write(out, buf + done, (size_t)(n - done));
			if (w < 0 && errno == EINTR)
				continue;
			if (w <= 0)
				return false;
			done += w;
		}
	}
}

/* Copies a file to a new name; a half-written copy is removed. When sync is
 * set the copy reaches the disk before the call returns. */
static int copy_file(const char *file_in, const char *file_out, bool sync)
{
	if (!file_in || !file_out)
		return -1;

	int in = open(file_in, O_RDONLY | O_CLOEXEC);
	if (in < 0)
		return -1;
	struct stat st;
	if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
		close(in);
		return -1;
	}
	int out = open(file_out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
	if (out < 0) {
		close(in);
		return -1;
	}

	bool ok = copy_fd(in, out);
	if (ok && sync)
		ok = fsync(out) == 0;
	if (close(out) != 0)
		ok = false;
	close(in);
	if (!ok) {
		unlink(file_out);
		return -1;
	}
	return 0;
}

int os_copyfile(const char *file_in, const char *file_out)
{
	return copy_file(file_in, file_out, false);
}

int os_rename(const char *old_path, const char *new_path)
{
	if (!old_path || !new_path)
		return -1;
	return rename(old_path, new_path) == 0 ? 0 : -1;
}

static void sync_parent_dir(const char *path)
{
	std::string dir = path;
	size_t slash = dir.rfind('/');
	dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
	int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd >= 0) {
		fsync(fd);
		close(fd);
	}
}

/* Every step leaves a whole file at both names: the old target is first kept
 * under a staging name beside the backup, the new file is renamed over the
 * target, and only then does the staged copy replace the backup. A failure
 * leaves the target and the backup as they were. */
int os_safe_replace(const char *target, const char *from, const char *backup)
{
	if (!target || !from)
		return -1;

	struct stat st;
	const bool keep_backup = backup && *backup && lstat(target, &st) == 0;

	std::string staged;
	if (keep_backup) {
		staged = std::string(backup) + ".XXXXXX";
		int fd = mkstemp(staged.data());
		if (fd < 0)
			return -1;
		close(fd);
		unlink(staged.c_str());

		/* A hard link keeps the old content without copying it; file
		 * systems without links get a copy. */
		if (link(target, staged.c_str()) != 0 &&
		    copy_file(target, staged.c_str(), true) != 0)
			return -1;
	}

	if (rename(from, target) != 0) {
		if (keep_backup)
			unlink(staged.c_str());
		return -1;
	}

	int ret = 0;
	if (keep_backup && rename(staged.c_str(), backup) != 0) {
		unlink(staged.c_str());
		ret = -1;
	}
	sync_parent_dir(target);
	return ret;
}

/* ------------------------------------------------------------------------- */
/* Folder listings */

struct os_dir {
	DIR *dir;
	std::string path;
	struct os_dirent out;
};

static bool entry_is_dir(const std::string &folder, const struct dirent *ent)
{
	if (ent->d_type == DT_DIR)
		return true;
	if (ent->d_type != DT_UNKNOWN && ent->d_type != DT_LNK)
		return false;
	/* Links count by what they point to. */
	struct stat st;
	std::string full = folder.empty() ? ent->d_name : folder + "/" + ent->d_name;
	return stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

os_dir_t *os_opendir(const char *path)
{
	if (!path)
		return nullptr;
	DIR *dir = opendir(path);
	if (!dir)
		return nullptr;

	void *mem = bmalloc(sizeof(os_dir));
	auto *d = new (mem) os_dir();
	d->dir = dir;
	d->path = path;
	return d;
}

struct os_dirent *os_readdir(os_dir_t *dir)
{
	if (!dir)
		return nullptr;
	struct dirent *ent = readdir(dir->dir);
	if (!ent)
		return nullptr;

	snprintf(dir->out.name, sizeof(dir->out.name), "%s", ent->d_name);
	dir->out.directory = entry_is_dir(dir->path, ent);
	return &dir->out;
}

void os_closedir(os_dir_t *dir)
{
	if (!dir)
		return;
	closedir(dir->dir);
	dir->~os_dir();
	bfree(dir);
}

/* ------------------------------------------------------------------------- */
/* Wildcard lists */

namespace vek_platform
{

static const char *next_char(const char *s)
{
	s++;
	while ((*s & 0xC0) == 0x80)
		s++;
	return s;
}

bool wildcard_match(const char *pattern, const char *name)
{
	/* "*.*" stands for every name, dotted or not. */
	if (strcmp(pattern, "*.*") == 0)
		return true;

	const char *star = nullptr, *resume = nullptr;
	while (*name) {
		if (*pattern == '*') {
			star = pattern++;
			resume = name;
		} else if (*pattern == '?') {
			pattern++;
			name = next_char(name);
		} else if (*pattern == *name) {
			pattern++;
			name++;
		} else if (star) {
			pattern = star + 1;
			resume = next_char(resume);
			name = resume;
		} else {
			return false;
		}
	}
	while (*pattern == '*')
		pattern++;
	return !*pattern;
}

} // namespace vek_platform

/* Wildcards count in the last path element only, and brackets or backslashes
 * are plain characters, as the callers' patterns expect. */
int os_glob(const char *pattern, int flags, os_glob_t **pglob)
{
	(void)flags;
	if (!pglob)
		return -1;
	*pglob = nullptr;
	if (!pattern || !*pattern)
		return -1;

	std::string pat = pattern;
	size_t slash = pat.rfind('/');
	std::string folder = slash == std::string::npos ? "" : pat.substr(0, slash + 1);
	std::string last = slash == std::string::npos ? pat : pat.substr(slash + 1);
	if (last.empty())
		return -1;

	std::vector<os_globent> found;
	if (!has_wildcard(last.c_str())) {
		struct stat st;
		if (lstat(pattern, &st) != 0)
			return -1;
		struct stat target;
		bool dir = stat(pattern, &target) == 0 && S_ISDIR(target.st_mode);
		found.push_back({bstrdup_n(pat.c_str(), pat.size()), dir});
	} else {
		std::string list_dir = folder.empty() ? "." : folder;
		DIR *dir = opendir(list_dir.c_str());
		if (!dir)
			return -1;
		std::vector<std::string> names;
		std::vector<bool> dirs;
		while (struct dirent *ent = readdir(dir)) {
			if (!wildcard_match(last.c_str(), ent->d_name))
				continue;
			names.emplace_back(ent->d_name);
			dirs.push_back(entry_is_dir(list_dir, ent));
		}
		closedir(dir);

		std::vector<size_t> order(names.size());
		for (size_t i = 0; i < order.size(); i++)
			order[i] = i;
		std::sort(order.begin(), order.end(),
			  [&](size_t a, size_t b) { return names[a] < names[b]; });
		for (size_t i : order) {
			std::string path = folder + names[i];
			found.push_back({bstrdup_n(path.c_str(), path.size()), dirs[i]});
		}
	}

	if (found.empty())
		return -1;

	auto *glob = static_cast<os_glob_t *>(bmalloc(sizeof(os_glob_t)));
	glob->count = found.size();
	glob->entries = static_cast<os_globent *>(bmalloc(sizeof(os_globent) * found.size()));
	memcpy(glob->entries, found.data(), sizeof(os_globent) * found.size());
	*pglob = glob;
	return 0;
}

void os_globfree(os_glob_t *pglob)
{
	if (!pglob)
		return;
	for (size_t i = 0; i < pglob->count; i++)
		bfree(pglob->entries[i].path);
	bfree(pglob->entries);
	bfree(pglob);
}
