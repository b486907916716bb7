/*
 * Creates, copies, renames, removes, switches, imports and exports profile folders and keeps the
 * current one's basic.ini open in profileConfig. Free helpers do the file work; the members order
 * it with the global configuration, the account, the wired parts and the front-end events.
 * ChangeProfile and RemoveCurrentProfile open the target's basic.ini and hand it to
 * SwitchToProfile, which applies it through ResetProfileData and returns to the old profile when
 * the outputs cannot be made. CreateProfile serves the new, duplicate and rename paths and has no
 * such way back. Wire has to run before a switch, and AttachMenu before RefreshProfiles can fill
 * the menu.
 */
#include "output/profile-manager.hpp"
#include "output/output-handler.hpp"
#include "output/output-setup.hpp"
#include "output/service-store.hpp"
#include "main-window/browser-docks.hpp"
#include "main-window/core-resets.hpp"
#include "main-window/window-hotkeys.hpp"
#include "output/profile-collection-files.hpp"
#include "settings/auth-base.hpp"
#include "output/file-names.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/user-dirs.hpp"
#include "vek-app.hpp"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QVariant>

#include <util/platform.h>
#include <vek.h>

#include <cstring>
#include <string>
#include <utility>

using namespace std;

namespace
{

const char *const separatorLine = "------------------------------------------------";

/* The files a profile export or import carries. */
const char *const portableProfileFiles[] = {"basic.ini", "service.json", "streamEncoder.json",
					    "recordEncoder.json"};

// "a/b/basic.ini" gives "basic.ini"; a path without a slash comes back whole, and one that ends in
// a slash gives an empty string, which DeleteProfile checks for. Only '/' separates, not a
// backslash.
string AfterLastSlash(const string &path)
{
	size_t slash = path.rfind('/');
	return slash == string::npos ? path : path.substr(slash + 1);
}

// The path keeps its trailing slash, so callers append a folder name directly. DeleteProfileFiles
// asks for the same folder without the slash and adds its own.
bool GetProfilesRoot(char *path, size_t size)
{
	if (GetConfigPath(path, size, "Devud/basic/profiles/") > 0)
		return true;
	blog(LOG_WARNING, "Failed to get profiles config path");
	return false;
}

// Display name and folder name can differ, so the folder is looked up through the list. The
// callback returns true to go on and false to stop; the first match wins, and dir is left alone
// when there is none.
bool GetProfileDir(const char *name, string &dir)
{
	bool found = false;
	EnumProfiles([&](const char *entry, const char *path) {
		if (strcmp(entry, name) != 0)
			return true;
		dir = AfterLastSlash(path);
		found = true;
		return false;
	});
	return found;
}

// Turns a display name into the name of a folder not yet in use. Nothing is created here;
// CreateProfile makes the folder.
bool MakeProfileDirName(const char *name, string &dir)
{
	if (ProfileExists(name)) {
		blog(LOG_WARNING, "Profile '%s' exists", name);
		return false;
	}
	string safe;
	if (!MakeFileSafeName(name, safe)) {
		blog(LOG_WARNING, "Failed to create safe file name for '%s'", name);
		return false;
	}
	char root[512];
	if (!GetProfilesRoot(root, sizeof(root)))
		return false;
	string path = string(root) + safe;
	if (!MakeUnusedFileName(path, nullptr)) {
		blog(LOG_WARNING, "Failed to get closest file name for %s", safe.c_str());
		return false;
	}
	// Taken from path rather than from safe, because the unused name can differ from the one asked
	// for.
	dir = path.substr(strlen(root));
	return true;
}

/* True only when every file of the source folder reached the target. */
bool CopyProfile(const char *fromDir, const char *toPath, bool &copiedAll)
{
	// Stays false through the early returns, so a folder that could not be listed never passes for
	// a complete copy.
	copiedAll = false;
	char root[512];
	if (!GetProfilesRoot(root, sizeof(root)))
		return false;
	char pattern[514];
	snprintf(pattern, sizeof(pattern), "%s%s/*", root, fromDir);
	os_glob_t *glob;
	if (os_glob(pattern, 0, &glob) != 0) {
		blog(LOG_WARNING, "Failed to glob profile '%s'", fromDir);
		return false;
	}

	// An empty source folder counts as copied whole, and subfolders are passed over without
	// counting as a failure.
	copiedAll = true;
	for (size_t i = 0; i < glob->count; i++) {
		const os_globent &entry = glob->entries[i];
		if (entry.directory)
			continue;
		string target = string(toPath) + "/" + AfterLastSlash(entry.path);
		// A file already present at the target is not overwritten and counts as not copied; after
		// a rename that keeps the old folder in place.
		if (!os_file_exists(target.c_str()) && CopyConfigFile(entry.path, target.c_str()))
			continue;
		blog(LOG_WARNING, "CopyProfile: Failed to copy file %s to %s", entry.path,
		     target.c_str());
		copiedAll = false;
	}
	os_globfree(glob);
	return true;
}

// Deletes the plain files first, because a folder can be removed only when it is empty. The name
// serves the log alone; dir decides what is deleted and must not be empty, or the pattern would
// match files directly in the profiles folder.
void DeleteProfileFiles(const char *name, const char *dir)
{
	char root[512];
	if (GetConfigPath(root, sizeof(root), "Devud/basic/profiles") <= 0) {
		blog(LOG_WARNING, "Failed to get profiles config path");
		return;
	}

	char path[512];
	int len = snprintf(path, sizeof(path), "%s/%s/*", root, dir);
	// snprintf returns the length it needed, so 512 or more means the pattern was cut. A cut
	// pattern could match files outside this profile, hence nothing is deleted.
	if (len <= 0 || (size_t)len >= sizeof(path)) {
		blog(LOG_WARNING, "Failed to get path for profile dir '%s'", dir);
		return;
	}
	os_glob_t *glob;
	if (os_glob(path, 0, &glob) != 0) {
		blog(LOG_WARNING, "Failed to glob profile dir '%s'", dir);
	} else {
		for (size_t i = 0; i < glob->count; i++)
			if (!glob->entries[i].directory)
				os_unlink(glob->entries[i].path);
		os_globfree(glob);
	}

	len = snprintf(path, sizeof(path), "%s/%s", root, dir);
	if (len <= 0 || (size_t)len >= sizeof(path)) {
		blog(LOG_WARNING, "Failed to get path for profile dir '%s'", dir);
		return;
	}
	os_rmdir(path);
	blog(LOG_INFO, "%s", separatorLine);
	blog(LOG_INFO, "Removed profile '%s' (%s)", name, dir);
	blog(LOG_INFO, "%s", separatorLine);
}

/* The first profile listed whose display name is not current. */
bool FindOtherProfile(const char *current, string &name, string &path)
{
	bool found = false;
	EnumProfiles([&](const char *entry, const char *entryPath) {
		if (strcmp(entry, current) == 0)
			return true;
		name = entry;
		path = entryPath;
		found = true;
		return false;
	});
	return found;
}

/* The folder's basic.ini, created when missing; null after the log line. */
config_t *OpenProfileIni(const string &folder)
{
	string path = folder + "/basic.ini";
	// The caller owns the handle; ChangeProfile and RemoveCurrentProfile pass it on to
	// SwitchToProfile, which then keeps or closes it.
	config_t *config = nullptr;
	if (config_open(&config, path.c_str(), CONFIG_OPEN_ALWAYS) == CONFIG_SUCCESS)
		return config;
	blog(LOG_ERROR, "ChangeProfile: Failed to load file '%s'", path.c_str());
	return nullptr;
}

// Returns a copy, so the old value survives when the same key is set afterwards. SwitchToProfile
// and RenameCurrentProfile depend on that.
string GlobalText(const char *key)
{
	const char *value = config_get_string(App()->GlobalConfig(), "Basic", key);
	return value ? value : "";
}

// SwitchToProfile changes the global entries in memory only. Its callers save here after it
// succeeds, so a profile that failed is not written as the current one.
void SaveGlobalConfig()
{
	config_save_safe(App()->GlobalConfig(), "tmp", nullptr);
}

} // namespace

