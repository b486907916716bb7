#pragma once

/* The scene item's context menu, the "Add" menu of source kinds, the row
 * colour menu and the item setting submenus, with the slots their entries
 * reach. The current scene and its selected item stay the window's. UI
 * thread only. */

#include "widgets/vek-handles.hpp"

#include <QIcon>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPointer>

#include <functional>

class AudioMixer;
class ProgramContext;
class ColorSelect;
class ItemTransforms;
class MainPreview;
class ProjectorMenus;
class QAction;
class QColor;
class QMenu;
class QPoint;
class QWidget;
class QWidgetAction;
class Screenshots;
class SourceTree;
class SourceDialogs;
class SourcesDock;
class StudioMode;
class TransitionMenus;
class VEKQTDisplay;

class ItemMenus : public QObject
{
	Q_OBJECT

      public:
	/* What the menus need of the window. */
	class Window
	{
	      public:
		/* The theme's icon of a kind, "scene" and "group" included. */
		virtual QIcon SourceKindIcon(const char *id) = 0;
		/* The add-source dialog for kind id, run modally; the source it
		 * made, or null. */
		virtual VEKSource RunAddSourceDialog(const char *id) = 0;

	      protected:
		~Window() = default;
	};

	/* What the menus show beside their own entries; all outlive the
	 * menus. parent is the menus' and dialogs' parent. */
	struct Parts {
		QWidget *parent;
		SourceTree *sources;
		VEKQTDisplay *preview;
		QAction *lockPreview;
		QMenu *scalingMenu;
		QMenu *orderMenu;
		QMenu *transformMenu;
		QList<QAction *> clipboardActions;
		QList<QAction *> filterActions;
		MainPreview *mainPreview;
		ProjectorMenus *projectors;
		SourcesDock *sourcesDock;
		AudioMixer *mixer;
		/* Studio mode turns the item's enabling off. */
		StudioMode *studio;
		/* A new source's properties; the item's filters, interaction
		 * and properties entries. */
		SourceDialogs *dialogs;
		/* The selected item's show and hide transition menus. */
		TransitionMenus *transitionMenus;
		/* The preview's and the item's screenshot entries. */
		Screenshots *screenshots;
		/* The entry fitting the canvas to the item's source. */
		ItemTransforms *transforms;
	};

	/* The menus act on the context's current scene and item. */
	ItemMenus(ProgramContext &context, Window *window, const Parts &parts);

	/* The item menu, built and left for the caller to show; it lives
	 * until the next one is built. */
	QMenu *CreateSourceContextMenu(int row, bool forPreview);
	/* The same, shown at the cursor. */
	void BuildSourceContextMenu(int row, bool forPreview);
	/* A new menu owned by the caller, or null when no kind can be added. */
	QMenu *BuildAddSourceMenu();
	void ShowAddSourceMenu(const QPoint &pos);
	QMenu *BuildItemColorMenu(QMenu *menu, QWidgetAction *widgetAction, ColorSelect *select,
				  vek_sceneitem_t *item);
	void ApplyCustomItemColor(SourceTree *tree, const QColor &color,
				  const QList<QModelIndex> &rows);
	QMenu *BuildScaleFilteringMenu(QMenu *menu, vek_sceneitem_t *item);
	QMenu *BuildBlendingModeMenu(QMenu *menu, vek_sceneitem_t *item);
	QMenu *BuildBlendingMethodMenu(QMenu *menu, vek_sceneitem_t *item);
	QMenu *BuildDeinterlacingMenu(QMenu *menu, vek_source_t *source);

	using InputTypes = std::function<bool(size_t, const char **, const char **)>;
	/* The registered input kinds, in order; tests replace them. */
	void SetInputTypes(InputTypes types) { enumInputTypes = std::move(types); }

      public slots:
	void ShowSourceListMenu(const QPoint &pos);
	void AddSourceFromToolbar();
	void AddSourceFromAction();
	void ColorChange();
	void SetScaleFilter();
	void SetBlendingMode();
	void SetBlendingMethod();
	void SetDeinterlacingMode();
	void SetDeinterlacingOrder();

      private:
	ProgramContext &context;
	Window *window;
	Parts parts;
	InputTypes enumInputTypes;
	/* The last item menu; its submenus and colour widget go with it. */
	QPointer<QMenu> sourceContextMenu;
};
