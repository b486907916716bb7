/* Entry of the card output panel: the card check, the registry hand-over,
 * the Tools entry, the program output and the front-end events. */

#include "ntv-output-ui.hpp"
#include "ntv-ui-module.hpp"
#include "frontend-present.hpp"

#include "ntv-card-manager.hpp"
#include "ntv-driver.hpp"

#include <callback/calldata.h>
#include <callback/signal.h>
#include <util/platform.h>
#include <vek-frontend-api.h>

#include <QAction>
#include <QMainWindow>

#include <string>

VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("ntv-output-ui", "en-US")

/* Created at load with the main window as parent, which owns it. */
static NTVOutputUI *dialog = nullptr;
/* Set by "ntv_loaded"; the card module owns the registry. */
static ntv::CardManager *cardManager = nullptr;
/* The running program output, valid while programActive. */
static vek_output_t *programOutput = nullptr;
static bool programActive = false;

NTVOutputUI *NtvDialog()
{
	return dialog;
}

static std::string ConfigPath(const char *file)
{
	char *path = vek_module_config_path(file);
	std::string out = path ? path : "";
	bfree(path);
	return out;
}

vek_data_t *LoadNtvSettings(const char *file)
{
	std::string path = ConfigPath(file);
	char *text = os_quick_read_utf8_file(path.c_str());
	if (!text)
		return nullptr;
	vek_data_t *settings = vek_data_create_from_json(text);
	bfree(text);
	return settings;
}

void SaveNtvSettings(const char *file, vek_data_t *settings)
{
	std::string folder = ConfigPath("");
	os_mkdirs(folder.c_str());
	vek_data_save_json_safe(settings, ConfigPath(file).c_str(), "tmp", "bak");
}

bool ProgramOutputActive()
{
	return programActive;
}

static void ProgramStateChanged(bool active)
{
	if (dialog)
		dialog->OutputStateChanged(active);
}

void StartProgramOutput()
{
	vek_data_t *settings = LoadNtvSettings(kProgramPropsFile);
	if (!settings)
		return;
	programOutput = vek_output_create("ntv_output", "ntv_output", settings, nullptr);
	vek_data_release(settings);
	programActive = vek_output_start(programOutput);
	ProgramStateChanged(programActive);
	if (!programActive)
		StopProgramOutput();
}

void StopProgramOutput()
{
	vek_output_stop(programOutput);
	vek_output_release(programOutput);
	programOutput = nullptr;
	programActive = false;
	ProgramStateChanged(false);
}

/* True when the file exists and asks to start with the program. */
static bool AutoStarts(const char *file)
{
	vek_data_t *settings = LoadNtvSettings(file);
	bool start = settings && vek_data_get_bool(settings, "ui_prop_auto_start_output");
	vek_data_release(settings);
	return start;
}

static void OnEvent(enum vek_frontend_event event, void *)
{
	if (event == VEK_FRONTEND_EVENT_FINISHED_LOADING) {
		if (AutoStarts(kProgramPropsFile))
			StartProgramOutput();
		if (AutoStarts(kPreviewPropsFile))
			StartPreviewOutput();
		vek_data_t *misc = LoadNtvSettings(kMiscPropsFile);
		if (misc && dialog)
			ApplyMultiViewSettings(dialog->GetCardManager(), misc);
		vek_data_release(misc);
	} else if (event == VEK_FRONTEND_EVENT_EXIT) {
		/* The program first: the preview's output shares the card. */
		if (programActive)
			StopProgramOutput();
		if (PreviewOutputActive())
			StopPreviewOutput();
	}
}

static void OnCardsLoaded(void *, calldata_t *data)
{
	cardManager = static_cast<ntv::CardManager *>(calldata_ptr(data, "card_manager"));
	if (dialog)
		dialog->SetCardManager(cardManager);
}

bool vek_module_load(void)
{
	if (!frontend_present("ntv-output-ui"))
		return false;
	if (!ntv_driver_open() || CNTV2DeviceScanner(true).GetNumDevices() == 0) {
		blog(LOG_WARNING, "No NTV devices found, skipping loading NTV UI plugin");
		/* The core unloads only a module that loaded. */
		vek_module_unload();
		return false;
	}

	signal_handler_t *handler = vek_get_signal_handler();
	signal_handler_add(handler, "void ntv_loaded(ptr card_manager)");
	signal_handler_connect(handler, "ntv_loaded", OnCardsLoaded, nullptr);

	auto *action =
	    static_cast<QAction *>(vek_frontend_add_tools_menu_qaction("NTV I/O Device Output"));
	auto *window = static_cast<QMainWindow *>(vek_frontend_get_main_window());

	vek_frontend_push_ui_translation(vek_module_get_string);
	dialog = new NTVOutputUI(window);
	vek_frontend_pop_ui_translation();

	QObject::connect(action, &QAction::triggered, dialog, &NTVOutputUI::ShowHideDialog);
	vek_frontend_add_event_callback(OnEvent, nullptr);
	return true;
}

/* The panel's own calls of the card library go through its own table. */
void vek_module_unload(void)
{
	ntv_driver_close();
}