ProfileManager::ProfileManager(Window *window, SettingsContext *program)
    : window(window), program(program)
{
}

ProfileManager::~ProfileManager()
{
	CloseConfig();
}

void ProfileManager::Wire(const Parts &wired)
{
	parts = wired;
}

// The member is cleared before the handle is closed, so Config() does not hand out a closed
// configuration.
void ProfileManager::CloseConfig()
{
	config_close(std::exchange(profileConfig, nullptr));
}

// Keeps the menu and its Remove action for RefreshProfiles, which does nothing until then. Remove
// goes through a lambda because a direct connection would pass the checked flag of triggered as
// skipConfirmation.
void ProfileManager::AttachMenu(const Menu &widgets)
{
	menu = widgets.menu;
	removeAction = widgets.removeProfile;
	connect(widgets.newProfile, &QAction::triggered, this, &ProfileManager::PromptNewProfile);
	connect(widgets.duplicateProfile, &QAction::triggered, this,
		&ProfileManager::PromptDuplicateProfile);
	connect(widgets.renameProfile, &QAction::triggered, this,
		&ProfileManager::RenameCurrentProfile);
	/* The menu's Remove always asks first. */
	connect(widgets.removeProfile, &QAction::triggered, this,
		[this] { RemoveCurrentProfile(false); });
	connect(widgets.importProfile, &QAction::triggered, this, &ProfileManager::ImportProfile);
	connect(widgets.exportProfile, &QAction::triggered, this, &ProfileManager::ExportProfile);
}

