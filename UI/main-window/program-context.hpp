#pragma once

/* What the window's parts share: the profile's configuration, the current
 * scene and item, the undo stack and the parent of their dialogs. The main
 * window implements it and hands it to the parts it makes, which keep the
 * reference for their lifetime (the window outlives them). UI thread, but
 * GetCurrentScene, which any thread may call. */

#include "widgets/vek-handles.hpp"

#include <util/config-file.h>

#include <cstddef>

class QWidget;
class undo_stack;

class ProgramContext
{
      public:
	/* The current profile's basic.ini; null before start-up loads one. */
	virtual config_t *GetProfileConfig() const = 0;
	/* The profile folder, or file in it, into path; the length written,
	 * or a value below 1 when there is none or it does not fit. */
	virtual int GetProfilePath(char *path, size_t size, const char *file) const = 0;
	/* Any thread: the scene the preview edits, with a reference. */
	virtual VEKScene GetCurrentScene() const = 0;
	/* The sources list's current item, with a reference; null when none. */
	virtual VEKSceneItem GetCurrentSceneItem() = 0;
	/* Makes the scene current; force: even when it already is. */
	virtual void SetCurrentScene(VEKSource scene, bool force) = 0;
	/* The edits' undo and redo. */
	virtual undo_stack &Undo() = 0;
	/* The window the parts' dialogs and message boxes belong to. */
	virtual QWidget *DialogParent() = 0;

      protected:
	~ProgramContext() = default;
};
