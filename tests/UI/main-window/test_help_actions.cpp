/* The help, file and tools actions of the real main window: log uploads to
 * an HTTPS server on loopback and to one that never answers, the folders
 * and pages handed to the desktop, the settings dialog with its restart
 * question, and the missing-files check. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "https_server.hpp"
#include "../../vek-ffmpeg/silent_listener.hpp"

#include "main-window/main-window-form.hpp"
#include "net/remote-text.hpp"
#include "dialogs/remux.hpp"
#include "dialogs/about-dialog.hpp"
#include "dialogs/auto-config-wizard.hpp"
#include "dialogs/patron-list.hpp"
#include "dialogs/log-reply.hpp"
#include "ui_VEKLogReply.h"
#include "ui_VEKAbout.h"
#include "widgets/log-viewer.hpp"
#include "settings/settings-dialog.hpp"
#include "app-core/vek-logging.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QUrlQuery>
#include <QRegularExpression>
#include <QUrl>

namespace
{

/* Receives what the window hands to the desktop to open. */
class OpenedUrls : public QObject
{
	Q_OBJECT

      public:
	QList<QUrl> urls;

	OpenedUrls()
	{
		for (const char *scheme : {"file", "https", "http"})
			QDesktopServices::setUrlHandler(scheme, this, "Open");
	}
	~OpenedUrls() override
	{
		for (const char *scheme : {"file", "https", "http"})
			QDesktopServices::unsetUrlHandler(scheme);
	}

      public slots:
	void Open(const QUrl &url) { urls << url; }
};

std::string TrimSlash(std::string path)
{
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	return path;
}

class HelpActionsTest : public MainWindowTest
{
      protected:
	std::string savedCurrent;
	std::string savedLast;
	std::string savedUrl;
	int savedTimeout = 0;
	std::string savedPatronUrl;

	void SetUp() override
	{
		MainWindowTest::SetUp();
		savedCurrent = currentLogFile;
		savedLast = lastLogFile;
		savedUrl = main->Help().LogUploadUrl();
		savedTimeout = main->Help().LogUploadTimeoutSec();
		savedPatronUrl = main->Help().PatronJsonUrl();
		/* A refused port: the about box's fetch ends at once. */
		ResetContributors("https://127.0.0.1:1/contributors.json", 30);
	}

	void TearDown() override
	{
		if (main->Help().LogUploadThread())
			main->Help().LogUploadThread()->wait();
		ResetContributors(savedPatronUrl, 30);
		QCoreApplication::processEvents();
		currentLogFile = savedCurrent;
		lastLogFile = savedLast;
		main->Help().SetLogUploadUrl(savedUrl, savedTimeout);
		SetRemoteCaFile(nullptr);
		LaunchOptions.restart = false;
	}

	static fs::path Logs() { return dir->path / "cfg/Devud/logs"; }

	/* The window as if no about box had fetched the list yet. */
	static void ResetContributors(const std::string &url, int timeoutSec)
	{
		if (main->Help().PatronJsonThread())
			main->Help().PatronJsonThread()->wait();
		QCoreApplication::processEvents();
		main->Help().ResetPatronJson(url, timeoutSec);
	}

	static void WriteLog(const std::string &name, const std::string &text)
	{
		fs::create_directories(Logs());
		std::ofstream(Logs() / name, std::ios::binary) << text;
	}

	static bool MenusEnabled()
	{
		return main->ui->menuLogFiles->isEnabled() && main->ui->menuCrashLogs->isEnabled();
	}
};

/* Both log actions post the log with its heading, and the address of the
 * reply reaches the reply dialog. */
