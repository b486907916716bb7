/* The remux queue as tables, its worker's reports, and the remux dialog on
 * the real main window: clips made by the ffmpeg CLI, dropped as URLs and
 * remuxed, the results read back with ffprobe. A job is held running by an
 * input the test feeds through a named pipe. */

#include "output/output_fixture.hpp"
#include "modal_answers.hpp"
#include "qt_messages.hpp"

#include "dialogs/remux.hpp"
#include "main-window/main-window-form.hpp"

#include <QDialogButtonBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QTableView>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

namespace
{

using namespace output_test;

constexpr int kSource = static_cast<int>(RemuxColumn::Source);
constexpr int kTarget = static_cast<int>(RemuxColumn::Target);

std::string Bytes(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

void Touch(const fs::path &path)
{
	fs::create_directories(path.parent_path());
	std::ofstream(path) << "x";
}

/* H.264 and AAC in Matroska, 64x36 at 10 fps. */
void MakeClip(const fs::path &path, int seconds)
{
	const std::string s = std::to_string(seconds);
	Capture("ffmpeg -v error -y -f lavfi -i testsrc=size=64x36:rate=10:duration=" + s +
		" -f lavfi -i sine=frequency=440:duration=" + s +
		" -c:v libx264 -g 10 -c:a aac -shortest " + Quote(path.string()));
}

/* Answers a message box with one of its standard buttons, noting its
 * text. */
ModalAnswers::Step Answer(QMessageBox::StandardButton button, QStringList *texts = nullptr)
{
	return [button, texts](QDialog *dialog) {
		auto *box = qobject_cast<QMessageBox *>(dialog);
		if (texts)
			*texts << (box ? box->text() : QString());
		if (box && box->button(button))
			box->button(button)->click();
		else
			dialog->reject();
	};
}

/* Feeds a file into a named pipe: the first part at once, the rest when
 * asked. Every wait is bounded. */
class PipeFeeder
{
	std::string path;
	std::string data;
	size_t head;
	std::atomic<bool> rest = false;
	std::thread thread;

	static bool WriteAll(int fd, const char *p, size_t n)
	{
		while (n > 0) {
			ssize_t written = write(fd, p, n);
			if (written <= 0)
				return false;
			p += written;
			n -= (size_t)written;
		}
		return true;
	}

      public:
	std::atomic<bool> opened = false;

	PipeFeeder(const fs::path &pipe, const fs::path &file, double part)
	    : path(pipe.string()), data(Bytes(file)), head((size_t)(data.size() * part))
	{
		mkfifo(pipe.c_str(), 0600);
		thread = std::thread([this, pipe] {
			int fd = -1;
			/* Opening for writing fails until the job opens it; the
			 * test's own waits bound this one. */
			while (fd < 0 && !rest) {
				fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
				if (fd < 0)
					usleep(10000);
			}
			if (fd < 0)
				return;
			fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
			opened = true;
			if (WriteAll(fd, data.data(), head)) {
				for (int i = 0; i < 6000 && !rest; i++)
					usleep(10000);
				WriteAll(fd, data.data() + head, data.size() - head);
			}
			close(fd);
		});
	}
	void Rest() { rest = true; }
	~PipeFeeder()
	{
		rest = true;
		thread.join();
		/* A job still waiting in its open of the pipe would wait for a
		 * writer for ever: one that comes and goes gives it an end of
		 * file. */
		const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
		if (fd >= 0)
			close(fd);
	}
};

class RemuxTest : public OutputTest
{
      protected:
	static inline fs::path clip;
	std::unique_ptr<VEKRemux> dialog;
	int finished = 0;
	QObject context;

	static void SetUpTestSuite()
	{
		OutputTest::SetUpTestSuite();
		if (!dir)
			return;
		/* A pipe's writes to a job that stopped must not end the test. */
		signal(SIGPIPE, SIG_IGN);
		clip = dir->path / "clips" / "clip.mkv";
		fs::create_directories(clip.parent_path());
		MakeClip(clip, 2);
	}

	void SetUp() override
	{
		OutputTest::SetUp();
		ASSERT_TRUE(fs::exists(clip));
	}

	void TearDown() override
	{
		dialog.reset();
		OutputTest::TearDown();
	}

	void Open(bool autoMode = false)
	{
		dialog = std::make_unique<VEKRemux>(out->path.c_str(), main, autoMode);
		/* Counted on this thread, one per job. */
		QObject::connect(dialog->Worker(), &RemuxWorker::remuxFinished, &context,
				 [this] { finished++; });
		dialog->show();
	}

	RemuxQueueModel *Model() { return dialog->model(); }
	QPushButton *Button(QDialogButtonBox::StandardButton which)
	{
		return dialog->findChild<QDialogButtonBox *>("buttonBox")->button(which);
	}
	QProgressBar *Bar() { return dialog->findChild<QProgressBar *>("progressBar"); }

	RemuxEntryState State(int row)
	{
		return static_cast<RemuxEntryState>(
		    Model()->index(row, 0).data(RemuxStateRole).toInt());
	}
	QString Cell(int row, int column) { return Model()->index(row, column).data().toString(); }

	void Drop(QWidget *target, const std::vector<fs::path> &paths)
	{
		QList<QUrl> urls;
		for (const fs::path &path : paths)
			urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
		QMimeData mime;
		mime.setUrls(urls);
		/* A drop goes to the widget that accepted the drag's entry. */
		QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
				      Qt::NoModifier);
		QApplication::sendEvent(target, &enter);
		QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
				Qt::NoModifier);
		QApplication::sendEvent(target, &drop);
	}

