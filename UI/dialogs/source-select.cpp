/*
 * Adds sources to the current scene, either picked from a list of existing ones or created under a
 * typed name, and makes the dialog's adds undoable. The constructor fills the name field and the
 * list; accepting runs AddSource, which branches to AddExisting or AddNew. These two and
 * SourcePaste all end in AddToScene, with a SceneItemRequest saying how the item should look. The
 * undo and redo steps hold names, ids and JSON for scenes, sources and items, and look the objects
 * up again when they run. They also keep a pointer to the ProgramContext, which must therefore
 * outlive the undo entries.
 */
#include "dialogs/source-select.hpp"
#include "main-window/program-context.hpp"
#include "output/collection-store.hpp"
#include "app-core/ui-tasks.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include "ui_VEKBasicSourceSelect.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

// Tries the plain name first, then counts up from 2 until the lookup finds nothing: with "Image"
// and "Image 2" taken, the format "%s %d" gives "Image 3". The format must take a string and then
// an int.
char *GetNewSourceName(const char *name, const char *format)
{
	std::string candidate = name;
	for (int i = 2;; i++) {
		VEKSource taken(vek_get_source_by_name(candidate.c_str()), VEKTakeRef());
		if (!taken)
			return bstrdup(candidate.c_str());
		// The 16 spare bytes cover the widest int, 11 characters with its sign, and the
		// terminator.
		std::vector<char> next(strlen(format) + strlen(name) + 16);
		snprintf(next.data(), next.size(), format, name, i);
		candidate = next.data();
	}
}

namespace
{

/* What every add hands to the scene update; the source stays the caller's. */
struct SceneItemRequest {
	vek_source_t *source;
	bool visible;
	// An empty optional leaves the item as vek_scene_add made it. The dialog's own adds leave
	// these four empty; a paste sets them all.
	std::optional<vek_transform_info> transform;
	std::optional<vek_sceneitem_crop> crop;
	std::optional<vek_blending_method> blendMethod;
	std::optional<vek_blending_type> blendMode;
	/* Out: the new item, owned by the scene. */
	vek_sceneitem_t *item = nullptr;
};

// Runs inside the atomic update that AddToScene starts. The item is stored in the request only at
// the end, so a null item afterwards means that vek_scene_add refused the source.
void AddSceneItemStep(void *data, vek_scene_t *scene)
{
	auto *request = static_cast<SceneItemRequest *>(data);
	vek_sceneitem_t *item = vek_scene_add(scene, request->source);
	if (!item)
		return;
	if (request->transform)
		vek_sceneitem_set_info(item, &*request->transform);
	if (request->crop)
		vek_sceneitem_set_crop(item, &*request->crop);
	if (request->blendMethod)
		vek_sceneitem_set_blending_method(item, *request->blendMethod);
	if (request->blendMode)
		vek_sceneitem_set_blending_mode(item, *request->blendMode);
	vek_sceneitem_set_visible(item, request->visible);
	request->item = item;
}

/* The graphics thread never sees a half-built item. Returns the new item's
 * id, or nothing when the scene refused the source. */
std::optional<int64_t> AddToScene(vek_scene_t *scene, SceneItemRequest &request)
{
	vek_enter_graphics();
	vek_scene_atomic_update(scene, AddSceneItemStep, &request);
	vek_leave_graphics();
	if (!request.item)
		return std::nullopt;
	return vek_sceneitem_get_id(request.item);
}

/* The existing-source procedure: nothing added (no id) when the source or
 * the current scene is gone, or duplicating fails. */
std::optional<int64_t> AddExistingSource(ProgramContext &context, vek_source_t *source,
					 SceneItemRequest request, bool duplicate)
{
	VEKScene scene = context.GetCurrentScene();
	if (!source || !scene)
		return std::nullopt;

	// Declared outside the branch because request.source is a bare pointer: this handle has to
	// keep the duplicate alive until AddToScene is through.
	VEKSource copy;
	if (duplicate) {
		char *name = GetNewSourceName(vek_source_get_name(source), "%s %d");
		copy = VEKSource(vek_source_duplicate(source, name, false), VEKTakeRef());
		// The name is the caller's to free, and freeing it before the check covers the failure
		// path too.
		bfree(name);
		if (!copy)
			return std::nullopt;
		request.source = copy;
	} else {
		request.source = source;
	}
	return AddToScene(scene, request);
}

/* The new-source procedure; with a parent, a taken name is refused with a
 * message. The new source (or an empty handle) goes to the caller. */
VEKSource AddNewSource(ProgramContext &context, QWidget *parent, const char *id, const char *name,
		       bool visible, int64_t *itemId)
{
	VEKScene scene = context.GetCurrentScene();
	if (!scene)
		return VEKSource();

	// Redo passes no parent, so it skips this check and shows no message.
	if (parent) {
		VEKSource taken(vek_get_source_by_name(name), VEKTakeRef());
		if (taken) {
			VEKMessageBox::information(parent, QTStr("NameExists.Title"),
						   QTStr("NameExists.Text"));
			return VEKSource();
		}
	}

	/* A group is no input kind, so it has no versions to look up. */
	const char *kind = strcmp(id, "group") == 0 ? id : vek_get_latest_input_type_id(id);
	VEKSource source(vek_source_create(kind, name, nullptr, nullptr), VEKTakeRef());
	if (!source)
		return VEKSource();

	SceneItemRequest request{source, visible};
	std::optional<int64_t> added = AddToScene(scene, request);
	// Written only when the item was added, so the caller must preset it; AddNew starts from 0.
	if (added && itemId)
		*itemId = *added;

	if (vek_source_get_output_flags(source) & VEK_SOURCE_MONITOR_BY_DEFAULT)
		vek_source_set_monitoring_type(source, VEK_MONITORING_TYPE_MONITOR_ONLY);
	return source;
}

/* The scene an undo entry names, made current (an empty handle when it is
 * gone: then whatever is current stays). */
void MakeSceneCurrent(ProgramContext &context, const std::string &sceneName)
{
	VEKSource scene(vek_get_source_by_name(sceneName.c_str()), VEKTakeRef());
	context.SetCurrentScene(scene, true);
}

} // namespace

