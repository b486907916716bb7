#include "app-core/vek-logging.hpp"
#include "app-core/launch-options.hpp"
#include "app-core/user-dirs.hpp"

#include <util/base.h>
#include <util/platform.h>

#include <QPointer>
#include <QString>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/time.h>
#include <unistd.h>

using namespace std;

string currentLogFile;
string lastLogFile;
string lastCrashLogFile;

/* Set by the log viewer once it shows the current log; null until then. */
QPointer<QObject> logViewer;

LogLines *LogLineSignal()
{
	static LogLines lines;
	return &lines;
}

namespace
{

/* Serialises every write to the log file stream. */
mutex log_file_mutex;

/* [General] MaxLogs, set once the global configuration is open. UI thread. */
uint64_t max_logs = 10;

struct RepeatState {
	mutex lock;
	const char *lastFormat = nullptr;
	int32_t lastSum = 0;
	int32_t count = 0;
} repeat;

/* A debugger shows up as a tracer in the process status. */
bool read_tracer_attached()
{
	/* Opened each time: a forked child's status is its own. */
	int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;

	char status[4096];
	ssize_t len = pread(fd, status, sizeof(status) - 1, 0);
	close(fd);
	if (len <= 0)
		return false;
	status[len] = 0;
	const char *tracer = strstr(status, "TracerPid:");
	return tracer && strtol(tracer + 10, nullptr, 10) != 0;
}

/* Reading the status costs more than the rest of a line, so its answer
 * holds for a second; one thread reads it, the others take the last one. */
bool tracer_attached()
{
	static atomic<uint64_t> next_check{0};
	static atomic<bool> attached{false};

	const uint64_t now = os_gettime_ns();
	uint64_t due = next_check.load(memory_order_relaxed);
	if (now >= due && next_check.compare_exchange_strong(due, now + 1000000000ULL))
		attached.store(read_tracer_attached(), memory_order_relaxed);
	return attached.load(memory_order_relaxed);
}

void write_to_debugger(const char *text)
{
	/* One write per message keeps messages of several threads apart. */
	static mutex debugger_mutex;
	lock_guard<mutex> guard(debugger_mutex);
	string line = string(text) + "\n";
	ssize_t unused = write(STDERR_FILENO, line.data(), line.size());
	(void)unused;
}

} // namespace

string LogTimeStamp()
{
	struct timeval now;
	gettimeofday(&now, nullptr);
	struct tm local;
	localtime_r(&now.tv_sec, &local);

	char buf[80];
	size_t len = strftime(buf, sizeof(buf), "%T", &local);
	if (len > 0 && sizeof(buf) - len > 5)
		snprintf(buf + len, sizeof(buf) - len, ".%03u", (unsigned)(now.tv_usec / 1000));
	return buf;
}

void SetLogMaxLogs(uint64_t maxLogs)
{
	max_logs = maxLogs;
}

void PruneDatedFiles(bool hasPrefix, const char *folder)
{
	char path[512];
	if (GetConfigPath(path, sizeof(path), folder) <= 0)
		return;

	const uint64_t maxLogs = max_logs;

	os_dir_t *dir = os_opendir(path);
	if (!dir)
		return;

	uint64_t count = 0;
	uint64_t oldest = UINT64_MAX;
	string oldestName;
	while (struct os_dirent *entry = os_readdir(dir)) {
		if (entry->directory || entry->name[0] == '.')
			continue;
		uint64_t number = ParseDatedFileName(hasPrefix, entry->name);
		if (!number)
			continue;
		count++;
		if (number < oldest) {
			oldest = number;
			oldestName = entry->name;
		}
	}
	os_closedir(dir);

	if (count > maxLogs)
		os_unlink((string(path) + "/" + oldestName).c_str());
}

void OpenLogFile(fstream &logFile)
{
	FindNewestDatedFile(false, "Devud/logs", lastLogFile);
	FindNewestDatedFile(true, "Devud/crashes", lastCrashLogFile);

	/* Two runs started within one second would get one name, and the later
	 * one would truncate the earlier one's live log. The name is claimed by
	 * an exclusive create; while it is taken, the next second's name is
	 * tried, which still sorts as the newer run. */
	time_t when = time(nullptr);
	for (int tries = 0; tries < 10; tries++, when++) {
		currentLogFile = DatedFileName(when, "txt", false);
		char path[512];
		string name = "Devud/logs/" + currentLogFile;
		if (GetConfigPath(path, sizeof(path), name.c_str()) <= 0)
			break;
		int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (fd < 0) {
			if (errno == EEXIST)
				continue;
			break;
		}
		close(fd);
		logFile.open(path, ios_base::in | ios_base::out | ios_base::trunc);
		break;
	}

	if (logFile.is_open()) {
		PruneDatedFiles(false, "Devud/logs");
		base_set_log_handler(FrontendLogHandler, &logFile);
	} else {
		blog(LOG_ERROR, "Failed to open log file");
	}
}

bool SuppressRepeatedEntry(fstream &logFile, const char *format, const char *text)
{
	int32_t sum = 0;
	for (const char *c = text; *c; c++)
		sum += (int8_t)*c;

	lock_guard<mutex> guard(repeat.lock);
	if (LaunchOptions.unfilteredLog)
		return false;

	if (format == repeat.lastFormat && abs(sum - repeat.lastSum) < 765) {
		int32_t n = repeat.count++;
		return n >= 30;
	}

	if (repeat.count > 30) {
		string record = LogTimeStamp() + ": Last log entry repeated for " +
				to_string(repeat.count - 30) + " more lines";
		lock_guard<mutex> fileGuard(log_file_mutex);
		logFile << record << "\n";
		logFile.flush();
	}

	repeat.lastFormat = format;
	repeat.lastSum = sum;
	repeat.count = 0;
	return false;
}

void WriteLogRecord(fstream &logFile, const char *timeStamp, const string &line, int level)
{
	string record = string(timeStamp) + line;
	{
		lock_guard<mutex> guard(log_file_mutex);
		logFile << record << "\n";
		logFile.flush();
	}

	if (!logViewer.isNull())
		emit LogLineSignal()->LineLogged(level, QString::fromUtf8(record.c_str(), -1));
}

void FrontendLogHandler(int level, const char *format, va_list args, void *param)
{
	fstream &logFile = *static_cast<fstream *>(param);

	char text[4096];
	vsnprintf(text, 4095, format, args);
	text[4095] = 0;

	if (level > LOG_INFO && !LaunchOptions.verbose)
		return;
	if (SuppressRepeatedEntry(logFile, format, text))
		return;

	/* Only what passes the filters goes to a debugger: looking for one
	 * is the dearest step of a line. */
	if (tracer_attached())
		write_to_debugger(text);

	string timeStamp = LogTimeStamp() + ": ";

	const char *start = text;
	for (;;) {
		const char *nl = strchr(start, '\n');
		size_t len = nl ? (size_t)(nl - start) : strlen(start);
		if (nl && len > 0 && start[len - 1] == '\r')
			len--;
		WriteLogRecord(logFile, timeStamp.c_str(), string(start, len), level);
		if (!nl)
			break;
		start = nl + 1;
	}
}
