#pragma once

/* Front-end plug-ins make widgets as they load; in a host of the core
 * without the program (a test, a headless tool loading every module) that
 * would end the process, so they decline to load there. */

#include <QApplication>

#include <vek-frontend-api.h>
#include <vek-module.h>

/* True when the program's main window and a widget application exist;
 * otherwise logs one line naming the module. UI thread, from the module's
 * load. */
inline bool frontend_present(const char *module)
{
	/* the application first: without one the front-end API has no
	 * callbacks either, and would warn about it */
	if (qobject_cast<QApplication *>(QCoreApplication::instance()) &&
	    vek_frontend_get_main_window())
		return true;
	blog(LOG_INFO, "[%s] No front end (main window and widget application): not loaded",
	     module);
	return false;
}
