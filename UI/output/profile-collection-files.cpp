/*
 * Walks the profile folders and scene-collection files through callbacks, and copies configuration
 * files. Both listings get their entries from GlobConfig, work out a display name and pass it on
 * with the path until the callback returns false; the two Exists checks are such listings that
 * stop at the first match. The menu helpers rely on the file_name property of an entry's action,
 * which holds its path. CopyConfigFile fills a temporary file first and renames it last.
 */
#include "output/profile-collection-files.hpp"
#include "dialogs/name-dialog.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/user-dirs.hpp"
#include "vek-app.hpp"

#include <QAction>
#include <QMenu>

#include <util/config-file.h>
#include <util/platform.h>
#include <vek.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *EntryFileName(const char *path)
{
	// The result points into path and lives no longer than it does; a path without a slash is
	// returned whole.
	const char *slash = strrchr(path, '/');
	return slash ? slash + 1 : path;
}

/* The listing of pattern under the configuration root; null after the
 * warning. */
static os_glob_t *GlobConfig(const char *pattern, const char *pathFailure, const char *globFailure)
{
	char path[512];
	if (GetConfigPath(path, sizeof(path), pattern) <= 0) {
		blog(LOG_WARNING, "%s", pathFailure);
		return nullptr;
	}
	os_glob_t *glob;
	if (os_glob(path, 0, &glob) != 0) {
		/* Nothing matched, or no folder yet (a first start): an empty
		 * list. Only a folder that cannot be read is a failure. */
		std::string folder(path, strrchr(path, '/') ? strrchr(path, '/') - path : 0);
		DIR *listing = opendir(folder.empty() ? "." : folder.c_str());
		if (listing)
			closedir(listing);
		else if (errno != ENOENT)
			blog(LOG_WARNING, "%s", globFailure);
		return nullptr;
	}
	// The caller frees the listing with os_globfree.
	return glob;
}