TEST_F(HelpActionsTest, UploadReachesServerAndReplyShowsAddress)
{
	TempDir tmp;
	ASSERT_TRUE(make_test_ca(tmp.path / "ca", "ca"));
	HttpsServer server(tmp.path / "server", tmp.path / "ca");
	ASSERT_GT(server.port, 0);
	const std::string address = "https://logs.example.invalid/a1?b=2&c";
	server.route("/upload", {200, "{\"url\": \"" + address + "\"}", {}});
	SetRemoteCaFile((tmp.path / "ca/ca.pem").c_str());
	main->Help().SetLogUploadUrl(server.url("/upload"), main->Help().LogUploadTimeoutSec());

	struct Case {
		QAction *Ui::VEKBasic::*action;
		std::string *file;
		const char *name;
	} cases[] = {
	    {&Ui::VEKBasic::actionUploadCurrentLog, &currentLogFile, "2026-01-02 03-04-05.txt"},
	    {&Ui::VEKBasic::actionUploadLastLog, &lastLogFile, "2026-01-01 00-00-00.txt"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string text = std::string("12:00:00.000: log of ") + c.name + "\nend\n";
		WriteLog(c.name, text);
		*c.file = c.name;
		server.clear_requests();

		QString shown;
		ModalAnswers answers{[&shown](QDialog *dialog) {
			auto *edit = dialog->findChild<QLineEdit *>("urlEdit");
			shown = edit ? edit->text() : QString("(no address field)");
			dialog->accept();
		}};
		(main->ui.get()->*c.action)->trigger();
		EXPECT_FALSE(MenusEnabled()) << "menus stay usable during an upload";
		ASSERT_TRUE(QTest::qWaitFor([&] { return answers.steps.empty(); }, 30000));
		EXPECT_TRUE(MenusEnabled());
		EXPECT_EQ(answers.titles, QStringList(QTStr("LogReturnDialog")));
		EXPECT_EQ(answers.unexpected, 0);
		EXPECT_EQ(shown.toStdString(), address);

		auto requests = server.requests();
		ASSERT_EQ(requests.size(), 1u);
		EXPECT_EQ(requests[0].method, "POST");
		EXPECT_EQ(requests[0].path, "/upload");
		ASSERT_NE(requests[0].header("Content-Type"), nullptr);
		EXPECT_EQ(*requests[0].header("Content-Type"), "text/plain");
		QRegularExpression heading(
		    "^" +
		    QRegularExpression::escape(QString::fromStdString(
			"Devud-VEK-Real-Time " + GetVersionString() + " log file uploaded at ")) +
		    "\\d{4}-\\d\\d-\\d\\d, [^\\n]+\\n\\n" +
		    QRegularExpression::escape(QString::fromStdString(text)) + "$");
		EXPECT_TRUE(heading.match(QString::fromStdString(requests[0].body)).hasMatch())
		    << requests[0].body;
	}
}

/* A log that cannot be read, or an address that is not HTTPS, starts no
 * request and leaves the menus alone. */
TEST_F(HelpActionsTest, NothingToUploadStartsNoRequest)
{
	LogCapture log;
	RemoteTextThread *before = main->Help().LogUploadThread();

	lastLogFile = "removed meanwhile.txt";
	main->ui->actionUploadLastLog->trigger();
	EXPECT_EQ(log.Count("Failed to read log file " + (Logs() / lastLogFile).string()), 1);
	EXPECT_TRUE(MenusEnabled());
	EXPECT_EQ(main->Help().LogUploadThread(), before);

	WriteLog("plain.txt", "a line\n");
	currentLogFile = "plain.txt";
	main->Help().SetLogUploadUrl("http://127.0.0.1:9/upload",
				     main->Help().LogUploadTimeoutSec());
	main->ui->actionUploadCurrentLog->trigger();
	EXPECT_TRUE(MenusEnabled());
	EXPECT_EQ(main->Help().LogUploadThread(), before);
}

/* A server that never answers ends each upload in the error box after the
 * time limit; a second upload waits for the first only that long. */
TEST_F(HelpActionsTest, SilentServerEndsInErrorAfterTheLimit)
{
	SilentListener silent;
	ASSERT_GT(silent.port, 0);
	main->Help().SetLogUploadUrl("https://127.0.0.1:" + std::to_string(silent.port) + "/upload",
				     1);
	WriteLog("stalled.txt", "a line\n");
	currentLogFile = "stalled.txt";

	QStringList errors;
	auto note = [&errors](QDialog *dialog) {
		auto *box = qobject_cast<QMessageBox *>(dialog);
		errors << (box ? box->text() : QString());
		dialog->accept();
	};
	ModalAnswers answers{note, note};
	main->ui->actionUploadCurrentLog->trigger();
	main->ui->actionUploadCurrentLog->trigger();
	ASSERT_TRUE(QTest::qWaitFor([&] { return answers.steps.empty(); }, 30000));
	EXPECT_EQ(answers.titles, QStringList({QTStr("LogReturnDialog.ErrorUploadingLog"),
					       QTStr("LogReturnDialog.ErrorUploadingLog")}));
	for (const QString &error : errors)
		EXPECT_FALSE(error.isEmpty());
	EXPECT_TRUE(MenusEnabled());
}

/* Folders go to the desktop as local files, the help pages as HTTPS
 * addresses; the recordings folder follows the output mode. */
TEST_F(HelpActionsTest, FoldersAndPagesOpenTheirAddresses)
{
	config_t *config = main->GetProfileConfig();
	struct Setting {
		const char *section, *key, *value;
	} settings[] = {
	    {"Output", "Mode", "Simple"},
	    {"SimpleOutput", "FilePath", "/recordings/simple"},
	    {"AdvOut", "RecType", "Standard"},
	    {"AdvOut", "RecFilePath", "/recordings/standard"},
	    {"AdvOut", "FFFilePath", "/recordings/ffmpeg"},
	};
	std::vector<std::string> saved;
	for (const Setting &s : settings) {
		const char *v = config_get_string(config, s.section, s.key);
		saved.push_back(v ? v : "");
		config_set_string(config, s.section, s.key, s.value);
	}

	fs::path cfg = dir->path / "cfg";
	struct Case {
		QAction *Ui::VEKBasic::*action;
		const char *mode;
		const char *recType;
		std::string expected;
	} cases[] = {
	    {&Ui::VEKBasic::actionShowLogs, nullptr, nullptr, (cfg / "Devud/logs").string()},
	    {&Ui::VEKBasic::actionShowCrashLogs, nullptr, nullptr,
	     (cfg / "Devud/crashes").string()},
	    {&Ui::VEKBasic::actionShowSettingsFolder, nullptr, nullptr, (cfg / "Devud").string()},
	    {&Ui::VEKBasic::actionShowProfileFolder, nullptr, nullptr,
	     TrimSlash(Profile("").string())},
	    {&Ui::VEKBasic::actionShow_Recordings, "Simple", "FFmpeg", "/recordings/simple"},
	    {&Ui::VEKBasic::actionShow_Recordings, "Advanced", "Standard", "/recordings/standard"},
	    {&Ui::VEKBasic::actionShow_Recordings, "Advanced", "FFmpeg", "/recordings/ffmpeg"},
	};
	OpenedUrls opened;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.expected);
		if (c.mode) {
			config_set_string(config, "Output", "Mode", c.mode);
			config_set_string(config, "AdvOut", "RecType", c.recType);
		}
		opened.urls.clear();
		(main->ui.get()->*c.action)->trigger();
		ASSERT_EQ(opened.urls.size(), 1);
		EXPECT_TRUE(opened.urls[0].isLocalFile());
		EXPECT_EQ(TrimSlash(opened.urls[0].toLocalFile().toStdString()), c.expected);
	}

	opened.urls.clear();
	for (QAction *page :
	     {main->ui->actionHelpPortal, main->ui->actionWebsite, main->ui->actionDiscord})
		page->trigger();
	ASSERT_EQ(opened.urls.size(), 3);
	EXPECT_EQ(opened.urls,
		  QList<QUrl>({QUrl(main->Help().HelpPortalUrl()), QUrl(main->Help().WebsiteUrl()),
			       QUrl(main->Help().CommunityUrl())}));
	for (const QUrl &url : opened.urls) {
		EXPECT_EQ(url.scheme(), "https");
		EXPECT_TRUE(url.host().endsWith("devud-vek.invalid"))
		    << url.toString().toStdString();
	}

	for (size_t i = 0; i < std::size(settings); i++)
		config_set_string(config, settings[i].section, settings[i].key, saved[i].c_str());
}

