/* The import dialog on the real main window: the one question about the
 * automatic search, found, dropped and typed rows, the path editor's buttons,
 * unique names, and imported collections that load and show their pictures.
 * Each test that loads a collection leaves the default one behind. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"

#include "importers/import-dialog.hpp"
#include "main-window/main-window-form.hpp"

#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QTableView>
#include <QToolButton>

#include <fstream>
#include <set>

namespace
{

constexpr int kCheck = static_cast<int>(ImporterColumn::Selected);
constexpr int kName = static_cast<int>(ImporterColumn::Name);
constexpr int kPath = static_cast<int>(ImporterColumn::Path);
constexpr int kProgram = static_cast<int>(ImporterColumn::Program);

void WriteFile(const fs::path &path, const std::string &text)
{
	// Missing parent folders are made, so tests can name deep paths directly. The stream is a
	// temporary, so the file is closed and complete on return.
	fs::create_directories(path.parent_path());
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/* A collection of this program: a red frame with a blue block in its
 * top-left quarter. */
std::string OwnCollection(const char *name, int cx, int cy)
{
	// Colours are written as alpha, blue, green, red: 0xFF0000FF is opaque red and 0xFFFF0000
	// opaque blue. Names go into the JSON unescaped, so they must hold no quotes or backslashes.
	auto colour = [](const char *source, uint32_t abgr, int w, int h) {
		return std::string("{\"id\": \"color_source\", \"name\": \"") + source +
		       "\", \"settings\": {\"color\": " + std::to_string(abgr) +
		       ", \"width\": " + std::to_string(w) + ", \"height\": " + std::to_string(h) +
		       "}}";
	};
	auto item = [](const char *source) {
		return std::string("{\"name\": \"") + source +
		       "\", \"visible\": true, \"pos\": {\"x\": 0, \"y\": 0}, "
		       "\"scale\": {\"x\": 1, \"y\": 1}}";
	};
	// Corner follows Back in the items and has to be drawn over it. Both sit at 0,0 with scale 1,
	// so for a 64 by 36 frame the blue block covers 32 by 18.
	return std::string("{\"name\": \"") + name + "\", \"current_scene\": \"Shown\", " +
	       "\"current_program_scene\": \"Shown\", \"scene_order\": [{\"name\": \"Shown\"}], " +
	       "\"sources\": [" + colour("Back", 0xFF0000FF, cx, cy) + ", " +
	       colour("Corner", 0xFFFF0000, cx / 2, cy / 2) + ", " +
	       "{\"id\": \"scene\", \"name\": \"Shown\", \"settings\": {\"items\": [" +
	       item("Back") + ", " + item("Corner") + "]}}]}";
}

std::string ClassicCollection()
{
	// The CR LF after the first header is needed: the classic importer does not recognise the same
	// header with a bare LF.
	return "scenes : {\r\n"
	       "  Main : {\r\n"
	       "    class : Scene\r\n"
	       "  }\r\n"
	       "}\r\n";
}

VEKData ReadJson(const fs::path &path)
{
	return VEKData(vek_data_create_from_json_file(path.c_str()), VEKTakeRef());
}

void DropOn(QWidget *target, const fs::path &path)
{
	// A drop is played as two events, because a widget has to accept the drag before it may get
	// the drop. sendEvent runs the handlers before it returns, so callers can check rows at once.
	// A failed assertion leaves only this function, not the calling test.
	QMimeData data;
	data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
	QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
			      Qt::NoModifier);
	QCoreApplication::sendEvent(target, &enter);
	ASSERT_TRUE(enter.isAccepted());
	QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
	QCoreApplication::sendEvent(target, &drop);
}

/* The editor open on the path cell of row. */
PathListEditor *OpenEditor(VEKImporter &dialog, int row)
{
	// Making the cell current is what opens its editor, but the widget appears later, from the
	// event loop, hence the polling. The index is made afresh on each try instead of being kept
	// across events. After ten seconds the result is null, which callers must check.
	auto *view = dialog.findChild<QTableView *>("tableView");
	view->setCurrentIndex(dialog.model()->index(row, kPath));
	PathListEditor *editor = nullptr;
	const bool opened = QTest::qWaitFor(
	    [&] {
		    editor = qobject_cast<PathListEditor *>(
			view->indexWidget(dialog.model()->index(row, kPath)));
		    return editor != nullptr;
	    },
	    10000);
	return opened ? editor : nullptr;
}

