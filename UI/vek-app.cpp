/*
 * Brings the program up and takes it down around one Qt application object. AppInit prepares
 * directories, the global config, locale, theme and profile names; VEKInit needs that config and
 * locale, then starts the core, makes the main window and ties hotkey focus to the application
 * state. Closing that window deletes it, and its destruction quits the event loop. The destructor
 * releases things in order of use: window, core, text table, config. The remaining functions are
 * small services such as translation lookup and counted sleep inhibition.
 */
#include "vek-app.hpp"
#include "app-core/launch-options.hpp"
#include "app-core/crash-report.hpp"
#include "platform.hpp"
#include "app-core/ui-tasks.hpp"
#include "app-core/user-dirs.hpp"
#include "app-core/vek-logging.hpp"
#include "main-window/main-window.hpp"
#include "widgets/vek-handles.hpp"

#include <vek.h>

#include <QEvent>
#include <QIcon>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <ctime>

using namespace std;

static const char *const app_init_name = "VEKApp::AppInit";
static const char *const vek_init_name = "VEKApp::VEKInit";

VEKApp::VEKApp(int &argc, char **argv, profiler_name_store_t *store)
    : QApplication(argc, argv), profilerNameStore(store)
{
	sleepInhibitor = os_inhibit_sleep_create("VEK Video/audio");
	setWindowIcon(QIcon::fromTheme("vek", QIcon(":/res/images/vek.png")));
	setDesktopFileName("com.devud.VEKRealTime");
	MakeUICallQueue();
}

VEKApp::~VEKApp()
{
	/* A window still open (start-up failed after it was made, or a host
	 * that never closed it) must not outlive the core it uses; it goes
	 * first, as its last queued calls still reach the application. */
	delete mainWindow.data();

	// Undoes the opt-out made in AppInit; it reads the setting, so it has to run before
	// config_close.
	if (config_get_bool(globalConfig, "Audio", "DisableAudioDucking"))
		SetAudioDuckingOptOut(false);

	if (sleepInhibitor) {
		// Switched off whatever sleepInhibitCount still holds, so a Begin without its End does not
		// matter here.
		os_inhibit_sleep_set_active(sleepInhibitor, false);
		os_inhibit_sleep_destroy(sleepInhibitor);
		sleepInhibitor = nullptr;
	}

	// Start-up can fail before the core runs, and then there is nothing to shut down.
	if (coreStarted)
		vek_shutdown();

	text_lookup_destroy(textLookup);
	config_close(globalConfig);
}

/* Neither the configured theme nor "System" applies: start-up fails. */
bool VEKApp::InitTheme()
{
	const char *configured = config_get_string(globalConfig, "General", "CurrentTheme3");
	string name = configured ? configured : "Rira";
	if (name == "Default")
		name = "System";

	// A saved "Rira" that cannot be set falls through to "System"; a saved "System" or "Default"
	// skips this test and is tried just once.
	if (name != "System" && SetTheme(name))
		return true;
	return SetTheme("System");
}

