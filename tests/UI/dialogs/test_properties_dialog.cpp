/* The properties dialog on the running main window: its preview of the
 * source read back from the screen, the undo step of OK, the close
 * question, Cancel and Restore Defaults, the stored size, and the A/B
 * preview of a transition. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "scene_helpers.hpp"
#include "dialogs/properties-dialog.hpp"
#include "widgets/properties-view.hpp"
#include "widgets/qt-display.hpp"

#include <vek-module.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QSpinBox>

#include <atomic>

namespace properties_dialog_test
{

// Each test opens the properties dialog on a real source, changes something through the dialog's
// own widgets and then compares the source's settings, the undo count or pixels grabbed from the
// screen. The helpers build a source, open the dialog and wait on the event loop, since the
// dialog's rows, its picture and its deletion all come later than the call that causes them.
// Answers to modal questions are set up before the click or close that raises them, because that
// call does not return until the question is answered. The main window and the undo stack are
// shared, so undo steps are counted as differences and the tests remove the sources they made.
VEKSource MakeColourSource(const char *name, uint32_t abgr, int cx, int cy)
{
	// The colour is packed as ABGR with red in the lowest byte: 0xff0000ff is opaque red and
	// 0xffff0000 opaque blue. A zero width or height is left out rather than stored, so the
	// setting has no value of its own.
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_int(settings, "color", abgr);
	if (cx)
		vek_data_set_int(settings, "width", cx);
	if (cy)
		vek_data_set_int(settings, "height", cy);
	return VEKSource(vek_source_create("color_source", name, settings, nullptr),
			 VEKTakeRef());
}

VEKBasicProperties *Open(VEKBasic *main, vek_source_t *source)
{
	main->Dialogs().CreatePropertiesWindow(source);
	// This is null if no dialog was made. A view that is not built within five seconds is not
	// reported here, so the caller's later lookups would fail instead.
	VEKBasicProperties *dialog = main->Dialogs().Properties();
	/* The view builds its rows from the event loop. */
	if (dialog)
		QTest::qWaitFor([&] { return dialog->View()->widget() != nullptr; }, 5000);
	return dialog;
}

bool WaitGone(QPointer<VEKBasicProperties> dialog)
{
	// The pointer is taken as a QPointer because it clears itself when the dialog is destroyed. A
	// raw pointer would stay non-null and the wait could never succeed.
	return QTest::qWaitFor([&] { return dialog.isNull(); }, 5000);
}

QPushButton *Button(VEKBasicProperties *dialog, QDialogButtonBox::StandardButton which)
{
	return dialog->findChild<QDialogButtonBox *>("buttonBox")->button(which);
}

std::string SettingsText(vek_source_t *source)
{
	// The text is copied into the returned string before the settings reference is released.
	// Comparing whole texts also catches a key that was added, not just a changed value.
	VEKData settings(vek_source_get_settings(source), VEKTakeRef());
	return vek_data_get_json(settings);
}

/* The colour at a point of the content fitted into the display, as the
 * dialog fits it (fx, fy from 0 to 1 across the content). */
QColor FittedPixel(VEKQTDisplay *display, double contentAspect, double fx, double fy)
{
	QImage image = display->screen()->grabWindow(display->winId()).toImage();
	double w = image.width(), h = image.height();
	// The content keeps its aspect and is centred, leaving bars on two sides. In a 400x400 image
	// with aspect 16/9, w / h is 1, so fh becomes 225 and the top bar 87.5; fx = fy = 0.5 then
	// gives (200, 200).
	double fw = w, fh = h;
	if (w / h > contentAspect)
		fw = h * contentAspect;
	else
		fh = w / contentAspect;
	int x = int((w - fw) / 2 + fw * fx), y = int((h - fh) / 2 + fh * fy);
	// A point outside the grab, or an empty grab, gives an invalid colour, which Close() never
	// matches, so a waiting caller simply tries again.
	return image.rect().contains(x, y) ? image.pixelColor(x, y) : QColor();
}

bool Close(const QColor &a, const QColor &b)
{
	// Each channel may differ by up to 29, which leaves room for colour conversion on the way to
	// the screen.
	return a.isValid() && std::abs(a.red() - b.red()) < 30 &&
	       std::abs(a.green() - b.green()) < 30 && std::abs(a.blue() - b.blue()) < 30;
}

