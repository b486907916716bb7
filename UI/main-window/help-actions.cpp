/* The help, file and tools actions that are not about scenes: log uploads,
 * folders, web pages and the dialogs they open. UI thread, apart from the
 * upload request on its own thread. */

#include "main-window/main-window.hpp"
#include "output/stats-panel.hpp"
#include "main-window/main-window-form.hpp"
#include "dialogs/auto-config-wizard.hpp"
#include "dialogs/log-reply.hpp"
#include "dialogs/about-dialog.hpp"
#include "launch-options.hpp"
#include "widgets/qt-wrappers.hpp"
#include "dialogs/remux.hpp"
#include "settings/settings-dialog.hpp"
#include "user-dirs.hpp"
#include "vek-app.hpp"
#include "widgets/log-viewer.hpp"

#include <util/config-file.h>
#include <util/platform.h>

#include <QDesktopServices>
#include <QUrl>

namespace
{

/* True while the settings dialog runs: a hotkey or click queued behind it
 * must not open a second one. */
bool settings_open = false;

void OpenConfigFolder(const char *name)
{
	char path[512];
	if (GetConfigPath(path, sizeof(path), name) <= 0)
		return;
	QDesktopServices::openUrl(QUrl::fromLocalFile(QT_UTF8(path)));
}

bool AppendMissingFiles(void *param, vek_source_t *source)
{
	vek_missing_files_t *own = vek_source_get_missing_files(source);
	vek_missing_files_append(static_cast<vek_missing_files_t *>(param), own);
	vek_missing_files_destroy(own);
	return true;
}

void FinishUpload(VEKBasic *main, const QString &text, const QString &error, bool crash)
{
	main->SetLogMenusEnabled(true);
	if (text.isEmpty()) {
		VEKMessageBox::critical(main, QTStr("LogReturnDialog.ErrorUploadingLog"), error);
		return;
	}
	main->openLogDialog(text, crash);
}

} // namespace

char *VEKBasic::ReadLogFile(const char *folder, const char *file)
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

void VEKBasic::SetLogMenusEnabled(bool enabled)
{
	ui->menuLogFiles->setEnabled(enabled);
	ui->menuCrashLogs->setEnabled(enabled);
}

void VEKBasic::UploadLog(const char *folder, const char *file, bool crash)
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

	SetLogMenusEnabled(false);

	std::string body = "Devud-VEK-Real-Time " + GetVersionString() + " log file uploaded at " +
			   CurrentDateTimeString() + "\n\n" + text;
	bfree(text);

	/* Ends within its own time limit. */
	if (logUploadThread)
		logUploadThread->wait();

	logUploadThread = std::make_unique<RemoteTextThread>(logUploadUrl, "text/plain", body,
							     logUploadTimeoutSec);
	if (crash)
		connect(logUploadThread.get(), &RemoteTextThread::Result, this,
			&VEKBasic::crashUploadFinished);
	else
		connect(logUploadThread.get(), &RemoteTextThread::Result, this,
			&VEKBasic::logUploadFinished);
	logUploadThread->start();
}

void VEKBasic::UploadCurrentLog()
{
	UploadLog("Devud/logs", VEKApp::GetCurrentLog().c_str(), false);
}

void VEKBasic::UploadLastLog()
{
	UploadLog("Devud/logs", VEKApp::GetLastLog().c_str(), false);
}

void VEKBasic::UploadLastCrashLog()
{
	UploadLog("Devud/crashes", VEKApp::GetLastCrashLog().c_str(), true);
}

void VEKBasic::logUploadFinished(const QString &text, const QString &error)
{
	FinishUpload(this, text, error, false);
}

void VEKBasic::crashUploadFinished(const QString &text, const QString &error)
{
	FinishUpload(this, text, error, true);
}

