/* The help, file and tools actions that are not about scenes: log uploads,
 * folders, web pages and the dialogs they open. UI thread, apart from the
 * upload request on its own thread. */

#include "main-window/help-actions.hpp"
#include "settings/settings-context.hpp"
#include "output/collection-store.hpp"
#include "main-window/output-controls.hpp"
#include "output/stats-panel.hpp"
#include "dialogs/auto-config-wizard.hpp"
#include "dialogs/log-reply.hpp"
#include "dialogs/about-dialog.hpp"
#include "dialogs/missing-files.hpp"
#include "app-core/launch-options.hpp"
#include "widgets/qt-wrappers.hpp"
#include "dialogs/remux.hpp"
#include "settings/settings-dialog.hpp"
#include "app-core/user-dirs.hpp"
#include "vek-app.hpp"
#include "widgets/log-viewer.hpp"

#include <util/config-file.h>
#include <util/platform.h>

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace
{

/* True while the settings dialog runs: a hotkey or click queued behind it
 * must not open a second one. */
bool settings_open = false;

// Opens a folder under the configuration path in the desktop's file manager. When the path cannot
// be built, nothing opens and nothing is reported.
void OpenConfigFolder(const char *name)
{
	char path[512];
	if (GetConfigPath(path, sizeof(path), name) <= 0)
		return;
	QDesktopServices::openUrl(QUrl::fromLocalFile(QT_UTF8(path)));
}

// Called for one source at a time; param is the list that OpenMissingFilesDialog gathers. The
// source's own list is released once it has been appended, and the result is true for each source
// so that none ends the walk early.
bool AppendMissingFiles(void *param, vek_source_t *source)
{
	vek_missing_files_t *own = vek_source_get_missing_files(source);
	vek_missing_files_append(static_cast<vek_missing_files_t *>(param), own);
	vek_missing_files_destroy(own);
	return true;
}

} // namespace

// Only stores its arguments; no action reaches these slots until AttachMenus runs.
HelpActions::HelpActions(Window *window, SettingsContext *program,
			 const CollectionStore &collection)
    : window(window), program(program), collection(collection)
{
}

HelpActions::~HelpActions()
{
	/* The requests' time limits bound these waits. */
	if (logUploadThread)
		logUploadThread->wait();
	// A QThread must not be destroyed while it runs, and the member pointers delete theirs right
	// after this body.
	if (patronJsonThread)
		patronJsonThread->wait();
	// These two have no parent to delete them. The pointers are QPointers, so a window that is
	// already gone reads as null and the delete does nothing. The remux, about and missing-files
	// dialogs are left to their parent.
	delete statsWindow;
	delete logViewer;
}

// Meant to run once: a second call would connect each action again, and one click would then run
// its slot twice.
void HelpActions::AttachMenus(const Menus &menus)
{
	logFilesMenu = menus.logFiles;
	crashLogsMenu = menus.crashLogs;
	checkForUpdatesAction = menus.checkForUpdates;
	repairAction = menus.repair;
	const std::pair<QAction *, void (HelpActions::*)()> links[] = {
	    {menus.showLogs, &HelpActions::ShowLogsFolder},
	    {menus.uploadCurrentLog, &HelpActions::UploadCurrentLog},
	    {menus.uploadLastLog, &HelpActions::UploadLastLog},
	    {menus.viewCurrentLog, &HelpActions::ViewCurrentLog},
	    {menus.showCrashLogs, &HelpActions::ShowCrashLogsFolder},
	    {menus.uploadLastCrashLog, &HelpActions::UploadLastCrashLog},
	    {menus.helpPortal, &HelpActions::OpenHelpPortal},
	    {menus.website, &HelpActions::OpenWebsite},
	    {menus.discord, &HelpActions::OpenDiscord},
	    {menus.checkForUpdates, &HelpActions::CheckForUpdates},
	    {menus.repair, &HelpActions::RepairProgramFiles},
	    {menus.showMacPermissions, &HelpActions::OpenPermissions},
	    {menus.showAbout, &HelpActions::OpenAbout},
	    {menus.showRecordings, &HelpActions::ShowRecordingsFolder},
	    {menus.remux, &HelpActions::OpenRemux},
	    {menus.settings, &HelpActions::OpenSettings},
	    {menus.showSettingsFolder, &HelpActions::ShowSettingsFolder},
	    {menus.showProfileFolder, &HelpActions::ShowProfileFolder},
	    {menus.showMissingFiles, &HelpActions::OpenMissingFilesDialog},
	    {menus.autoConfigure, &HelpActions::OpenAutoConfig},
	    {menus.stats, &HelpActions::OpenStatsWindow},
	};
	// Null entries are skipped, so a caller may fill in only the actions it has.
	for (const auto &[action, slot] : links)
		if (action)
			connect(action, &QAction::triggered, this, slot);
	if (menus.settingsButton)
		connect(menus.settingsButton, &QPushButton::clicked, this,
			&HelpActions::OpenSettings);
}

