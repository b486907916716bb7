#pragma once

/* The main window's projectors: the monitor submenus, opening projectors of
 * each kind, the list of open ones (owned here), closing those that would
 * share a monitor, the collection's saved projectors and their reopening,
 * and the settings applied to all of them. UI thread only. */

#include "scene-editing/projector.hpp"
#include "widgets/vek-handles.hpp"

#include <QAction>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QMenu;
class QString;
class QWidget;
class VEKProjector;

/* What a projector shows; the code is saved in collections. */
enum class ProjectorType : int32_t {
	Source = 0,
	Scene = 1,
	Preview = 2,
	StudioProgram = 3,
	Multiview = 4,
};

/* A projector window of a loaded collection, reopened later. */
struct SavedProjectorInfo {
	ProjectorType type = ProjectorType::Source;
	int monitor = 0;
	std::string geometry;
	std::string name;
	bool alwaysOnTop = false;
	bool alwaysOnTopOverridden = false;
};
Q_DECLARE_METATYPE(SavedProjectorInfo *)

class ProjectorMenus : public QObject
{
	Q_OBJECT

      public:
	/* What the projectors need of the window. */
	class Window
	{
	      public:
		/* The source of the sources list's top selected row, or null. */
		virtual VEKSource ProjectorSelectedSource() = 0;
		/* The current scene's source, or null. */
		virtual VEKSource ProjectorCurrentScene() = 0;
		/* The size a windowed projector takes when its saved place lies
		 * off every screen. */
		virtual QSize ProjectorFallbackSize() = 0;

	      protected:
		~Window() = default;
	};

	/* program: what the projectors reach; it outlives them. */
	ProjectorMenus(Window *window, const VEKProjector::Program &program);
	~ProjectorMenus() override;

	/* One entry per screen, each with its "monitor", calling slot of
	 * target (which reads the entry as its sender). */
	template <typename T>
	static void AddProjectorMenuMonitors(QMenu *parent, T *target, void (T::*slot)())
	{
		AddProjectorMonitorEntries(parent, [target, slot](QAction *entry) {
			connect(entry, &QAction::triggered, target, slot);
		});
	}
	static void AddProjectorMonitorEntries(QMenu *parent,
					       const std::function<void(QAction *)> &wire);

	/* The View menu's multiview submenu, refilled by RefreshMultiviewMenu,
	 * and its windowed entry. */
	void AttachMultiviewMenu(QMenu *menu, QAction *windowed);
	void RefreshMultiviewMenu();
	/* A new monitor submenu in parent for the preview or the current
	 * scene; the one made before goes. */
	QMenu *MakePreviewProjectorMenu(QWidget *parent);
	QMenu *MakeSceneProjectorMenu(QWidget *parent);

	/* Null for a monitor that names no screen (-1 is windowed). */
	VEKProjector *LaunchProjector(vek_source_t *source, int monitor, ProjectorType type);
	/* Called by a projector that closes; one not in the list is ignored. */
	void DeleteProjector(VEKProjector *projector);
	/* Deletes the open projectors and forgets the saved ones. */
	void ClearProjectors();
	/* In opening order. */
	const std::vector<VEKProjector *> &OpenProjectors() const { return openProjectors; }
	/* A source's projectors follow its new name. */
	void RenameProjectors(vek_source_t *source, const QString &prevName,
			      const QString &newName);

	/* The collection's "saved_projectors", read when it loads. */
	void ReadSavedProjectors(vek_data_array_t *array);
	const std::vector<SavedProjectorInfo> &SavedProjectors() const
	{
		return savedProjectorsArray;
	}
	void ReopenSavedProjectors();
	/* The open projectors as "saved_projectors" records; a new array. */
	vek_data_array_t *BuildProjectorArray();

	void UpdateProjectorAlwaysOnTop(bool top);
	void UpdateProjectorHideCursor();

      public slots:
	void OpenSourceProjector();
	void OpenSourceWindow();
	void OpenSceneProjector();
	void OpenSceneWindow();
	void OpenPreviewProjector();
	void OpenPreviewWindow();
	void OpenStudioProgramProjector();
	void OpenStudioProgramWindow();
	void OpenMultiviewProjector();
	void OpenWindowedMultiview();
	void OpenSavedProjector(SavedProjectorInfo *info);

      private:
	QMenu *MakeMonitorMenu(QPointer<QMenu> &menu, QWidget *parent, const char *name,
			       void (ProjectorMenus::*slot)());

	Window *window;
	VEKProjector::Program program;
	std::vector<SavedProjectorInfo> savedProjectorsArray;
	/* Open projectors in opening order; owned here, deleted through the
	 * event loop. */
	std::vector<VEKProjector *> openProjectors;
	QPointer<QMenu> multiviewProjectorMenu;
	/* The last preview and scene projector submenus, while they live. */
	QPointer<QMenu> previewProjectorMenu;
	QPointer<QMenu> sceneProjectorMenu;
};
