#pragma once

/* The program's few platform services in one place: the single-instance
 * lock, data-file search, user folders, monitor names, preferred languages,
 * window styles, process priority and the desktop integration that has no
 * meaning here (composition, taskbar overlay, audio ducking), which keeps the
 * state it was given. All run on the UI thread unless noted. */

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QString;
class QWidget;

/* The runnable tree's root ("bin/.." of the program), ending in "/". Found
 * from the program's own location, so the working directory does not
 * matter. Any thread. */
std::string GetInstallRoot();

/* Holds the shared lock that marks a running instance; released with it. */
class InstanceMutex
{
	int fd = -1;

      public:
	InstanceMutex() = default;
	explicit InstanceMutex(int fd_) : fd(fd_) {}
	InstanceMutex(InstanceMutex &&other) noexcept : fd(other.fd) { other.fd = -1; }
	InstanceMutex &operator=(InstanceMutex &&other) noexcept;
	InstanceMutex(const InstanceMutex &) = delete;
	InstanceMutex &operator=(const InstanceMutex &) = delete;
	~InstanceMutex();

	bool valid() const { return fd >= 0; }
};

/* "VEKStudioCore", or in portable mode "VEKStudioPortable" and the absolute
 * portable configuration folder; every character that is not a letter or a
 * digit becomes "_". */
std::string GetInstanceMutexName();
void CheckSingleInstance(InstanceMutex &holder, bool &already_running);

bool IsRunningOnWine();

/* Tries "data/vek-studio/" of the working directory, then the installation
 * root's; out holds the last attempt when neither exists. */
bool FindDataFilePath(std::string &out, const char *name);

/* The default recording folder: the XDG videos folder when it exists, else
 * ~/Videos (made when missing), else the home folder. */
std::string GetUserVideosPath();
QString GetMonitorFriendlyName(const QString &name);

using LocaleList = std::vector<std::pair<std::string, std::string>>;
std::vector<std::string> PreferredLocaleList();
/* The matching rules alone, on given lists: exact prefix first, then the
 * first two characters. */
std::vector<std::string> PreferredLocaleList(const std::vector<std::string> &preferred,
					     const LocaleList &available);

uint32_t GetCachedWindowsVersion();
bool SupportsExcludeFromCapture();

bool IsAlwaysOnTop(QWidget *window);
void SetAlwaysOnTop(QWidget *window, bool enable);
void EnableWindowFileDrops(QWidget *window);

void SetAeroEnabled(bool enable);
void SetProcessPriority(const char *priority);

void TaskbarOverlayInit();
void TaskbarOverlaySetStatus(int status);
/* The status last set: 0 off, 1 active, 2 paused. */
int TaskbarOverlayGetStatus();

bool SetAudioDuckingOptOut(bool opt_out);