void VEKBasic::openLogDialog(const QString &text, bool crash)
{
	VEKData reply(vek_data_create_from_json(QT_TO_UTF8(text)), VEKTakeRef());
	QString url = QT_UTF8(vek_data_get_string(reply, "url"));
	VEKLogReply dialog(this, url, crash);
	dialog.exec();
}

void VEKBasic::ViewCurrentLog()
{
	if (!logViewer)
		logViewer = new VEKLogViewer();
	logViewer->show();
	logViewer->setWindowState((logViewer->windowState() & ~Qt::WindowMinimized) |
				  Qt::WindowActive);
	logViewer->activateWindow();
	logViewer->raise();
}

void VEKBasic::ShowLogsFolder()
{
	OpenConfigFolder("Devud/logs");
}

void VEKBasic::ShowCrashLogsFolder()
{
	OpenConfigFolder("Devud/crashes");
}

void VEKBasic::ShowSettingsFolder()
{
	OpenConfigFolder("Devud");
}

void VEKBasic::ShowProfileFolder()
{
	char path[512];
	if (GetProfilePath(path, sizeof(path), "") <= 0)
		return;
	QDesktopServices::openUrl(QUrl::fromLocalFile(QT_UTF8(path)));
}

void VEKBasic::ShowRecordingsFolder()
{
	QDesktopServices::openUrl(
	    QUrl::fromLocalFile(QString::fromStdString(GetCurrentOutputPath())));
}

void VEKBasic::OpenMissingFilesDialog()
{
	vek_missing_files_t *files = vek_missing_files_create();
	vek_enum_all_sources(AppendMissingFiles, files);
	ShowMissingFilesDialog(files);
}

void VEKBasic::OpenRemux()
{
	if (remuxDialog) {
		remuxDialog->show();
		remuxDialog->raise();
		return;
	}
	const char *folder =
	    astrcmpi(config_get_string(GetProfileConfig(), "Output", "Mode"), "Advanced") == 0
		? config_get_string(GetProfileConfig(), "AdvOut", "RecFilePath")
		: config_get_string(GetProfileConfig(), "SimpleOutput", "FilePath");
	remuxDialog = new VEKRemux(folder ? folder : "", this, false);
	remuxDialog->show();
}

void VEKBasic::OpenAbout()
{
	if (aboutDialog)
		aboutDialog->close();
	aboutDialog = new VEKAbout(this);
	aboutDialog->setAttribute(Qt::WA_DeleteOnClose, true);
	aboutDialog->show();
}

void VEKBasic::OpenSettings()
{
	if (settings_open)
		return;
	settings_open = true;
	{
		VEKBasicSettings settings(this);
		settings.exec();
	}
	settings_open = false;

	if (!LaunchOptions.restart)
		return;
	QMessageBox::StandardButton answer =
	    VEKMessageBox::question(this, QTStr("Restart"), QTStr("NeedsRestart"),
				    QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
	if (answer == QMessageBox::Yes)
		close();
	else
		LaunchOptions.restart = false;
}

void VEKBasic::OpenAutoConfig()
{
	AutoConfig wizard(this);
	wizard.setModal(true);
	wizard.show();
	wizard.exec();
}

void VEKBasic::OpenStatsWindow()
{
	if (statsWindow) {
		statsWindow->show();
		statsWindow->raise();
		return;
	}
	statsWindow = new VEKBasicStats(nullptr, true);
	statsWindow->show();
}

void VEKBasic::OpenHelpPortal()
{
	QDesktopServices::openUrl(QUrl(helpPortalUrl));
}

void VEKBasic::OpenWebsite()
{
	QDesktopServices::openUrl(QUrl(websiteUrl));
}

void VEKBasic::OpenDiscord()
{
	QDesktopServices::openUrl(QUrl(communityUrl));
}

void VEKBasic::RepairProgramFiles()
{
	ui->actionCheckForUpdates->setEnabled(false);
	ui->actionRepair->setEnabled(false);
}

void VEKBasic::CheckForUpdates() {}

void VEKBasic::OpenPermissions() {}