// Suggests an unused name made from the type's display name and selects it, so that typing
// replaces it. For "scene" only existing scenes can be chosen: the controls for a new source are
// switched off and the constructor returns before the general list is filled.
VEKBasicSourceSelect::VEKBasicSourceSelect(ProgramContext &context, const SceneOrder &scenes,
					   const char *id_)
    : QDialog(context.DialogParent()), ui(new Ui::VEKBasicSourceSelect), id(id_), context(context),
      undo_s(context.Undo())
{
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	ui->setupUi(this);
	connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &VEKBasicSourceSelect::AddSource);
	connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

	QString base =
	    id == "scene" ? QTStr("Basic.Scene")
			  : QT_UTF8(vek_source_get_display_name(vek_get_latest_input_type_id(id_)));
	char *name = GetNewSourceName(QT_TO_UTF8(base), "%s %d");
	ui->sourceName->setText(QT_UTF8(name));
	bfree(name);
	ui->sourceName->setFocus();
	ui->sourceName->selectAll();

	VEKEventFilter *shortcuts = CreateShortcutFilter();
	shortcuts->setParent(this);
	installEventFilter(shortcuts);

	if (id == "scene") {
		ui->selectExisting->setChecked(true);
		ui->createNew->setChecked(false);
		ui->createNew->setEnabled(false);
		ui->sourceName->setEnabled(false);

		VEKScene current = context.GetCurrentScene();
		for (int i = 0; i < scenes.Count(); i++) {
			VEKSource scene = scenes.At(i);
			// The current scene is left out, so it cannot be picked as an item of itself.
			if (scene && vek_scene_from_source(scene) != current.Get())
				ui->sourceList->addItem(QT_UTF8(vek_source_get_name(scene)));
		}
		return;
	}

	struct Filter {
		std::string id;
		vek_scene_t *scene;
		QStringList names;
	};
	VEKScene current = context.GetCurrentScene();
	Filter filter{QT_TO_UTF8(id), current, {}};
	vek_enum_sources(
	    [](void *data, vek_source_t *source) {
		    auto *f = static_cast<Filter *>(data);
		    const char *kind = vek_source_get_unversioned_id(source);
		    const char *name = vek_source_get_name(source);
		    // Unversioned ids are compared, so sources made from different versions of one kind
		    // are all listed.
		    if (!kind || f->id != kind || !name)
			    return true;
		    // A group that is already in the current scene is not offered again.
		    if (f->id == "group" && f->scene && vek_scene_get_group(f->scene, name))
			    return true;
		    f->names << QT_UTF8(name);
		    return true;
	    },
	    &filter);
	ui->sourceList->addItems(filter.names);
}

VEKBasicSourceSelect::~VEKBasicSourceSelect() = default;

