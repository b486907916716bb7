/*
 * Fills the launch options from the command line and from marker files, and supplies the help and
 * version texts. Both readers are driven by tables whose rows tie a name to a struct member
 * through a pointer to member, so the loops need no code per option. Flags are only ever turned on
 * here, so neither source can undo the other. The help text is a fixed string that does not follow
 * the tables.
 */
#include "app-core/launch-options.hpp"

#include <util/platform.h>
#include <vek-core.h>

#include <cstring>

LaunchOptionsData LaunchOptions;

namespace
{

// Only a whole argument matches, so neither "--port" nor a combined "-pm" is recognised. A
// short_name of 0 means that there is no short form.
bool is_arg(const char *arg, const char *long_name, char short_name = 0)
{
	if (strcmp(arg, long_name) == 0)
		return true;
	// The tests run from left to right and stop at the first mismatch, so an empty or
	// one-character argument is not read past its end.
	return short_name && arg[0] == '-' && arg[1] == short_name && arg[2] == '\0';
}

struct FlagOption {
	const char *name;
	char short_name;
	bool LaunchOptionsData::*flag;
};

const FlagOption flag_options[] = {
    {"--portable", 'p', &LaunchOptionsData::portable},
    {"--multi", 'm', &LaunchOptionsData::multi},
    {"--verbose", 0, &LaunchOptionsData::verbose},
    {"--always-on-top", 0, &LaunchOptionsData::alwaysOnTop},
    {"--unfiltered_log", 0, &LaunchOptionsData::unfilteredLog},
    {"--startstreaming", 0, &LaunchOptionsData::startStreaming},
    {"--startrecording", 0, &LaunchOptionsData::startRecording},
    {"--startreplaybuffer", 0, &LaunchOptionsData::startReplayBuffer},
    {"--startvirtualcam", 0, &LaunchOptionsData::startVirtualCam},
    {"--minimize-to-tray", 0, &LaunchOptionsData::minimizeToTray},
    {"--studio-mode", 0, &LaunchOptionsData::studioMode},
    {"--allow-opengl", 0, &LaunchOptionsData::allowOpenGL},
    {"--disable-updater", 0, &LaunchOptionsData::updaterDisabled},
    {"--disable-missing-files-check", 0, &LaunchOptionsData::missingFilesCheckDisabled},
    {"--steam", 0, &LaunchOptionsData::steam},
};

// For options that take the next argument as their text.
struct ValueOption {
	const char *name;
	std::string LaunchOptionsData::*value;
};

const ValueOption value_options[] = {
    {"--collection", &LaunchOptionsData::collectionName},
    {"--profile", &LaunchOptionsData::profileName},
    {"--scene", &LaunchOptionsData::sceneName},
};

// One existing file out of the row is enough to set the flag.
struct MarkerRow {
	bool LaunchOptionsData::*flag;
	const char *files[4];
};

const MarkerRow marker_rows[] = {
    {&LaunchOptionsData::portable,
     {"portable_mode", "vek_portable_mode", "portable_mode.txt", "vek_portable_mode.txt"}},
    {&LaunchOptionsData::updaterDisabled, {"disable_updater", "disable_updater.txt"}},
    {&LaunchOptionsData::missingFilesCheckDisabled,
     {"disable_missing_files_check", "disable_missing_files_check.txt"}},
};

} // namespace

// Options read before a stop stay set: "--scene A --help" stores "A" and returns ShowHelp.
// Arguments that match nothing are skipped without a message, and a repeated value option keeps
// the last value.
CommandLineAction ParseCommandLine(int argc, const char *const *argv, LaunchOptionsData &options)
{
	// The first argument is the program's own name by convention.
	for (int i = 1; i < argc; i++) {
		const char *arg = argv[i];
		if (!arg)
			continue;

		bool matched = false;
		for (const FlagOption &o : flag_options) {
			if (is_arg(arg, o.name, o.short_name)) {
				options.*o.flag = true;
				matched = true;
				break;
			}
		}
		if (matched)
			continue;

		for (const ValueOption &o : value_options) {
			if (strcmp(arg, o.name) == 0) {
				// The value is consumed whatever it looks like: "--profile --multi" makes
				// "--multi" the profile name and leaves the multi flag alone. As the last argument
				// the option has no effect.
				if (i + 1 < argc && argv[i + 1])
					options.*o.value = argv[++i];
				matched = true;
				break;
			}
		}
		if (matched)
			continue;

		if (is_arg(arg, "--help", 'h'))
			return CommandLineAction::ShowHelp;
		if (is_arg(arg, "--version", 'V'))
			return CommandLineAction::ShowVersion;
	}
	return CommandLineAction::Run;
}

void ApplyMarkerFiles(const std::string &root, LaunchOptionsData &options)
{
	for (const MarkerRow &row : marker_rows) {
		// A flag that is already on needs no look at the disk.
		if (options.*row.flag)
			continue;
		for (const char *file : row.files) {
			// Rows with fewer than four names are filled up with null pointers, hence the test
			// before the name is used.
			if (file && os_file_exists((root + file).c_str())) {
				options.*row.flag = true;
				break;
			}
		}
	}
}

const char *HelpText()
{
	// The pieces join into one string literal, which the caller must not free.
	return "--help, -h: Get list of available commands.\n"
	       "\n"
	       "--startstreaming: Automatically start streaming.\n"
	       "--startrecording: Automatically start recording.\n"
	       "--startreplaybuffer: Start replay buffer.\n"
	       "--startvirtualcam: Start virtual camera (if available).\n"
	       "\n"
	       "--collection <string>: Use specific scene collection.\n"
	       "--profile <string>: Use specific profile.\n"
	       "--scene <string>: Start with specific scene.\n"
	       "\n"
	       "--studio-mode: Enable studio mode.\n"
	       "--minimize-to-tray: Minimize to system tray.\n"
	       "--portable, -p: Use portable mode.\n"
	       "--multi, -m: Don't warn when launching multiple instances.\n"
	       "\n"
	       "--verbose: Make log more verbose.\n"
	       "--always-on-top: Start in 'always on top' mode.\n"
	       "\n"
	       "--unfiltered_log: Make log unfiltered.\n"
	       "\n"
	       "--disable-updater: Disable built-in updater (Windows/Mac only)\n"
	       "\n"
	       "--disable-missing-files-check: Disable the missing files dialog which can "
	       "appear on startup.\n"
	       "\n";
}

std::string VersionLine()
{
	return "Devud-VEK-Real-Time - " + GetVersionString() + "\n";
}

std::string GetVersionString()
{
	// The first operand has to be a std::string, since two string literals cannot be added.
	return std::string(VEK_VERSION) + " (" + "64-bit, " + "linux)";
}
