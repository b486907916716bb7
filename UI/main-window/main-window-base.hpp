#pragma once

/* What the application object and the program's entry know of the main
 * window: its profile and its start-up. UI thread. */

#include <QMainWindow>

#include <util/config-file.h>

#include <cstddef>

class VEKMainWindow : public QMainWindow
{
	Q_OBJECT

      public:
	using QMainWindow::QMainWindow;

	/* The current profile's basic.ini, owned by the window (null before
	 * VEKInit). */
	virtual config_t *GetProfileConfig() const = 0;
	/* Raises a text on failure, for the program entry to report. */
	virtual void VEKInit() = 0;
	/* The profile folder, or file in it, into path; the length written, or
	 * a value below 1 when there is no profile folder or it does not fit. */
	virtual int GetProfilePath(char *path, size_t size, const char *file) const = 0;
};
