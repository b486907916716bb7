#pragma once

/* Files, web addresses and text dropped onto the main window from other
 * programs: the sources they make in the current scene, one undo entry
 * each. UI thread only. */

#include "widgets/vek-handles.hpp"

#include <vek.h>

class QMimeData;
class QString;
class QWidget;
class undo_stack;

class ProgramContext;

class DropSources
{
      public:
	/* What a drop onto the window makes. */
	enum DropType {
		DropRawText = 0,
		DropTextFile = 1,
		DropImage = 2,
		DropMedia = 3,
		DropHtml = 4,
		DropUrl = 5,
	};

	/* Dropped sources go into the context's current scene, their entries
	 * onto its undo stack; undo and redo make that scene current again.
	 * parent: the window that asks about addresses. Both outlive this
	 * object. */
	DropSources(ProgramContext &context, QWidget *parent);

	/* What a drop carries: each URL's file by its suffix (an address after
	 * asking), else its text. */
	void Dropped(const QMimeData *mime);
	/* One new source in the current scene, with an undo entry. */
	void AddDropSource(const char *data, DropType type);
	/* Asks before AddDropSource for an http or https address. */
	void AskAddDroppedUrl(const QString &url);
	/* The browser settings of a dropped address; name in and out. */
	static void ApplyDroppedUrl(const QString &url, QString &name, vek_data_t *settings,
				    const vek_video_info &ovi);

      private:
	ProgramContext &context;
	QWidget *parent;
};