/* The settings dialog runs once however often it is asked for; No to the
 * restart question keeps the window and forgets the request. */
TEST_F(HelpActionsTest, SettingsRunOnceAndRestartCanBeDeclined)
{
	int dialogs = -1;
	int blocked = -1;
	{
		ModalAnswers answers{
		    [&](QDialog *dialog) {
			    main->ui->action_Settings->trigger();
			    main->ui->settingsButton->click();
			    dialogs = (int)main->findChildren<VEKBasicSettings *>().size();
			    blocked = main->Outputs().StartHolds();
			    LaunchOptions.restart = true;
			    dialog->reject();
		    },
		    ModalAnswers::Press(QTStr("No"))};
		main->ui->action_Settings->trigger();
		EXPECT_TRUE(answers.steps.empty());
		EXPECT_EQ(answers.unexpected, 0);
		ASSERT_EQ(answers.titles.size(), 2);
		EXPECT_EQ(answers.titles[1], QTStr("Restart"));
	}
	EXPECT_EQ(dialogs, 1);
	EXPECT_EQ(blocked, 1);
	EXPECT_FALSE(LaunchOptions.restart);
	EXPECT_TRUE(main->isVisible());
	EXPECT_EQ(main->Outputs().StartHolds(), 0);
}

/* Nothing missing shows the box, except while a collection loads. */
TEST_F(HelpActionsTest, NothingMissingShowsItsBoxOutsideLoads)
{
	ModalAnswers answers{ModalAnswers::Ok()};
	main->ui->actionShowMissingFiles->trigger();
	EXPECT_EQ(answers.titles, QStringList(QTStr("MissingFiles.NoMissing.Title")));

	main->DeferSaveBegin();
	main->ui->actionShowMissingFiles->trigger();
	main->DeferSaveEnd();
	QCoreApplication::processEvents();
	EXPECT_EQ(answers.titles.size(), 1);
	EXPECT_EQ(answers.unexpected, 0);
}

