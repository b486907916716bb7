/*
 * Takes the process from crash handlers and command line to the exit code. RunMain answers help
 * and version requests at once; otherwise it prepares the profiles and calls RunProgram, which
 * builds the application, settles the questions about a second instance and Wine, and runs the
 * event loop. The log stream belongs to RunMain, so it outlasts the application and still takes
 * the profiler report and the leak count.
 */
#include "vek-main.hpp"
#include "app-core/crash-report.hpp"
#include "app-core/launch-options.hpp"
#include "platform.hpp"
#include "output/profile-upgrades.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/user-dirs.hpp"
#include "vek-app.hpp"
#include "app-core/vek-logging.hpp"
#include "app-core/vek-translator.hpp"
#include "widgets/volume-control.hpp"

#include <vek.h>

#include <QFontDatabase>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include <curl/curl.h>

#include <cstdio>
#include <string>

using namespace std;

static const char *const run_program_init = "run_program_init";

// Names the dump after the log: run.txt gives Devud/profiler_data/run.csv.gz. Without a log name,
// or without a dot in it, nothing is saved.
static void SaveProfilerDump(profiler_snapshot_t *snap)
{
	string log = VEKApp::GetCurrentLog();
	size_t dot = log.rfind('.');
	if (log.empty() || dot == string::npos)
		return;

	string name = "Devud/profiler_data/" + log.substr(0, dot) + ".csv.gz";
	char *path = GetConfigPathAlloc(name.c_str());
	if (!path)
		return;
	if (!profiler_snapshot_dump_csv_gz(snap, path))
		blog(LOG_WARNING, "Could not save profiler data to '%s'", path);
	bfree(path);
}

// Measuring stops before the snapshot is taken, and the snapshot is printed and saved before
// either is freed. The report needs the log handler, which RunMain removes later.
static void ReleaseProfiler()
{
	profiler_stop();
	profiler_snapshot_t *snap = profile_snapshot_create();
	profiler_print(snap);
	profiler_print_time_between_calls(snap);
	SaveProfilerDump(snap);
	profiler_free();
	profile_snapshot_free(snap);
}

/* False when the operator chose not to run another instance. */
static bool ConfirmSecondInstance()
{
	QMessageBox box(QMessageBox::Question, QTStr("AlreadyRunning.Title"),
			QTStr("AlreadyRunning.Text"), QMessageBox::NoButton);
	box.addButton(QTStr("AlreadyRunning.LaunchAnyway"), QMessageBox::YesRole);
	// As the only button with NoRole, it is also what Qt reports for Escape or a closed box, so
	// dismissing the question counts as no.
	QPushButton *cancel = box.addButton(QTStr("Cancel"), QMessageBox::NoRole);
	box.setDefaultButton(cancel);
	box.exec();
	return box.clickedButton() != cancel;
}

static bool ConfirmWine()
{
	QMessageBox box(QMessageBox::Question, QTStr("Wine.Title"), QTStr("Wine.Text"),
			QMessageBox::NoButton);
	box.setTextFormat(Qt::RichText);
	box.addButton(QTStr("AlreadyRunning.LaunchAnyway"), QMessageBox::AcceptRole);
	QPushButton *close = box.addButton(QMessageBox::Close);
	box.setDefaultButton(close);
	box.exec();
	return box.clickedButton() != close;
}

