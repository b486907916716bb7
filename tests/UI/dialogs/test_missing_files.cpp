/* The missing-files dialog on the real main window: two picture sources whose
 * files are gone (one path written with backslashes), replacements found in
 * another folder, cleared rows, the count, and Apply relinking the sources
 * so that the preview shows the pictures. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "scene_helpers.hpp"

#include "dialogs/missing-files.hpp"
#include "main-window/main-window-form.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include <cstdlib>

namespace
{

constexpr int kNewFile = static_cast<int>(MissingFilesColumn::NewFile);
constexpr int kMissing = static_cast<int>(MissingFilesColumn::MissingFile);
constexpr int kState = static_cast<int>(MissingFilesColumn::State);

/* A picture made by the ffmpeg CLI: colour, with an optional blue block in
 * its top-left quarter. */
void MakePicture(const fs::path &path, const char *colour, int cx, int cy, bool block)
{
	std::string filter = "color=" + std::string(colour) + ":s=" + std::to_string(cx) + "x" +
			     std::to_string(cy);
	if (block)
		filter += ",drawbox=x=0:y=0:w=" + std::to_string(cx / 2) +
			  ":h=" + std::to_string(cy / 2) + ":color=blue:t=fill";
	fs::create_directories(path.parent_path());
	std::string command = "ffmpeg -v error -y -f lavfi -i '" + filter + "' -frames:v 1 '" +
			      path.string() + "'";
	ASSERT_EQ(std::system(command.c_str()), 0);
}

vek_source_t *AddPicture(vek_scene_t *scene, const char *name, const std::string &file)
{
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_string(settings, "file", file.c_str());
	VEKSource source(vek_source_create("picture_source", name, settings, nullptr),
			 VEKTakeRef());
	vek_scene_add(scene, source);
	return source;
}

std::string FileOf(const char *name)
{
	VEKSource source(vek_get_source_by_name(name), VEKTakeRef());
	VEKData settings(vek_source_get_settings(source), VEKTakeRef());
	return vek_data_get_string(settings, "file");
}

int CountNear(const QImage &image, QColor colour)
{
	int count = 0;
	for (int y = 0; y < image.height(); y += 2)
		for (int x = 0; x < image.width(); x += 2) {
			QColor got = image.pixelColor(x, y);
			if (abs(got.red() - colour.red()) <= 16 &&
			    abs(got.green() - colour.green()) <= 16 &&
			    abs(got.blue() - colour.blue()) <= 16)
				count++;
		}
	return count;
}

VEKMissingFiles *OpenMissingFiles(VEKBasic *main)
{
	main->ui->actionShowMissingFiles->trigger();
	QTest::qWaitFor([&] { return main->Help().MissingFilesDialog() != nullptr; }, 10000);
	return qobject_cast<VEKMissingFiles *>(main->Help().MissingFilesDialog());
}

} // namespace

/* Rows for both gone files; a replacement with the same name finds the other
 * after one question; clearing and the count; Apply relinks the sources and
 * the preview shows them. */
