#pragma once

/* The run's log file and the process-wide log handler. */

#include "app-core/dated-files.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdarg>
#include <fstream>
#include <string>

/* File names without folder; empty when there is none. Fixed while the log
 * file opens, then only read. */
extern std::string currentLogFile;
extern std::string lastLogFile;
extern std::string lastCrashLogFile;

/* The open log viewer; the viewer sets it, and the pointer turns null when
 * the viewer goes. While it is set, each new line is raised on LogLines. */
extern QPointer<QObject> logViewer;

/* Raises each new line of the log on the logging thread (any thread); the
 * viewer takes them through a queued connection. */
class LogLines : public QObject
{
	Q_OBJECT

      signals:
	void LineLogged(int level, const QString &line);
};

/* The process's one LogLines. Any thread. */
LogLines *LogLineSignal();

/* Opens this run's log file into the stream the program entry owns, prunes
 * the logs folder and installs the log handler. UI thread, once. */
void OpenLogFile(std::fstream &logFile);

/* Deletes the folder's oldest dated file when it holds more than [General]
 * MaxLogs of them (10 until SetLogMaxLogs); folder is relative to the
 * configuration root. */
void PruneDatedFiles(bool hasPrefix, const char *folder);
/* Takes [General] MaxLogs; the application sets it when it opens the global
 * configuration. UI thread, like the pruning. */
void SetLogMaxLogs(uint64_t maxLogs);

/* "%T.mmm" of the local time. */
std::string LogTimeStamp();

/* The core's log handler; param is the log file stream. Any thread. */
void FrontendLogHandler(int level, const char *format, va_list args, void *param);

/* True when the line is the 32nd or later of a run of like lines from one
 * format string; writes the run's summary when a different line ends it. */
bool SuppressRepeatedEntry(std::fstream &logFile, const char *format, const char *text);

/* One record: the stamp, the line and a line end, flushed at once. */
void WriteLogRecord(std::fstream &logFile, const char *timeStamp, const std::string &line,
		    int level);
