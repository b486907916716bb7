/* A front-end plug-in of the tests: counts the events it gets, noting
 * whether the main window showed when loading finished. With the name
 * "frontend-failing" its load fails instead. With $VEK_TEST_EVENTS it
 * appends every event's number to that file; its collection data is what it
 * was given at the last load, and each load appends "loaded <mark>" with
 * the data's "mark" to that file. With
 * $VEK_TEST_HOLD_SAVE it holds saving back once loading finished and adds
 * the scene "HeldEdit". Once loading finished it appends "profile <name>"
 * and "collection <name>" (the current ones), then runs the steps of
 * $VEK_TEST_STEPS (";"-separated "create_profile NAME" or
 * "add_scene_collection NAME"), noting each as "step <text> <result>". */

#include <vek-frontend-api.h>
#include <vek-module.h>

#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

VEK_DECLARE_MODULE()

static int finishedLoading = 0;
static bool shownAtFinish = false;
static void *windowAtFinish = nullptr;

static vek_data_t *collectionData = nullptr;

static void note(const std::string &line)
{
	const char *path = getenv("VEK_TEST_EVENTS");
	FILE *file = path ? fopen(path, "a") : nullptr;
	if (file) {
		fprintf(file, "%s\n", line.c_str());
		fclose(file);
	}
}

static void on_save(vek_data_t *data, bool saving, void *)
{
	if (saving) {
		if (collectionData)
			vek_data_set_obj(data, "frontend-test", collectionData);
		return;
	}
	vek_data_release(collectionData);
	collectionData = vek_data_get_obj(data, "frontend-test");
	const char *mark = vek_data_get_string(collectionData, "mark");
	note(std::string("loaded ") + (mark ? mark : "(null)"));
}

static void note_current(const char *what, char *name)
{
	note(std::string(what) + " " + (name ? name : "(null)"));
	bfree(name);
}

static void run_steps(const char *steps)
{
	std::string rest = steps;
	while (!rest.empty()) {
		size_t end = rest.find(';');
		std::string step = rest.substr(0, end);
		rest = end == std::string::npos ? "" : rest.substr(end + 1);
		size_t space = step.find(' ');
		std::string verb = step.substr(0, space);
		std::string name = space == std::string::npos ? "" : step.substr(space + 1);
		std::string result = "unknown";
		if (verb == "create_profile") {
			vek_frontend_create_profile(name.c_str());
			result = "done";
		} else if (verb == "add_scene_collection") {
			result = vek_frontend_add_scene_collection(name.c_str()) ? "true" : "false";
		}
		note("step " + step + " " + result);
	}
}

static void on_event(enum vek_frontend_event event, void *)
{
	note(std::to_string((int)event));
	if (event != VEK_FRONTEND_EVENT_FINISHED_LOADING)
		return;
	note_current("profile", vek_frontend_get_current_profile());
	note_current("collection", vek_frontend_get_current_scene_collection());
	if (const char *steps = getenv("VEK_TEST_STEPS"))
		run_steps(steps);
	if (getenv("VEK_TEST_HOLD_SAVE")) {
		vek_frontend_defer_save_begin();
		vek_scene_release(vek_scene_create("HeldEdit"));
	}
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
	/* The library may stay mapped between program starts of one test
	 * process: each start counts afresh. */
	finishedLoading = 0;
	shownAtFinish = false;
	windowAtFinish = nullptr;
	vek_frontend_add_event_callback(on_event, nullptr);
	vek_frontend_add_save_callback(on_save, nullptr);
	return true;
}

void vek_module_unload(void)
{
	vek_frontend_remove_event_callback(on_event, nullptr);
	vek_frontend_remove_save_callback(on_save, nullptr);
	vek_data_release(collectionData);
	collectionData = nullptr;
}