/* Windows of their own open once and come back to the front when asked
 * again; the wizard holds the outputs back while it runs. */
TEST_F(HelpActionsTest, DialogActionsKeepOneWindowEach)
{
	struct Case {
		QAction *Ui::VEKBasic::*action;
		std::function<QWidget *()> window;
	} cases[] = {
	    {&Ui::VEKBasic::stats, [] { return (QWidget *)main->Help().StatsWindow(); }},
	    {&Ui::VEKBasic::actionRemux, [] { return (QWidget *)main->Help().RemuxDialog(); }},
	    {&Ui::VEKBasic::actionViewCurrentLog,
	     [] { return (QWidget *)main->Help().LogViewer(); }},
	};
	for (const Case &c : cases) {
		(main->ui.get()->*c.action)->trigger();
		QPointer<QWidget> first = c.window();
		ASSERT_NE(first, nullptr);
		first->hide();
		(main->ui.get()->*c.action)->trigger();
		EXPECT_EQ(c.window(), first.data());
		EXPECT_TRUE(first->isVisible());
		first->close();
	}

	main->ui->actionShowAbout->trigger();
	QPointer<QDialog> about = main->Help().AboutDialog();
	main->ui->actionShowAbout->trigger();
	EXPECT_TRUE(QTest::qWaitFor([&] { return about.isNull(); }, 5000))
	    << "the first about box is closed and deleted";
	ASSERT_NE(main->Help().AboutDialog(), nullptr);
	main->Help().AboutDialog()->close();

	int blocked = -1;
	AutoConfig::durations.ingestRefreshSeconds = 1;
	{
		ModalAnswers answers{[&](QDialog *dialog) {
			blocked = main->Outputs().StartHolds();
			dialog->reject();
		}};
		main->ui->autoConfigure->trigger();
		EXPECT_TRUE(answers.steps.empty());
	}
	EXPECT_EQ(blocked, 1);
	EXPECT_EQ(main->Outputs().StartHolds(), 0);

	main->ui->actionRepair->trigger();
	EXPECT_FALSE(main->ui->actionCheckForUpdates->isEnabled());
	EXPECT_FALSE(main->ui->actionRepair->isEnabled());
	main->ui->actionCheckForUpdates->setEnabled(true);
	main->ui->actionRepair->setEnabled(true);
}

} // namespace

#include "test_help_actions.moc"

/* The list's HTML: the large-type paragraph closes before the first amount
 * below 10000 and never when all are larger; names and links are escaped. */
TEST(AboutContributors, HtmlClosesParagraphAtFirstSmallAmount)
{
	const QString head = "<h1>Top Patreon contributors:</h1><p style=\"font-size:16px;\">";
	struct Case {
		const char *json;
		QString html;
	} cases[] = {
	    {R"([{"name":"A","link":"","amount":20000},{"name":"B","link":"","amount":10000}])",
	     head + "A<br/>B"},
	    {R"([{"name":"A","link":"","amount":9999},{"name":"B","link":"","amount":50}])",
	     head + "</p>A<br/>B"},
	    {R"([{"name":"A","link":"","amount":30000},{"name":"B","link":"","amount":5},)"
	     R"({"name":"C","link":"","amount":4}])",
	     head + "A</p>B<br/>C"},
	    {R"([{"name":"x < y & z","link":"https://a.invalid/?p=1&q=\"2\"","amount":10000}])",
	     head + "<a href=\"https://a.invalid/?p=1&amp;q=&quot;2&quot;\">x &lt; y &amp; z</a>"},
	    {"not json", head},
	    {R"({"name":"A","amount":1})", head},
	};
	for (const Case &c : cases)
		EXPECT_EQ(PatronListHtml(c.json), c.html) << c.json;
}

