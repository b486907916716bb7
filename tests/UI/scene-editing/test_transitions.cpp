/* The transitions dock and scene switching on the running main window: the
 * default list, names proposed and refused, what a collection saves and
 * loads, and switches read back from the preview's pixels. */

#include "main-window/main_window_fixture.hpp"
#include "main-window/modal_answers.hpp"
#include "main-window/scene_helpers.hpp"

#include <QSpinBox>

namespace
{

QStringList TransitionNames(VEKBasic *main)
{
	QStringList names;
	for (int i = 0; i < main->ui->transitions->count(); i++)
		names << main->ui->transitions->itemText(i);
	return names;
}

void SelectTransition(VEKBasic *main, const QString &name)
{
	main->ui->transitions->setCurrentIndex(main->ui->transitions->findText(name));
}

TEST_F(MainWindowTest, FreshTransitionListHoldsTheDefaultKindsWithFadeSelected)
{
	QStringList expected;
	const char *id;
	for (size_t i = 0; vek_enum_transition_types(i, &id); i++)
		if (!vek_is_source_configurable(id))
			expected << vek_source_get_display_name(id);
	ASSERT_GE(expected.size(), 2);
	EXPECT_EQ(TransitionNames(main), expected);
	EXPECT_EQ(main->ui->transitions->currentText(),
		  vek_source_get_display_name("fade_transition"));
	EXPECT_EQ(main->GetCurrentTransition(), main->fadeTransition.Get());

	VEKSource program(vek_get_output_source(0), VEKTakeRef());
	EXPECT_EQ(program, main->fadeTransition.Get());
	EXPECT_FALSE(main->ui->transitionRemove->isEnabled());
	EXPECT_FALSE(main->ui->transitionProps->isEnabled());
}

TEST_F(MainWindowTest, TransitionNamesAreProposedRefusedSavedAndLoaded)
{
	const QString swipe = vek_source_get_display_name("swipe_transition");
	const QStringList before = TransitionNames(main);
	QString first, second, third;
	{
		ModalAnswers answers{ModalAnswers::Name(swipe, &first)};
		main->AddTransitionOfKind("swipe_transition");
	}
	{
		ModalAnswers answers{ModalAnswers::Name(swipe + " (2)", &second)};
		main->AddTransitionOfKind("swipe_transition");
	}
	{
		ModalAnswers answers{ModalAnswers::Name("", &third), ModalAnswers::Ok(),
				     ModalAnswers::Cancel()};
		main->AddTransitionOfKind("swipe_transition");
		EXPECT_EQ(answers.titles[1], QTStr("NoNameEntered.Title"));
	}
	EXPECT_EQ(first, swipe);
	EXPECT_EQ(second, swipe + " (2)");
	EXPECT_EQ(third, swipe + " (3)");
	EXPECT_EQ(TransitionNames(main), before + QStringList({swipe, swipe + " (2)"}));
	EXPECT_EQ(main->ui->transitions->currentText(), swipe + " (2)");
	EXPECT_TRUE(main->ui->transitionRemove->isEnabled());
	EXPECT_TRUE(main->ui->transitionDuration->isVisible());

	{
		ModalAnswers answers{ModalAnswers::Name(swipe + " (2)"), ModalAnswers::Ok(),
				     ModalAnswers::Cancel()};
		main->RenameTransitionTo(main->GetCurrentTransition());
		EXPECT_EQ(answers.titles.size(), 3);
		EXPECT_EQ(answers.titles.value(1), QTStr("NameExists.Title"));
	}

	/* Only the configurable ones are saved, in list order. */
	VEKDataArray saved(main->SaveTransitions(), VEKTakeRef());
	ASSERT_EQ(vek_data_array_count(saved), 2u);
	for (size_t i = 0; i < 2; i++) {
		VEKData entry(vek_data_array_item(saved, i), VEKTakeRef());
		EXPECT_EQ(QString(vek_data_get_string(entry, "name")),
			  i == 0 ? swipe : swipe + " (2)");
		EXPECT_STREQ(vek_data_get_string(entry, "id"), "swipe_transition");
	}

	VEKData file(vek_data_create_from_json(
			 "{\"transitions\":[{\"name\":\"Lost\",\"id\":\"no_such_transition\","
			 "\"settings\":{}},{\"name\":\"Wiper\",\"id\":\"wipe_transition\","
			 "\"settings\":{}}]}"),
		     VEKTakeRef());
	VEKDataArray entries(vek_data_get_array(file, "transitions"), VEKTakeRef());
	int loaded = 0;
	main->LoadTransitions(
	    entries, [](void *param, vek_source_t *) { ++*static_cast<int *>(param); }, &loaded);
	EXPECT_EQ(loaded, 1);
	EXPECT_EQ(TransitionNames(main),
		  before + QStringList({swipe, swipe + " (2)", "Wiper"}));
	EXPECT_EQ(main->ui->transitions->currentText(), "Wiper");

	for (const QString &name : {QString("Wiper"), swipe + " (2)", swipe}) {
		SelectTransition(main, name);
		ModalAnswers answers{ModalAnswers::Press(QTStr("Yes"))};
		main->on_transitionRemove_clicked();
	}
	EXPECT_EQ(TransitionNames(main), before);
	SelectTransition(main, vek_source_get_display_name("fade_transition"));
}

/* Two scenes the canvas can tell apart: a base colour with a block of
 * another in one corner. */
struct Looks {
	QColor base;
	QColor block;
	bool blockTopLeft;
};

void AddColour(vek_scene_t *scene, const char *name, uint32_t abgr, int cx, int cy, float x,
	       float y)
{
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_int(settings, "color", abgr);
	vek_data_set_int(settings, "width", cx);
	vek_data_set_int(settings, "height", cy);
	vek_source_t *source = vek_source_create("color_source", name, settings, nullptr);
	vek_sceneitem_t *item = vek_scene_add(scene, source);
	vec2 pos = {x, y};
	vek_sceneitem_set_pos(item, &pos);
	vek_source_release(source);
}

/* The preview's pixel at canvas point (x, y). */
QColor CanvasPixel(VEKBasic *main, const QImage &image, float x, float y)
{
	PreviewPlacement where = main->GetPlacement();
	const qreal ratio = image.devicePixelRatio();
	int px = (int)((where.x + x * where.scale) / ratio);
	int py = (int)((where.y + y * where.scale) / ratio);
	return image.pixelColor(px, py);
}

bool Near(const QColor &a, const QColor &b)
{
	return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
	       std::abs(a.blue() - b.blue()) < 40;
}

TEST_F(MainWindowTest, SwitchingScenesShowsInThePreviewThroughTheTransition)
{
	vek_video_info ovi;
	ASSERT_TRUE(vek_get_video_info(&ovi));
	const int cx = (int)ovi.base_width, cy = (int)ovi.base_height;
	vek_scene_t *a = vek_scene_create("Red");
	AddColour(a, "red fill", 0xFF0000FF, cx, cy, 0, 0);
	AddColour(a, "green corner", 0xFF00FF00, cx / 4, cy / 4, 0, 0);
	vek_scene_t *b = vek_scene_create("Blue");
	AddColour(b, "blue fill", 0xFFFF0000, cx, cy, 0, 0);
	AddColour(b, "yellow corner", 0xFF00FFFF, cx / 4, cy / 4, cx * 3 / 4.0f, cy * 3 / 4.0f);
	vek_scene_release(a);
	vek_scene_release(b);

	const QColor red(255, 0, 0), blue(0, 0, 255), green(0, 255, 0), yellow(255, 255, 0);
	/* Centre, top-left corner and bottom-right corner of the canvas. */
	auto looks = [&](const QImage &image, QColor centre, QColor topLeft, QColor bottomRight) {
		return Near(CanvasPixel(main, image, cx / 2.0f, cy / 2.0f), centre) &&
		       Near(CanvasPixel(main, image, cx / 8.0f, cy / 8.0f), topLeft) &&
		       Near(CanvasPixel(main, image, cx * 7 / 8.0f, cy * 7 / 8.0f), bottomRight);
	};
	auto isA = [&](const QImage &image) { return looks(image, red, green, red); };
	auto isB = [&](const QImage &image) { return looks(image, blue, blue, yellow); };

	SelectTransition(main, vek_source_get_display_name("cut_transition"));
	EXPECT_FALSE(main->ui->transitionDuration->isVisible());
	EXPECT_FALSE(main->ui->transitionDurationLabel->isVisible());
	main->ui->scenes->setCurrentRow(RowOfScene(main, "Red"));
	ASSERT_TRUE(isA(GrabUntil(isA)));

	SelectTransition(main, vek_source_get_display_name("fade_transition"));
	EXPECT_TRUE(main->ui->transitionDuration->isVisible());
	main->ui->transitionDuration->setValue(1000);
	LogCapture log;
	QListWidgetItem *itemB = main->ui->scenes->item(RowOfScene(main, "Blue"));
	QTest::mouseClick(main->ui->scenes->viewport(), Qt::LeftButton, Qt::NoModifier,
			  main->ui->scenes->visualItemRect(itemB).center());
	EXPECT_EQ(log.Count("User switched to scene 'Blue'"), 1);

	/* Red fades out as blue comes in: the centre is never back to more
	 * red than before, and mixes pass on the way. */
	bool mixed = false;
	int lastRed = 256;
	bool rising = false;
	QImage image = GrabUntil([&](const QImage &shot) {
		QColor c = CanvasPixel(main, shot, cx / 2.0f, cy / 2.0f);
		if (c.red() > lastRed + 40)
			rising = true;
		lastRed = std::min(lastRed, c.red());
		if (c.red() > 40 && c.blue() > 40)
			mixed = true;
		return isB(shot);
	});
	EXPECT_TRUE(isB(image));
	EXPECT_TRUE(mixed);
	EXPECT_FALSE(rising);

	/* With the cut, the next picture is the other scene whole. */
	SelectTransition(main, vek_source_get_display_name("cut_transition"));
	bool cutMixed = false;
	main->ui->scenes->setCurrentRow(RowOfScene(main, "Red"));
	image = GrabUntil([&](const QImage &shot) {
		QColor c = CanvasPixel(main, shot, cx / 2.0f, cy / 2.0f);
		if (c.red() > 40 && c.blue() > 40)
			cutMixed = true;
		return isA(shot);
	});
	EXPECT_TRUE(isA(image));
	EXPECT_FALSE(cutMixed);

	SelectTransition(main, vek_source_get_display_name("fade_transition"));
	main->ui->transitionDuration->setValue(300);
	main->ui->scenes->setCurrentRow(0);
	RemoveSourcesNamed({"Red", "Blue", "red fill", "green corner", "blue fill", "yellow corner"});
}

} // namespace