// Compares the open profile with config, so it must run before profileConfig is replaced. A
// channel setup or rate missing on either side is left out of the comparison. With 44100 against
// 48000 the result is true.
bool ProfileManager::ProfileNeedsRestart(config_t *config, QString &settings) const
{
	config_t *current = profileConfig;
	const char *oldSetup = config_get_string(current, "Audio", "ChannelSetup");
	const char *newSetup = config_get_string(config, "Audio", "ChannelSetup");
	uint64_t oldRate = config_get_uint(current, "Audio", "SampleRate");
	uint64_t newRate = config_get_uint(config, "Audio", "SampleRate");

	bool restart = false;
	// The text names each setting that was compared, changed or not, so it is meant for the user
	// only when the result is true.
	if (oldSetup && newSetup) {
		restart = strcmp(oldSetup, newSetup) != 0;
		settings += "\n" + QTStr("Basic.Settings.Audio.Channels");
	}
	if (oldRate != 0 && newRate != 0) {
		restart = restart || oldRate != newRate;
		settings += "\n" + QTStr("Basic.Settings.Audio.SampleRate");
	}
	return restart;
}

void ProfileManager::AskRestartForProfile(const QString &settings)
{
	auto answer = VEKMessageBox::question(window->ProfileDialogParent(), QTStr("Restart"),
					      QTStr("LoadProfileNeedsRestart").arg(settings));
	if (answer == QMessageBox::Yes)
		window->RestartForProfile();
}

// Applies whatever profileConfig holds now, so the new configuration and its defaults must be in
// place first. Hotkeys and monitoring are reset even when the outputs fail; SwitchToProfile then
// calls this again for the old profile.
bool ProfileManager::ResetProfileData(bool reportOutputs)
{
	if (parts.resets)
		parts.resets->ResetVideo();
	if (parts.service) {
		parts.service->Clear();
		parts.service->InitService();
	}
	// Without a wired output setup this is false, which SwitchToProfile treats as a failed switch.
	bool made = parts.outputs && parts.outputs->ResetOutputs(reportOutputs);
	if (parts.hotkeys) {
		parts.hotkeys->ClearHotkeys();
		parts.hotkeys->CreateHotkeys();
	}

	if (vek_audio_monitoring_available()) {
		const char *name =
		    config_get_string(profileConfig, "Audio", "MonitoringDeviceName");
		const char *id = config_get_string(profileConfig, "Audio", "MonitoringDeviceId");
		vek_set_audio_monitoring_device(name, id);
		blog(LOG_INFO, "Audio monitoring device:\n\tname: %s\n\tid: %s", name, id);
	}
	return made;
}

