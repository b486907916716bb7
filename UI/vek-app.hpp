#pragma once

/* The program's Qt application object: owns the global configuration, the
 * locale's text table, the theme state, the main window's guarded pointer,
 * the hotkey-focus flags, the plug-in translation hooks and the counted sleep
 * inhibitor. Created on the main thread, which thereby becomes the UI
 * thread; every member runs there unless noted. */

#include "app-core/launch-options.hpp"

#include <QApplication>
#include <QPalette>
#include <QPointer>

#include <util/config-file.h>
#include <util/platform.h>
#include <util/profiler.h>
#include <util/text-lookup.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#define QT_UTF8(str) QString::fromUtf8(str, -1)
#define QT_TO_UTF8(str) str.toUtf8().constData()

typedef std::function<void()> VoidFunc;
Q_DECLARE_METATYPE(VoidFunc)

/* A plug-in's translation of a text, when it has one. */
typedef bool (*vek_frontend_translate_ui_cb)(const char *text, const char **out);

#include "main-window/main-window-base.hpp"
class QRect;

struct HotkeyFocusFlags {
	bool enabledInFocus = true;
	bool enabledOutOfFocus = true;
};

class VEKApp : public QApplication
{
	Q_OBJECT

	std::string locale;
	std::string theme;
	bool themeDark = true;
	config_t *globalConfig = nullptr;
	text_lookup_t *textLookup = nullptr;
	QPointer<VEKMainWindow> mainWindow;
	profiler_name_store_t *profilerNameStore = nullptr;
	bool coreStarted = false;

	os_inhibit_t *sleepInhibitor = nullptr;
	int sleepInhibitCount = 0;

	HotkeyFocusFlags hotkeyFocus;
	std::deque<vek_frontend_translate_ui_cb> translationHooks;
	QPalette defaultPalette;

	bool OpenGlobalConfig();
	bool RegisterGlobalDefaults();
	bool InitLocale();
	bool InitTheme();

      public:
	VEKApp(int &argc, char **argv, profiler_name_store_t *store);
	~VEKApp() override;

	/* Each failure raises a text for the program entry to report. */
	void AppInit();
	/* False when the core does not start. */
	bool VEKInit();

	bool notify(QObject *receiver, QEvent *event) override;

	config_t *GlobalConfig() const { return globalConfig; }
	text_lookup_t *TextLookup() const { return textLookup; }
	VEKMainWindow *MainWindow() const { return mainWindow.data(); }

	const char *CurrentLocale() const { return locale.c_str(); }
	const char *CurrentTheme() const { return theme.c_str(); }
	bool IsDarkTheme() const { return themeDark; }

	bool HotkeysInFocusEnabled() const { return hotkeyFocus.enabledInFocus; }
	const HotkeyFocusFlags &HotkeyFocus() const { return hotkeyFocus; }
	/* Reads [General] HotkeyFocusType; with apply, hands it to the core. */
	void UpdateHotkeyFocusSetting(bool apply = true);
	/* While the settings dialog binds keys. */
	void DisableHotkeys();

	void AddTranslationHook(vek_frontend_translate_ui_cb cb);
	void RemoveTranslationHook();
	const std::deque<vek_frontend_translate_ui_cb> &TranslationHooks() const
	{
		return translationHooks;
	}

	void BeginSleepInhibit();
	void EndSleepInhibit();
	int SleepInhibitCount() const { return sleepInhibitCount; }

	/* An empty path resolves the name to a theme file. */
	bool SetTheme(std::string name, std::string path = "");
	const QPalette &DefaultPalette() const { return defaultPalette; }
	/* group 0 active, 1 disabled, 2 inactive, any other all three. */
	static void AddExtraThemeColor(QPalette &palette, int group, const char *name,
				       uint32_t color);

	const char *GetRenderModule() const;

	static bool IsPortableMode();
	static bool IsUpdaterDisabled();
	static bool IsMissingFilesCheckDisabled();

	static std::string GetCurrentLog();
	static std::string GetLastLog();
	static std::string GetLastCrashLog();

	static const char *InputAudioSource() { return "wasapi_input_capture"; }
	static const char *OutputAudioSource() { return "wasapi_output_capture"; }

      public slots:
	void Exec(VoidFunc func);

      signals:
	void StyleChanged();
};

inline VEKApp *App()
{
	return static_cast<VEKApp *>(qApp);
}

/* The key's text in the current locale, or the key itself. The text belongs
 * to the table, which does not change after start-up: any thread. */
const char *TranslateKey(const char *key);
inline QString QTStr(const char *key)
{
	return QT_UTF8(TranslateKey(key));
}

std::string CurrentDateTimeString();
bool IsRectOnAnyScreen(const QRect &rect);
int GetProgramDataPath(char *path, size_t size, const char *name);
const std::vector<std::string> &WebRTCServiceIds();

/* Opens a profiler scope for its lifetime; the name is compared by pointer. */
class ProfileScope
{
	const char *name;

      public:
	explicit ProfileScope(const char *name_) : name(name_) { profile_start(name); }
	~ProfileScope() { profile_end(name); }
	ProfileScope(const ProfileScope &) = delete;
	ProfileScope &operator=(const ProfileScope &) = delete;
};
