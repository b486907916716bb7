/* A front-end plug-in of the tests: counts the events it gets, noting
 * whether the main window showed when loading finished. With the name
 * "frontend-failing" its load fails instead. */

#include <vek-frontend-api.h>
#include <vek-module.h>

#include <QWidget>

#include <cstring>

VEK_DECLARE_MODULE()

static int finishedLoading = 0;
static bool shownAtFinish = false;
static void *windowAtFinish = nullptr;

static void on_event(enum vek_frontend_event event, void *)
{
	if (event != VEK_FRONTEND_EVENT_FINISHED_LOADING)
		return;
	finishedLoading++;
	windowAtFinish = vek_frontend_get_main_window();
	auto *window = static_cast<QWidget *>(windowAtFinish);
	shownAtFinish = window && window->isVisible();
}

extern "C" EXPORT void frontend_test_state(int *finished, bool *shown, void **window)
{
	*finished = finishedLoading;
	*shown = shownAtFinish;
	*window = windowAtFinish;
}

bool vek_module_load(void)
{
	if (strstr(vek_get_module_file_name(vek_current_module()), "frontend-failing"))
		return false;
	vek_frontend_add_event_callback(on_event, nullptr);
	return true;
}

void vek_module_unload(void)
{
	vek_frontend_remove_event_callback(on_event, nullptr);
}
