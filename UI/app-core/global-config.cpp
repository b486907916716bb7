/*
 * Opens global.ini, brings its contents up to date and registers the default values. Names given
 * on the command line replace the stored scene collection and profile, then settings from older
 * versions are converted. These steps share one changed flag, which decides on a single save at
 * the end. Defaults are registered after that save, and a failed open returns before any of it.
 */
#include "vek-app.hpp"
#include "app-core/launch-options.hpp"
#include "platform.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/user-dirs.hpp"

#include <vek-core.h>
#include <util/dstr.h>

using namespace std;

bool VEKApp::OpenGlobalConfig()
{
	char path[512];
	if (GetConfigPath(path, sizeof(path), "Devud/global.ini") <= 0)
		return false;

	// The old configuration is closed and its pointer cleared first, so that a failed open cannot
	// leave globalConfig pointing at a closed one.
	config_close(globalConfig);
	globalConfig = nullptr;

	int errorcode = config_open(&globalConfig, path, CONFIG_OPEN_ALWAYS);
	if (errorcode != CONFIG_SUCCESS) {
		ShowErrorBox(nullptr, "Failed to open global.ini: %d", errorcode);
		return false;
	}

	bool changed = false;

	if (!LaunchOptions.collectionName.empty()) {
		// The option gives the display name, while the configuration also needs the file. If no
		// file is found both keys stay untouched, so an unknown name leaves the stored selection
		// in place.
		string file = FindSceneCollectionFileByName(LaunchOptions.collectionName.c_str());
		if (!file.empty()) {
			config_set_string(globalConfig, "Basic", "SceneCollection",
					  LaunchOptions.collectionName.c_str());
			config_set_string(globalConfig, "Basic", "SceneCollectionFile",
					  file.c_str());
			changed = true;
		}
	}

	// As with the collection, name and folder are written together or not at all, so they cannot
	// come to describe different profiles.
	if (!LaunchOptions.profileName.empty()) {
		string dir = FindProfileDirByName(LaunchOptions.profileName.c_str());
		if (!dir.empty()) {
			config_set_string(globalConfig, "Basic", "Profile",
					  LaunchOptions.profileName.c_str());
			config_set_string(globalConfig, "Basic", "ProfileDir", dir.c_str());
			changed = true;
		}
	}

	uint32_t lastVersion = (uint32_t)config_get_uint(globalConfig, "General", "LastVersion");
	// A LastVersion of 0 means that none is stored and counts as not old. With 20.1 stored, the
	// test is false for 19.0 and true for 21.0.
	auto older_than = [lastVersion](uint32_t major, uint32_t minor) {
		return lastVersion != 0 && lastVersion < MAKE_SEMANTIC_VERSION(major, minor, 0u);
	};

	static const struct {
		const char *key;
		uint32_t major, minor;
	} marks[] = {
	    {"Pre19Defaults", 19, 0},
	    {"Pre21Defaults", 21, 0},
	    {"Pre23Defaults", 23, 0},
	    {"Pre24.1Defaults", 24, 1},
	};
	// Each mark is decided once and then kept. With 22.0 stored, the marks for 19 and 21 become
	// false and those for 23 and 24.1 true; deciding again with a higher LastVersion would turn a
	// true mark false.
	for (const auto &mark : marks) {
		if (!config_has_user_value(globalConfig, "General", mark.key)) {
			config_set_bool(globalConfig, "General", mark.key,
					older_than(mark.major, mark.minor));
			changed = true;
		}
	}

	if (config_has_user_value(globalConfig, "BasicWindow", "MultiviewLayout")) {
		static const char *const layouts[] = {"horizontaltop", "horizontalbottom",
						      "verticalleft", "verticalright"};
		const char *layout =
		    config_get_string(globalConfig, "BasicWindow", "MultiviewLayout");
		// A layout name is replaced by its index, so the order of the list is part of the stored
		// format: "verticalleft" becomes 2. Text that matches no name, such as an index converted
		// earlier, is left alone.
		for (int i = 0; i < 4; i++) {
			if (astrcmpi(layout, layouts[i]) == 0) {
				config_set_int(globalConfig, "BasicWindow", "MultiviewLayout", i);
				changed = true;
				break;
			}
		}
	}

	// Only a true DisableHotkeysInFocus is carried over. Otherwise HotkeyFocusType is not written,
	// and the default from RegisterGlobalDefaults applies unless the user has a value.
	if (older_than(24, 0)) {
		if (config_get_bool(globalConfig, "General", "DisableHotkeysInFocus"))
			config_set_string(globalConfig, "General", "HotkeyFocusType",
					  "DisableHotkeysInFocus");
		changed = true;
	}

	if (changed)
		config_save_safe(globalConfig, "tmp", nullptr);

	return RegisterGlobalDefaults();
}

// Works on globalConfig, so the configuration must be open. Defaults are kept apart from user
// values, which is why config_has_user_value can still tell whether the user chose something.
bool VEKApp::RegisterGlobalDefaults()
{
	config_t *c = globalConfig;

	config_set_default_string(c, "General", "Language", "en-US");
	config_set_default_uint(c, "General", "MaxLogs", 10);
	config_set_default_int(c, "General", "InfoIncrement", -1);
	config_set_default_string(c, "General", "ProcessPriority", "Normal");
	config_set_default_bool(c, "General", "EnableAutoUpdates", false);
	config_set_default_bool(c, "General", "ConfirmOnExit", true);

	/* The one graphics back end built here. */
	config_set_default_string(c, "Video", "Renderer", "OpenGL");

	static const struct {
		const char *key;
		bool value;
	} window_flags[] = {
	    {"PreviewEnabled", true},
	    {"PreviewProgramMode", false},
	    {"SceneDuplicationMode", true},
	    {"SwapScenesMode", true},
	    {"SnappingEnabled", true},
	    {"ScreenSnapping", true},
	    {"SourceSnapping", true},
	    {"CenterSnapping", false},
	    {"SpacingHelpersEnabled", true},
	    {"RecordWhenStreaming", false},
	    {"KeepRecordingWhenStreamStops", false},
	    {"SysTrayEnabled", true},
	    {"SysTrayWhenStarted", false},
	    {"SaveProjectors", false},
	    {"ShowTransitions", true},
	    {"ShowListboxToolbars", true},
	    {"ShowStatusBar", true},
	    {"ShowSourceIcons", true},
	    {"ShowContextToolbars", true},
	    {"StudioModeLabels", true},
	};
	for (const auto &f : window_flags)
		config_set_default_bool(c, "BasicWindow", f.key, f.value);
	config_set_default_double(c, "BasicWindow", "SnapDistance", 10.0);

	config_set_default_string(c, "General", "HotkeyFocusType", "NeverDisableHotkeys");

	config_set_default_bool(c, "BasicWindow", "VerticalVolControl", false);
	config_set_default_bool(c, "BasicWindow", "MultiviewMouseSwitch", true);
	config_set_default_bool(c, "BasicWindow", "MultiviewDrawNames", true);
	config_set_default_bool(c, "BasicWindow", "MultiviewDrawAreas", true);

	config_set_default_bool(c, "Audio", "DisableAudioDucking", true);
	config_set_default_bool(c, "General", "BrowserHWAccel", GetCachedWindowsVersion() > 0x601);
	config_set_default_bool(c, "BasicWindow", "MediaControlsCountdownTimer", true);
	return true;
}