/* The first box fetches the list once and shows it; a second one opened
 * while the answer is still on its way shows the authors and fetches
 * nothing; a later one shows the stored list at once. */
TEST_F(HelpActionsTest, AboutBoxFetchesContributorsOnce)
{
	TempDir tmp;
	ASSERT_TRUE(make_test_ca(tmp.path / "ca", "ca"));
	HttpsServer server(tmp.path / "server", tmp.path / "ca");
	ASSERT_GT(server.port, 0);
	server.route("/list.json",
		     {200,
		      R"([{"name":"Ann <b> & Co","link":"https://ann.invalid/","amount":20000},)"
		      R"({"name":"Bob","link":"","amount":500}])",
		      {}});
	SetRemoteCaFile((tmp.path / "ca/ca.pem").c_str());
	ResetContributors(server.url("/list.json"), 30);

	const QString authors =
	    QString::fromStdString(read_file(dir->path / "data/vek-studio/authors/AUTHORS"));
	ASSERT_FALSE(authors.isEmpty());
	auto first = std::make_unique<VEKAbout>(&main->Help(), main);
	/* No event has run yet, so the answer cannot have been stored: both
	 * boxes open on the authors rather than an empty page. */
	EXPECT_EQ(first->ui->textBrowser->toPlainText(), authors);
	auto second = std::make_unique<VEKAbout>(&main->Help(), main);
	EXPECT_EQ(second->ui->textBrowser->toPlainText(), authors);

	ASSERT_TRUE(QTest::qWaitFor(
	    [&] {
		    return first->ui->textBrowser->toPlainText().contains(
			"Top Patreon contributors:");
	    },
	    30000));
	const QString shown = first->ui->textBrowser->toPlainText();
	EXPECT_TRUE(shown.contains("Top Patreon contributors:")) << shown.toStdString();
	EXPECT_TRUE(shown.contains("Ann <b> & Co")) << shown.toStdString();
	EXPECT_TRUE(shown.contains("Bob")) << shown.toStdString();
	EXPECT_TRUE(first->ui->textBrowser->toHtml().contains("https://ann.invalid/"));
	QCoreApplication::processEvents();
	EXPECT_EQ(second->ui->textBrowser->toPlainText(), authors);

	VEKAbout third(&main->Help(), main);
	EXPECT_EQ(third.ui->textBrowser->toPlainText(), shown);
	EXPECT_EQ(server.requests().size(), 1u);
	const HttpRequest request = server.requests().at(0);
	EXPECT_EQ(request.method, "GET");
	ASSERT_NE(request.header("Content-Type"), nullptr);
	EXPECT_EQ(*request.header("Content-Type"), "application/json");
}

/* A failed request leaves the authors in the view; an answer that is not
 * JSON gives the heading alone; a server that never answers ends within the window's
 * time limit, which is what the window's destruction waits for. */
TEST_F(HelpActionsTest, AboutBoxFetchFailures)
{
	TempDir tmp;
	ASSERT_TRUE(make_test_ca(tmp.path / "ca", "ca"));
	HttpsServer server(tmp.path / "server", tmp.path / "ca");
	ASSERT_GT(server.port, 0);
	server.route("/missing.json", {404, "[]", {}});
	server.route("/text.json", {200, "<html>not a list</html>", {}});
	SetRemoteCaFile((tmp.path / "ca/ca.pem").c_str());
	SilentListener silent;
	ASSERT_GT(silent.port, 0);

	const QString authors =
	    QString::fromStdString(read_file(dir->path / "data/vek-studio/authors/AUTHORS"))
		.trimmed();
	ASSERT_FALSE(authors.isEmpty());
	struct Case {
		std::string url;
		QString shown;
		bool stored;
	} cases[] = {
	    {server.url("/missing.json"), authors, false},
	    {server.url("/text.json"), "Top Patreon contributors:", true},
	    {"https://127.0.0.1:" + std::to_string(silent.port) + "/list.json", authors, false},
	};
	for (const Case &c : cases) {
		ResetContributors(c.url, 1);
		VEKAbout about(&main->Help(), main);
		ASSERT_NE(main->Help().PatronJsonThread(), nullptr);
		ASSERT_TRUE(main->Help().PatronJsonThread()->wait(QDeadlineTimer(30000))) << c.url;
		QCoreApplication::processEvents();
		EXPECT_EQ(about.ui->textBrowser->toPlainText().trimmed(), c.shown) << c.url;
		EXPECT_EQ(main->Help().PatronJson().isEmpty(), !c.stored) << c.url;
	}
}