/* Waits until the point shows colour; the bound only ends a picture that
 * never comes. */
bool PreviewShows(VEKBasicProperties *dialog, double aspect, double fx, double fy, QColor colour)
{
	auto *display = dialog->findChild<VEKQTDisplay *>("preview");
	return QTest::qWaitFor(
	    [&] { return Close(FittedPixel(display, aspect, fx, fy), colour); }, 10000);
}

ModalAnswers::Step PickColour(QColor colour)
{
	// The colour is captured by value because the step runs after PickColour() has returned.
	return [colour](QDialog *dialog) {
		if (auto *picker = qobject_cast<QColorDialog *>(dialog))
			picker->setCurrentColor(colour);
		dialog->accept();
	};
}

QPushButton *ButtonNamed(QWidget *in, const QString &text)
{
	for (auto *button : in->findChildren<QPushButton *>())
		if (button->text() == text)
			return button;
	return nullptr;
}

/* A kind with sound and no picture. */
void RegisterAudioOnlyKind()
{
	// The kind stays registered for the whole process, so a second call must not register the same
	// id again.
	static bool registered = false;
	if (registered)
		return;
	registered = true;
	vek_source_info info = {};
	info.id = "props_audio_only";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_AUDIO;
	info.get_name = [](void *) { return "Audio only"; };
	info.create = [](vek_data_t *, vek_source_t *) -> void * { return new int(0); };
	info.destroy = [](void *data) { delete static_cast<int *>(data); };
	vek_register_source(&info);
}

} // namespace properties_dialog_test

using namespace properties_dialog_test;

TEST_F(MainWindowTest, PropertiesPreviewFollowsEditsAndOkLeavesOneUndoStep)
{
	vek_scene_t *scene = MakeScene("Props scene", {});
	vek_scene_t *other = MakeScene("Props other", {});
	VEKSource colour = MakeColourSource("Props colour", 0xff0000ff, 320, 180);
	vek_sceneitem_t *item = vek_scene_add(scene, colour);
	main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	const double aspect = 320.0 / 180.0;

	QPointer<VEKBasicProperties> dialog = Open(main, colour);
	ASSERT_TRUE(dialog);
	EXPECT_TRUE(PreviewShows(dialog, aspect, 0.5, 0.5, Qt::red));

	{
		// The click blocks in the colour dialog, so the answer has to be waiting before it.
		ModalAnswers answers{PickColour(Qt::blue)};
		QPushButton *pick = ButtonNamed(dialog, QTStr("Basic.PropertiesWindow.SelectColor"));
		ASSERT_NE(pick, nullptr);
		pick->click();
		EXPECT_EQ(answers.unexpected, 0);
	}
	EXPECT_TRUE(PreviewShows(dialog, aspect, 0.5, 0.5, Qt::blue));

	/* The scene current at OK is the one undo brings back. */
	size_t entries = main->Undo().undo_count();
	Button(dialog, QDialogButtonBox::Ok)->click();
	EXPECT_TRUE(WaitGone(dialog));
	ASSERT_EQ(main->Undo().undo_count(), entries + 1);

	// Moving to the other scene first means undo has to switch back, not merely restore the
	// colour.
	main->SetCurrentScene(VEKSource(vek_scene_get_source(other)), true);
	main->Undo().undo();
	VEKData settings(vek_source_get_settings(colour), VEKTakeRef());
	// The cast compares the low 32 bits only, so a sign-extended value would match as well.
	EXPECT_EQ((uint32_t)vek_data_get_int(settings, "color"), 0xff0000ffu);
	EXPECT_EQ(CurrentSceneName(main), "Props scene");
	/* The main preview follows: the item sits at the canvas's top left. */
	QImage shown = GrabUntil([&](const QImage &image) {
		// Canvas point (100, 50) lies inside the 320x180 item. With an offset of (10, 20), a scale
		// of 0.5 and a pixel ratio of 1 it is read at (60, 45). The placement is fetched again on
		// each try, so a layout change during the wait is followed.
		QColor c = image.pixelColor((int)((main->MainView().GetPlacement().x +
						   100 * main->MainView().GetPlacement().scale) /
						  image.devicePixelRatio()),
					    (int)((main->MainView().GetPlacement().y +
						   50 * main->MainView().GetPlacement().scale) /
						  image.devicePixelRatio()));
		return Close(c, Qt::red);
	});
	EXPECT_TRUE(Close(shown.pixelColor((int)((main->MainView().GetPlacement().x +
						  100 * main->MainView().GetPlacement().scale) /
						 shown.devicePixelRatio()),
					   (int)((main->MainView().GetPlacement().y +
						  50 * main->MainView().GetPlacement().scale) /
						 shown.devicePixelRatio())),
			  Qt::red));
	main->Undo().redo();
	settings = VEKData(vek_source_get_settings(colour), VEKTakeRef());
	EXPECT_EQ((uint32_t)vek_data_get_int(settings, "color"), 0xffff0000u);

	/* Unchanged: no question, no step. */
	entries = main->Undo().undo_count();
	{
		// With no steps given, a question of any kind would show up in the titles, which must stay
		// empty for both ways of closing.
		ModalAnswers answers{};
		dialog = Open(main, colour);
		ASSERT_TRUE(dialog);
		dialog->close();
		EXPECT_TRUE(WaitGone(dialog));
		dialog = Open(main, colour);
		Button(dialog, QDialogButtonBox::Ok)->click();
		EXPECT_TRUE(WaitGone(dialog));
		EXPECT_TRUE(answers.titles.isEmpty());
	}
	EXPECT_EQ(main->Undo().undo_count(), entries);

	(void)item;
	vek_source_remove(colour);
	RemoveSourcesNamed({"Props scene", "Props other"});
}