// Null before ViewCurrentLog has made the viewer, and again once it is deleted, since the QPointer
// clears itself. The getters below work the same way for their windows.
VEKLogViewer *HelpActions::LogViewer() const
{
	return logViewer;
}

QDialog *HelpActions::AboutDialog() const
{
	return aboutDialog;
}

VEKRemux *HelpActions::RemuxDialog() const
{
	return remuxDialog;
}

VEKBasicStats *HelpActions::StatsWindow() const
{
	return statsWindow;
}

QWidget *HelpActions::MissingFilesDialog() const
{
	return missingFilesDialog;
}

// Joins the folder's path, a slash and the file name. Null comes back silently when the folder's
// path cannot be built, and with a warning when the file cannot be read.
char *HelpActions::ReadLogFile(const char *folder, const char *file)
{
	char dir[512];
	if (GetConfigPath(dir, sizeof(dir), folder) <= 0)
		return nullptr;
	std::string path = std::string(dir) + "/" + file;
	char *text = os_quick_read_utf8_file(path.c_str());
	if (!text)
		blog(LOG_WARNING, "Failed to read log file %s", path.c_str());
	return text;
}

void HelpActions::SetLogMenusEnabled(bool enabled)
{
	for (QMenu *menu : {logFilesMenu.data(), crashLogsMenu.data()})
		if (menu)
			menu->setEnabled(enabled);
}

// Reads the file, checks the address, then posts the text from a RemoteTextThread. The answer
// arrives later in logUploadFinished or crashUploadFinished, so a return from here does not mean
// the log was sent.
void HelpActions::UploadLog(const char *folder, const char *file, bool crash)
{
	char *text = ReadLogFile(folder, file);
	if (!text || !*text) {
		bfree(text);
		return;
	}
	if (QUrl(QString::fromStdString(logUploadUrl)).scheme() != "https") {
		blog(LOG_WARNING, "Log upload refused: not an HTTPS address");
		bfree(text);
		return;
	}

	// Comes after the early returns on purpose: only FinishUpload turns the menus on again, and
	// without a started request it would not be called.
	SetLogMenusEnabled(false);

	// The string holds its own copy of the log behind a heading and a blank line, so the buffer
	// can be freed right after.
	std::string body = "Devud-VEK-Real-Time " + GetVersionString() + " log file uploaded at " +
			   CurrentDateTimeString() + "\n\n" + text;
	bfree(text);

	/* Ends within its own time limit. */
	if (logUploadThread)
		logUploadThread->wait();

	// The assignment deletes the former thread, which is why it had to be waited for. That wait
	// blocks the caller.
	logUploadThread = std::make_unique<RemoteTextThread>(logUploadUrl, "text/plain", body,
							     logUploadTimeoutSec);
	if (crash)
		connect(logUploadThread.get(), &RemoteTextThread::Result, this,
			&HelpActions::crashUploadFinished);
	else
		connect(logUploadThread.get(), &RemoteTextThread::Result, this,
			&HelpActions::logUploadFinished);
	// Started only after the connection is made, so that even an immediate answer finds its slot.
	logUploadThread->start();
}

void HelpActions::UploadCurrentLog()
{
	UploadLog("Devud/logs", VEKApp::GetCurrentLog().c_str(), false);
}

void HelpActions::UploadLastLog()
{
	UploadLog("Devud/logs", VEKApp::GetLastLog().c_str(), false);
}

void HelpActions::UploadLastCrashLog()
{
	UploadLog("Devud/crashes", VEKApp::GetLastCrashLog().c_str(), true);
}