/* The labels, the version, "--steam", and the authors and licence texts
 * from the data folder, or the error text when the file is missing. */
TEST_F(HelpActionsTest, AboutBoxLabelsAndDataFiles)
{
	{
		VEKAbout about(&main->Help(), main);
		EXPECT_EQ(about.ui->version->text(), "1.4.2-28.1.2-d104 (64 bit)");
		ASSERT_NE(about.ui->donate, nullptr);
		EXPECT_TRUE(about.ui->donate->text().contains(HelpActions::contributePageUrl));
		EXPECT_TRUE(
		    about.ui->getInvolved->text().contains(HelpActions::contributingGuideUrl));
		EXPECT_EQ(about.ui->name->property("themeID").toString(), "aboutName");

		struct Case {
			ClickableLabel *label;
			const char *file;
		} cases[] = {
		    {about.ui->authors, "authors/AUTHORS"},
		    {about.ui->license, "license/gplv2.txt"},
		};
		for (const Case &c : cases) {
			QTest::mouseClick(c.label, Qt::LeftButton);
			const std::string expected =
			    read_file(dir->path / "data/vek-studio" / c.file);
			ASSERT_FALSE(expected.empty()) << c.file;
			EXPECT_EQ(about.ui->textBrowser->toPlainText().toStdString(), expected)
			    << c.file;
		}
	}

	/* Away from the data folder the files are not found. */
	TempDir empty;
	fs::path cwd = fs::current_path();
	fs::current_path(empty.path);
	{
		VEKAbout about(&main->Help(), main);
		about.ShowAuthors();
		EXPECT_EQ(about.ui->textBrowser->toPlainText(),
			  QString("Error! File could not be read.\n\n \t\tGo to: ") +
			      HelpActions::authorsOnlineUrl);
		about.ShowLicense();
		EXPECT_EQ(about.ui->textBrowser->toPlainText(),
			  QString("Error! File could not be read.\n\n \t\tGo to: ") +
			      HelpActions::licenseOnlineUrl);
	}
	fs::current_path(cwd);

	LaunchOptions.steam = true;
	{
		VEKAbout about(&main->Help(), main);
		EXPECT_EQ(about.ui->donate, nullptr);
		EXPECT_EQ(about.findChild<QLabel *>("donate"), nullptr);
	}
	LaunchOptions.steam = false;
}

/* The reply to an upload: a crash report shows its own description and no
 * analyzer; copy takes exactly the address; the analyzer gets the address,
 * "&" and "?" included, as the one value of "log_url". */
TEST_F(HelpActionsTest, LogReplyCopiesAndAnalyzes)
{
	const QString address = "https://logs.example.invalid/a1?b=2&c=d e";
	{
		VEKLogReply crash(main, address, true);
		EXPECT_TRUE(crash.ui->analyzeURL->isHidden());
		EXPECT_EQ(crash.ui->description->text(),
			  QTStr("LogReturnDialog.Description.Crash"));
		EXPECT_EQ(crash.windowTitle(), QTStr("LogReturnDialog"));
	}

	VEKLogReply reply(main, address, false);
	EXPECT_FALSE(reply.ui->analyzeURL->isHidden());
	EXPECT_EQ(reply.ui->description->text(), QTStr("LogReturnDialog.Description"));
	EXPECT_TRUE(reply.ui->urlEdit->isReadOnly());

	QGuiApplication::clipboard()->setText("before");
	reply.ui->copyURL->click();
	EXPECT_EQ(QGuiApplication::clipboard()->text(), address);

	OpenedUrls opened;
	reply.ui->analyzeURL->click();
	ASSERT_EQ(opened.urls.size(), 1);
	const QUrl url = opened.urls.at(0);
	EXPECT_EQ(url.toString(QUrl::RemoveQuery), VEKLogReply::analyzerUrl);
	QUrlQuery query(url);
	EXPECT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 1);
	EXPECT_EQ(query.queryItemValue("log_url", QUrl::FullyDecoded), address);
}
