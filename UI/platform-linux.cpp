/*
 * Gives the program its desktop services on Linux, from instance locking and folder lookup to
 * window flags and thread priorities. The functions are largely independent, but
 * CheckSingleInstance builds on others: GetInstanceMutexName names the lock file,
 * instance_lock_dir places it, and the caller's InstanceMutex keeps the descriptor and with it the
 * lock. Services without a counterpart here just store what they are given in file-wide variables,
 * which have no lock of their own.
 */
#include "platform.hpp"
#include "app-core/launch-options.hpp"
#include "app-core/user-dirs.hpp"
#include "app-core/locale-names.hpp"

#include <util/base.h>
#include <util/bmem.h>
#include <util/platform.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace std;

/* ------------------------------------------------------------------------- */
/* Single instance: every instance holds a shared flock on one file; an
 * exclusive attempt that fails means another instance holds it. The kernel
 * drops the lock with the process, so a killed instance frees it. */

InstanceMutex &InstanceMutex::operator=(InstanceMutex &&other) noexcept
{
	// Closing the old descriptor gives up its lock, and the source gets -1 so that one object
	// alone closes the new one. Without the self check, assigning an object to itself would lose
	// its lock.
	if (this != &other) {
		if (fd >= 0)
			close(fd);
		fd = other.fd;
		other.fd = -1;
	}
	return *this;
}

InstanceMutex::~InstanceMutex()
{
	if (fd >= 0)
		close(fd);
}

string GetInstanceMutexName()
{
	string name = "VEKStudioCore";
	if (LaunchOptions.portable) {
		char rel[500];
		char abs[512];
		if (GetConfigPath(rel, sizeof(rel), "") > 0 &&
		    os_get_abs_path(rel, abs, sizeof(abs)) > 0)
			name = string("VEKStudioPortable") + abs;
		else
			name = "VEKStudioPortable";
	}

	// The result must be a single file name, so slashes have to go: the folder "/home/a" gives
	// "VEKStudioPortable_home_a". The cast keeps isalnum defined for bytes above 127.
	for (char &c : name) {
		if (!isalnum((unsigned char)c))
			c = '_';
	}
	return name;
}

// Tries the per-user runtime folder, the configuration folder, then /tmp. Instances see each other
// only when they arrive at the same folder.
static string instance_lock_dir()
{
	const char *runtime = getenv("XDG_RUNTIME_DIR");
	if (runtime && *runtime)
		return runtime;

	char path[512];
	if (os_get_config_path(path, sizeof(path), "") > 0)
		return path;
	return "/tmp";
}

void CheckSingleInstance(InstanceMutex &holder, bool &already_running)
{
	already_running = false;
	// Drops a lock the caller may still hold; otherwise this process's own lock would make the
	// exclusive attempt fail and look like another instance.
	holder = InstanceMutex();

	string name = GetInstanceMutexName();
	/* A long portable path would not fit in one file name. */
	if (name.size() > NAME_MAX - 20) {
		// With a NAME_MAX of 255, a name over 235 bytes is cut to 215 and gets "_" and 16 hex
		// digits of the full name's hash, 232 in all, so long paths with the same beginning can
		// still be told apart.
		char tail[20];
		snprintf(tail, sizeof(tail), "_%016zx", hash<string>{}(name));
		name = name.substr(0, NAME_MAX - 40) + tail;
	}

	string dir = instance_lock_dir();
	os_mkdirs(dir.c_str());
	string path = dir + "/" + name;

	// Close-on-exec keeps started programs from inheriting the descriptor, which would hold the
	// lock after this process ends. If the file cannot be opened, already_running stays false and
	// holder stays invalid.
	int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
	if (fd < 0)
		return;

	// Only EWOULDBLOCK counts as another instance; a different error says nothing about one.
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		if (errno == EWOULDBLOCK)
			already_running = true;
	}
	// Turns an exclusive lock into a shared one, or joins the locks of the running instances, so
	// that a later start notices this process.
	if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
		close(fd);
		return;
	}
	holder = InstanceMutex(fd);
}

bool IsRunningOnWine()
{
	return false;
}

bool FindDataFilePath(string &out, const char *name)
{
	const string prefixes[] = {"data/vek-studio/", GetInstallRoot() + "data/vek-studio/"};
	for (const string &prefix : prefixes) {
		out = prefix + name;
		blog(LOG_DEBUG, "Attempted path: %s", out.c_str());
		if (os_file_exists(out.c_str()))
			return true;
	}
	return false;
}

string GetUserVideosPath()
{
	/* Qt reads XDG_VIDEOS_DIR of user-dirs.dirs, else names ~/Videos; a
	 * fresh home has neither folder, and recording into a missing one
	 * fails. */
	QString xdg = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
	// An empty or relative answer is refused just like a missing folder.
	if (QDir::isAbsolutePath(xdg) && QFileInfo(xdg).isDir())
		return QDir::cleanPath(xdg).toStdString();
	QString home = QDir::homePath();
	QString videos = home + "/Videos";
	return (QDir().mkpath(videos) ? videos : home).toStdString();
}

// The space goes in only between a manufacturer and a model. An unknown screen name gives the
// generic text; a screen that reports neither part gives an empty string.
QString GetMonitorFriendlyName(const QString &name)
{
	for (QScreen *screen : QGuiApplication::screens()) {
		if (screen->name() != name)
			continue;
		QString friendly = screen->manufacturer();
		if (!screen->model().isEmpty())
			friendly += (friendly.isEmpty() ? "" : " ") + screen->model();
		return friendly.trimmed();
	}
	return QStringLiteral("Generic PnP Monitor");
}

