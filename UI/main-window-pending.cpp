/*
 * Ties the main window to its form, its undo stack and the settings of the current profile. The
 * constructor builds the form and makes this window the one that Get returns. VEKInit then has to
 * run to open the profile's basic.ini, and the window is shown only at its end. Several other
 * operations just append a line of text about the call to pendingCalls.
 */
#include "window-basic-main.hpp"
#include "main-window-pending-form.hpp"
#include "profile-upgrades.hpp"
#include "user-dirs.hpp"
#include "vek-app.hpp"

#include <vek.h>

#include <QWindow>

#include <string>

static VEKBasic *current_window = nullptr;

// undoStack is given the form while its action pointers are still null; setupUi creates them in
// the body.
VEKBasic::VEKBasic(QWidget *parent) : VEKMainWindow(parent), ui(new Ui::VEKBasic), undoStack(*ui)
{
	ui->setupUi(this);
	current_window = this;
	setWindowTitle("Devud-VEK-Real-Time");
	resize(800, 600);
}

VEKBasic::~VEKBasic()
{
	if (current_window == this)
		current_window = nullptr;
	config_close(basicConfig);
}

// setupUi connects this slot by name, from the object name actionMainUndo and the signal
// triggered, so renaming either side drops the connection without a build error.
void VEKBasic::on_actionMainUndo_triggered()
{
	undoStack.undo();
}

void VEKBasic::on_actionMainRedo_triggered()
{
	undoStack.redo();
}

VEKBasic *VEKBasic::Get()
{
	return current_window;
}

void VEKBasic::VEKInit()
{
	const char *dir = config_get_string(App()->GlobalConfig(), "Basic", "ProfileDir");
	if (!dir || !*dir)
		throw "Failed to get profile directory";

	std::string name = std::string("Devud/basic/profiles/") + dir + "/basic.ini";
	char path[512];
	if (GetConfigPath(path, sizeof(path), name.c_str()) <= 0)
		throw "Failed to get basic.ini path";

	std::string folder(path);
	// Cuts at the last slash: a path ending in profiles/Foo/basic.ini leaves the folder
	// profiles/Foo.
	folder.resize(folder.rfind('/'));
	os_mkdirs(folder.c_str());

	config_close(basicConfig);
	// Cleared before the open, so that a failure does not leave the closed handle for the
	// destructor to close again.
	basicConfig = nullptr;
	if (config_open(&basicConfig, path, CONFIG_OPEN_ALWAYS) != CONFIG_SUCCESS)
		throw "Failed to open basic.ini";

	/* The NVENC choice of the simple mode needs the FFmpeg module's kind. */
	const char *simpleEncoder =
	    vek_get_encoder_codec("ffmpeg_nvenc") &&
		    !config_get_bool(App()->GlobalConfig(), "General", "Pre23Defaults")
		? "nvenc"
		: "x264";
	config_set_default_string(basicConfig, "SimpleOutput", "StreamEncoder", simpleEncoder);
	config_set_default_string(basicConfig, "SimpleOutput", "RecEncoder", simpleEncoder);
	if (UpgradeSimpleNvencPreset(basicConfig))
		config_save_safe(basicConfig, "tmp", nullptr);

	show();
}

void VEKBasic::SetBroadcastFlowEnabled(bool enabled)
{
	pendingCalls << QString("SetBroadcastFlowEnabled %1").arg(enabled ? "true" : "false");
}

void VEKBasic::SysTrayNotify(const QString &text, QSystemTrayIcon::MessageIcon icon)
{
	pendingCalls << QString("SysTrayNotify %1 %2").arg(text).arg((int)icon);
}

/* Windows cannot be hidden from screen capture here. */
void VEKBasic::SetDisplayAffinity(QWindow *window)
{
	pendingCalls << QString("SetDisplayAffinity %1").arg(window ? window->objectName() : "");
}