	bool WaitState(int row, RemuxEntryState state)
	{
		return QTest::qWaitFor(
		    [&] { return Model()->rowCount() > row && State(row) == state; }, 60000);
	}
};

/* The queue's edits: checks, targets, inserts, removals and the placeholder
 * row. */
TEST_F(RemuxTest, QueueEditsFollowTheirPaths)
{
	RemuxQueueModel model;
	auto index = [&](int row, int column) { return model.index(row, column); };
	auto source = [&](int row) { return index(row, kSource).data().toString(); };
	auto target = [&](int row) { return index(row, kTarget).data().toString(); };
	auto state = [&](int row) {
		return static_cast<RemuxEntryState>(index(row, 0).data(RemuxStateRole).toInt());
	};
	const QString base = QString::fromStdString(out->path.string());
	for (const char *name : {"a.b.mkv", "c.mkv", "d.mkv", "e.mkv"})
		Touch(out->path / name);

	/* The placeholder: no data, Source editable, Target not. */
	EXPECT_EQ(model.rowCount(), 1);
	EXPECT_EQ(model.columnCount(), 3);
	for (int role : {(int)Qt::DisplayRole, (int)Qt::DecorationRole, (int)RemuxStateRole})
		for (int column = 0; column < 3; column++)
			EXPECT_FALSE(index(0, column).data(role).isValid());
	EXPECT_TRUE(model.flags(index(0, kSource)) & Qt::ItemIsEditable);
	EXPECT_FALSE(model.flags(index(0, kTarget)) & Qt::ItemIsEditable);
	EXPECT_FALSE(model.setData(index(0, kSource), QString(), Qt::EditRole));

	ASSERT_TRUE(model.setData(index(0, kSource), base + "/a.b.mkv", Qt::EditRole));
	ASSERT_EQ(model.rowCount(), 2);
	EXPECT_EQ(state(0), RemuxEntryState::Ready);
	EXPECT_EQ(target(0), base + "/a.b.mp4");
	EXPECT_TRUE(model.flags(index(0, kTarget)) & Qt::ItemIsEditable);
	EXPECT_EQ(model.headerData(kSource, Qt::Horizontal).toString(), QTStr("Remux.SourceFile"));

	/* A typed target is kept unchecked; an emptied one changes nothing; a
	 * missing source keeps the target. */
	EXPECT_TRUE(model.setData(index(0, kTarget), "typed.mov", Qt::EditRole));
	EXPECT_FALSE(model.setData(index(0, kTarget), QString(), Qt::EditRole));
	EXPECT_EQ(target(0), "typed.mov");
	EXPECT_TRUE(model.setData(index(0, kSource), base + "/gone.mkv", Qt::EditRole));
	EXPECT_EQ(state(0), RemuxEntryState::InvalidPath);
	EXPECT_EQ(target(0), "typed.mov");
	EXPECT_FALSE(index(0, 0).data(Qt::DecorationRole).isNull());

	/* Two paths replace and insert; one path only inserts. */
	EXPECT_TRUE(model.setData(
	    index(0, kSource), QStringList{base + "/a.b.mkv", base + "/c.mkv"}, RemuxNewPathsRole));
	ASSERT_EQ(model.rowCount(), 3);
	EXPECT_EQ(source(0), base + "/c.mkv");
	EXPECT_EQ(source(1), base + "/a.b.mkv");
	EXPECT_EQ(state(1), RemuxEntryState::Ready);
	EXPECT_TRUE(
	    model.setData(index(1, kSource), QStringList{base + "/d.mkv"}, RemuxNewPathsRole));
	ASSERT_EQ(model.rowCount(), 4);
	EXPECT_EQ(source(1), base + "/d.mkv");
	EXPECT_EQ(source(2), base + "/a.b.mkv");
	/* Paths for the placeholder are appended. */
	EXPECT_TRUE(
	    model.setData(index(3, kSource), QStringList{base + "/e.mkv"}, RemuxNewPathsRole));
	ASSERT_EQ(model.rowCount(), 5);
	EXPECT_EQ(source(3), base + "/e.mkv");

	/* An emptied source, or an empty list, removes the entry. */
	EXPECT_FALSE(model.setData(index(0, kSource), QString(), Qt::EditRole));
	EXPECT_FALSE(model.setData(index(0, kSource), QStringList(), RemuxNewPathsRole));
	ASSERT_EQ(model.rowCount(), 3);
	EXPECT_EQ(source(0), base + "/a.b.mkv");
	EXPECT_EQ(source(1), base + "/e.mkv");

	/* A batch: no placeholder, the running entry closes, and nothing changes
	 * without one. */
	model.startProcessing();
	EXPECT_EQ(model.rowCount(), 2);
	EXPECT_EQ(state(1), RemuxEntryState::Queued);
	QString from, to;
	ASSERT_TRUE(model.takeNextQueued(from, to));
	EXPECT_EQ(from, base + "/a.b.mkv");
	EXPECT_EQ(to, base + "/a.b.mp4");
	EXPECT_EQ(state(0), RemuxEntryState::Running);
	model.finishRunning(true);
	EXPECT_EQ(state(0), RemuxEntryState::Done);
	model.finishRunning(false);
	EXPECT_EQ(state(0), RemuxEntryState::Done);
	EXPECT_EQ(state(1), RemuxEntryState::Queued);
	EXPECT_FALSE(model.hasFailures());
	EXPECT_TRUE(model.hasDone());
	model.stopProcessing();
	EXPECT_EQ(model.rowCount(), 3);
	EXPECT_EQ(state(1), RemuxEntryState::Ready);

	model.removeDone();
	ASSERT_EQ(model.rowCount(), 2);
	EXPECT_EQ(source(0), base + "/e.mkv");
	model.removeAll();
	EXPECT_EQ(model.rowCount(), 1);
}