// Keeps the order of preferred and lists a locale once. With "en-US" and "de-DE" available,
// "de-AT" is no exact match and reaches "de-DE" through "de"; a "de-DE" after it adds nothing.
vector<string> PreferredLocaleList(const vector<string> &preferred, const LocaleList &available)
{
	vector<string> result;
	for (const string &lang : preferred) {
		const string *match = nullptr;
		for (const auto &locale : available) {
			const string &code = locale.first;
			if (code.size() <= lang.size() && lang.compare(0, code.size(), code) == 0) {
				match = &code;
				break;
			}
		}
		if (!match) {
			for (const auto &locale : available) {
				const string &code = locale.first;
				if (code.size() >= 2 && lang.size() >= 2 &&
				    code.compare(0, 2, lang, 0, 2) == 0) {
					match = &code;
					break;
				}
			}
		}
		if (match && find(result.begin(), result.end(), *match) == result.end())
			result.push_back(*match);
	}
	return result;
}

vector<string> PreferredLocaleList()
{
	vector<string> preferred;
	for (const QString &lang : QLocale::system().uiLanguages())
		preferred.push_back(lang.toStdString());
	return PreferredLocaleList(preferred, GetLocaleNames());
}

// Major sits above the low byte, minor in it: 10.0 gives 0x0A00. The query is repeated only while
// the cached value is 0.
uint32_t GetCachedWindowsVersion()
{
	static uint32_t version = 0;
	if (version == 0) {
		struct win_version_info ver;
		get_win_ver(&ver);
		version = ((uint32_t)ver.major << 8) | (uint32_t)ver.minor;
	}
	return version;
}

// True from 10.0 build 19041 on: 10.0.19040 and 6.3 fail, while 10.1 and 11.0 pass whatever their
// build.
bool SupportsExcludeFromCapture()
{
	static bool computed = false;
	static bool supported = false;
	if (!computed) {
		struct win_version_info ver;
		get_win_ver(&ver);
		supported = ver.major > 10 || (ver.major == 10 && ver.minor > 0) ||
			    (ver.major == 10 && ver.minor == 0 && ver.build >= 19041);
		computed = true;
	}
	return supported;
}

bool IsAlwaysOnTop(QWidget *window)
{
	return window && (window->windowFlags() & Qt::WindowStaysOnTopHint) != 0;
}

void SetAlwaysOnTop(QWidget *window, bool enable)
{
	if (!window)
		return;
	/* Changing window flags hides a shown window. */
	bool visible = window->isVisible();
	window->setWindowFlag(Qt::WindowStaysOnTopHint, enable);
	if (visible)
		window->show();
}

void EnableWindowFileDrops(QWidget *window)
{
	if (window)
		window->setAcceptDrops(true);
}

/* Desktop composition is always on here; the request is only kept. */
static bool aero_enabled = true;

void SetAeroEnabled(bool enable)
{
	aero_enabled = enable;
}

void SetProcessPriority(const char *priority)
{
	if (!priority)
		return;

	static const struct {
		const char *name;
		int nice;
	} classes[] = {
	    {"High", -10}, {"AboveNormal", -5}, {"Normal", 0}, {"BelowNormal", 5}, {"Idle", 19},
	};

	// Names must match exactly, case included; an unknown one changes nothing.
	for (const auto &c : classes) {
		if (strcmp(priority, c.name) != 0)
			continue;
		/* Linux keeps a nice value per thread: set each of the process's
		 * threads. Raising needs a privilege; a refusal is logged and the
		 * thread keeps its priority. */
		DIR *tasks = opendir("/proc/self/task");
		if (!tasks) {
			blog(LOG_WARNING, "SetProcessPriority: cannot list the threads");
			return;
		}
		while (struct dirent *entry = readdir(tasks)) {
			// Skips "." and "..", which are not numbers. A thread may end between the listing and
			// the call, so ESRCH below is not logged.
			char *end = nullptr;
			long tid = strtol(entry->d_name, &end, 10);
			if (end == entry->d_name || *end || tid <= 0)
				continue;
			if (setpriority(PRIO_PROCESS, (id_t)tid, c.nice) != 0 && errno != ESRCH)
				blog(LOG_WARNING, "SetProcessPriority: thread %ld refused %s (%s)",
				     tid, c.name, strerror(errno));
		}
		closedir(tasks);
		return;
	}
}

/* No taskbar overlay here: the window and state are kept for later calls. */
static QPointer<QWidget> overlay_window;
static int overlay_status = 0;

// Looks the window up by class name, so its header is not needed here. The QPointer becomes null
// by itself when the window is deleted.
void TaskbarOverlayInit()
{
	overlay_window = nullptr;
	for (QWidget *w : QApplication::topLevelWidgets()) {
		if (w->inherits("VEKMainWindow")) {
			overlay_window = w;
			break;
		}
	}
}

void TaskbarOverlaySetStatus(int status)
{
	// Values other than 1 and 2 count as off: 7 is stored as 0.
	overlay_status = (status == 1 || status == 2) ? status : 0;
}

int TaskbarOverlayGetStatus()
{
	return overlay_status;
}

/* Nothing lowers other programs' sound here; the preference is kept. */
static bool ducking_opt_out = false;

bool SetAudioDuckingOptOut(bool opt_out)
{
	ducking_opt_out = opt_out;
	return true;
}
