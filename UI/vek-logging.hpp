#pragma once

/* The run's log file and the dated files of the configuration tree. */

#include <fstream>
#include <string>

/* File names without folder; empty when there is none. Fixed while the log
 * file opens, then only read. */
extern std::string currentLogFile;
extern std::string lastLogFile;
extern std::string lastCrashLogFile;

/* Opens this run's log file into the stream the program entry owns and
 * installs the log handler. UI thread, once. */
void OpenLogFile(std::fstream &logFile);

/* Deletes the folder's oldest dated file when it holds more than [General]
 * MaxLogs of them; folder is relative to the configuration root. */
void PruneDatedFiles(bool hasPrefix, const char *folder);
