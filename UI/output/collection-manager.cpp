/*
 * Carries out the operations of the Scene Collection menu and keeps its list of collections in
 * step with the files. The name and file of the current collection are shared through the global
 * configuration, and a write takes its path from there, so the pair has to be set before the write
 * meant for it. Adding and switching follow the same path: announce the change, save the
 * collection being left, change the current one, rebuild the menu, announce the result. Loading is
 * passed to the window and writing to the collection store.
 */
#include "output/collection-manager.hpp"
#include "output/collection-store.hpp"
#include "output/profile-collection-files.hpp"
#include "importers/import-dialog.hpp"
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

using namespace std;

namespace
{

const char *const collectionSeparator = "------------------------------------------------";

// Returns a copy, so the text outlives a later change of the key. Null becomes an empty string,
// since a std::string must not be built from a null pointer.
string CollectionText(const char *key)
{
	const char *value = config_get_string(App()->GlobalConfig(), "Basic", key);
	return value ? value : "";
}

// The relative path ends in a slash, so callers append the file name and ".json" directly. On
// failure folder is left as it was.
bool GetScenesFolder(string &folder)
{
	char path[512];
	if (GetConfigPath(path, sizeof(path), "Devud/basic/scenes/") <= 0) {
		blog(LOG_WARNING, "Failed to get scene collection config path");
		return false;
	}
	folder = path;
	return true;
}

// A null oldName means a new collection, anything else a rename. The file name is made only once
// the prompt has given a name; false from either step lets both callers stop before they have
// changed anything.
bool AskForSceneCollectionName(QWidget *parent, string &name, string &file, const char *oldName)
{
	QString title = QTStr(oldName ? "Basic.Main.RenameSceneCollection.Title"
				      : "Basic.Main.AddSceneCollection.Title");
	return AskForUnusedName(parent, title, QTStr("Basic.Main.AddSceneCollection.Text"), oldName,
				SceneCollectionExists, name) &&
	       MakeSceneCollectionFileName(name, file);
}

// Sets both keys together: the menu checks its entry by the name, while the store forms its write
// path from the file. Changing one alone would make them speak of different collections.
void SetCurrentCollection(const string &name, const string &file)
{
	config_t *global = App()->GlobalConfig();
	config_set_string(global, "Basic", "SceneCollection", name.c_str());
	config_set_string(global, "Basic", "SceneCollectionFile", file.c_str());
}

} // namespace

CollectionManager::CollectionManager(Window *window_, CollectionStore &collection_)
    : window(window_), collection(collection_)
{
}

// Until this is called actions.menu is null, and both RefreshSceneCollections and
// TriggerSceneCollectionEntry do nothing. A second call would connect the actions again and run
// each operation twice per click.
void CollectionManager::AttachMenu(const Menu &menu)
{
	actions = menu;
	connect(menu.newCollection, &QAction::triggered, this,
		&CollectionManager::NewSceneCollection);
	connect(menu.duplicateCollection, &QAction::triggered, this,
		&CollectionManager::DuplicateSceneCollection);
	connect(menu.renameCollection, &QAction::triggered, this,
		&CollectionManager::RenameCurrentSceneCollection);
	connect(menu.removeCollection, &QAction::triggered, this,
		&CollectionManager::RemoveCurrentSceneCollection);
	connect(menu.importCollection, &QAction::triggered, this,
		&CollectionManager::ImportSceneCollection);
	connect(menu.exportCollection, &QAction::triggered, this,
		&CollectionManager::ExportSceneCollection);
}

void CollectionManager::RefreshSceneCollections()
{
	if (!actions.menu)
		return;
	// Entries made by addEntry carry the file_name property, so the menu's fixed actions stay.
	// actions() returns a list of its own, so deleting an action, which also takes it out of the
	// menu, does not disturb the loop.
	for (QAction *action : actions.menu->actions())
		if (action->property("file_name").isValid())
			delete action;

	string current = CollectionText("SceneCollection");
	int count = 0;
	auto addEntry = [&](const char *name, const char *path) {
		auto *action = new QAction(QT_UTF8(name), window->CollectionDialogParent());
		action->setProperty("file_name", QT_UTF8(path));
		connect(action, &QAction::triggered, this,
			[this, action] { ChangeSceneCollection(action); });
		action->setCheckable(true);
		action->setChecked(current == name);
		actions.menu->addAction(action);
		count++;
		return true;
	};
	EnumSceneCollections(addEntry);

	/* Every file went behind the program's back: the loaded one is
	 * written again, whatever holds saving back. */
	if (count == 0) {
		collection.WriteNow();
		// The second pass picks up the file just written. The first one added nothing, so no entry
		// is doubled.
		EnumSceneCollections(addEntry);
	}

	// Removing needs another collection to switch to: off with a count of 1, on with 2.
	actions.removeCollection->setEnabled(count > 1);
	actions.pasteFilters->setEnabled(false);
	actions.pasteRef->setEnabled(false);
	actions.pasteDup->setEnabled(false);
}