// Both configurations stay open until the outputs have been tried, since either may turn out to be
// the one to keep. On success the caller still has to save the global configuration, update the
// window and load the account.
bool ProfileManager::SwitchToProfile(config_t *config, const string &name, const string &dir,
				     bool &restart, QString &settings)
{
	restart = ProfileNeedsRestart(config, settings);
	config_t *global = App()->GlobalConfig();
	// Copies, because makeCurrent overwrites both entries and the way back needs the old values.
	const string oldName = GlobalText("Profile");
	const string oldDir = GlobalText("ProfileDir");
	/* The service and encoder files are found through the folder. */
	auto makeCurrent = [global](const string &profile, const string &folder) {
		config_set_string(global, "Basic", "Profile", profile.c_str());
		config_set_string(global, "Basic", "ProfileDir", folder.c_str());
	};
	makeCurrent(name, dir);

	// The account is saved before it is released and while profileConfig is still the old
	// profile's.
	Auth::Save(*program);
	window->ReleaseProfileAccount();
	config_t *old = std::exchange(profileConfig, config);

	InitBasicConfigDefaults();
	InitEncoderDefaults();
	/* Before the outputs are made: the handler cannot make an encoder
	 * this machine lacks. */
	CheckSimpleModeEncoders();
	// Outputs are not reported here, as a failure gets its own queued warning below.
	if (ResetProfileData(false)) {
		config_close(old);
		return true;
	}

	/* A profile whose outputs cannot be made would leave the program
	 * without them, and a start that fails on it: the old one stays. */
	blog(LOG_WARNING, "Kept profile '%s': the outputs of profile '%s' cannot be made",
	     oldName.c_str(), name.c_str());
	// Undoes the steps above: the global entries first, then the handle, with the new
	// configuration closed in the exchange. The reset then runs on the old settings, and the
	// account released earlier is loaded again.
	makeCurrent(oldName, oldDir);
	config_close(std::exchange(profileConfig, old));
	ResetProfileData();
	Auth::Load(*program);
	restart = false;
	window->QueueProfileWarning(
	    QTStr("LoadProfileFailed.Title"),
	    QTStr("LoadProfileFailed.Text").arg(QT_UTF8(name.c_str()), QT_UTF8(oldName.c_str())));
	return false;
}

// Runs after each change to the set of profiles or to the current one. It deletes the old entries,
// so a QAction received from one of them must not be used after this call.
void ProfileManager::RefreshProfiles()
{
	if (!menu)
		return;
	// The file_name property marks the profile entries; the menu's fixed actions lack it and stay.
	// actions() returns a list of its own, so deleting while looping over it is allowed.
	for (QAction *action : menu->actions())
		if (action->property("file_name").isValid())
			delete action;

	const char *current = config_get_string(App()->GlobalConfig(), "Basic", "Profile");
	int count = 0;
	EnumProfiles([&](const char *name, const char *path) {
		auto *action = new QAction(QT_UTF8(name), window->ProfileDialogParent());
		action->setProperty("file_name", QT_UTF8(path));
		connect(action, &QAction::triggered, this,
			[this, action] { ChangeProfile(action); });
		action->setCheckable(true);
		action->setChecked(current && strcmp(name, current) == 0);
		menu->addAction(action);
		count++;
		return true;
	});
	// The last profile cannot be removed, because RemoveCurrentProfile needs another one to switch
	// to.
	removeAction->setEnabled(count > 1);
}