/* Progress is reported only once it moved by 0.1; a job that cannot start
 * still finishes exactly once. */
TEST_F(RemuxTest, WorkerThinsReportsAndFinishesOnce)
{
	RemuxWorker worker;
	QSignalSpy progress(&worker, &RemuxWorker::updateProgress);
	QSignalSpy done(&worker, &RemuxWorker::remuxFinished);
	for (float percent : {0.0f, 0.05f, 0.09f})
		EXPECT_FALSE(RemuxWorker::progressCallback(&worker, percent));
	EXPECT_EQ(progress.count(), 0);
	RemuxWorker::progressCallback(&worker, 0.1f);
	ASSERT_EQ(progress.count(), 1);
	EXPECT_FLOAT_EQ(progress[0][0].toFloat(), 0.1f);

	worker.remux(QString::fromStdString((out->path / "gone.mkv").string()),
		     QString::fromStdString((out->path / "gone.mp4").string()));
	ASSERT_EQ(done.count(), 1);
	EXPECT_FALSE(done[0][0].toBool());
}

/* A dropped MKV is remuxed into an MP4 with both streams; an existing target
 * asks first; a target that is the source fails and leaves it alone, and
 * that failure is still reported after a later good batch. */
TEST_F(RemuxTest, DroppedRecordingBecomesMp4)
{
	/* Drops give canonical paths. */
	const fs::path mkv = fs::canonical(out->path) / "take.mkv";
	const fs::path mp4 = fs::canonical(out->path) / "take.mp4";
	fs::copy_file(clip, mkv);
	Open();
	Drop(dialog.get(), {mkv});
	ASSERT_EQ(Model()->rowCount(), 2);
	EXPECT_EQ(Cell(0, kTarget), QString::fromStdString(mp4.string()));
	EXPECT_TRUE(Button(QDialogButtonBox::Ok)->isEnabled());

	QStringList texts;
	/* The box's text is shorter than its title: the box is wide enough
	 * for the title beside the frame's buttons. */
	int boxWidth = 0, titleWidth = 0;
	QString buttonWhileTold;
	{
		ModalAnswers answers{[&](QDialog *box) {
			buttonWhileTold = Button(QDialogButtonBox::Ok)->text();
			boxWidth = box->width();
			titleWidth = box->fontMetrics().horizontalAdvance(box->windowTitle());
			Answer(QMessageBox::Ok, &texts)(box);
		}};
		Button(QDialogButtonBox::Ok)->click();
		ASSERT_TRUE(WaitState(0, RemuxEntryState::Done));
		ASSERT_TRUE(QTest::qWaitFor([&] { return answers.steps.empty(); }, 30000));
		EXPECT_EQ(answers.titles, QStringList{QTStr("Remux.FinishedTitle")});
	}
	EXPECT_EQ(texts, QStringList{QTStr("Remux.Finished")});
	/* The dialog reads as idle already behind the box. */
	EXPECT_EQ(buttonWhileTold, QTStr("Remux.Remux"));
	EXPECT_GE(boxWidth, titleWidth + 150);
	EXPECT_EQ(Streams(mp4.string()), "h264,video,64,36\naac,audio\n");
	EXPECT_NEAR(Duration(mp4.string()), Duration(mkv.string()), 0.15);
	EXPECT_EQ(Bar()->value(), 1000);
	EXPECT_EQ(finished, 1);
	EXPECT_EQ(Button(QDialogButtonBox::Ok)->text(), QTStr("Remux.Remux"));
	EXPECT_TRUE(Button(QDialogButtonBox::Reset)->isEnabled());

	/* The target exists now: No starts nothing. */
	dialog->clearFinished();
	Drop(dialog.get(), {mkv});
	{
		ModalAnswers answers{Answer(QMessageBox::No, &texts)};
		Button(QDialogButtonBox::Ok)->click();
		EXPECT_EQ(answers.titles, QStringList{QTStr("Remux.FileExistsTitle")});
	}
	EXPECT_TRUE(texts.last().startsWith(QTStr("Remux.FileExists") + "\n\n"));
	EXPECT_TRUE(texts.last().contains(QString::fromStdString(mp4.string())));
	EXPECT_EQ(State(0), RemuxEntryState::Ready);
	EXPECT_EQ(Model()->rowCount(), 2);

	/* An ".mp4" whose target is itself. */
	dialog->clearAll();
	const std::string before = Bytes(mp4);
	Drop(dialog.get(), {mp4});
	{
		ModalAnswers answers{Answer(QMessageBox::Yes), Answer(QMessageBox::Ok, &texts)};
		Button(QDialogButtonBox::Ok)->click();
		ASSERT_TRUE(WaitState(0, RemuxEntryState::Failed));
		ASSERT_TRUE(QTest::qWaitFor([&] { return answers.steps.empty(); }, 30000));
	}
	EXPECT_EQ(texts.last(), QTStr("Remux.FinishedError"));
	EXPECT_EQ(Bytes(mp4), before);

	/* A good batch beside the earlier failure. */
	Drop(dialog.get(), {mkv});
	{
		ModalAnswers answers{Answer(QMessageBox::Yes), Answer(QMessageBox::Ok, &texts)};
		Button(QDialogButtonBox::Ok)->click();
		ASSERT_TRUE(WaitState(1, RemuxEntryState::Done));
		ASSERT_TRUE(QTest::qWaitFor([&] { return answers.steps.empty(); }, 30000));
	}
	EXPECT_EQ(texts.last(), QTStr("Remux.FinishedError"));
	EXPECT_EQ(finished, 3);
}

