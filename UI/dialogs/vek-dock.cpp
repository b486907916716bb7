#include "dialogs/vek-dock.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include <util/config-file.h>

void ShowDockCloseWarning()
{
	ShowOneTimeWarning("WarnedAboutClosingDocks", "DockCloseWarning.Title",
			   "DockCloseWarning.Text", false);
}

void VEKDock::closeEvent(QCloseEvent *event)
{
	/* Queued: the box comes after the dock has gone, and never holds the
	 * close back. */
	if (!config_get_bool(App()->GlobalConfig(), "General", "WarnedAboutClosingDocks"))
		QMetaObject::invokeMethod(App(), ShowDockCloseWarning, Qt::QueuedConnection);
	QDockWidget::closeEvent(event);
}
