#pragma once

/* Profiles: the current profile's open basic.ini with its upgrades and
 * defaults, the Profile menu and its entries (new, duplicate, rename,
 * remove, import, export, one entry per profile), switching, the restart a
 * switch may need, the encoder checks of the profile and the reset of what
 * a profile sets. The current profile is [Basic] Profile and ProfileDir of
 * the global configuration. What a switch resets belongs to the parts
 * wired in (Parts). UI thread only; the front-end API reaches the slots
 * through the window. */

#include <util/config-file.h>
#include <vek-frontend-api.h>

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

class QAction;
class QMenu;
class QWidget;

class BrowserDocks;
class CoreResets;
class OutputSetup;
class ServiceStore;
class SettingsContext;
class WindowHotkeys;

class ProfileManager : public QObject
{
	Q_OBJECT

      public:
	/* What profiles need of the window. */
	class Window
	{
	      public:
		/* The device pixel ratio the default canvas size is taken at. */
		virtual double ProfilePixelRatio() const = 0;
		/* Drops the account object; its settings were saved first. */
		virtual void ReleaseProfileAccount() = 0;
		/* Title bar and meters after the profile changed. */
		virtual void ShowCurrentProfile() = 0;
		virtual void DispatchProfileEvent(vek_frontend_event event) = 0;
		/* A box shown once the event loop runs. */
		virtual void QueueProfileWarning(const QString &title, const QString &text) = 0;
		/* Closes the program so that it starts again. */
		virtual void RestartForProfile() = 0;
		/* The parent of prompts and boxes, and of the menu's entries. */
		virtual QWidget *ProfileDialogParent() = 0;

	      protected:
		~Window() = default;
	};

	/* What a profile sets: the video, the stream service, the outputs,
	 * the hotkeys and the browser cookie stores. The output setup and the
	 * resets are made with the profile manager, which they read, so these
	 * come in a wiring step; all outlive the switches run after it. Before
	 * it, what a part would do is skipped. */
	struct Parts {
		CoreResets *resets = nullptr;
		ServiceStore *service = nullptr;
		OutputSetup *outputs = nullptr;
		WindowHotkeys *hotkeys = nullptr;
		BrowserDocks *browsers = nullptr;
	};

	/* The Profile menu as the form builds it. */
	struct Menu {
		QMenu *menu = nullptr;
		QAction *newProfile = nullptr;
		QAction *duplicateProfile = nullptr;
		QAction *renameProfile = nullptr;
		QAction *removeProfile = nullptr;
		QAction *importProfile = nullptr;
		QAction *exportProfile = nullptr;
	};

	/* program: the account connection's load and save on a switch. */
	ProfileManager(Window *window, SettingsContext *program);
	~ProfileManager() override;
	/* Before the first InitBasicConfig and any switch. */
	void Wire(const Parts &parts);

	/* The current profile's basic.ini; null before InitBasicConfig and
	 * after CloseConfig. */
	config_t *Config() const { return profileConfig; }
	/* The current profile's folder, or file in it, into path; the length
	 * written, or a value below 1 when there is no profile folder or it
	 * does not fit. */
	static int GetProfilePath(char *path, size_t size, const char *file);
	/* Opens the profile's basic.ini again, with its upgrades and defaults;
	 * false after the error box. */
	bool InitBasicConfig();
	bool InitBasicConfigDefaults();
	void InitEncoderDefaults();
	void CloseConfig();
	void GetProfileFrameRate(uint32_t &num, uint32_t &den) const;
	/* A frame rate the core cannot run goes back to 30 fps. */
	void RepairProfileFrameRate();

	/* Connects the menu's actions to the operations below; once. */
	void AttachMenu(const Menu &menu);

	/* A clean profile / a copy of the current one, made current. */
	bool NewProfile(const QString &name);
	bool DuplicateProfile(const QString &name);
	/* The current profile is removed without a question. */
	void DeleteProfile(const QString &name);
	/* Rebuilds the menu's entries of profiles. */
	void RefreshProfiles();

	/* Simple-mode encoders this machine lacks become x264; the profile is
	 * saved. */
	void CheckSimpleModeEncoders();
	/* [AdvOut] Encoder and RecEncoder of a kind this system lacks become
	 * x264, with a log line and a queued box; the profile is saved. */
	void CheckAdvancedModeEncoders();

	/* Video, service, outputs, hotkeys and monitoring from the profile
	 * configuration just made current; false when its outputs could not
	 * be made (reported when reportOutputs is set). */
	bool ResetProfileData(bool reportOutputs = true);

	void PromptNewProfile();
	void PromptDuplicateProfile();
	void RenameCurrentProfile();
	void RemoveCurrentProfile(bool skipConfirmation = false);
	void ImportProfile();
	void ExportProfile();

      private:
	/* copiedAll, when given, tells whether every file of the current
	 * profile reached the new one. */
	bool AddProfile(const QString &title, const QString &text, const char *initName,
			bool rename, bool *copiedAll = nullptr);
	bool CreateProfile(const std::string &name, bool clean, bool rename,
			   bool *copiedAll = nullptr);
	/* The profile of a menu entry made current. */
	void ChangeProfile(QAction *entry);
	/* Makes config (opened by the caller, now owned here) the profile
	 * configuration of the profile name in folder dir and applies it;
	 * restart tells whether its audio settings need a restart, named in
	 * settings. False when its outputs cannot be made: the old profile is
	 * current again, in memory as in global.ini, after a queued box. */
	bool SwitchToProfile(config_t *config, const std::string &name, const std::string &dir,
			     bool &restart, QString &settings);
	/* Whether config's audio settings need a restart; names what
	 * compares. */
	bool ProfileNeedsRestart(config_t *config, QString &settings) const;
	void AskRestartForProfile(const QString &settings);

	Window *window;
	Parts parts;
	SettingsContext *program;
	config_t *profileConfig = nullptr;
	QMenu *menu = nullptr;
	QAction *removeAction = nullptr;
};