/* A path typed into the table and ended with Return becomes the row's
 * source; the editor going away afterwards commits nothing more. */
TEST_F(RemuxTest, TypedPathEndsWithoutAStrayCommit)
{
	const QString mkv = QString::fromStdString((out->path / "typed.mkv").string());
	fs::copy_file(clip, out->path / "typed.mkv");
	Open();
	auto *table = dialog->findChild<QTableView *>("tableView");
	ASSERT_NE(table, nullptr);
	dialog->activateWindow();
	ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
	QtMessages messages;
	table->setFocus();
	table->edit(Model()->index(0, kSource));
	auto *open = table->findChild<PathListEditor *>();
	ASSERT_NE(open, nullptr);
	QLineEdit *line = open->lineEdit();
	line->setFocus();
	ASSERT_TRUE(QTest::qWaitFor([&] { return line->hasFocus(); }, 5000));
	QPointer<QLineEdit> editor = line;
	QTest::keyClicks(line, mkv);
	QTest::keyClick(line, Qt::Key_Return);
	ASSERT_TRUE(QTest::qWaitFor([&] { return editor.isNull(); }, 5000));
	EXPECT_EQ(Cell(0, kSource), mkv);
	EXPECT_EQ(State(0), RemuxEntryState::Ready);
	const QStringList stray = messages.Containing("commitData");
	EXPECT_TRUE(stray.isEmpty()) << stray.join('\n').toStdString();
}

