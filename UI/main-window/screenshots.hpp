#pragma once

/* The screenshot requests of the menus, the hotkeys and the front-end API,
 * and the one screenshot in progress. UI thread; the screenshot itself
 * (ScreenshotObj) renders on the graphics thread and writes on a thread of
 * its own. */

#include "widgets/vek-handles.hpp"

#include <util/config-file.h>

#include <QObject>
#include <QPointer>
#include <QString>

class ScreenshotObj;

class ProgramContext;
class StudioMode;

class Screenshots : public QObject
{
	Q_OBJECT

      public:
	/* What the screenshots need of the window. */
	class Window
	{
	      public:
		virtual void ShowScreenshotMessage(const QString &text) = 0;
		/* Tells the operator the recording folder is unusable. */
		virtual void ReportBadScreenshotPath() = 0;

	      protected:
		~Window() = default;
	};

	/* The context's current item and scene are what the selected-source
	 * and scene shots take; its profile gives Save the recording folder
	 * and the name format. Studio mode's program scene is what the
	 * program shot takes (the output outside studio mode); it outlives
	 * this object. */
	Screenshots(ProgramContext &context, Window *window, const StudioMode &studio);

	/* Until the screenshot in progress ended. */
	bool InProgress() const;

      public slots:
	/* Of source, or of the program output when it is empty. */
	void Screenshot(VEKSource source = VEKSource());
	void ScreenshotSelectedSource();
	void ScreenshotProgram();
	void ScreenshotScene();

      private:
	/* A screenshot may end after the window: it asks through a guarded
	 * pointer to this object. */
	friend class ScreenshotObj;

	ProgramContext &context;
	Window *window;
	const StudioMode &studio;
	/* The screenshot in progress; it clears itself when done. */
	QPointer<ScreenshotObj> screenshotData;
};