// The common end of both kinds of upload. The menus come back first, because the message box and
// the reply dialog block until they are closed. An empty text counts as failure, and error is then
// the message shown.
void HelpActions::FinishUpload(const QString &text, const QString &error, bool crash)
{
	SetLogMenusEnabled(true);
	if (text.isEmpty()) {
		VEKMessageBox::critical(window->HelpDialogParent(),
					QTStr("LogReturnDialog.ErrorUploadingLog"), error);
		return;
	}
	openLogDialog(text, crash);
}

// Result carries only the text and the error, so the kind of log is told by which of these two
// slots was connected.
void HelpActions::logUploadFinished(const QString &text, const QString &error)
{
	FinishUpload(text, error, false);
}

void HelpActions::crashUploadFinished(const QString &text, const QString &error)
{
	FinishUpload(text, error, true);
}

// Expects a JSON object: for {"url": "x"} the dialog is given x. It blocks until the user closes
// the dialog.
void HelpActions::openLogDialog(const QString &text, bool crash)
{
	VEKData reply(vek_data_create_from_json(QT_TO_UTF8(text)), VEKTakeRef());
	QString url = QT_UTF8(vek_data_get_string(reply, "url"));
	VEKLogReply dialog(window->HelpDialogParent(), url, crash);
	dialog.exec();
}

void HelpActions::ViewCurrentLog()
{
	if (!logViewer)
		logViewer = new VEKLogViewer();
	logViewer->show();
	// Clears only the minimized bit and adds the active one, so a maximized viewer stays maximized
	// when it is brought back.
	logViewer->setWindowState((logViewer->windowState() & ~Qt::WindowMinimized) |
				  Qt::WindowActive);
	logViewer->activateWindow();
	logViewer->raise();
}

void HelpActions::ShowLogsFolder()
{
	OpenConfigFolder("Devud/logs");
}

void HelpActions::ShowCrashLogsFolder()
{
	OpenConfigFolder("Devud/crashes");
}

void HelpActions::ShowSettingsFolder()
{
	OpenConfigFolder("Devud");
}

void HelpActions::ShowProfileFolder()
{
	char path[512];
	if (program->GetProfilePath(path, sizeof(path), "") <= 0)
		return;
	QDesktopServices::openUrl(QUrl::fromLocalFile(QT_UTF8(path)));
}

void HelpActions::ShowRecordingsFolder()
{
	QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(
	    OutputControls::CurrentOutputPath(program->GetProfileConfig()))));
}

// The list made here is handed on to ShowMissingFilesDialog, which takes it over; it must not be
// freed or used afterwards.
void HelpActions::OpenMissingFilesDialog()
{
	vek_missing_files_t *files = vek_missing_files_create();
	vek_enum_all_sources(AppendMissingFiles, files);
	ShowMissingFilesDialog(files);
}

void HelpActions::ShowMissingFilesDialog(vek_missing_files_t *files)
{
	if (vek_missing_files_count(files) > 0) {
		/* The dialog takes the record; the load finishes first. */
		QTimer::singleShot(0, this, [this, files]() {
			auto *dialog = new VEKMissingFiles(
			    files, window->HelpDialogParent(),
			    [this](const char *id) { return window->SourceKindIcon(id); });
			dialog->setAttribute(Qt::WA_DeleteOnClose, true);
			dialog->show();
			dialog->raise();
			// The dialog deletes itself on closing, and the QPointer then turns null.
			missingFilesDialog = dialog;
		});
		return;
	}
	vek_missing_files_destroy(files);
	if (!collection.SavingHeld())
		VEKMessageBox::information(window->HelpDialogParent(),
					   QTStr("MissingFiles.NoMissing.Title"),
					   QTStr("MissingFiles.NoMissing.Text"));
}

void HelpActions::OpenRemux()
{
	if (remuxDialog) {
		remuxDialog->show();
		remuxDialog->raise();
		return;
	}
	config_t *profile = program->GetProfileConfig();
	// The comparison ignores case, so "advanced" also selects the advanced output's recording
	// folder; any other mode uses the simple output's.
	const char *folder = astrcmpi(config_get_string(profile, "Output", "Mode"), "Advanced") == 0
				 ? config_get_string(profile, "AdvOut", "RecFilePath")
				 : config_get_string(profile, "SimpleOutput", "FilePath");
	remuxDialog = new VEKRemux(folder ? folder : "", window->HelpDialogParent(), false);
	remuxDialog->show();
}