/* A dropped folder gives the recordings of all its subfolders, ".mp4" ones
 * included; one with none says so. */
TEST_F(RemuxTest, DroppedFolderAddsRecordingsOfSubfolders)
{
	const fs::path folder = out->path / "folder";
	for (const char *name : {"a.mkv", "sub/b.mp4", "sub/c.txt", "sub/deeper/d.ts"})
		Touch(folder / name);
	fs::create_directories(out->path / "nothing/sub");
	Touch(out->path / "nothing/sub/notes.txt");
	Open();

	Drop(dialog.get(), {folder});
	ASSERT_EQ(Model()->rowCount(), 4);
	QStringList sources;
	for (int row = 0; row < 3; row++) {
		EXPECT_EQ(State(row), RemuxEntryState::Ready);
		sources << fs::path(Cell(row, kSource).toStdString()).filename().c_str();
	}
	sources.sort();
	EXPECT_EQ(sources, QStringList({"a.mkv", "b.mp4", "d.ts"}));

	ModalAnswers answers{ModalAnswers::Ok()};
	Drop(dialog.get(), {out->path / "nothing"});
	EXPECT_EQ(answers.titles, QStringList{QTStr("Remux.NoFilesAddedTitle")});
	EXPECT_EQ(Model()->rowCount(), 4);
}