TEST_F(MainWindowTest, PropertiesCloseQuestionAndCancelRestoreTheOpeningCopy)
{
	/* "width" has no value at opening: editing sets it for the first time. */
	VEKSource colour = MakeColourSource("Props closing", 0xff00ff00, 0, 0);
	const std::string opening = SettingsText(colour);
	const QString title = QT_UTF8(TranslateKey("Basic.PropertiesWindow.ConfirmTitle"));

	auto editWidth = [&](VEKBasicProperties *dialog, int value) {
		// The first spin box is taken to be the width; the check for 124 after Save confirms it. A
		// failed assertion leaves only this lambda, not the test.
		auto boxes = dialog->View()->findChildren<QSpinBox *>();
		ASSERT_FALSE(boxes.isEmpty());
		boxes.front()->setValue(value);
	};

	QPointer<VEKBasicProperties> dialog = Open(main, colour);
	ASSERT_TRUE(dialog);
	editWidth(dialog, 123);
	// The edit has reached the source before any question is asked, so Discard and Cancel must
	// actively put the old settings back.
	ASSERT_NE(SettingsText(colour), opening);
	{
		ModalAnswers answers{ModalAnswers::Press(QTStr("Cancel"))};
		dialog->close();
		EXPECT_EQ(answers.titles, QStringList{title});
		EXPECT_TRUE(dialog && dialog->isVisible());
	}
	{
		ModalAnswers answers{ModalAnswers::Press(QTStr("Discard"))};
		// This is the same dialog, kept open by the Cancel answer and still holding the edit to
		// 123.
		dialog->close();
		EXPECT_TRUE(WaitGone(dialog));
		EXPECT_EQ(SettingsText(colour), opening);
	}

	dialog = Open(main, colour);
	editWidth(dialog, 124);
	{
		ModalAnswers answers{ModalAnswers::Press(QTStr("Save"))};
		dialog->close();
		EXPECT_TRUE(WaitGone(dialog));
	}
	VEKData settings(vek_source_get_settings(colour), VEKTakeRef());
	EXPECT_EQ(vek_data_get_int(settings, "width"), 124);

	/* The Cancel button asks nothing and puts back exactly the copy. */
	const std::string saved = SettingsText(colour);
	dialog = Open(main, colour);
	editWidth(dialog, 125);
	{
		ModalAnswers answers{};
		Button(dialog, QDialogButtonBox::Cancel)->click();
		EXPECT_TRUE(WaitGone(dialog));
		EXPECT_TRUE(answers.titles.isEmpty());
	}
	EXPECT_EQ(SettingsText(colour), saved);

	vek_source_remove(colour);
}

