/* The log window: this run's file, then live lines from the log handler. */

#include "forms_fixture.hpp"
#include "app-core/vek-logging.hpp"
#include "widgets/log-viewer.hpp"
#include "widgets/text-widgets.hpp"

#include <util/base.h>

#include <QCheckBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <fstream>
#include <thread>

namespace
{

// Tests the log window against a log file written in the test directory and against lines added
// while it is open. The fixture names the run's file but doesn't create it, so a test decides
// through WriteLog whether there is one. Live lines come either straight through AddLine or from
// blog on a worker thread by way of the installed log handler. That handler is process-wide, so
// the fixture saves the previous one and puts it back before the rest is torn down.
struct LogViewerTest : FormsTest {
	fs::path logPath;
	std::fstream logStream;
	log_handler_t oldHandler = nullptr;
	void *oldParam = nullptr;

	void SetUp() override
	{
		FormsTest::SetUp();
		fs::create_directories(devud("logs"));
		currentLogFile = "2026-01-02 03-04-05.txt";
		logPath = devud("logs") / currentLogFile;
		base_get_log_handler(&oldHandler, &oldParam);
	}
	void TearDown() override
	{
		// The handler installed by a test holds a pointer to logStream, a member of this fixture,
		// so it must be gone before the fixture is destroyed.
		base_set_log_handler(oldHandler, oldParam);
		FormsTest::TearDown();
	}

	// Overwrites the file. The stream closes on return, so the text is on disk before a viewer
	// reads it.
	void WriteLog(int lines)
	{
		std::ofstream out(logPath);
		for (int i = 0; i < lines; i++)
			out << "file line " << i << "\n";
	}