// Collects which encoder types are registered, then checks the stream and recording choices
// against them. A choice not in the needs table, such as x264 itself, is left as it is.
void ProfileManager::CheckSimpleModeEncoders()
{
	const char *ids[] = {"vek_qsv11",        "ffmpeg_nvenc",
			     "h265_texture_amf", "ffmpeg_hevc_nvenc",
			     "amd_amf_h264",     "com.apple.videotoolbox.videoencoder.ave.avc"};
	// registered[k] belongs to ids[k], and kind in the table below is that same index. A new id
	// therefore needs both sizes of 6 raised, and a changed order needs the kinds renumbered.
	bool registered[6] = {};
	const char *type;
	for (size_t i = 0; vek_enum_encoder_types(i, &type); i++)
		for (size_t k = 0; k < 6; k++)
			registered[k] = registered[k] || strcmp(type, ids[k]) == 0;

	const struct {
		const char *name;
		size_t kind;
	} needs[] = {{"qsv", 0},        {"nvenc", 1}, {"nvenc_av1", 1}, {"amd_hevc", 2},
		     {"nvenc_hevc", 3}, {"amd", 4},   {"apple_h264", 5}};

	config_t *config = profileConfig;
	bool changed = false;
	for (const char *key : {"StreamEncoder", "RecEncoder"}) {
		const char *value = config_get_string(config, "SimpleOutput", key);
		for (const auto &need : needs) {
			// With "nvenc_hevc" stored, kind is 3, so the test is whether ffmpeg_hevc_nvenc was
			// found; if not, the key becomes x264. Names may share a kind, as nvenc and nvenc_av1
			// do.
			if (value && strcmp(value, need.name) == 0 && !registered[need.kind]) {
				config_set_string(config, "SimpleOutput", key, "x264");
				changed = true;
				break;
			}
		}
	}
	if (changed)
		config_save_safe(config, "tmp", nullptr);
}

void ProfileManager::CheckAdvancedModeEncoders()
{
	/* Without x264 the profile keeps its choice; the handler reports. */
	if (!HasEncoderType("vek_x264"))
		return;
	// A missing value is replaced as well and enters the list as an empty text, so the save and
	// the warning still follow.
	config_t *config = profileConfig;
	QStringList missing;
	for (const char *key : {"Encoder", "RecEncoder"}) {
		const char *value = config_get_string(config, "AdvOut", key);
		// "none" is no encoder type but means that the recording uses the stream encoder. It is
		// accepted for RecEncoder alone; under Encoder it would be replaced.
		bool usesStreamEncoder =
		    strcmp(key, "RecEncoder") == 0 && value && astrcmpi(value, "none") == 0;
		if (usesStreamEncoder || (value && HasEncoderType(value)))
			continue;
		blog(LOG_WARNING,
		     "Encoder '%s' of [AdvOut] %s is not available: x264 takes its place",
		     value ? value : "", key);
		missing << QT_UTF8(value ? value : "");
		config_set_string(config, "AdvOut", key, "vek_x264");
	}
	if (missing.isEmpty())
		return;
	config_save_safe(config, "tmp", nullptr);
	window->QueueProfileWarning(
	    QTStr("Basic.Main.EncoderMissing.Title"),
	    QTStr("Basic.Main.EncoderMissing.Text").arg(missing.join(", ")));
}

// Makes the folder, fills it by copy unless clean is set, and makes it current. A file that fails
// to copy does not fail the creation; it shows only in copiedAll, which is left untouched when the
// method returns before the copy step. A rename is a copy whose old folder RenameCurrentProfile
// deletes afterwards.
bool ProfileManager::CreateProfile(const string &name, bool clean, bool rename, bool *copiedAll)
{
	string newDir;
	if (!MakeProfileDirName(name.c_str(), newDir))
		return false;
	// Read before the global entries change below, as it is the folder to copy from.
	string curDir = GlobalText("ProfileDir");

	char root[512];
	if (!GetProfilesRoot(root, sizeof(root)))
		return false;
	string newPath = string(root) + newDir;
	if (os_mkdir(newPath.c_str()) == -1) {
		blog(LOG_WARNING, "Failed to create profile directory '%s'", newDir.c_str());
		return false;
	}

	bool allCopied = true;
	if (!clean)
		CopyProfile(curDir.c_str(), newPath.c_str(), allCopied);
	if (copiedAll)
		*copiedAll = allCopied;

	config_t *config = nullptr;
	string iniPath = newPath + "/basic.ini";
	if (config_open(&config, iniPath.c_str(), CONFIG_OPEN_ALWAYS) != CONFIG_SUCCESS) {
		blog(LOG_ERROR, "Failed to open new config file '%s'", newDir.c_str());
		return false;
	}

	// A rename sends neither this event nor the two at the end; RenameCurrentProfile sends its
	// own.
	if (!rename)
		window->DispatchProfileEvent(VEK_FRONTEND_EVENT_PROFILE_CHANGING);

	config_t *global = App()->GlobalConfig();
	config_set_string(global, "Basic", "Profile", name.c_str());
	config_set_string(global, "Basic", "ProfileDir", newDir.c_str());

	// Has to come before the account is released in the clean case, or its settings would be lost.
	Auth::Save(*program);
	if (clean)
		window->ReleaseProfileAccount();
	else if (!rename && parts.browsers)
		parts.browsers->DuplicatePanelCookieProfile(config);

	// A copied basic.ini still carries the old profile's name, so it is overwritten before the
	// file is saved.
	config_set_string(config, "General", "Name", name.c_str());
	// The old profile's pending changes are written now, since its handle is closed two lines
	// further on.
	config_save_safe(profileConfig, "tmp", nullptr);
	config_save_safe(config, "tmp", nullptr);
	config_close(std::exchange(profileConfig, config));

	InitBasicConfigDefaults();
	InitEncoderDefaults();
	RefreshProfiles();
	// A copy starts with the settings already running, so only a clean profile needs video,
	// service, outputs and hotkeys reset.
	if (clean)
		ResetProfileData();

	blog(LOG_INFO, "Created profile '%s' (%s, %s)", name.c_str(), clean ? "clean" : "duplicate",
	     newDir.c_str());
	blog(LOG_INFO, "%s", separatorLine);

	SaveGlobalConfig();
	window->ShowCurrentProfile();
	Auth::Load(*program);

	if (!rename) {
		window->DispatchProfileEvent(VEK_FRONTEND_EVENT_PROFILE_LIST_CHANGED);
		window->DispatchProfileEvent(VEK_FRONTEND_EVENT_PROFILE_CHANGED);
	}
	return true;
}