TEST_F(MainWindowTest, PropertiesRestoreDefaultsOnImmediateAndDeferredViews)
{
	VEKSource colour = MakeColourSource("Props defaults", 0xff0000ff, 320, 180);
	QPointer<VEKBasicProperties> dialog = Open(main, colour);
	ASSERT_TRUE(dialog);
	EXPECT_TRUE(PreviewShows(dialog, 320.0 / 180.0, 0.5, 0.5, Qt::red));
	{
		// Restore Defaults counts as a change, so this answer is meant for the question at close.
		ModalAnswers answers{ModalAnswers::Press(QTStr("Discard"))};
		Button(dialog, QDialogButtonBox::RestoreDefaults)->click();
		VEKData settings(vek_source_get_settings(colour), VEKTakeRef());
		// The value must be cleared, not overwritten with a copy of the default.
		EXPECT_FALSE(vek_data_has_user_value(settings, "color"));
		/* Applied at once: the kind's own (grey or white) colour shows. */
		auto *display = dialog->findChild<VEKQTDisplay *>("preview");
		EXPECT_TRUE(QTest::qWaitFor(
		    [&] {
			    // The aspect passed here does not matter: at 0.5 the bars cancel out and the point
			    // is the middle of the display whatever the content's shape.
			    QColor c = FittedPixel(display, 16.0 / 9.0, 0.5, 0.5);
			    return c.isValid() && c.red() > 200 && c.red() == c.green() &&
				   c.green() == c.blue();
		    },
		    10000));
		dialog->close();
		EXPECT_TRUE(WaitGone(dialog));
	}

	VEKData mediaSettings(vek_data_create(), VEKTakeRef());
	// A value of its own gives Restore Defaults something to clear and Discard something to bring
	// back.
	vek_data_set_bool(mediaSettings, "looping", true);
	VEKSource media(vek_source_create("ffmpeg_source", "Props media", mediaSettings, nullptr),
			VEKTakeRef());
	ASSERT_NE(media.Get(), nullptr);
	dialog = Open(main, media);
	ASSERT_TRUE(dialog);
	ASSERT_TRUE(dialog->View()->UpdatesDeferred());
	Button(dialog, QDialogButtonBox::RestoreDefaults)->click();
	VEKData settings(vek_source_get_settings(media), VEKTakeRef());
	EXPECT_FALSE(vek_data_has_user_value(settings, "looping"));
	/* The rows were built again from the cleared tree. */
	vek_properties_t *sheet = vek_source_properties(media);
	// The label is copied into a QString before the sheet it comes from is destroyed.
	const QString looping =
	    QT_UTF8(vek_property_description(vek_properties_get(sheet, "looping")));
	vek_properties_destroy(sheet);
	// The box is looked up on every call, since rebuilding the rows replaces it and a kept pointer
	// could dangle.
	auto loopingBox = [&]() -> QCheckBox * {
		for (auto *box : dialog->View()->findChildren<QCheckBox *>())
			if (box->text() == looping)
				return box;
		return nullptr;
	};
	EXPECT_TRUE(QTest::qWaitFor([&] { return loopingBox() && !loopingBox()->isChecked(); },
				    5000));
	{
		ModalAnswers answers{ModalAnswers::Press(QTStr("Discard"))};
		dialog->close();
		EXPECT_TRUE(WaitGone(dialog));
	}
	settings = VEKData(vek_source_get_settings(media), VEKTakeRef());
	EXPECT_TRUE(vek_data_get_bool(settings, "looping"));

	vek_source_remove(colour);
	vek_source_remove(media);
}