	static VEKPlainTextEdit *Text(VEKLogViewer *v)
	{
		return v->findChild<VEKPlainTextEdit *>("textArea");
	}
	/* The colour of the last non-empty block's text. */
	static QColor LastLineColor(VEKLogViewer *v, QString &text)
	{
		QTextBlock block = Text(v)->document()->lastBlock();
		while (block.isValid() && block.text().isEmpty())
			block = block.previous();
		text = block.text();
		return block.begin().fragment().charFormat().foreground().color();
	}
};

TEST_F(LogViewerTest, LoadsTheRunsLogAndScrollsToItsEnd)
{
	WriteLog(200);
	auto *viewer = new VEKLogViewer();
	viewer->show();

	VEKPlainTextEdit *text = Text(viewer);
	ASSERT_NE(text, nullptr);
	EXPECT_TRUE(text->isReadOnly());
	EXPECT_TRUE(text->toPlainText().startsWith("file line 0\nfile line 1\n"));
	EXPECT_TRUE(text->toPlainText().contains("file line 199\n"));
	QScrollBar *scroll = text->verticalScrollBar();
	EXPECT_GT(scroll->maximum(), 0);
	EXPECT_EQ(scroll->value(), scroll->maximum());
	EXPECT_EQ(logViewer.data(), viewer);

	for (const char *name : {"showStartup", "openButton", "clearButton", "closeButton"})
		EXPECT_NE(viewer->findChild<QWidget *>(name), nullptr) << name;

	QPointer<VEKLogViewer> guard(viewer);
	viewer->findChild<QPushButton *>("closeButton")->click();
	// Closing leaves a deferred delete in the queue. No event loop is running here to carry it
	// out, so it is delivered by hand.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_TRUE(guard.isNull());
	EXPECT_TRUE(logViewer.isNull());
}

TEST_F(LogViewerTest, WorkerThreadLinesArriveColouredAndLiteral)
{
	// logStream has not been opened, so nothing is written to the run's file and the text must
	// reach the viewer live.
	base_set_log_handler(FrontendLogHandler, &logStream);
	auto *viewer = new VEKLogViewer();

	// The first text holds tags and an entity, which appear in the plain text only if they are not
	// taken as markup. An invalid colour stands for no fixed one: that line must merely differ
	// from the error red.
	const struct {
		int level;
		const char *text;
		QColor color;
	} cases[] = {
	    {LOG_ERROR, "broken <b>bold</b> &amp;", QColor("#c00000")},
	    {LOG_WARNING, "careful", QColor("#c08000")},
	    {LOG_INFO, "plain", QColor()},
	};
	for (const auto &c : cases) {
		std::thread([&] { blog(c.level, "%s", c.text); }).join();
		ASSERT_TRUE(QTest::qWaitFor(
		    [&] { return Text(viewer)->toPlainText().contains(c.text); }, 10000))
		    << c.text;
		QString line;
		QColor color = LastLineColor(viewer, line);
		EXPECT_TRUE(line.endsWith(c.text)) << line.toStdString();
		if (c.color.isValid())
			EXPECT_EQ(color, c.color) << c.text;
		else
			EXPECT_NE(color, QColor("#c00000"));
	}
	delete viewer;
}

TEST_F(LogViewerTest, FollowsOnlyWithinTenOfTheBottom)
{
	WriteLog(300);
	auto *viewer = new VEKLogViewer();
	viewer->show();
	QScrollBar *scroll = Text(viewer)->verticalScrollBar();

	// Exactly 10 from the bottom still follows and 11 doesn't.
	const struct {
		int fromBottom;
		bool follows;
	} cases[] = {{0, true}, {10, true}, {11, false}, {100, false}};
	for (const auto &c : cases) {
		scroll->setValue(scroll->maximum());
		// Taken before the line is added, since the line raises the maximum. A view that doesn't
		// follow must keep its old value, not its distance from the bottom.
		const int max = scroll->maximum();
		scroll->setValue(max - c.fromBottom);
		const int before = scroll->value();
		viewer->AddLine(LOG_INFO, "live");
		EXPECT_GT(scroll->maximum(), max) << c.fromBottom;
		if (c.follows)
			EXPECT_EQ(scroll->value(), scroll->maximum()) << c.fromBottom;
		else
			EXPECT_EQ(scroll->value(), before) << c.fromBottom;
	}
	delete viewer;
}

TEST_F(LogViewerTest, ReopeningReloadsAndRestoresGeometry)
{
	WriteLog(3);
	auto *viewer = new VEKLogViewer();
	viewer->show();
	viewer->setGeometry(40, 50, 640, 360);
	// Goes to the viewer and not to the file, so it must be missing after reopening, while the
	// line appended to the file shows up.
	viewer->AddLine(LOG_INFO, "only live");
	const QByteArray geometry = viewer->saveGeometry();
	viewer->close();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_EQ(QByteArray::fromBase64(
		      config_get_string(App()->GlobalConfig(), "LogViewer", "geometry")),
		  geometry);

	{
		std::ofstream(logPath, std::ios::app) << "appended\n";
	}
	viewer = new VEKLogViewer();
	EXPECT_EQ(Text(viewer)->toPlainText(), "file line 0\nfile line 1\nfile line 2\nappended\n");
	EXPECT_EQ(viewer->size(), QSize(640, 360));
	delete viewer;
}

TEST_F(LogViewerTest, MissingFileGivesAnEmptyViewerThatTakesLines)
{
	auto *viewer = new VEKLogViewer();
	EXPECT_TRUE(Text(viewer)->toPlainText().isEmpty());
	viewer->AddLine(LOG_WARNING, "first");
	EXPECT_EQ(Text(viewer)->toPlainText(), "first\n");
	delete viewer;
}

TEST_F(LogViewerTest, ShowOnStartupAndOpenFile)
{
	WriteLog(1);
	// Collects opened file URLs so that the test can compare them.
	OpenedUrls opened({"file"});
	auto *viewer = new VEKLogViewer();
	auto *check = viewer->findChild<QCheckBox *>("showStartup");
	EXPECT_FALSE(check->isChecked());

	check->click();
	EXPECT_TRUE(config_get_bool(App()->GlobalConfig(), "LogViewer", "ShowLogStartup"));
	check->click();
	EXPECT_FALSE(config_get_bool(App()->GlobalConfig(), "LogViewer", "ShowLogStartup"));
	// The third click leaves the setting on, for the next viewer to find.
	check->click();
	delete viewer;

	viewer = new VEKLogViewer();
	EXPECT_TRUE(viewer->findChild<QCheckBox *>("showStartup")->isChecked());
	viewer->findChild<QPushButton *>("openButton")->click();
	ASSERT_EQ(opened.urls.size(), 1u);
	EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString(logPath.string())));
	delete viewer;
}

} // namespace