QToolButton *EditorButton(PathListEditor *editor, const char *text)
{
	// Null is a useful answer here: a test uses it to show that a row has no such button.
	for (auto *button : editor->findChildren<QToolButton *>())
		if (button->text() == text)
			return button;
	return nullptr;
}

/* The pixels near colour: how many, and their mean position. */
struct Spot {
	// While pixels are counted, x and y hold sums; they become means at the end. With a count of 0
	// they stay 0, so check count before using the position.
	int count = 0;
	double x = 0, y = 0;
};

Spot ColourSpot(const QImage &image, QColor colour)
{
	Spot spot;
	// Every second pixel in both directions is read, so count is about a quarter of the area: a
	// 200 by 100 block gives 5000.
	for (int y = 0; y < image.height(); y += 2)
		for (int x = 0; x < image.width(); x += 2) {
			QColor got = image.pixelColor(x, y);
			// Each channel may be off by 16, so a full red of 255 still matches at 239.
			if (abs(got.red() - colour.red()) <= 16 &&
			    abs(got.green() - colour.green()) <= 16 &&
			    abs(got.blue() - colour.blue()) <= 16) {
				spot.count++;
				spot.x += x;
				spot.y += y;
			}
		}
	if (spot.count) {
		spot.x /= spot.count;
		spot.y /= spot.count;
	}
	return spot;
}

QString PathText(const fs::path &path)
{
	return QString::fromStdString(path.string());
}

fs::path ImportScenesFolder(TempDir *dir)
{
	return dir->path / "cfg/Devud/basic/scenes";
}

/* One collection of each other program, each with one scene of its own. */
std::string StreamlabsCollection(const char *scene)
{
	return std::string("{\"nodeType\": \"RootNode\", \"sources\": {\"items\": []}, "
			   "\"scenes\": {\"items\": [{\"id\": \"sc\", \"name\": \"") +
	       scene + "\", \"sceneItems\": {\"items\": []}}]}}";
}

std::string XSplitPresentation(const char *scene)
{
	// The placement's name is what the imported scene is called, as the load check of the last
	// test shows.
	return std::string("<?xml version=\"1.0\"?>\n<configuration>\n<placement name=\"") +
	       scene + "\" id=\"p1\"></placement>\n</configuration>\n";
}

/* XDG_DATA_DIRS set for the test's scope. */
struct DataDirs {
	std::string old;
	bool had;
	explicit DataDirs(const std::string &value)
	{
		// The old value is copied before setenv, since getenv's pointer may not survive the
		// change. The flag had tells an unset variable from an empty one, so the destructor can
		// restore either.
		const char *current = getenv("XDG_DATA_DIRS");
		had = current != nullptr;
		old = had ? current : "";
		setenv("XDG_DATA_DIRS", value.c_str(), 1);
	}
	~DataDirs()
	{
		if (had)
			setenv("XDG_DATA_DIRS", old.c_str(), 1);
		else
			unsetenv("XDG_DATA_DIRS");
	}
};

/* The scene names of the collection file, as the main window loads it. */
QStringList LoadedScenes(VEKBasic *main, const fs::path &file)
{
	// Events that the load posted are delivered before the list is read. The collection stays
	// loaded afterwards, so the caller has to load the default one again.
	main->Load(file.c_str());
	QCoreApplication::sendPostedEvents();
	QStringList names;
	for (int i = 0; i < main->ui->scenes->count(); i++)
		names << main->ui->scenes->item(i)->text();
	return names;
}

} // namespace

/* The first opening asks once; found rows start unchecked, dropped and typed
 * ones checked; a dropped folder gives only its own visible files; the path
 * editor edits, clears and removes rows. */