// Without a chosen row nothing happens and the dialog stays open. An undo entry is pushed only
// when an item really was added.
void VEKBasicSourceSelect::AddExisting(bool visible)
{
	QListWidgetItem *current = ui->sourceList->currentItem();
	if (!current)
		return;

	VEKScene scene = context.GetCurrentScene();
	std::string sceneName = scene ? vek_source_get_name(vek_scene_get_source(scene)) : "";
	std::string sourceName = QT_TO_UTF8(current->text());

	VEKSource source(vek_get_source_by_name(sourceName.c_str()), VEKTakeRef());
	std::optional<int64_t> added =
	    AddExistingSource(context, source, {nullptr, visible}, false);

	/* The entry names the item by id, so an item added above it later, or
	 * one that was there before, is never the one undo takes away. */
	if (added) {
		int64_t itemId = *added;
		ProgramContext *shown = &context;
		// Captures by value, since the step runs after the dialog and its locals are gone.
		auto undo = [shown, sceneName, itemId](const std::string &) {
			MakeSceneCurrent(*shown, sceneName);
			VEKSource sceneSource(vek_get_source_by_name(sceneName.c_str()),
					      VEKTakeRef());
			vek_scene_t *target = vek_scene_from_source(sceneSource);
			if (vek_sceneitem_t *item = vek_scene_find_sceneitem_by_id(target, itemId))
				vek_sceneitem_remove(item);
		};
		auto redo = [shown, sceneName, sourceName, visible, itemId](const std::string &) {
			MakeSceneCurrent(*shown, sceneName);
			VEKSource again(vek_get_source_by_name(sourceName.c_str()), VEKTakeRef());
			VEKScene target = shown->GetCurrentScene();
			if (!again || !target)
				return;
			SceneItemRequest request{again, visible};
			// The item added again gets a new id. Giving it the first one back lets the undo step,
			// which searches by itemId, find it the next time.
			if (AddToScene(target, request))
				vek_sceneitem_set_id(request.item, itemId);
		};
		undo_s.add_action(QTStr("Undo.Add").arg(current->text()), undo, redo, "", "");
	}
	done(QDialog::Accepted);
}

// An empty or taken name brings up a message and leaves the dialog open for another try.
void VEKBasicSourceSelect::AddNew(bool visible)
{
	QString name = ui->sourceName->text();
	if (name.isEmpty()) {
		VEKMessageBox::warning(this, QTStr("NoNameEntered.Title"),
				       QTStr("NoNameEntered.Text"));
		return;
	}

	int64_t itemId = 0;
	VEKSource source =
	    AddNewSource(context, this, QT_TO_UTF8(id), QT_TO_UTF8(name), visible, &itemId);
	if (!source)
		return;
	createdSource = source;

	VEKScene scene = context.GetCurrentScene();
	std::string sceneName = vek_source_get_name(vek_scene_get_source(scene));

	// Redo has to create the source from nothing, so its entry carries the type, name, visibility
	// and item id as JSON; undo needs the name alone.
	VEKData redoData(vek_data_create(), VEKTakeRef());
	vek_data_set_string(redoData, "id", QT_TO_UTF8(id));
	vek_data_set_int(redoData, "item_id", itemId);
	vek_data_set_string(redoData, "name", QT_TO_UTF8(name));
	vek_data_set_bool(redoData, "visible", visible);

	ProgramContext *shown = &context;
	// Undoing a creation removes the source itself, not just its item in this scene.
	auto undo = [shown, sceneName](const std::string &data) {
		VEKSource created(vek_get_source_by_name(data.c_str()), VEKTakeRef());
		if (created)
			vek_source_remove(created);
		MakeSceneCurrent(*shown, sceneName);
	};
	auto redo = [shown, sceneName](const std::string &data) {
		MakeSceneCurrent(*shown, sceneName);
		VEKData dat(vek_data_create_from_json(data.c_str()), VEKTakeRef());
		if (!dat)
			return;
		int64_t id = 0;
		VEKSource again = AddNewSource(*shown, nullptr, vek_data_get_string(dat, "id"),
					       vek_data_get_string(dat, "name"),
					       vek_data_get_bool(dat, "visible"), &id);
		if (!again)
			return;
		VEKScene target = shown->GetCurrentScene();
		// Puts the first item id back on the recreated item, so whatever stored that id still
		// finds it.
		VEKSceneItem item(vek_scene_sceneitem_from_source(target, again), VEKTakeRef());
		if (item)
			vek_sceneitem_set_id(item, vek_data_get_int(dat, "item_id"));
	};
	undo_s.add_action(QTStr("Undo.Add").arg(name), undo, redo, QT_TO_UTF8(name),
			  vek_data_get_json(redoData));
	done(QDialog::Accepted);
}

void VEKBasicSourceSelect::AddSource()
{
	bool visible = ui->sourceVisible->isChecked();
	if (ui->selectExisting->isChecked())
		AddExisting(visible);
	else
		AddNew(visible);
}

// The clipboard's weak reference does not keep the source alive, so it is resolved first. The
// request starts with a null source because AddExistingSource fills in the original or the copy.
void VEKBasicSourceSelect::SourcePaste(ProgramContext &context, SourceCopyInfo &info,
				       bool duplicate)
{
	VEKSource source(vek_weak_source_get_source(info.weak_source), VEKTakeRef());
	if (!source)
		return;
	SceneItemRequest request{nullptr,   info.visible,      info.transform,
				 info.crop, info.blend_method, info.blend_mode};
	AddExistingSource(context, source, request, duplicate);
}
