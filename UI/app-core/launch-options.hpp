#pragma once

/* What the command line and the marker files asked for. Written by the
 * program entry before the application object exists; read from then on by
 * the UI thread and, for verbose and unfilteredLog, by the log handler on any
 * thread (nothing writes those any more by then). */

#include <string>

struct LaunchOptionsData {
	bool portable = false;
	bool multi = false;
	bool verbose = false;
	bool alwaysOnTop = false;
	bool unfilteredLog = false;
	bool startStreaming = false;
	bool startRecording = false;
	bool startReplayBuffer = false;
	bool startVirtualCam = false;
	std::string collectionName;
	std::string profileName;
	std::string sceneName;
	bool minimizeToTray = false;
	bool studioMode = false;
	bool allowOpenGL = false;
	bool updaterDisabled = false;
	bool missingFilesCheckDisabled = false;
	bool steam = false;
	/* Set and cleared on the UI thread only. */
	bool restart = false;
};

extern LaunchOptionsData LaunchOptions;

enum class CommandLineAction {
	Run,
	ShowHelp,
	ShowVersion,
};

/* Reads the arguments from the second on into options; stops at "--help" or
 * "--version", which the caller acts on at once. */
CommandLineAction ParseCommandLine(int argc, const char *const *argv, LaunchOptionsData &options);

/* Completes portable, updaterDisabled and missingFilesCheckDisabled from the
 * marker files in the installation root (a folder path ending in "/"). */
void ApplyMarkerFiles(const std::string &root, LaunchOptionsData &options);

/* The help text and the version line, each ending in its line breaks. */
const char *HelpText();
std::string VersionLine();
/* "<version> (64-bit, linux)". */
std::string GetVersionString();