// A given name is tested without a prompt; with an empty one the prompt decides. For a duplicate
// nothing is loaded or built: what is in memory is simply written again under the new name.
bool CollectionManager::AddSceneCollection(bool createNew, const QString &qname)
{
	string name, file;
	if (!qname.isEmpty()) {
		name = QT_TO_UTF8(qname);
		if (SceneCollectionExists(name.c_str()) || !MakeSceneCollectionFileName(name, file))
			return false;
	} else if (!AskForSceneCollectionName(window->CollectionDialogParent(), name, file,
					      nullptr)) {
		return false;
	}

	window->DispatchCollectionEvent(VEK_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING);
	// The configuration still names the old collection here, so its last edits go to its own file.
	// The same call after SetCurrentCollection goes to the new file.
	collection.SaveProjectNow();
	SetCurrentCollection(name, file);
	// Comes after the first save, so the old file does not receive the clean collection's scene.
	if (createNew)
		window->CreateDefaultCollectionScene();
	collection.SaveProjectNow();
	RefreshSceneCollections();

	blog(LOG_INFO, "Added scene collection '%s' (%s, %s.json)", name.c_str(),
	     createNew ? "clean" : "duplicate", file.c_str());
	blog(LOG_INFO, "%s", collectionSeparator);

	window->ShowCurrentCollection();
	window->DispatchCollectionEvent(VEK_FRONTEND_EVENT_SCENE_COLLECTION_LIST_CHANGED);
	window->DispatchCollectionEvent(VEK_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED);
	return true;
}

void CollectionManager::ChangeSceneCollection(QAction *entry)
{
	// The path is copied out first: RefreshSceneCollections deletes the menu's entries, this one
	// included, so entry must not be used after that call.
	string path = ChosenEntryPath(entry, "SceneCollection");
	if (path.empty())
		return;

	window->DispatchCollectionEvent(VEK_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING);
	collection.SaveProjectNow();
	window->LoadCollectionFile(path.c_str());
	RefreshSceneCollections();

	blog(LOG_INFO, "Switched to scene collection '%s' (%s.json)",
	     CollectionText("SceneCollection").c_str(),
	     CollectionText("SceneCollectionFile").c_str());
	blog(LOG_INFO, "%s", collectionSeparator);

	window->ShowCurrentCollection();
	window->DispatchCollectionEvent(VEK_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED);
}

void CollectionManager::TriggerSceneCollectionEntry(const QString &name)
{
	if (actions.menu)
		TriggerNamedEntry(actions.menu, name);
}

void CollectionManager::NewSceneCollection()
{
	AddSceneCollection(true, QString());
}

void CollectionManager::DuplicateSceneCollection()
{
	AddSceneCollection(false, QString());
}

// Writes the new file, checks it, and only then deletes the old one. Nothing is loaded, since the
// contents in memory stay the same.
void CollectionManager::RenameCurrentSceneCollection()
{
	string oldFile = CollectionText("SceneCollectionFile");
	string oldName = CollectionText("SceneCollection");

	string name, file;
	if (!AskForSceneCollectionName(window->CollectionDialogParent(), name, file,
				       oldName.c_str()))
		return;

	/* The new file must exist even while a plug-in holds saving back:
	 * the old one goes next. */
	SetCurrentCollection(name, file);
	collection.WriteNow();

	string folder;
	if (!GetScenesFolder(folder))
		return;
	string newPath = folder + file + ".json";
	// WriteNow reports no result, so reading the file back is the proof that it was written. The
	// data is not needed and is released at once; after that the pointer is only tested for null.
	vek_data_t *written = vek_data_create_from_json_file(newPath.c_str());
	vek_data_release(written);
	if (!written) {
		blog(LOG_WARNING, "Failed to write scene collection '%s', keeping '%s.json'",
		     newPath.c_str(), oldFile.c_str());
		// The old file has not been touched yet, so pointing the configuration back at it undoes
		// the rename.
		SetCurrentCollection(oldName, oldFile);
		VEKMessageBox::warning(window->CollectionDialogParent(),
				       QTStr("Basic.Main.RenameSceneCollection.Title"),
				       QTStr("Basic.Main.RenameSceneCollection.Failed"));
		RefreshSceneCollections();
		return;
	}

	string oldPath = folder + oldFile + ".json";
	os_unlink(oldPath.c_str());
	os_unlink((oldPath + ".bak").c_str());

	blog(LOG_INFO, "%s", collectionSeparator);
	blog(LOG_INFO, "Renamed scene collection to '%s' (%s.json)", name.c_str(), file.c_str());
	blog(LOG_INFO, "%s", collectionSeparator);

	window->ShowCurrentCollection();
	RefreshSceneCollections();
	window->DispatchCollectionEvent(VEK_FRONTEND_EVENT_SCENE_COLLECTION_RENAMED);
}