TEST_F(MainWindowTest, ImportDialogAsksOnceAndCollectsRows)
{
	config_t *config = App()->GlobalConfig();
	// This flag records that the question was already put; clearing it makes the next dialog ask.
	config_set_bool(config, "General", "AutoSearchPrompt", false);
	const fs::path found = dir->path / "cfg/VEK/sceneCollection/Found.xconfig";
	WriteFile(found, ClassicCollection());

	{
		// The answer must be ready before the dialog is built, because the question comes up
		// inside its constructor.
		ModalAnswers answers{ModalAnswers::Press("&No")};
		VEKImporter dialog(main);
		EXPECT_EQ(answers.titles, QStringList{QTStr("Importer.AutomaticCollectionPrompt")});
		EXPECT_FALSE(config_get_bool(config, "General", "AutomaticCollectionSearch"));
		EXPECT_TRUE(config_get_bool(config, "General", "AutoSearchPrompt"));
		// After No there is no search: Found.xconfig already exists, yet only the empty row for
		// typing is there.
		ASSERT_EQ(dialog.model()->rowCount(), 1);
		EXPECT_TRUE(dialog.model()->index(0, kPath).data(EmptyRowRole).toBool());
	}

	// The search is switched on directly in the configuration. The prompt flag is true by now, so
	// this dialog searches without asking.
	config_set_bool(config, "General", "AutomaticCollectionSearch", true);
	ModalAnswers answers{};
	VEKImporter dialog(main);
	ImporterModel *model = dialog.model();
	EXPECT_TRUE(answers.titles.isEmpty());
	ASSERT_EQ(model->rowCount(), 2);
	EXPECT_EQ(model->index(0, kPath).data().toString(), PathText(found));
	EXPECT_EQ(model->index(0, kProgram).data().toString(), QTStr("VEKClassic"));
	EXPECT_EQ(model->index(0, kName).data().toString(), "Found");
	EXPECT_EQ(model->index(0, kCheck).data(Qt::CheckStateRole), Qt::Unchecked);

	const fs::path dropped = dir->path / "dropped";
	WriteFile(dropped / "live.json", OwnCollection("Live", 64, 36));
	WriteFile(dropped / ".hidden.json", OwnCollection("Hidden", 64, 36));
	WriteFile(dropped / "inner/deeper.json", OwnCollection("Deeper", 64, 36));
	DropOn(&dialog, dropped);
	// Of the three files only live.json adds a row. It goes in at 1, above the empty row, which
	// moves to 2 and is the one opened next.
	ASSERT_EQ(model->rowCount(), 3);
	EXPECT_EQ(model->index(1, kPath).data().toString(), PathText(dropped / "live.json"));
	EXPECT_EQ(model->index(1, kProgram).data().toString(), QTStr("VEKStudio"));
	EXPECT_EQ(model->index(1, kName).data().toString(), "Live");
	EXPECT_EQ(model->index(1, kCheck).data(Qt::CheckStateRole), Qt::Checked);

	/* Typed into the empty last row: a new checked row and a new last row. */
	dialog.show();
	PathListEditor *last = OpenEditor(dialog, 2);
	ASSERT_NE(last, nullptr);
	EXPECT_NE(EditorButton(last, "..."), nullptr);
	EXPECT_EQ(EditorButton(last, "X"), nullptr);
	// setText does not emit editingFinished, as Enter or a loss of focus would, so the test emits
	// it by hand.
	last->lineEdit()->setText(PathText(found));
	/* The typed text is committed from the event loop. */
	emit last->lineEdit()->editingFinished();
	ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 4; }, 5000));
	// This is the same file as in row 0; a repeated path is accepted and gets a row of its own.
	EXPECT_EQ(model->index(2, kName).data().toString(), "Found");
	EXPECT_EQ(model->index(2, kCheck).data(Qt::CheckStateRole), Qt::Checked);
	EXPECT_TRUE(model->index(3, kPath).data(EmptyRowRole).toBool());

	/* A cleared path keeps the row, empty and unchecked. */
	PathListEditor *typed = OpenEditor(dialog, 2);
	ASSERT_NE(typed, nullptr);
	typed->lineEdit()->clear();
	emit typed->lineEdit()->editingFinished();
	ASSERT_TRUE(QTest::qWaitFor(
	    [&] { return model->index(2, kPath).data(EmptyRowRole).toBool(); }, 5000));
	ASSERT_EQ(model->rowCount(), 4);
	EXPECT_TRUE(model->index(2, kProgram).data().toString().isEmpty());
	EXPECT_EQ(model->index(2, kCheck).data(Qt::CheckStateRole), Qt::Unchecked);

	/* "X" removes the row. */
	PathListEditor *first = OpenEditor(dialog, 0);
	ASSERT_NE(first, nullptr);
	ASSERT_NE(EditorButton(first, "X"), nullptr);
	EditorButton(first, "X")->click();
	// What remains is live.json at 0, the cleared row at 1 and the empty last row at 2.
	ASSERT_EQ(model->rowCount(), 3);
	EXPECT_EQ(model->index(0, kPath).data().toString(), PathText(dropped / "live.json"));

	/* Three files browsed from a row: the first replaces its path, the
	 * others go above it. */
	model->setData(model->index(0, kPath),
		       QStringList{PathText(found), PathText(dropped / "live.json"),
				   PathText(dropped / "inner/deeper.json")},
		       PathListRole);
	// The two further files push the edited row from 0 down to 2, where it now holds Found. The
	// cleared row and the last row follow at 3 and 4, which makes five.
	ASSERT_EQ(model->rowCount(), 5);
	EXPECT_EQ(model->index(0, kName).data().toString(), "Live");
	EXPECT_EQ(model->index(1, kName).data().toString(), "Deeper");
	EXPECT_EQ(model->index(2, kName).data().toString(), "Found");
	for (int row = 0; row < 3; row++)
		EXPECT_EQ(model->index(row, kCheck).data(Qt::CheckStateRole), Qt::Checked);
	EXPECT_EQ(answers.unexpected, 0);

	// If left in place, the file and the setting would add a row to any later dialog that searches
	// this folder.
	fs::remove_all(dir->path / "cfg/VEK");
	config_set_bool(config, "General", "AutomaticCollectionSearch", false);
}

