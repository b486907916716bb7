/* Entry of the card output panel: the Tools entry, the settings files, the
 * program and preview outputs and their start with the program and stop at
 * exit. UI thread. */

#include "sdix-output-ui.hpp"
#include "sdix-ui-module.hpp"
#include "frontend-present.hpp"

#include "device-preview-output.hpp"

#include <util/platform.h>
#include <vek-frontend-api.h>

#include <QAction>
#include <QMainWindow>

#include <string>

VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("sdix-output-ui", "en-US")

/* Made at post-load with the main window as parent, which owns it. */
static SdixOutputUI *dialog = nullptr;
/* Set at exit and unload: the buttons are no longer touched. */
static bool shuttingDown = false;
/* One reference, valid while programActive. */
static vek_output_t *programOutput = nullptr;
// True only after vek_output_start succeeded; decides whether a click, exit or unload has an
// output to stop.
static bool programActive = false;
static DevicePreviewOutput preview;

static std::string ConfigPath(const char *file)
{
	// The returned path is ours to free. A null path becomes an empty string, since std::string
	// must not be built from null.
	char *path = vek_module_config_path(file);
	std::string out = path ? path : "";
	bfree(path);
	return out;
}

vek_data_t *LoadSdixSettings(const char *file)
{
	char *text = os_quick_read_utf8_file(ConfigPath(file).c_str());
	if (!text)
		return nullptr;
	vek_data_t *settings = vek_data_create_from_json(text);
	bfree(text);
	return settings;
}

void SaveSdixSettings(const char *file, vek_data_t *settings)
{
	// An empty file name gives the configuration folder itself, which must exist before the file
	// can be written.
	os_mkdirs(ConfigPath("").c_str());
	vek_data_save_json_safe(settings, ConfigPath(file).c_str(), "tmp", "bak");
}

static void ProgramStateChanged(bool active)
{
	// The main window owns the dialog and may destroy it before the module unloads, so the pointer
	// is not followed once shutdown has begun.
	if (dialog && !shuttingDown)
		dialog->OutputStateChanged(active);
}

static void PreviewStateChanged(bool active)
{
	if (dialog && !shuttingDown)
		dialog->PreviewOutputStateChanged(active);
}

bool SdixProgramActive()
{
	return programActive;
}

void StartSdixProgram()
{
	// Without readable settings nothing is created and no state is reported, so the button keeps
	// its caption.
	vek_data_t *settings = LoadSdixSettings(kSdixProgramFile);
	if (!settings)
		return;
	programOutput = vek_output_create("sdix_output", "sdix_output", settings, nullptr);
	vek_data_release(settings);
	programActive = vek_output_start(programOutput);
	ProgramStateChanged(programActive);
	// The output exists even when its start failed, so the stop path runs to release it and clear
	// the pointer.
	if (!programActive)
		StopSdixProgram();
}

void StopSdixProgram()
{
	// Needs an output made by StartSdixProgram. The reference is dropped after the stop, and the
	// pointer is cleared so that no later call uses a released output.
	vek_output_stop(programOutput);
	vek_output_release(programOutput);
	programOutput = nullptr;
	programActive = false;
	ProgramStateChanged(false);
}

bool SdixPreviewActive()
{
	return preview.Active();
}

void StartSdixPreview()
{
	vek_data_t *settings = LoadSdixSettings(kSdixPreviewFile);
	if (!settings)
		return;
	const bool active = preview.Start("sdix_output", "sdix_preview_output", settings, true);
	vek_data_release(settings);
	PreviewStateChanged(active);
	// A failed start is cleaned up by the same path as a normal stop, as for the program output.
	if (!active)
		StopSdixPreview();
}

void StopSdixPreview()
{
	preview.Stop();
	PreviewStateChanged(false);
}

/* True when the file has settings that ask to start with the program. */
static bool AutoStarts(const char *file)
{
	vek_data_t *settings = LoadSdixSettings(file);
	// The null test comes first, so a missing file counts as no automatic start.
	const bool start = settings && vek_data_get_bool(settings, "auto_start");
	vek_data_release(settings);
	return start;
}

static void StopBoth()
{
	// Set before the stops, because both report a state change that would otherwise reach the
	// dialog. The function runs at exit and again at unload; the second run finds both outputs
	// inactive and does nothing more.
	shuttingDown = true;
	if (SdixPreviewActive())
		StopSdixPreview();
	if (programActive)
		StopSdixProgram();
}

static void OnEvent(enum vek_frontend_event event, void *)
{
	if (event == VEK_FRONTEND_EVENT_FINISHED_LOADING) {
		// Automatic starts wait for this event, when the front end has finished loading. Each
		// output is decided by its own file, so one can start without the other.
		if (AutoStarts(kSdixProgramFile))
			StartSdixProgram();
		if (AutoStarts(kSdixPreviewFile))
			StartSdixPreview();
	} else if (event == VEK_FRONTEND_EVENT_EXIT) {
		StopBoth();
	}
}

bool vek_module_load(void)
{
	return frontend_present("sdix-output-ui");
}

void vek_module_post_load(void)
{
	// Looked up after loading, so the result does not depend on the order in which modules load.
	// Without the card module there is no menu entry, dialog or event callback.
	if (!vek_get_module("sdix"))
		return;

	auto *action = static_cast<QAction *>(
	    vek_frontend_add_tools_menu_qaction(vek_module_text("SdixOutput")));
	auto *window = static_cast<QMainWindow *>(vek_frontend_get_main_window());

	vek_frontend_push_ui_translation(vek_module_get_string);
	dialog = new SdixOutputUI(window);
	vek_frontend_pop_ui_translation();

	QObject::connect(action, &QAction::triggered, dialog, &SdixOutputUI::ShowHideDialog);
	vek_frontend_add_event_callback(OnEvent, nullptr);
}

void vek_module_unload(void)
{
	// Covers an unload that no exit event came before.
	StopBoth();
}