// An open box is replaced, not raised. Closing it also schedules its deletion, and the pointer
// moves on to the new box.
void HelpActions::OpenAbout()
{
	if (aboutDialog)
		aboutDialog->close();
	aboutDialog = new VEKAbout(this, window->HelpDialogParent());
	aboutDialog->setAttribute(Qt::WA_DeleteOnClose, true);
	aboutDialog->show();
}

void HelpActions::OpenSettings()
{
	if (settings_open)
		return;
	// exec runs its own event loop, so this slot can be entered again before it returns; the flag
	// turns such a call away.
	settings_open = true;
	{
		VEKBasicSettings settings(window->HelpDialogParent(), program);
		settings.exec();
	}
	settings_open = false;

	// Still false if nothing asked for a restart, and then closing the settings ends here.
	if (!LaunchOptions.restart)
		return;
	QMessageBox::StandardButton answer = VEKMessageBox::question(
	    window->HelpDialogParent(), QTStr("Restart"), QTStr("NeedsRestart"),
	    QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
	// On any answer but Yes the request is dropped; otherwise the next closing of the settings
	// would ask again even without a new change.
	if (answer == QMessageBox::Yes)
		window->CloseForRestart();
	else
		LaunchOptions.restart = false;
}

void HelpActions::OpenAutoConfig()
{
	AutoConfig wizard(window->HelpDialogParent(), program);
	wizard.setModal(true);
	wizard.show();
	wizard.exec();
}

void HelpActions::OpenStatsWindow()
{
	if (statsWindow) {
		statsWindow->show();
		statsWindow->raise();
		return;
	}
	// The function looks up the profile's configuration at each call, so the window does not hold
	// on to one that a profile switch has replaced.
	statsWindow =
	    new VEKBasicStats(nullptr, true, [this] { return program->GetProfileConfig(); });
	statsWindow->show();
}

void HelpActions::OpenHelpPortal()
{
	QDesktopServices::openUrl(QUrl(helpPortalUrl));
}

void HelpActions::OpenWebsite()
{
	QDesktopServices::openUrl(QUrl(websiteUrl));
}

void HelpActions::OpenDiscord()
{
	QDesktopServices::openUrl(QUrl(communityUrl));
}

void HelpActions::RepairProgramFiles()
{
	for (QAction *action : {checkForUpdatesAction.data(), repairAction.data()})
		if (action)
			action->setEnabled(false);
}

void HelpActions::updateCheckFinished()
{
	for (QAction *action : {checkForUpdatesAction.data(), repairAction.data()})
		if (action)
			action->setEnabled(true);
}

// A failed fetch leaves the stored list as it was.
void HelpActions::UpdatePatronJson(const QString &text, const QString &error)
{
	if (error.isEmpty())
		patronJson = text;
}

// Null is allowed: it waits for the old thread and deletes it without starting another, as
// ResetPatronJson uses it.
void HelpActions::SetPatronJsonThread(std::unique_ptr<RemoteTextThread> thread)
{
	if (patronJsonThread)
		patronJsonThread->wait();
	patronJsonThread = std::move(thread);
	if (patronJsonThread)
		patronJsonThread->start(QThread::InheritPriority);
}

// When it returns false, done is never called. A finished thread still counts, so after a failed
// fetch no new one starts until ResetPatronJson clears it.
bool HelpActions::FetchPatronJson(QObject *context, std::function<void()> done)
{
	if (!patronJson.isEmpty() || patronJsonThread)
		return false;
	auto thread = std::make_unique<RemoteTextThread>(patronJsonUrl, "application/json",
							 std::string(), patronJsonTimeoutSec);
	/* The list is stored before done reads it: queued calls arrive in the
	 * order they were connected. */
	connect(thread.get(), &RemoteTextThread::Result, this, &HelpActions::UpdatePatronJson);
	// Runs after a failed fetch too, so done must cope with an empty list. If context is destroyed
	// first, the connection ends and done is not called.
	connect(thread.get(), &RemoteTextThread::Result, context,
		[done = std::move(done)] { done(); });
	SetPatronJsonThread(std::move(thread));
	return true;
}

void HelpActions::ResetPatronJson(const std::string &url, int timeoutSec)
{
	// Goes first, so no request for the old address is still running when the list and address
	// change.
	SetPatronJsonThread(nullptr);
	patronJson.clear();
	patronJsonUrl = url;
	patronJsonTimeoutSec = timeoutSec;
}