/* Through the main window's action: an own collection "Live" beside an
 * existing Live becomes "Live 2" in "Live_2.json"; a cleared name lets the
 * importer choose; the menu lists both and the collection loads with its
 * picture. */
TEST_F(MainWindowTest, ImportedCollectionsGetUniqueNamesAndLoad)
{
	config_t *config = App()->GlobalConfig();
	config_set_bool(config, "General", "AutoSearchPrompt", true);
	config_set_bool(config, "General", "AutomaticCollectionSearch", false);
	vek_video_info video;
	// The red source takes the canvas size so that it fills the picture, whatever resolution the
	// fixture has set.
	ASSERT_TRUE(vek_get_video_info(&video));
	const int cx = (int)video.base_width, cy = (int)video.base_height;
	const fs::path scenes = ImportScenesFolder(dir);
	WriteFile(scenes / "Live.json", "{\"name\": \"Live\", \"sources\": []}");
	const fs::path source = dir->path / "elsewhere/live.json";
	WriteFile(source, OwnCollection("Live", cx, cy));

	LogCapture log;
	bool shownImporter = false;
	// The import dialog runs modally inside trigger(), so it has to be filled in and confirmed
	// from this handler. Any other dialog is rejected, so that it cannot keep the test waiting.
	ModalAnswers answers{[&](QDialog *shown) {
		auto *dialog = qobject_cast<VEKImporter *>(shown);
		if (!dialog) {
			shown->reject();
			return;
		}
		shownImporter = true;
		// The same file goes in twice: row 0 keeps the name Live read from it, and row 1 has its
		// name cleared, so both naming rules are tried in one import.
		dialog->AddImportPath(PathText(source), false);
		dialog->AddImportPath(PathText(source), false);
		dialog->model()->setData(dialog->model()->index(1, kName), QString(), Qt::EditRole);
		/* Clicked from the dialog's own loop, where a box it opened
		 * would still be answered. */
		QTimer::singleShot(0,
				   dialog->findChild<QDialogButtonBox *>("buttonBox")
				       ->button(QDialogButtonBox::Ok),
				   &QPushButton::click);
	}};
	main->ui->actionImportSceneCollection->trigger();
	EXPECT_TRUE(shownImporter);
	EXPECT_EQ(answers.titles.size(), 1);

	// The brackets hold the file's name without its extension, with spaces turned into
	// underscores.
	EXPECT_EQ(log.Count("Import Scene Collection: Live 2 (Live_2) - SUCCESS"), 1);
	EXPECT_EQ(log.Count("Import Scene Collection: VEK Studio Import (VEK_Studio_Import) - "
			    "SUCCESS"),
		  1);
	// The temporary from ReadJson lives until the comparison is finished, so the pointer into it
	// needs no named variable.
	EXPECT_STREQ(vek_data_get_string(ReadJson(scenes / "Live_2.json"), "name"), "Live 2");
	EXPECT_STREQ(vek_data_get_string(ReadJson(scenes / "VEK_Studio_Import.json"), "name"),
		     "VEK Studio Import");
	QStringList entries;
	for (QAction *action : main->ui->sceneCollectionMenu->actions())
		entries << action->text();
	EXPECT_TRUE(entries.contains("Live 2"));
	EXPECT_TRUE(entries.contains("VEK Studio Import"));

	main->Load((scenes / "Live_2.json").c_str());
	// The new picture may take a while to appear, so grabbing goes on until both colours show. The
	// assertions below repeat the condition, so that positions are compared only when they stand
	// for real pixels.
	QImage image = GrabUntil([](const QImage &i) {
		return ColourSpot(i, Qt::red).count > 100 && ColourSpot(i, Qt::blue).count > 100;
	});
	// Red is what the block leaves visible. In a 1920 by 1080 picture filled by the frame, blue
	// has its mean at 480, 270 and the remaining red at 1120, 630.
	const Spot red = ColourSpot(image, Qt::red), blue = ColourSpot(image, Qt::blue);
	ASSERT_GT(red.count, 100);
	ASSERT_GT(blue.count, 100);
	/* The block sits in the frame's top-left quarter. */
	EXPECT_LT(blue.x, red.x);
	EXPECT_LT(blue.y, red.y);

	fs::remove(scenes / "Live.json");
	fs::remove(scenes / "Live_2.json");
	fs::remove(scenes / "VEK_Studio_Import.json");
	// Untitled.json is removed before it is loaded, so nothing that was saved there earlier can
	// come back.
	const fs::path untitled = scenes / "Untitled.json";
	fs::remove(untitled);
	main->Load(untitled.c_str());
	QCoreApplication::sendPostedEvents();
	// The files were deleted without the main window taking part; the refresh brings its list of
	// collections back in line with the folder.
	main->Collections().RefreshSceneCollections();
}

