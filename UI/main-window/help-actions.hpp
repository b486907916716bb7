#pragma once

/* The help, file and tools actions that are not about scenes: log uploads
 * and the reply, the folders and web pages handed to the desktop, the log
 * viewer, the missing-files check, and the settings, remux, about,
 * statistics and wizard windows, one of each at a time. It also keeps the
 * about box's contributor list and its fetch. UI thread, apart from the
 * two requests, each on a thread of its own that hands its answer back by
 * a queued signal. */

#include "net/remote-text.hpp"

#include <util/config-file.h>
#include <vek.h>

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class CollectionStore;
class QAction;
class QDialog;
class QMenu;
class QPushButton;
class QWidget;
class VEKBasicStats;
class VEKLogViewer;
class VEKRemux;

class SettingsContext;

class HelpActions : public QObject
{
	Q_OBJECT

      public:
	/* What the actions need of the window. */
	class Window
	{
	      public:
		/* The normal shut-down, after which the program starts again. */
		virtual void CloseForRestart() = 0;
		/* The parent of the dialogs and boxes. */
		virtual QWidget *HelpDialogParent() = 0;
		/* The theme's icon of a source kind, for the missing-files list. */
		virtual QIcon SourceKindIcon(const char *id) = 0;

	      protected:
		~Window() = default;
	};

	/* The form's menus and actions these slots serve; an entry may be
	 * null. */
	struct Menus {
		QMenu *logFiles = nullptr;
		QMenu *crashLogs = nullptr;
		QAction *showLogs = nullptr;
		QAction *uploadCurrentLog = nullptr;
		QAction *uploadLastLog = nullptr;
		QAction *viewCurrentLog = nullptr;
		QAction *showCrashLogs = nullptr;
		QAction *uploadLastCrashLog = nullptr;
		QAction *helpPortal = nullptr;
		QAction *website = nullptr;
		QAction *discord = nullptr;
		QAction *checkForUpdates = nullptr;
		QAction *repair = nullptr;
		QAction *showMacPermissions = nullptr;
		QAction *showAbout = nullptr;
		QAction *showRecordings = nullptr;
		QAction *remux = nullptr;
		QAction *settings = nullptr;
		QPushButton *settingsButton = nullptr;
		QAction *showSettingsFolder = nullptr;
		QAction *showProfileFolder = nullptr;
		QAction *showMissingFiles = nullptr;
		QAction *autoConfigure = nullptr;
		QAction *stats = nullptr;
	};

	/* The about box's pages. */
	static constexpr const char *contributePageUrl = "https://devud-vek.invalid/contribute";
	static constexpr const char *contributingGuideUrl =
	    "https://devud-vek.invalid/contributing-guide";
	static constexpr const char *authorsOnlineUrl = "https://devud-vek.invalid/authors";
	static constexpr const char *licenseOnlineUrl = "https://devud-vek.invalid/license";

	/* program: what the settings dialog and the wizard change; collection:
	 * while it loads, an empty missing-files check says nothing. Both
	 * outlive the actions. */
	HelpActions(Window *window, SettingsContext *program, const CollectionStore &collection);
	/* Waits for the requests, which their time limits bound, and deletes
	 * the parentless windows. */
	~HelpActions() override;

	/* Connects the menus' actions; the log menus are the ones an upload
	 * turns off. */
	void AttachMenus(const Menus &menus);

	/* The log's text in the configuration folder, freed with bfree; null
	 * (logged) when it cannot be read. */
	static char *ReadLogFile(const char *folder, const char *file);
	void UploadLog(const char *folder, const char *file, bool crash);
	/* Takes the missing-files record: a dialog for a non-empty one, else
	 * the nothing-missing box unless a collection is loading. */
	void ShowMissingFilesDialog(vek_missing_files_t *files);