/* Stop answered Yes fails the running job and the next one runs; closing
 * asks, and No lets the job go on. A one-entry batch keeps OK disabled. */
TEST_F(RemuxTest, StopAsksWhileAJobRuns)
{
	const fs::path longClip = out->path / "long.mkv";
	MakeClip(longClip, 8);
	const fs::path next = out->path / "next.mkv";
	fs::copy_file(clip, next);
	Open();

	{
		const fs::path pipe = out->path / "held.mkv";
		PipeFeeder feeder(pipe, longClip, 0.6);
		Drop(dialog.get(), {pipe, next});
		ASSERT_EQ(Model()->rowCount(), 3);
		ModalAnswers answers{Answer(QMessageBox::Yes), ModalAnswers::Ok()};
		Button(QDialogButtonBox::Ok)->click();
		ASSERT_TRUE(QTest::qWaitFor([&] { return feeder.opened.load(); }, 30000));
		EXPECT_EQ(State(0), RemuxEntryState::Running);
		EXPECT_EQ(Button(QDialogButtonBox::Ok)->text(), QTStr("Remux.Stop"));
		ASSERT_TRUE(Button(QDialogButtonBox::Ok)->isEnabled());
		Button(QDialogButtonBox::Ok)->click();
		EXPECT_EQ(answers.titles, QStringList{QTStr("Remux.ExitUnfinishedTitle")});
		feeder.Rest();
		ASSERT_TRUE(WaitState(0, RemuxEntryState::Failed));
		ASSERT_TRUE(WaitState(1, RemuxEntryState::Done));
		EXPECT_FALSE(fs::exists(out->path / "held.mp4"));
	}

	dialog->clearAll();
	{
		const fs::path pipe = out->path / "kept.mkv";
		PipeFeeder feeder(pipe, longClip, 0.6);
		Drop(dialog.get(), {pipe});
		ModalAnswers answers{Answer(QMessageBox::No), ModalAnswers::Ok()};
		Button(QDialogButtonBox::Ok)->click();
		ASSERT_TRUE(QTest::qWaitFor([&] { return feeder.opened.load(); }, 30000));
		EXPECT_EQ(Model()->rowCount(), 1);
		EXPECT_FALSE(Button(QDialogButtonBox::Ok)->isEnabled());
		dialog->close();
		EXPECT_EQ(answers.titles, QStringList{QTStr("Remux.ExitUnfinishedTitle")});
		EXPECT_TRUE(dialog->isVisible());
		feeder.Rest();
		ASSERT_TRUE(WaitState(0, RemuxEntryState::Done));
		EXPECT_EQ(Streams((out->path / "kept.mp4").string()),
			  "h264,video,64,36\naac,audio\n");
	}
	EXPECT_EQ(finished, 3);
}

/* In automatic mode drops add nothing, a failed job says so in the status
 * bar, and the dialog goes after the job. */
TEST_F(RemuxTest, AutomaticRemuxReportsFailure)
{
	Reset("Simple", {{"Video", "AutoRemux", "true"}});
	const fs::path bad = out->path / "bad.mkv";
	std::ofstream(bad) << "not a recording";
	main->Outputs().AutoRemux(QString::fromStdString(bad.string()), true);
	QPointer<VEKRemux> remux = main->findChild<VEKRemux *>();
	ASSERT_TRUE(remux);
	Drop(remux, {clip});
	EXPECT_EQ(remux->model()->rowCount(), 1);
	ASSERT_TRUE(QTest::qWaitFor([&] { return remux.isNull(); }, 30000));
	EXPECT_EQ(main->ui->statusbar->currentMessage(), QTStr("Remux.FinishedError"));
	EXPECT_FALSE(fs::exists(out->path / "bad.mp4"));
}

} // namespace