TEST_F(MainWindowTest, PropertiesSizeIsKeptAndRemovalOrNoPictureAreHandled)
{
	VEKSource colour = MakeColourSource("Props sized", 0xff0000ff, 64, 64);
	QPointer<VEKBasicProperties> dialog = Open(main, colour);
	ASSERT_TRUE(dialog);
	dialog->resize(900, 700);
	dialog->close();
	ASSERT_TRUE(WaitGone(dialog));
	dialog = Open(main, colour);
	EXPECT_EQ(dialog->size(), QSize(900, 700));
	dialog->close();
	ASSERT_TRUE(WaitGone(dialog));

	config_set_int(App()->GlobalConfig(), "PropertiesWindow", "cx", 300);
	config_set_int(App()->GlobalConfig(), "PropertiesWindow", "cy", 900);
	dialog = Open(main, colour);
	// The stored 300x900 is not used even in part: the height is 580, not 900.
	EXPECT_EQ(dialog->size(), QSize(720, 580));

	/* Removing the source closes its dialog. */
	vek_source_remove(colour);
	EXPECT_TRUE(WaitGone(dialog));

	RegisterAudioOnlyKind();
	VEKSource sound(vek_source_create("props_audio_only", "Props sound", nullptr, nullptr),
			VEKTakeRef());
	ASSERT_NE(sound.Get(), nullptr);
	dialog = Open(main, sound);
	ASSERT_TRUE(dialog);
	EXPECT_TRUE(dialog->findChild<VEKQTDisplay *>("preview")->isHidden());
	dialog->close();
	EXPECT_TRUE(WaitGone(dialog));
	vek_source_remove(sound);
}

TEST_F(MainWindowTest, PropertiesTransitionPreviewPlaysBetweenTheSampleScenes)
{
	// The counter is static so that the lambda captures nothing and can serve as a plain callback,
	// and atomic because the signal may arrive on another thread.
	static std::atomic<int> stops{0};
	auto onStop = [](void *, calldata_t *) { stops++; };

	vek_video_info ovi = {};
	vek_get_video_info(&ovi);
	const double aspect = double(ovi.base_width) / double(ovi.base_height);
	/* Left of the label, inside the leading space. */
	const double fx = 0.03, fy = 0.5;
	// The two colours swap green and blue, 111 against 178. That gap of 67 is well over the
	// tolerance in Close(), so one cannot pass for the other.
	const QColor a(0x52, 0x6f, 0xb2), b(0x52, 0xb2, 0x6f);

	auto press = [&](VEKBasicProperties *dialog) {
		// The count is read before the click, so a run that stops at once is still noticed.
		int before = stops;
		auto *button = dialog->findChild<QPushButton *>("previewTransition");
		ASSERT_NE(button, nullptr);
		button->click();
		EXPECT_TRUE(QTest::qWaitFor([&] { return stops > before; }, 10000));
	};

	struct Case {
		// Without an edit the second press plays back from B to A; with one, the clone is reset to
		// A and the press plays to B again.
		const char *kind;
		bool edit;
	} cases[] = {{"fade_transition", false}, {"swipe_transition", true}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.kind);
		VEKSource transition(vek_source_create_private(c.kind, "Props transition", nullptr),
				     VEKTakeRef());
		ASSERT_NE(transition.Get(), nullptr);
		QPointer<VEKBasicProperties> dialog = Open(main, transition);
		ASSERT_TRUE(dialog);
		ASSERT_TRUE(QTest::qWaitFor(
		    [&] { return dialog->findChild<QPushButton *>("previewTransition"); }, 5000));
		EXPECT_TRUE(PreviewShows(dialog, aspect, fx, fy, a));
		ASSERT_NE(dialog->TransitionClone(), nullptr);
		/* The clone plays off the output channels: no audio side ends
		 * its run, so the end of its picture is what marks the stop. */
		VEKSignal stopped(vek_source_get_signal_handler(dialog->TransitionClone()),
				  "transition_video_stop", onStop, nullptr);

		press(dialog);
		EXPECT_TRUE(PreviewShows(dialog, aspect, fx, fy, b));
		if (c.edit) {
			/* An edit stops the clone at A; the next press plays to B. */
			auto boxes = dialog->View()->findChildren<QCheckBox *>();
			ASSERT_FALSE(boxes.isEmpty());
			boxes.front()->toggle();
			EXPECT_TRUE(PreviewShows(dialog, aspect, fx, fy, a));
			// The edit may rebuild the rows and the button with them. The result is not checked
			// here because press() asserts that the button exists.
			QTest::qWaitFor(
			    [&] { return dialog->findChild<QPushButton *>("previewTransition"); },
			    5000);
			press(dialog);
			EXPECT_TRUE(PreviewShows(dialog, aspect, fx, fy, b));
		} else {
			press(dialog);
			EXPECT_TRUE(PreviewShows(dialog, aspect, fx, fy, a));
		}

		ModalAnswers answers{ModalAnswers::Press(QTStr("Discard"))};
		dialog->close();
		EXPECT_TRUE(WaitGone(dialog));
	}
}