// The order matters: the config is opened before the log limits and locale are read from it, and
// the locale is loaded before "Untitled" is translated. Failures are thrown as string literals, so
// the catcher needs a const char * handler.
void VEKApp::AppInit()
{
	ProfileScope scope(app_init_name);

	if (!CreateUserDirectories())
		throw "Failed to create required user directories";
	RefreshCrashFolder();
	if (!OpenGlobalConfig())
		throw "Failed to initialize global config";
	SetCrashMaxLogs(config_get_uint(globalConfig, "General", "MaxLogs"));
	SetLogMaxLogs(config_get_uint(globalConfig, "General", "MaxLogs"));
	if (!InitLocale())
		throw "Failed to load locale";

	// Taken before the style and theme can change it, so that DefaultPalette() keeps the starting
	// colours.
	defaultPalette = palette();
	setStyle(new VEKIgnoreWheelProxyStyle());

	if (!InitTheme())
		throw "Failed to load theme";

	const char *untitled = TranslateKey("Untitled");
	config_set_default_string(globalConfig, "Basic", "Profile", untitled);
	config_set_default_string(globalConfig, "Basic", "ProfileDir", untitled);
	config_set_default_string(globalConfig, "Basic", "SceneCollection", untitled);
	config_set_default_string(globalConfig, "Basic", "SceneCollectionFile", untitled);
	config_set_default_bool(globalConfig, "Basic", "ConfigOnNewProfile", true);

	// Only a name the user does not have yet is filled in, and it is written together with its
	// directory so that the two start out matching.
	if (!config_has_user_value(globalConfig, "Basic", "Profile")) {
		config_set_string(globalConfig, "Basic", "Profile", untitled);
		config_set_string(globalConfig, "Basic", "ProfileDir", untitled);
	}
	if (!config_has_user_value(globalConfig, "Basic", "SceneCollection")) {
		config_set_string(globalConfig, "Basic", "SceneCollection", untitled);
		config_set_string(globalConfig, "Basic", "SceneCollectionFile", untitled);
	}

	if (config_get_bool(globalConfig, "Audio", "DisableAudioDucking"))
		SetAudioDuckingOptOut(true);

	/* The core is not running yet: read only. */
	UpdateHotkeyFocusSetting(false);

	MigrateLegacyProfile();
	MigrateLegacySceneCollection();

	if (!CreateProfileDirectories())
		throw "Failed to create profile directories";
}

static bool StartCore(const char *locale, profiler_name_store_t *store)
{
	char path[512];
	// A result of zero or less means no path was built, and the core is not started without one.
	if (GetConfigPath(path, sizeof(path), "Devud/plugin_config") <= 0)
		return false;
	return vek_startup(locale, path, store);
}

bool VEKApp::VEKInit()
{
	ProfileScope scope(vek_init_name);

	// Qt copies the arguments of a queued call by their registered type; without this a queued
	// Exec could not be delivered.
	qRegisterMetaType<VoidFunc>("VoidFunc");
	RegisterHandleMetaTypes();

	if (!StartCore(locale.c_str(), profilerNameStore))
		return false;
	// Set only after a successful start, because the destructor takes it as the order to shut
	// down.
	coreStarted = true;
	vek_set_ui_task_handler(ui_task_handler);

	bool browserHWAccel = config_get_bool(globalConfig, "General", "BrowserHWAccel");
	vek_data_t *settings = vek_data_create();
	vek_data_set_bool(settings, "BrowserHWAccel", browserHWAccel);
	vek_apply_private_data(settings);
	vek_data_release(settings);

	blog(LOG_INFO, "Current Date/Time: %s", CurrentDateTimeString().c_str());
	blog(LOG_INFO, "Browser Hardware Acceleration: %s", browserHWAccel ? "true" : "false");
	blog(LOG_INFO, "Hide VEK windows from screen capture: %s",
	     config_get_bool(globalConfig, "BasicWindow", "HideVEKWindowsFromCapture") ? "true"
										       : "false");
	blog(LOG_INFO, "Qt Version: %s (runtime), %s (compiled)", qVersion(), QT_VERSION_STR);
	blog(LOG_INFO, "Portable mode: %s", LaunchOptions.portable ? "true" : "false");

	// Quitting hangs on the main window's destruction instead, so closing or hiding other windows
	// does not end the program.
	setQuitOnLastWindowClosed(false);

	VEKBasic *window = new VEKBasic();
	// Stored before the window's own VEKInit so that code run from there already finds it through
	// MainWindow(). The guarded pointer clears itself when the window is deleted.
	mainWindow = window;
	window->setAttribute(Qt::WA_DeleteOnClose, true);
	connect(window, &QObject::destroyed, this, &QCoreApplication::quit);

	window->VEKInit();

	connect(this, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState state) {
		ApplyHotkeyFocusState(state == Qt::ApplicationActive);
	});
	// The signal reports changes only, so the state at this moment is applied once by hand.
	ApplyHotkeyFocusState(applicationState() == Qt::ApplicationActive);
	return true;
}