int RunProgram(fstream &logFile, int argc, char *argv[])
{
	int ret = -1;
	// Tracks whether the start-up scope is still open, so that it is ended exactly once whichever
	// way the start goes.
	bool initScopeOpen = true;

	profiler_name_store_t *store = profiler_name_store_create();
	profiler_start();
	profile_register_root(run_program_init, 0);
	profile_start(run_program_init);

	// Qt requires this before the application object exists. PassThrough keeps a scale of 1.5 as
	// it is, without rounding.
	QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
	    Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
	QCoreApplication::addLibraryPath(".");

	{
		VEKApp program(argc, argv, store);
		QAccessible::installFactory(accessibleFactory);
		bool restartAllowed = true;

		try {
			QFontDatabase::addApplicationFont(":/fonts/OpenSans-Regular.ttf");
			QFontDatabase::addApplicationFont(":/fonts/OpenSans-Bold.ttf");
			QFontDatabase::addApplicationFont(":/fonts/OpenSans-Italic.ttf");

			program.AppInit();

			PruneDatedFiles(false, "Devud/profiler_data");

			VEKTranslator translator;
			program.installTranslator(&translator);

			// Lives to the end of the try block, so it is gone before the restart below launches
			// the next process.
			InstanceMutex instance;
			bool alreadyRunning = false;
			CheckSingleInstance(instance, alreadyRunning);

			bool declined = false;
			if (alreadyRunning) {
				if (!LaunchOptions.multi && !ConfirmSecondInstance()) {
					declined = true;
				} else {
					// Opened only after consent, so a declined second instance starts no log.
					OpenLogFile(logFile);
					if (LaunchOptions.multi) {
						blog(LOG_INFO,
						     "User enabled --multi flag and is now "
						     "running multiple instances of VEK.");
					} else {
						blog(LOG_WARNING,
						     "================================");
						blog(LOG_WARNING,
						     "Warning: VEK is already running!");
						blog(LOG_WARNING,
						     "================================");
						blog(LOG_WARNING, "User is now running multiple "
								  "instances of VEK!");
					}
				}
			} else {
				OpenLogFile(logFile);
			}

			if (!declined && IsRunningOnWine() && !ConfirmWine())
				declined = true;

			if (declined) {
				ret = 0;
				restartAllowed = false;
			} else {
				if (argc > 1) {
					string args;
					for (int i = 1; i < argc; i++) {
						if (i > 1)
							args += " ";
						args += argv[i];
					}
					blog(LOG_INFO, "Command Line Arguments: %s", args.c_str());
				}

				if (!program.VEKInit()) {
					/* The core did not start: a failure, not a success. */
					ret = -1;
					restartAllowed = false;
				} else {
					// Ended before the event loop, so the scope measures the start and not the
					// whole session.
					profile_end(run_program_init);
					initScopeOpen = false;
					ret = program.exec();
				}
			}
		} catch (const char *error) {
			blog(LOG_ERROR, "%s", error);
			ShowErrorBox(nullptr, "%s", error);
			ret = -1;
		}

		if (restartAllowed && LaunchOptions.restart) {
			/* The same arguments: the first entry is the program itself. */
			QStringList args = QCoreApplication::arguments();
			QString program_path = args.takeFirst();
			QProcess::startDetached(program_path, args);
		}
	}

	if (initScopeOpen)
		profile_end(run_program_init);
	ReleaseProfiler();
	profiler_name_store_free(store);
	return ret;
}

int RunMain(int argc, char *argv[])
{
	vek_init_win32_crash_handler();
	InstallCrashHandler();
	base_set_crash_handler(FrontendCrashHandler, nullptr);

	vek_set_cmdline_args(argc, argv);

	switch (ParseCommandLine(argc, argv, LaunchOptions)) {
	case CommandLineAction::ShowHelp:
		fputs(HelpText(), stdout);
		return 0;
	case CommandLineAction::ShowVersion:
		fputs(VersionLine().c_str(), stdout);
		return 0;
	case CommandLineAction::Run:
		break;
	}

	// Runs after parsing, because it works on the options the command line has filled.
	ApplyMarkerFiles(GetInstallRoot(), LaunchOptions);
	UpgradeAllProfiles();
	RefreshCrashFolder();

	fstream logFile;
	curl_global_init(CURL_GLOBAL_ALL);
	int ret = RunProgram(logFile, argc, argv);

	blog(LOG_INFO, "Number of memory leaks: %ld", (long)bnum_allocs());
	// The handler goes before the stream closes, so no later message is written to a closed file.
	base_set_log_handler(nullptr, nullptr);
	logFile.close();
	return ret;
}