/* Rows that import nothing (an unrecognised file; every row once the scenes
 * folder is a file) log a failure and are named in one warning; the others
 * still import and the dialog closes. */
TEST_F(MainWindowTest, ImportFailuresAreLoggedAndNamed)
{
	config_t *config = App()->GlobalConfig();
	config_set_bool(config, "General", "AutoSearchPrompt", true);
	config_set_bool(config, "General", "AutomaticCollectionSearch", false);
	const fs::path scenes = ImportScenesFolder(dir);
	const fs::path good = dir->path / "failing/good.json";
	const fs::path odd = dir->path / "failing/notes.txt";
	WriteFile(good, OwnCollection("Good", 64, 36));
	WriteFile(odd, "not a collection");

	// Runs one import with the odd file in row 0 and the good one in row 1, returns the titles of
	// the boxes shown and passes the last box's text out through warning. The cast relies on each
	// box being a QMessageBox. Dialog and answers are new for each run.
	auto runImport = [&](QString &warning) {
		ModalAnswers answers{[&](QDialog *box) {
			warning = static_cast<QMessageBox *>(box)->text();
			box->accept();
		}};
		VEKImporter dialog(main);
		dialog.AddImportPath(PathText(odd), false);
		dialog.AddImportPath(PathText(good), false);
		// An unrecognised file still gets a checked row, so the import tries it and can report it.
		EXPECT_EQ(dialog.model()->index(0, kProgram).data().toString(), QTStr("Null"));
		EXPECT_EQ(dialog.model()->index(0, kCheck).data(Qt::CheckStateRole), Qt::Checked);
		dialog.show();
		dialog.importCollections();
		EXPECT_FALSE(dialog.isVisible());
		return answers.titles;
	};

	{
		LogCapture log;
		QString warning;
		EXPECT_EQ(runImport(warning), QStringList{QTStr("Importer.ImportFailed")});
		EXPECT_TRUE(warning.contains(PathText(odd)));
		EXPECT_FALSE(warning.contains(PathText(good)));
		// The failed row has no file name to log, hence the empty brackets.
		EXPECT_EQ(log.Count("Import Scene Collection: Null () - FAILURE"), 1);
		EXPECT_EQ(log.Count("Import Scene Collection: Good (Good) - SUCCESS"), 1);
		EXPECT_TRUE(fs::exists(scenes / "Good.json"));
		// This has to go before the folder is moved aside: the last check of the test looks for
		// Good.json there and would find this one.
		fs::remove(scenes / "Good.json");
	}

	/* The scenes folder replaced by a file: nothing is written anywhere. */
	const fs::path aside = dir->path / "cfg/Devud/basic/scenes-aside";
	// Moving the folder instead of deleting it keeps the collections inside. With a plain file
	// under its name, no path below it can be created, whatever rights the user running the test
	// has.
	fs::rename(scenes, aside);
	WriteFile(scenes, "a file");
	{
		LogCapture log;
		QString warning;
		runImport(warning);
		EXPECT_TRUE(warning.contains(PathText(odd)));
		EXPECT_TRUE(warning.contains(PathText(good)));
		EXPECT_EQ(log.Count("Import Scene Collection: Good (Good) - FAILURE"), 1);
	}
	// The plain file must go first, because a rename cannot put a folder in the place of a file.
	fs::remove(scenes);
	fs::rename(aside, scenes);
	EXPECT_FALSE(fs::exists(scenes / "Good.json"));
}