// Returns false without touching anything when no name was given. ProfileExists is passed along so
// that the prompt can turn down names in use.
bool ProfileManager::AddProfile(const QString &title, const QString &text, const char *initName,
				bool rename, bool *copiedAll)
{
	string name;
	if (!AskForUnusedName(window->ProfileDialogParent(), title, text, initName, ProfileExists,
			      name))
		return false;
	return CreateProfile(name, false, rename, copiedAll);
}

// Asks nothing; a name already in use makes CreateProfile log it and return false.
bool ProfileManager::NewProfile(const QString &name)
{
	return CreateProfile(QT_TO_UTF8(name), true, false);
}

bool ProfileManager::DuplicateProfile(const QString &name)
{
	return CreateProfile(QT_TO_UTF8(name), false, false);
}

// The current profile cannot simply lose its files while its configuration is open, so it goes
// through RemoveCurrentProfile, which switches away first.
void ProfileManager::DeleteProfile(const QString &qname)
{
	string name = QT_TO_UTF8(qname);
	const char *current = config_get_string(App()->GlobalConfig(), "Basic", "Profile");
	if (current && name == current) {
		RemoveCurrentProfile(true);
		return;
	}

	string dir;
	if (!GetProfileDir(name.c_str(), dir)) {
		blog(LOG_WARNING, "Profile '%s' not found", name.c_str());
		return;
	}
	// An empty folder name would make DeleteProfileFiles work on the profiles folder itself.
	if (dir.empty()) {
		blog(LOG_WARNING, "Failed to get profile dir for profile '%s'", name.c_str());
		return;
	}
	DeleteProfileFiles(name.c_str(), dir.c_str());
	RefreshProfiles();
	SaveGlobalConfig();
	window->DispatchProfileEvent(VEK_FRONTEND_EVENT_PROFILE_LIST_CHANGED);
}

// Opens the target before announcing anything, so an unreadable basic.ini leaves the current
// profile and the listeners undisturbed.
void ProfileManager::ChangeProfile(QAction *entry)
{
	string path = ChosenEntryPath(entry, "Profile");
	if (path.empty())
		return;

	config_t *config = OpenProfileIni(path);
	if (!config)
		return;

	window->DispatchProfileEvent(VEK_FRONTEND_EVENT_PROFILE_CHANGING);

	/* A folder without a name is listed, and so made current, under its
	 * folder name. */
	string dir = AfterLastSlash(path);
	const char *stored = config_get_string(config, "General", "Name");
	string name = stored ? stored : dir;

	QString settings;
	bool restart = false;
	bool switched = SwitchToProfile(config, name, dir, restart, settings);
	RefreshProfiles();
	// The old profile is current again, but listeners were told of a change, so the closing event
	// is sent all the same.
	if (!switched) {
		window->DispatchProfileEvent(VEK_FRONTEND_EVENT_PROFILE_CHANGED);
		return;
	}
	SaveGlobalConfig();
	window->ShowCurrentProfile();
	Auth::Load(*program);

	blog(LOG_INFO, "Switched to profile '%s' (%s)", name.c_str(), dir.c_str());
	blog(LOG_INFO, "%s", separatorLine);

	window->DispatchProfileEvent(VEK_FRONTEND_EVENT_PROFILE_CHANGED);
	// Asked last, because a yes closes the program: by now the new profile is saved as current and
	// the events are out.
	if (restart)
		AskRestartForProfile(settings);
}

