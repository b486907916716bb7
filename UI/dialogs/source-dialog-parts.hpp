#pragma once

/* What the windows a source opens (properties, filters, advanced audio)
 * reach of the program. The main window fills it once its parts are made;
 * every part outlives the dialogs. UI thread. */

#include <QIcon>

#include <functional>

class ContextBar;
class ItemClipboard;
class ProgramContext;
class TransitionsDock;

struct SourceDialogParts {
	ProgramContext *program = nullptr;
	/* The copied filter and the filter pastes. */
	ItemClipboard *clipboard = nullptr;
	/* Follows a source's edited properties. */
	ContextBar *contextBar = nullptr;
	/* The transitions' duration, for a transition's preview. */
	TransitionsDock *transitions = nullptr;
	/* Writes the collection unless saving is held back. */
	std::function<void()> saveProject;
	/* The theme's icon of a source kind. */
	std::function<QIcon(const char *id)> sourceIcon;
};