/* The search covers the three programs' folders (the machine-wide one is
 * the first of $XDG_DATA_DIRS) and finds rows unchecked; files browsed in
 * the file dialog come checked, and one batch imports a collection of each
 * program that loads with its scene. */
TEST_F(MainWindowTest, ImportDialogFindsBrowsesAndImportsEachProgram)
{
	config_t *config = App()->GlobalConfig();
	config_set_bool(config, "General", "AutoSearchPrompt", true);
	config_set_bool(config, "General", "AutomaticCollectionSearch", true);
	const fs::path root = dir->path / "import-search";
	const fs::path classic = dir->path / "cfg/VEK/sceneCollection/Found.xconfig";
	const fs::path labs = dir->path / "cfg/slvek-client/SceneCollections/show.json";
	const fs::path split =
	    root / "share-first/SplitMediaLabs/XSplit/Presentation2.0/Placements.bpres";
	WriteFile(classic, ClassicCollection());
	WriteFile(labs, StreamlabsCollection("Found Scene"));
	// The collection file holds no name of its own. The manifest beside it ties the id "show", the
	// file's stem, to "Evening", which the row then displays.
	WriteFile(labs.parent_path() / "manifest.json",
		  "{\"collections\": [{\"id\": \"show\", \"name\": \"Evening\"}]}");
	WriteFile(split, XSplitPresentation("Found Stage"));
	// This file must not be found. If the second data folder were searched too, the dialog would
	// open with five rows instead of four.
	WriteFile(root / "share-second/SplitMediaLabs/XSplit/Presentation2.0/Placements.bpres",
		  XSplitPresentation("Second"));
	const fs::path browsed = root / "browsed";
	WriteFile(browsed / "classic.xconfig", ClassicCollection());
	WriteFile(browsed / "show.json", StreamlabsCollection("Evening Scene"));
	WriteFile(browsed / "Placements.bpres", XSplitPresentation("Stage"));

	const fs::path scenes = ImportScenesFolder(dir);
	// The folder's content before the import lets the clean-up recognise new files by comparison,
	// whatever names they were given.
	std::set<fs::path> before;
	for (const auto &entry : fs::directory_iterator(scenes))
		before.insert(entry.path());

	// The variable must be set before the dialog is built, since the constructor does the search.
	DataDirs dataDirs((root / "share-first").string() + ":" + (root / "share-second").string());
	LogCapture log;
	VEKImporter dialog(main);
	ImporterModel *model = dialog.model();
	struct Row {
		// The program is a key that QTStr looks up, while the name is compared as it stands.
		fs::path path;
		const char *program, *name;
	};
	const Row found[] = {{classic, "VEKClassic", "Found"},
			     {labs, "Streamlabs", "Evening"},
			     {split, "XSplitBroadcaster", "XSplit Import"}};
	ASSERT_EQ(model->rowCount(), 4);
	for (int row = 0; row < 3; row++) {
		SCOPED_TRACE(row);
		EXPECT_EQ(model->index(row, kPath).data().toString(), PathText(found[row].path));
		EXPECT_EQ(model->index(row, kProgram).data().toString(),
			  QTStr(found[row].program));
		EXPECT_EQ(model->index(row, kName).data().toString(), found[row].name);
		EXPECT_EQ(model->index(row, kCheck).data(Qt::CheckStateRole), Qt::Unchecked);
	}

	dialog.show();
	PathListEditor *last = OpenEditor(dialog, 3);
	ASSERT_NE(last, nullptr);
	{
		// The click on "..." does not return until the file dialog has closed, so its answer has
		// to be prepared beforehand.
		ModalAnswers answers{[&](QDialog *shown) {
			auto *files = qobject_cast<QFileDialog *>(shown);
			if (!files) {
				shown->reject();
				return;
			}
			EXPECT_EQ(files->fileMode(), QFileDialog::ExistingFiles);
			files->setDirectory(PathText(browsed));
			// Several quoted names in one text are how Qt's file dialog writes a multiple
			// selection. Their order is also the order of the rows expected below.
			files->selectFile("\"classic.xconfig\" \"show.json\" \"Placements.bpres\"");
			// QFileDialog declares accept as protected, so it is called by name through the
			// meta-object.
			QMetaObject::invokeMethod(files, "accept");
		}};
		QTest::mouseClick(EditorButton(last, "..."), Qt::LeftButton);
		EXPECT_EQ(answers.titles, QStringList{QTStr("Importer.SelectCollection")});
	}
	// No manifest lies beside this show.json, so its name falls back to the importer's own text.
	const Row picked[] = {{browsed / "classic.xconfig", "VEKClassic", "classic"},
			      {browsed / "show.json", "Streamlabs", "Unknown Streamlabs Import"},
			      {browsed / "Placements.bpres", "XSplitBroadcaster", "XSplit Import"}};
	// The row browsed from, 3, takes the first file, the other two follow at 4 and 5, and a new
	// empty row closes the table at 6.
	ASSERT_EQ(model->rowCount(), 7);
	for (int row = 3; row < 6; row++) {
		SCOPED_TRACE(row);
		const Row &want = picked[row - 3];
		EXPECT_EQ(model->index(row, kPath).data().toString(), PathText(want.path));
		EXPECT_EQ(model->index(row, kProgram).data().toString(), QTStr(want.program));
		EXPECT_EQ(model->index(row, kName).data().toString(), want.name);
		EXPECT_EQ(model->index(row, kCheck).data(Qt::CheckStateRole), Qt::Checked);
	}

	{
		// No answers are given because no box may come up: each checked row is expected to import.
		ModalAnswers none{};
		QTest::mouseClick(
		    dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok),
		    Qt::LeftButton);
		EXPECT_EQ(none.unexpected, 0);
	}
	EXPECT_FALSE(dialog.isVisible());
	// Six rows hold a path, but the three found ones are unchecked, so only the browsed three are
	// imported and logged.
	EXPECT_EQ(log.CountStarting("Import Scene Collection: "), 3);
	EXPECT_EQ(log.Count("Import Scene Collection: classic (classic) - SUCCESS"), 1);
	EXPECT_EQ(log.Count("Import Scene Collection: Unknown Streamlabs Import "
			    "(Unknown_Streamlabs_Import) - SUCCESS"),
		  1);
	// The found row 2 bears the same name. As it is not imported, the browsed one keeps the name
	// without a number.
	EXPECT_EQ(log.Count("Import Scene Collection: XSplit Import (XSplit_Import) - SUCCESS"),
		  1);

	/* Each written collection loads with its scene. */
	const struct {
		const char *file, *scene;
	} loads[] = {{"classic.json", "Main"},
		     {"Unknown_Streamlabs_Import.json", "Evening Scene"},
		     {"XSplit_Import.json", "Stage"}};
	// Loading replaces the previous collection, so each list must hold just the one scene of its
	// file.
	for (const auto &load : loads) {
		SCOPED_TRACE(load.file);
		ASSERT_TRUE(fs::exists(scenes / load.file));
		EXPECT_EQ(LoadedScenes(main, scenes / load.file), QStringList{load.scene});
	}

	// Removes whatever appeared in the folder since the test began, and leaves the collections
	// that were there before.
	for (const auto &entry : fs::directory_iterator(scenes))
		if (!before.count(entry.path()))
			fs::remove(entry.path());
	fs::remove_all(dir->path / "cfg/VEK");
	fs::remove_all(dir->path / "cfg/slvek-client");
	fs::remove_all(root);
	config_set_bool(config, "General", "AutomaticCollectionSearch", false);
	// The collection loaded last has just lost its file, so the main window is moved to an
	// untitled one.
	const fs::path untitled = scenes / "Untitled.json";
	fs::remove(untitled);
	main->Load(untitled.c_str());
	QCoreApplication::sendPostedEvents();
	main->Collections().RefreshSceneCollections();
}