	void UploadCurrentLog();
	void UploadLastLog();
	void UploadLastCrashLog();
	void ViewCurrentLog();
	void ShowLogsFolder();
	void ShowCrashLogsFolder();
	void ShowSettingsFolder();
	void ShowProfileFolder();
	void ShowRecordingsFolder();
	void OpenMissingFilesDialog();
	void OpenRemux();
	void OpenAbout();
	void OpenSettings();
	void OpenAutoConfig();
	void OpenStatsWindow();
	void OpenHelpPortal();
	void OpenWebsite();
	void OpenDiscord();
	void RepairProgramFiles();
	void CheckForUpdates() {}
	void OpenPermissions() {}

	/* The contributor list the about box shows; empty until a fetch
	 * succeeds. A fetch runs at most once at a time and is kept once made,
	 * so the boxes fetch once per window. */
	const QString &PatronJson() const { return patronJson; }
	RemoteTextThread *PatronJsonThread() const { return patronJsonThread.get(); }
	/* Starts the one fetch of the list unless it was made already; done
	 * runs in context's thread once the answer is stored. False when no
	 * fetch started. */
	bool FetchPatronJson(QObject *context, std::function<void()> done);

	/* Where logs and the contributor list come from; tests replace them.
	 * Uploads go over HTTPS only. */
	const std::string &LogUploadUrl() const { return logUploadUrl; }
	int LogUploadTimeoutSec() const { return logUploadTimeoutSec; }
	void SetLogUploadUrl(const std::string &url, int timeoutSec)
	{
		logUploadUrl = url;
		logUploadTimeoutSec = timeoutSec;
	}
	const std::string &PatronJsonUrl() const { return patronJsonUrl; }
	/* Forgets the list and its finished fetch and takes a new address;
	 * the fetch's answer must have been handled. */
	void ResetPatronJson(const std::string &url, int timeoutSec);
	RemoteTextThread *LogUploadThread() const { return logUploadThread.get(); }
	const QString &HelpPortalUrl() const { return helpPortalUrl; }
	const QString &WebsiteUrl() const { return websiteUrl; }
	const QString &CommunityUrl() const { return communityUrl; }

	/* The windows while they are open. */
	VEKLogViewer *LogViewer() const;
	QDialog *AboutDialog() const;
	VEKRemux *RemuxDialog() const;
	VEKBasicStats *StatsWindow() const;
	QWidget *MissingFilesDialog() const;

      public slots:
	void logUploadFinished(const QString &text, const QString &error);
	void crashUploadFinished(const QString &text, const QString &error);
	void openLogDialog(const QString &text, bool crash);
	void UpdatePatronJson(const QString &text, const QString &error);
	void updateCheckFinished();

      private:
	void SetLogMenusEnabled(bool enabled);
	void FinishUpload(const QString &text, const QString &error, bool crash);
	/* Takes the thread, waiting for and deleting the older one, and starts
	 * it. */
	void SetPatronJsonThread(std::unique_ptr<RemoteTextThread> thread);

	Window *window;
	SettingsContext *program;
	const CollectionStore &collection;
	/* What the actions change later; the others are only connected. */
	QPointer<QMenu> logFilesMenu;
	QPointer<QMenu> crashLogsMenu;
	QPointer<QAction> checkForUpdatesAction;
	QPointer<QAction> repairAction;

	/* The running or last log upload; a new one waits for it first, which
	 * its time limit bounds. */
	std::unique_ptr<RemoteTextThread> logUploadThread;
	QPointer<VEKLogViewer> logViewer;
	QPointer<QDialog> aboutDialog;
	QPointer<VEKRemux> remuxDialog;
	QPointer<VEKBasicStats> statsWindow;
	QPointer<QWidget> missingFilesDialog;

	std::string logUploadUrl = "https://logs.devud-vek.invalid/upload";
	int logUploadTimeoutSec = 30;
	QString helpPortalUrl = "https://help.devud-vek.invalid/";
	QString websiteUrl = "https://devud-vek.invalid/";
	QString communityUrl = "https://chat.devud-vek.invalid/invite";

	std::string patronJsonUrl = "https://devud-vek.invalid/contributors.json";
	int patronJsonTimeoutSec = 30;
	QString patronJson;
	/* Once made, kept until a newer one replaces it; waited for before it
	 * is deleted, which its time limit bounds. */
	std::unique_ptr<RemoteTextThread> patronJsonThread;
};