void ProfileManager::PromptNewProfile()
{
	AddProfile(QTStr("AddProfile.Title"), QTStr("AddProfile.Text"), nullptr, false);
}

void ProfileManager::PromptDuplicateProfile()
{
	AddProfile(QTStr("AddProfile.Title"), QTStr("AddProfile.Text"), nullptr, false);
}

// Copies the current profile under the new name, then deletes the old folder. Name and folder are
// read first, because CreateProfile overwrites both global entries.
void ProfileManager::RenameCurrentProfile()
{
	string oldDir = GlobalText("ProfileDir");
	string oldName = GlobalText("Profile");

	bool copiedAll = false;
	if (AddProfile(QTStr("RenameProfile.Title"), QTStr("AddProfile.Text"), oldName.c_str(),
		       true, &copiedAll)) {
		/* What did not copy lives only in the old folder, which holds
		 * the stream key too: it stays. */
		if (copiedAll) {
			// The copy is already current, so the old folder is no longer in use. CreateProfile
			// listed both folders, which is why the menu is rebuilt once more.
			DeleteProfileFiles(oldName.c_str(), oldDir.c_str());
			RefreshProfiles();
		} else {
			blog(LOG_WARNING, "Kept profile folder '%s': not every file was copied",
			     oldDir.c_str());
			VEKMessageBox::warning(
			    window->ProfileDialogParent(), QTStr("RenameProfile.Title"),
			    QTStr("RenameProfile.CopyFailed").arg(QT_UTF8(oldName.c_str())));
		}
	}
	window->DispatchProfileEvent(VEK_FRONTEND_EVENT_PROFILE_RENAMED);
}

// Switches to another profile first and deletes afterwards, so the files go only once their
// configuration is closed and the replacement is known to work.
void ProfileManager::RemoveCurrentProfile(bool skipConfirmation)
{
	string oldDir = GlobalText("ProfileDir");
	string oldName = GlobalText("Profile");

	string newName, newPath;
	// With a single profile there is nothing to switch to and the request ends silently.
	if (!FindOtherProfile(oldName.c_str(), newName, newPath))
		return;

	if (!skipConfirmation) {
		QString text = QTStr("ConfirmRemove.Text").arg(QT_UTF8(oldName.c_str()));
		if (VEKMessageBox::question(window->ProfileDialogParent(),
					    QTStr("ConfirmRemove.Title"), text) != QMessageBox::Yes)
			return;
	}

	// Opened before the changing event, so a failure here leaves everything as it was.
	config_t *config = OpenProfileIni(newPath);
	if (!config)
		return;

	window->DispatchProfileEvent(VEK_FRONTEND_EVENT_PROFILE_CHANGING);
	string newDir = AfterLastSlash(newPath);
	QString settings;
	bool restart = false;
	if (!SwitchToProfile(config, newName, newDir, restart, settings)) {
		/* The profile to remove is current again: it stays. */
		window->DispatchProfileEvent(VEK_FRONTEND_EVENT_PROFILE_CHANGED);
		return;
	}
	DeleteProfileFiles(oldName.c_str(), oldDir.c_str());
	RefreshProfiles();
	SaveGlobalConfig();

	blog(LOG_INFO, "Switched to profile '%s' (%s)", newName.c_str(), newDir.c_str());
	blog(LOG_INFO, "%s", separatorLine);

	window->ShowCurrentProfile();
	Auth::Load(*program);

	window->DispatchProfileEvent(VEK_FRONTEND_EVENT_PROFILE_LIST_CHANGED);
	window->DispatchProfileEvent(VEK_FRONTEND_EVENT_PROFILE_CHANGED);
	if (restart)
		AskRestartForProfile(settings);
}

