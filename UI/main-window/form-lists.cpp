/* The scenes and sources docks of the main window's form: each list above
 * its tool bar. */

#include "main-window/main-window-form.hpp"
#include "main-window/form-parts.hpp"
#include "main-window/main-window.hpp"
#include "vek-app.hpp"

#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>

using namespace FormParts;

namespace
{

/* Escape in the scene name editor restores the old name before the editor
 * closes. */
class SceneRenameDelegate : public QStyledItemDelegate
{
      public:
	using QStyledItemDelegate::QStyledItemDelegate;

	void setEditorData(QWidget *editor, const QModelIndex &index) const override
	{
		QStyledItemDelegate::setEditorData(editor, index);
		if (auto *edit = qobject_cast<QLineEdit *>(editor))
			edit->selectAll();
	}

      protected:
	bool eventFilter(QObject *editor, QEvent *event) override
	{
		if (event->type() == QEvent::KeyPress &&
		    static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
			if (auto *edit = qobject_cast<QLineEdit *>(editor))
				edit->undo();
		}
		return QStyledItemDelegate::eventFilter(editor, event);
	}
};

} // namespace

void Ui::VEKBasic::BuildScenesDock(::VEKBasic *window)
{
	scenes = new SceneTree;
	scenes->setObjectName("scenes");
	scenes->setFrameShape(QFrame::NoFrame);
	scenes->setFrameShadow(QFrame::Plain);
	scenes->setSpacing(0);
	scenes->setContextMenuPolicy(Qt::CustomContextMenu);
	scenes->setDragEnabled(true);
	scenes->setDragDropMode(QAbstractItemView::InternalMove);
	scenes->setDefaultDropAction(Qt::TargetMoveAction);
	scenes->setProperty("showDropIndicator", true);
	scenesToolbar =
	    MakeToolbar(nullptr, "scenesToolbar",
			{actionAddScene, actionRemoveScene, actionSceneUp, actionSceneDown});
	scenesDock = MakeDock(window, "scenesDock", QTStr("Basic.Main.Scenes"),
			      ListPane(scenes, scenesToolbar), Qt::BottomDockWidgetArea);
	scenes->setItemDelegate(new SceneRenameDelegate(scenes));
	/* The scenes dock object wires the list, its actions and its F2. */
}

void Ui::VEKBasic::BuildSourcesDock(::VEKBasic *window)
{
	sources = new SourceTree;
	sources->setObjectName("sources");
	sources->setSpacing(0);
	sources->setContextMenuPolicy(Qt::CustomContextMenu);
	sources->setFrameShape(QFrame::NoFrame);
	sources->setDragEnabled(true);
	sources->setDragDropMode(QAbstractItemView::InternalMove);
	sources->setDefaultDropAction(Qt::TargetMoveAction);
	sources->setSelectionMode(QAbstractItemView::ExtendedSelection);
	sources->setProperty("showDropIndicator", true);
	sourcesToolbar = MakeToolbar(nullptr, "sourcesToolbar",
				     {actionAddSource, actionRemoveSource, actionSourceProperties,
				      actionSourceUp, actionSourceDown});
	sourcesDock = MakeDock(window, "sourcesDock", QTStr("Basic.Main.Sources"),
			       ListPane(sources, sourcesToolbar), Qt::BottomDockWidgetArea);

	/* The window attaches the list to the program and its siblings, and
	 * connects the removal, order and add actions and the list's menu to
	 * the sources dock and the item menus; the dock makes the F2 rename. */
	ConnectActions<SourceDialogs>(
	    &window->Dialogs(), {{actionSourceProperties, &SourceDialogs::OpenSourceProperties},
				 {actionInteract, &SourceDialogs::OpenSourceInteraction}});
}
