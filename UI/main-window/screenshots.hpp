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

class Screenshots : public QObject
{
	Q_OBJECT

      public:
	/* What the screenshots need of the window. */
	class Window
	{
	      public:
		/* The item of the sources list's current row, or null. */
		virtual VEKSceneItem ScreenshotSelectedItem() = 0;
		virtual VEKScene ScreenshotCurrentScene() = 0;
		/* Studio mode's program scene; empty outside studio mode. */
		virtual VEKSource ScreenshotProgramSource() = 0;
		/* Where Save finds the recording folder and the name format. */
		virtual config_t *ScreenshotProfileConfig() = 0;
		virtual void ShowScreenshotMessage(const QString &text) = 0;

	      protected:
		~Window() = default;
	};

	explicit Screenshots(Window *window);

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

	Window *window;
	/* The screenshot in progress; it clears itself when done. */
	QPointer<ScreenshotObj> screenshotData;
};