// Copies the portable files of a chosen folder into a new profile folder. The imported profile is
// only listed, not made current.
void ProfileManager::ImportProfile()
{
	char root[512];
	if (!GetProfilesRoot(root, sizeof(root)))
		return;

	QString folder = ChooseDirectory(window->ProfileDialogParent(),
					 QTStr("Basic.MainMenu.Profile.Import"), QDir::homePath());
	if (folder.isEmpty())
		return;
	// cleanPath drops a trailing slash, so "/data/Game/" becomes "/data/Game" and the name is
	// "Game" rather than empty.
	string from = QT_TO_UTF8(QDir::cleanPath(folder));
	string name = AfterLastSlash(from);
	if (ProfileExists(name.c_str())) {
		VEKMessageBox::warning(window->ProfileDialogParent(),
				       QTStr("Basic.MainMenu.Profile.Import"),
				       QTStr("Basic.MainMenu.Profile.Exists"));
		return;
	}

	/* Display names and folder names differ: a folder of that name may
	 * belong to another profile, whose files must not be mixed in. */
	string to = string(root) + name;
	MakeUnusedFileName(to, nullptr);
	// Only a result of 0 goes on, so files land only in a folder made just now.
	if (os_mkdir(to.c_str()) != 0) {
		blog(LOG_WARNING, "Failed to create profile directory '%s'", name.c_str());
		return;
	}

	// A file absent from the source is no failure. One that cannot be copied is collected and
	// reported once at the end, while the others are still imported.
	QStringList failed;
	for (const char *file : portableProfileFiles) {
		string source = from + "/" + file;
		if (!os_file_exists(source.c_str()))
			continue;
		string target = to + "/" + file;
		if (CopyConfigFile(source.c_str(), target.c_str()))
			continue;
		blog(LOG_WARNING, "Failed to import file '%s' to '%s'", source.c_str(),
		     target.c_str());
		failed << QT_UTF8(file);
	}
	if (!failed.isEmpty())
		VEKMessageBox::warning(
		    window->ProfileDialogParent(), QTStr("Basic.MainMenu.Profile.Import"),
		    QTStr("Basic.MainMenu.Profile.CopyFailed").arg(failed.join(", ")));
	RefreshProfiles();
}

// Writes to a subfolder named after the profile's folder. Choosing "/data" with ProfileDir "Game"
// gives "/data/Game", which ImportProfile can take as its source.
void ProfileManager::ExportProfile()
{
	char root[512];
	if (!GetProfilesRoot(root, sizeof(root)))
		return;

	QString folder = ChooseDirectory(window->ProfileDialogParent(),
					 QTStr("Basic.MainMenu.Profile.Export"), QDir::homePath());
	if (folder.isEmpty())
		return;

	string dir = GlobalText("ProfileDir");
	string to = string(QT_TO_UTF8(folder)) + "/" + dir;
	if (!os_file_exists(to.c_str()))
		os_mkdirs(to.c_str());

	/* Each file replaces its earlier export only once copied whole. */
	QStringList failed;
	for (const char *file : portableProfileFiles) {
		string source = string(root) + dir + "/" + file;
		string target = to + "/" + file;
		// A file the profile no longer has is deleted from an earlier export too; otherwise a
		// later import would bring the outdated file back.
		if (!os_file_exists(source.c_str())) {
			os_unlink(target.c_str());
			continue;
		}
		if (CopyConfigFile(source.c_str(), target.c_str()))
			continue;
		blog(LOG_WARNING, "Failed to export file '%s' to '%s'", source.c_str(),
		     target.c_str());
		failed << QT_UTF8(file);
	}
	if (!failed.isEmpty())
		VEKMessageBox::warning(
		    window->ProfileDialogParent(), QTStr("Basic.MainMenu.Profile.Export"),
		    QTStr("Basic.MainMenu.Profile.CopyFailed").arg(failed.join(", ")));
}
