#pragma once

/* Scenes made in the core for the docks' tests, and the core state they
 * compare: every scene in list order with its items' source names. */

#include "main-window/main-window-form.hpp"
#include "vek-app.hpp"
#include "main-window/main-window.hpp"

#include <vek.h>

#include <QMenu>
#include <QStringList>

#include <initializer_list>
#include <string>

/* A scene named name holding a colour source per item name (bottom first);
 * the scene's and the sources' references go back at once, the core keeps
 * them. */
inline vek_scene_t *MakeScene(const char *name, std::initializer_list<const char *> items)
{
	vek_scene_t *scene = vek_scene_create(name);
	for (const char *item : items) {
		vek_source_t *source = vek_source_create("color_source", item, nullptr, nullptr);
		vek_scene_add(scene, source);
		vek_source_release(source);
	}
	vek_scene_release(scene);
	return scene;
}

/* Makes s the main window's current scene for the test's scope. */
struct CurrentScene {
	vek_scene_t *scene;
	CurrentScene(VEKBasic *main, vek_scene_t *s) : scene(s)
	{
		main->SetCurrentScene(VEKSource(vek_scene_get_source(s)), true);
	}
};

/* The sources list's rows, top first. */
inline QStringList RowNames(SourceTree *tree)
{
	QStringList names;
	SourceTreeModel *model = tree->GetStm();
	for (int i = 0; i < model->rowCount(); i++)
		names << model->data(model->index(i), Qt::AccessibleTextRole).toString();
	return names;
}

inline QString ItemNames(vek_scene_t *scene)
{
	QStringList names;
	auto each = [](vek_scene_t *, vek_sceneitem_t *item, void *param) {
		static_cast<QStringList *>(param)->append(
		    vek_source_get_name(vek_sceneitem_get_source(item)));
		return true;
	};
	vek_scene_enum_items(scene, each, &names);
	return names.join(",");
}

/* "name[items] name[items] ..." in the collection's scene order. */
inline QString CoreState(VEKBasic *main)
{
	QStringList scenes, names, rows;
	const SceneOrder &order = main->Collection().Order();
	for (int i = 0; i < order.Count(); i++) {
		VEKSource source = order.At(i);
		QString name = source ? QString::fromUtf8(vek_source_get_name(source)) : "(gone)";
		names << name;
		scenes << name + "[" + ItemNames(vek_scene_from_source(source)) + "]";
	}
	/* The scenes dock shows the collection's order, or the state says so. */
	for (int i = 0; i < main->ui->scenes->count(); i++)
		rows << main->ui->scenes->item(i)->text();
	if (rows != names)
		scenes << "| rows: " + rows.join(" ");
	return scenes.join(" ");
}

inline void RemoveSourcesNamed(std::initializer_list<const char *> names)
{
	for (const char *name : names) {
		VEKSource source(vek_get_source_by_name(name), VEKTakeRef());
		if (source)
			vek_source_remove(source);
	}
}

inline int RowOfScene(VEKBasic *main, const QString &name)
{
	auto found = main->ui->scenes->findItems(name, Qt::MatchExactly);
	return found.isEmpty() ? -1 : main->ui->scenes->row(found.front());
}

inline QString CurrentSceneName(VEKBasic *main)
{
	VEKScene scene = main->GetCurrentScene();
	return scene ? QString(vek_source_get_name(vek_scene_get_source(scene))) : QString();
}

/* The entry of menu whose text is the locale text of key. */
inline QAction *MenuEntry(QMenu *menu, const char *key)
{
	for (QAction *action : menu->actions())
		if (action->text() == QTStr(key))
			return action;
	return nullptr;
}

/* An audio kind of the tests', whose sources get their blocks (if any) from
 * the test itself; registered in each core that lacks it (every suite
 * starts a core of its own). Its id. */
inline const char *TestAudioKind()
{
	if (!vek_source_get_display_name("test_audio")) {
		struct vek_source_info info = {};
		info.id = "test_audio";
		info.type = VEK_SOURCE_TYPE_INPUT;
		info.output_flags = VEK_SOURCE_AUDIO;
		info.get_name = [](void *) { return "test audio"; };
		info.create = [](vek_data_t *, vek_source_t *source) -> void * { return source; };
		info.destroy = [](void *) {};
		vek_register_source(&info);
	}
	return "test_audio";
}
