#pragma once

/* Listing the profile folders and scene-collection files, and copying their
 * files. Each listing reads the folder anew; entries come in byte order of
 * their paths. UI thread. */

#include <functional>
#include <string>

class QMenu;
class QObject;
class QString;
class QWidget;

/* name: the display name; path: the profile folder or collection file.
 * Returning false ends the listing. */
using ConfigEntryCallback = std::function<bool(const char *name, const char *path)>;

void EnumProfiles(const ConfigEntryCallback &cb);
void EnumSceneCollections(const ConfigEntryCallback &cb);
bool ProfileExists(const char *name);
bool SceneCollectionExists(const char *name);

/* Copies from over to through a temporary file in to's folder that is
 * renamed onto to only once complete, so an earlier to stays whole on any
 * failure. A "service.json" holds the stream key: its copy is readable by
 * the owner only; other copies take from's permissions. */
bool CopyConfigFile(const char *from, const char *to);

/* The path of the profile or collection entry sender of a menu; empty when
 * the entry is the current one, [Basic] currentKey (it is checked again),
 * or names no path. */
std::string ChosenEntryPath(QObject *sender, const char *currentKey);

/* Triggers the first entry of menu made for a profile or collection whose
 * text is name, byte for byte. */
void TriggerNamedEntry(QMenu *menu, const QString &name);

/* The name prompt, asked again after a warning while the answer is empty or
 * taken; false when cancelled. */
bool AskForUnusedName(QWidget *parent, const QString &title, const QString &text,
		      const char *initName, bool (*taken)(const char *name), std::string &name);