TEST_F(MainWindowTest, MissingFilesAreRelinked)
{
	vek_video_info video;
	ASSERT_TRUE(vek_get_video_info(&video));
	const int cx = (int)video.base_width, cy = (int)video.base_height;
	const fs::path found = dir->path / "found";
	MakePicture(found / "back.png", "red", cx, cy, true);
	MakePicture(found / "block.png", "lime", cx / 4, cy / 4, false);

	VEKScene previous = main->GetCurrentScene();
	VEKScene scene(vek_scene_create("Pictures"), VEKTakeRef());
	const std::string gone = (dir->path / "gone").string();
	AddPicture(scene, "Back", gone + "/back.png");
	/* Written on another system. */
	AddPicture(scene, "Block", gone + "\\block.png");
	vek_sceneitem_t *block = vek_scene_find_source(scene, "Block");
	vec2 pos = {(float)cx * 3 / 4, (float)cy * 3 / 4};
	vek_sceneitem_set_pos(block, &pos);
	main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);

	{
		/* Cancel calls no fix-up; the dialog and its list go. */
		QPointer<VEKMissingFiles> dialog = OpenMissingFiles(main);
		ASSERT_TRUE(dialog);
		dialog->model()->setData(dialog->model()->index(0, kNewFile),
					 QString::fromStdString((dir->path / "other/elsewhere.png").string()),
					 Qt::EditRole);
		dialog->findChild<QPushButton *>("cancelButton")->click();
		ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 10000));
		EXPECT_EQ(FileOf("Back"), gone + "/back.png");
	}

	QPointer<VEKMissingFiles> dialog = OpenMissingFiles(main);
	ASSERT_TRUE(dialog);
	MissingFilesModel *model = dialog->model();
	auto *count = dialog->findChild<QLabel *>("found");
	ASSERT_EQ(model->rowCount(), 2);
	/* Rows follow the core's list; the names shown find them. */
	const int back = model->index(0, kMissing).data().toString() == "back.png" ? 0 : 1;
	const int other = 1 - back;
	EXPECT_EQ(model->index(back, kMissing).data().toString(), "back.png");
	EXPECT_EQ(model->index(other, kMissing).data().toString(), "block.png");
	EXPECT_EQ(model->index(other, kMissing).data(Qt::ToolTipRole).toString(),
		  QString::fromStdString(gone + "/block.png"));
	for (int row = 0; row < 2; row++)
		EXPECT_FALSE(model->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
	EXPECT_EQ(count->text(), QTStr("MissingFiles.NumFound").arg("0", "2"));

	/* The same name in another folder: Found, and one question about the
	 * other row. */
	{
		ModalAnswers answers{ModalAnswers::Press("&Yes")};
		model->setData(model->index(back, kNewFile),
			       QString::fromStdString((found / "back.png").string()), Qt::EditRole);
		EXPECT_EQ(answers.titles, QStringList{QTStr("MissingFiles.AutoSearch")});
	}
	EXPECT_EQ(model->index(back, kState).data().toString(), QTStr("MissingFiles.Found"));
	EXPECT_EQ(model->index(other, kNewFile).data().toString(),
		  QString::fromStdString((found / "block.png").string()));
	EXPECT_EQ(count->text(), QTStr("MissingFiles.NumFound").arg("2", "2"));

	/* The clear marker, and emptying, count as not found. */
	model->setData(model->index(other, kNewFile), QTStr("MissingFiles.Clear"), Qt::EditRole);
	EXPECT_EQ(model->index(other, kState).data().toString(), QTStr("MissingFiles.Cleared"));
	EXPECT_EQ(count->text(), QTStr("MissingFiles.NumFound").arg("1", "2"));
	model->setData(model->index(other, kNewFile), QString(), Qt::EditRole);
	model->setData(model->index(back, kNewFile), QString(), Qt::EditRole);
	EXPECT_EQ(count->text(), QTStr("MissingFiles.NumFound").arg("0", "2"));

	/* A folder search fills every match without asking. */
	{
		ModalAnswers answers{};
		model->searchFolder(model->entries(), QString::fromStdString(found.string()) + "/",
				    true);
		EXPECT_TRUE(answers.titles.isEmpty());
	}
	EXPECT_EQ(model->foundCount(), 2);

	dialog->findChild<QPushButton *>("doneButton")->click();
	ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 10000));
	EXPECT_EQ(FileOf("Back"), (found / "back.png").string());
	EXPECT_EQ(FileOf("Block"), (found / "block.png").string());
	QImage image = GrabUntil([](const QImage &i) {
		return CountNear(i, Qt::red) > 100 && CountNear(i, Qt::blue) > 100 &&
		       CountNear(i, Qt::green) > 100;
	});
	EXPECT_GT(CountNear(image, Qt::red), 100);
	EXPECT_GT(CountNear(image, Qt::blue), 100);
	EXPECT_GT(CountNear(image, Qt::green), 100);

	main->SetCurrentScene(VEKSource(vek_scene_get_source(previous)), true);
	RemoveSourcesNamed({"Back", "Block"});
	vek_source_remove(vek_scene_get_source(scene));
}
