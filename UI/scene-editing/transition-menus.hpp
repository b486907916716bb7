#pragma once

/* A scene's override transition and the items' show and hide transitions:
 * the menus that choose them (the scene list's and the item's context
 * menus) and what their entries do, with the items' undo entries. UI thread
 * only. */

#include "widgets/vek-handles.hpp"

#include <QObject>

#include <string>

class ItemClipboard;
class QAction;
class QMenu;
class TransitionsDock;
class undo_stack;

/* The item's transition of that side as a saved record's JSON text. */
std::string TransitionRecord(vek_sceneitem_t *item, bool visible);

/* One entry replaying before and after, two records of the item's side;
 * none when they are equal. */
void PushVisibilityTransitionUndo(undo_stack &stack, vek_sceneitem_t *item, bool visible,
				  const std::string &before, const std::string &after);

class ProgramContext;
class SourceDialogs;

class TransitionMenus : public QObject
{
	Q_OBJECT

      public:
	/* The override menu acts on the context's current scene, the show and
	 * hide menus on its current item, their entries on its undo stack.
	 * transitions: the list the override names one of; clipboard holds
	 * the copied show or hide transition; dialogs open a transition's
	 * properties. All outlive the menus. */
	TransitionMenus(ProgramContext &context, SourceDialogs &dialogs,
			TransitionsDock &transitions, ItemClipboard &clipboard);

	/* New menus without parent, owned by the caller. Their entries act on
	 * the scene or item current when used, not when built. */
	QMenu *CreatePerSceneTransitionMenu();
	QMenu *CreateVisibilityTransitionMenu(bool visible);
	/* Applies the choice of an entry of the show (visible) or hide menu. */
	void SetVisibilityTransition(QAction *action, bool visible);

      public slots:
	void OpenShowTransitionProperties();
	void OpenHideTransitionProperties();

      private:
	ProgramContext &context;
	SourceDialogs &dialogs;
	TransitionsDock &transitions;
	ItemClipboard &clipboard;
};