bool VEKApp::notify(QObject *receiver, QEvent *event)
{
	if (receiver->isWidgetType() && event->type() == QEvent::Show && mainWindow) {
		QWidget *widget = static_cast<QWidget *>(receiver);
		QWindow *window = widget->isWindow() ? widget->windowHandle() : nullptr;
		Qt::WindowType type = widget->windowType();
		// Child widgets have no top-level window here, and popups and tooltips have other types.
		// The affinity is set before the widget handles its own show event.
		if (window && (type == Qt::Window || type == Qt::Dialog || type == Qt::Tool)) {
			if (auto *basic = qobject_cast<VEKBasic *>(mainWindow.data()))
				basic->SetDisplayAffinity(window);
		}
	}
	return QApplication::notify(receiver, event);
}

// Being a slot, it lets a queued call run any function on this object's thread. An empty function
// would throw here.
void VEKApp::Exec(VoidFunc func)
{
	func();
}

void VEKApp::AddTranslationHook(vek_frontend_translate_ui_cb cb)
{
	translationHooks.push_front(cb);
}

// Drops the newest hook, whoever added it, since new ones go to the front; an empty list is left
// alone.
void VEKApp::RemoveTranslationHook()
{
	if (!translationHooks.empty())
		translationHooks.pop_front();
}

void VEKApp::BeginSleepInhibit()
{
	if (!sleepInhibitor)
		return;
	// Only the step from 0 to 1 switches the inhibitor on. Begin, Begin, End leaves the count at 1
	// and still active; a second End switches it off.
	if (sleepInhibitCount++ == 0)
		os_inhibit_sleep_set_active(sleepInhibitor, true);
}

void VEKApp::EndSleepInhibit()
{
	// A surplus End is ignored. At a count of -1 the next Begin would not see 0 and would leave
	// sleep allowed.
	if (!sleepInhibitor || sleepInhibitCount <= 0)
		return;
	if (--sleepInhibitCount == 0)
		os_inhibit_sleep_set_active(sleepInhibitor, false);
}

const char *VEKApp::GetRenderModule() const
{
	const char *renderer = config_get_string(globalConfig, "Video", "Renderer");
	// OpenGL is the fallback for any other renderer name.
	return astrcmpi(renderer, "Direct3D 11") == 0 ? "libvek-d3d11" : "libvek-opengl";
}

bool VEKApp::IsPortableMode()
{
	return LaunchOptions.portable;
}

bool VEKApp::IsUpdaterDisabled()
{
	return LaunchOptions.updaterDisabled;
}

bool VEKApp::IsMissingFilesCheckDisabled()
{
	return LaunchOptions.missingFilesCheckDisabled;
}

string VEKApp::GetCurrentLog()
{
	return currentLogFile;
}

string VEKApp::GetLastLog()
{
	return lastLogFile;
}

string VEKApp::GetLastCrashLog()
{
	return lastCrashLogFile;
}

const char *TranslateKey(const char *key)
{
	const char *text = nullptr;
	// The checked cast yields null before the application exists, and the key then serves as the
	// text. That result is the caller's own pointer and lives only as long as the caller's string.
	VEKApp *app = qobject_cast<VEKApp *>(qApp);
	if (app && app->TextLookup() && text_lookup_getstr(app->TextLookup(), key, &text))
		return text;
	return key;
}

string CurrentDateTimeString()
{
	time_t now = time(nullptr);
	struct tm local;
	localtime_r(&now, &local);
	char text[80];
	strftime(text, sizeof(text), "%Y-%m-%d, %X", &local);
	return text;
}

bool IsRectOnAnyScreen(const QRect &rect)
{
	for (QScreen *screen : QGuiApplication::screens()) {
		// Any overlap is enough, and the area taken by taskbars does not count as screen.
		if (screen->availableGeometry().intersects(rect))
			return true;
	}
	return false;
}

int GetProgramDataPath(char *path, size_t size, const char *name)
{
	return os_get_program_data_path(path, size, name);
}

const vector<string> &WebRTCServiceIds()
{
	// Built on the first call and kept until exit, so the returned reference stays valid.
	static const vector<string> ids = {"webrtc_orvex", "webrtc_custom"};
	return ids;
}