void CollectionManager::RemoveCurrentSceneCollection()
{
	string oldFile = CollectionText("SceneCollectionFile");
	string oldName = CollectionText("SceneCollection");

	string newName, newPath;
	// Takes the first collection with another name. If A, B and C come in that order and B is
	// current, A is taken and the enumeration stops; if B is alone, newPath stays empty and
	// nothing is removed.
	EnumSceneCollections([&](const char *name, const char *path) {
		if (oldName == name)
			return true;
		newName = name;
		newPath = path;
		return false;
	});
	if (newPath.empty())
		return;

	QString text = QTStr("ConfirmRemove.Text").arg(QT_UTF8(oldName.c_str()));
	if (VEKMessageBox::question(window->CollectionDialogParent(), QTStr("ConfirmRemove.Title"),
				    text) != QMessageBox::Yes)
		return;

	string folder;
	if (!GetScenesFolder(folder))
		return;

	// Unlike in ChangeSceneCollection there is no save here: it would only write the file that is
	// about to be deleted.
	window->DispatchCollectionEvent(VEK_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING);
	string oldPath = folder + oldFile + ".json";
	os_unlink(oldPath.c_str());
	// The backup goes too, because a read falls back to it when the main file is missing, which
	// would bring the collection back.
	os_unlink((oldPath + ".bak").c_str());

	window->LoadCollectionFile(newPath.c_str());
	RefreshSceneCollections();

	blog(LOG_INFO, "Removed scene collection '%s' (%s.json), switched to '%s' (%s.json)",
	     oldName.c_str(), oldFile.c_str(), newName.c_str(),
	     CollectionText("SceneCollectionFile").c_str());
	blog(LOG_INFO, "%s", collectionSeparator);

	window->ShowCurrentCollection();
	window->DispatchCollectionEvent(VEK_FRONTEND_EVENT_SCENE_COLLECTION_LIST_CHANGED);
	window->DispatchCollectionEvent(VEK_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED);
}

void CollectionManager::ImportSceneCollection()
{
	VEKImporter importer(window->CollectionDialogParent());
	importer.exec();
	// The dialog's result is not looked at, so the menu is rebuilt however it was closed.
	RefreshSceneCollections();
}

void CollectionManager::ExportSceneCollection()
{
	// The export copies the file on disk, not the data in memory, so pending edits have to reach
	// the file first.
	collection.SaveProjectNow();

	string folder;
	if (!GetScenesFolder(folder))
		return;

	string file = CollectionText("SceneCollectionFile");
	QString target = ChooseSaveFile(
	    window->CollectionDialogParent(), QTStr("Basic.MainMenu.SceneCollection.Export"),
	    QDir::homePath() + "/" + QT_UTF8(file.c_str()), "JSON Files (*.json)");
	if (target.isEmpty())
		return;

	/* An earlier export is replaced only by a whole copy. */
	string source = folder + file + ".json";
	if (CopyConfigFile(source.c_str(), QT_TO_UTF8(target)))
		return;
	blog(LOG_WARNING, "Failed to export scene collection '%s' to '%s'", source.c_str(),
	     QT_TO_UTF8(target));
	VEKMessageBox::warning(window->CollectionDialogParent(),
			       QTStr("Basic.MainMenu.SceneCollection.Export"),
			       QTStr("Basic.MainMenu.SceneCollection.ExportFailed").arg(target));
}