void EnumProfiles(const ConfigEntryCallback &cb)
{
	os_glob_t *glob = GlobConfig("Devud/basic/profiles/*", "Failed to get profiles config path",
				     "Failed to glob profiles");
	if (!glob)
		return;

	for (size_t i = 0; i < glob->count; i++) {
		const os_globent &entry = glob->entries[i];
		const char *dirName = EntryFileName(entry.path);
		if (!entry.directory || strcmp(dirName, ".") == 0 || strcmp(dirName, "..") == 0)
			continue;

		std::string iniPath = std::string(entry.path) + "/basic.ini";
		config_t *config = nullptr;
		// A folder whose basic.ini cannot be opened is passed over in silence and not listed.
		if (config_open(&config, iniPath.c_str(), CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS)
			continue;
		const char *name = config_get_string(config, "General", "Name");
		bool more = cb(name ? name : dirName, entry.path);
		// Closed only after the callback, since name may point into config.
		config_close(config);
		if (!more)
			break;
	}
	os_globfree(glob);
}

void EnumSceneCollections(const ConfigEntryCallback &cb)
{
	os_glob_t *glob = GlobConfig("Devud/basic/scenes/*.json",
				     "Failed to get config path for scene collections",
				     "Failed to glob scene collections");
	if (!glob)
		return;

	for (size_t i = 0; i < glob->count; i++) {
		const os_globent &entry = glob->entries[i];
		if (entry.directory)
			continue;
		vek_data_t *data = vek_data_create_from_json_file_safe(entry.path, "bak");
		const char *name = vek_data_get_string(data, "name");
		std::string shown = name ? name : "";
		if (shown.empty()) {
			shown = EntryFileName(entry.path);
			// Cuts off the .json that the pattern guarantees: "Music.json" has 10 characters, 5
			// stay, and "Music" is shown.
			shown.resize(shown.size() > 5 ? shown.size() - 5 : 0);
		}
		bool more = cb(shown.c_str(), entry.path);
		vek_data_release(data);
		if (!more)
			break;
	}
	os_globfree(glob);
}

bool ProfileExists(const char *name)
{
	bool found = false;
	EnumProfiles([&](const char *entry, const char *) {
		found = strcmp(entry, name) == 0;
		// Ends the listing at the match; going on would let a later entry overwrite found.
		return !found;
	});
	return found;
}

bool SceneCollectionExists(const char *name)
{
	bool found = false;
	EnumSceneCollections([&](const char *entry, const char *) {
		found = strcmp(entry, name) == 0;
		return !found;
	});
	return found;
}

std::string ChosenEntryPath(QObject *sender, const char *currentKey)
{
	auto *action = qobject_cast<QAction *>(sender);
	if (!action)
		return {};
	const char *current = config_get_string(App()->GlobalConfig(), "Basic", currentKey);
	if (current && action->text() == QT_UTF8(current)) {
		// A click on the checked entry unchecks it, so the mark is put back.
		action->setChecked(true);
		return {};
	}
	return QT_TO_UTF8(action->property("file_name").toString());
}

void TriggerNamedEntry(QMenu *menu, const QString &name)
{
	for (QAction *action : menu->actions()) {
		if (action->property("file_name").isValid() && action->text() == name) {
			// Triggering may rebuild the menu, so nothing of it is used afterwards.
			action->trigger();
			return;
		}
	}
}

bool AskForUnusedName(QWidget *parent, const QString &title, const QString &text,
		      const char *initName, bool (*taken)(const char *name), std::string &name)
{
	for (;;) {
		if (!NameDialog::AskForName(parent, title, text, name,
					    QT_UTF8(initName ? initName : ""), 170))
			return false;
		if (name.empty()) {
			VEKMessageBox::warning(parent, QTStr("NoNameEntered.Title"),
					       QTStr("NoNameEntered.Text"));
			continue;
		}
		if (taken(name.c_str())) {
			VEKMessageBox::warning(parent, QTStr("NameExists.Title"),
					       QTStr("NameExists.Text"));
			continue;
		}
		return true;
	}
}

static bool WriteAllBytes(int fd, const char *data, ssize_t size)
{
	while (size > 0) {
		ssize_t done = write(fd, data, (size_t)size);
		if (done < 0 && errno == EINTR)
			continue;
		// A write of 0 bytes counts as a failure, or the loop might never end; a short write goes
		// on with the rest.
		if (done <= 0)
			return false;
		data += done;
		size -= done;
	}
	return true;
}

static bool CopyFileContents(int in, int out)
{
	char buffer[65536];
	for (;;) {
		ssize_t got = read(in, buffer, sizeof(buffer));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return false;
		if (got == 0)
			return true;
		if (!WriteAllBytes(out, buffer, got))
			return false;
	}
}

bool CopyConfigFile(const char *from, const char *to)
{
	int in = open(from, O_RDONLY | O_CLOEXEC);
	struct stat st;
	if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
		if (in >= 0)
			close(in);
		return false;
	}

	/* mkstemp makes the file 0600: the key is never readable by others,
	 * not even for a moment. */
	std::string temp = std::string(to) + ".XXXXXX";
	// Replaces the XXXXXX in temp itself, so temp holds the real name for rename and unlink.
	int out = mkstemp(temp.data());
	if (out < 0) {
		close(in);
		return false;
	}
	bool ownerOnly = strcmp(EntryFileName(to), "service.json") == 0;
	// For a source of mode 0644 the copy becomes 0644, while service.json stays 0600. fsync comes
	// before the rename, so that the final name does not stand for contents that are not yet on
	// disk.
	bool ok = CopyFileContents(in, out) && (ownerOnly || fchmod(out, st.st_mode & 0777) == 0) &&
		  fsync(out) == 0;
	// close stands first so that it runs even after a failed copy; a late write error that it
	// reports fails the copy too.
	ok = close(out) == 0 && ok;
	close(in);
	ok = ok && rename(temp.c_str(), to) == 0;
	if (!ok)
		unlink(temp.c_str());
	return ok;
}
