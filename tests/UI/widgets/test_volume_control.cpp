/* The mixer strip on the stand-in main window's undo stack: fader and mute
 * edits made through it and elsewhere, the level texts, the meter's zones
 * and the mouse, and a tone played by the media source reaching the meter. */

#include "main-window/main-window-form.hpp"
#include "mixer_fixture.hpp"
#include "rundir_module.hpp"
#include "widgets/volume-control.hpp"
#include "main-window/main-window.hpp"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest/qtestspontaneevent.h>

#include <thread>

namespace
{

// A stereo source named Mic and a main window whose undo stack the strips write to. Strips made by
// Strip() hold a pointer to that stack, so they have to be gone before TearDown resets the window;
// as locals of the tests they are.
struct StripTest : MixerTest {
	std::unique_ptr<VEKBasic> window;
	vek_source_t *source = nullptr;
	std::chrono::milliseconds oldWindow{};

	void SetUp() override
	{
		MixerTest::SetUp();
		/* A drag is one entry however slowly the test machine runs. */
		oldWindow = undo_stack::repeatWindow;
		undo_stack::repeatWindow = std::chrono::milliseconds(600000);
		// Lets Qt build the accessible interface for the strip's slider; it is removed again in
		// TearDown so that later tests are not affected.
		QAccessible::installFactory(accessibleFactory);
		window = std::make_unique<VEKBasic>();
		// The tests read the undo action to see whether an entry was made, so the history has to
		// start empty.
		window->Undo().clear();
		source = SourceWithChannels(2, "Mic");
	}
	void TearDown() override
	{
		QAccessible::removeFactory(accessibleFactory);
		window.reset();
		vek_source_release(source);
		// The window length is static and would otherwise stay at ten minutes for tests that run
		// later in the same process.
		undo_stack::repeatWindow = oldWindow;
		MixerTest::TearDown();
	}

	std::unique_ptr<VolControl> Strip(bool showConfig = false, bool vertical = false)
	{
		auto strip = std::make_unique<VolControl>(VEKSource(source), showConfig, vertical);
		/* As the mixer gives its strips the window's stack. */
		strip->SetUndoStack(&window->Undo());
		strip->resize(vertical ? 110 : 400, vertical ? 300 : 100);
		return strip;
	}
	void Show(QWidget *w)
	{
		w->show();
		// Assertions return from the function they stand in, so a failure here ends Show and not
		// the test that called it.
		ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
		w->activateWindow();
		ASSERT_TRUE(QTest::qWaitForWindowActive(w));
	}

	QString UndoText() const { return window->ui->actionMainUndo->text(); }
	bool CanUndo() const { return window->ui->actionMainUndo->isEnabled(); }

	/* The slider position the strip's fader gives a volume. */
	static int SliderFor(float mul)
	{
		// Uses a logarithmic fader of its own, so the source is left alone. The deflection runs up
		// to 1.0 and is scaled to 4096 and cut to a whole number; full volume therefore gives
		// 4096.
		vek_fader_t *fader = vek_fader_create(VEK_FADER_LOG);
		vek_fader_set_mul(fader, mul);
		const int value = (int)(vek_fader_get_deflection(fader) * 4096.0f);
		vek_fader_destroy(fader);
		return value;
	}

	static void Mouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
	{
		// A move has no button that caused it, so the button held during a drag is passed in
		// buttons alone. A release is the opposite: the left button caused it and none is held any
		// more.
		QMouseEvent event(type, at, w->mapToGlobal(at),
				  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
				  buttons, Qt::NoModifier);
		QApplication::sendEvent(w, &event);
	}
};

// Press, moves and release all change the volume, and together must leave one entry that goes back
// to the volume before the press.
TEST_F(StripTest, SliderDragIsOneUndoEntry)
{
	auto strip = Strip();
	Show(strip.get());
	VolumeSlider *slider = strip->GetSlider();
	ASSERT_EQ(slider->value(), 4096);
	EXPECT_FALSE(CanUndo());

	/* Pressed at the middle (the handle jumps there), dragged left. */
	const int y = slider->height() / 2;
	Mouse(slider, QEvent::MouseButtonPress, QPoint(slider->width() / 2, y), Qt::LeftButton);
	// Moves in steps of 10 pixels from the middle towards a quarter of the width, so the slider
	// changes many times within one drag.
	for (int x = slider->width() / 2; x > slider->width() / 4; x -= 10)
		Mouse(slider, QEvent::MouseMove, QPoint(x, y), Qt::LeftButton);
	Mouse(slider, QEvent::MouseButtonRelease, QPoint(slider->width() / 4, y), Qt::NoButton);

	EXPECT_LT(slider->value(), 2048);
	EXPECT_LT(vek_source_get_volume(source), 1.0f);
	EXPECT_EQ(UndoText(), "Undo Volume change on 'Mic'");

	window->ui->actionMainUndo->trigger();
	// One undo goes back to full volume, not to some point on the way, and leaves nothing more to
	// undo.
	EXPECT_FLOAT_EQ(vek_source_get_volume(source), 1.0f);
	EXPECT_FALSE(CanUndo());
	/* The core's change comes back to the slider. */
	EXPECT_TRUE(QTest::qWaitFor([&] { return slider->value() == 4096; }, 10000));
}

TEST_F(StripTest, VolumeSetElsewhereMovesTheSliderWithoutAnEntry)
{
	auto strip = Strip();
	std::thread worker([this] { vek_source_set_volume(source, 0.5f); });
	worker.join();
	// The expected position is worked out apart from the strip, through the same kind of fader.
	const int want = SliderFor(0.5f);
	EXPECT_TRUE(QTest::qWaitFor([&] { return strip->GetSlider()->value() == want; }, 10000))
	    << strip->GetSlider()->value() << " " << want;
	// 20 * log10(0.5) is about -6.02, shown with one decimal.
	EXPECT_EQ(strip->GetDbLabel()->text(), "-6.0 dB");
	EXPECT_FALSE(CanUndo());
}

TEST_F(StripTest, MuteClickIsAnEntryAndMuteElsewhereGreysTheMeter)
{
	auto strip = Strip();
	Show(strip.get());
	QCheckBox *box = strip->GetMuteBox();
	EXPECT_EQ(box->accessibleName(), "Mute 'Mic'");
	EXPECT_EQ(strip->GetSlider()->accessibleName(), "Volume of 'Mic'");

	QTest::mouseClick(box, Qt::LeftButton);
	EXPECT_TRUE(vek_source_muted(source));
	EXPECT_EQ(UndoText(), "Undo Mute 'Mic'");
	window->ui->actionMainUndo->trigger();
	EXPECT_FALSE(vek_source_muted(source));
	// The undo changes the source at once, but the box hears of it through the source's signal, so
	// it is waited for.
	EXPECT_TRUE(QTest::qWaitFor([&] { return !box->isChecked(); }, 10000));
	window->ui->actionMainRedo->trigger();
	EXPECT_TRUE(vek_source_muted(source));
	// Leaves the source unmuted and the history with nothing to undo. The mute below is then a
	// real change, and CanUndo at the end would show an entry made for it.
	window->ui->actionMainUndo->trigger();

	/* Muted from another thread: the box follows, the meter greys. */
	std::thread worker([this] { vek_source_set_muted(source, true); });
	worker.join();
	EXPECT_TRUE(QTest::qWaitFor([&] { return box->isChecked(); }, 10000));
	EXPECT_TRUE(strip->GetMeter()->muted);
	const QImage meter = strip->GetMeter()->grab().toImage();
	// Near the left end of the bar, which starts at pixel 5. When muted, the zone colours give way
	// to grey.
	EXPECT_EQ(meter.pixelColor(10, 1), QColor(90, 90, 90));
	EXPECT_FALSE(CanUndo());
}

TEST_F(StripTest, LevelTextsAndAccessibleValue)
{
	auto strip = Strip();
	Show(strip.get());
	QAccessibleInterface *access = QAccessible::queryAccessibleInterface(strip->GetSlider());
	ASSERT_NE(access, nullptr);
	EXPECT_EQ(access->role(), QAccessible::Slider);

	// The text is 20 * log10(mul): 0.1 gives -20.0. A volume of 0.00001 would be -100 dB and
	// already reads as -inf, the same as true silence.
	const struct {
		float mul;
		const char *text;
	} cases[] = {
	    {1.0f, "0.0 dB"}, {0.1f, "-20.0 dB"}, {0.00001f, "-inf dB"}, {0.0f, "-inf dB"}};
	for (const auto &c : cases) {
		vek_source_set_volume(source, c.mul);
		EXPECT_TRUE(
		    QTest::qWaitFor([&] { return strip->GetDbLabel()->text() == c.text; }, 10000))
		    << c.text << " " << strip->GetDbLabel()->text().toStdString();
		// A screen reader is told the level in decibels, not the slider's position.
		EXPECT_EQ(access->text(QAccessible::Value), c.text);
	}
}

TEST_F(StripTest, TruePeakMovesTheZones)
{
	auto strip = Strip();
	VolumeMeter *meter = strip->GetMeter();
	// True peak puts both limits 7 dB higher than sample peak: -20 becomes -13 and -9 becomes -2.
	// Switching back must restore the old pair.
	strip->SetPeakMeterType(VEK_PEAK_METER_TRUE);
	EXPECT_EQ(meter->property("warningLevel").toDouble(), -13.0);
	EXPECT_EQ(meter->property("errorLevel").toDouble(), -2.0);
	strip->SetPeakMeterType(VEK_PEAK_METER_SAMPLE);
	EXPECT_EQ(meter->property("warningLevel").toDouble(), -20.0);
	EXPECT_EQ(meter->property("errorLevel").toDouble(), -9.0);
	strip->SetMeterDecayRate(23.53);
	EXPECT_EQ(meter->property("peakDecayRate").toDouble(), 23.53);
}

TEST_F(StripTest, ConfigButtonOnlyWhenAsked)
{
	// Both layouts are tried, as a horizontal and a vertical strip must treat the config button
	// alike.
	for (bool vertical : {false, true}) {
		auto plain = Strip(false, vertical);
		QSignalSpy plainSpy(plain.get(), &VolControl::ConfigClicked);
		EXPECT_EQ(plain->GetConfigButton(), nullptr);
		EXPECT_TRUE(plain->findChildren<QPushButton *>().isEmpty());
		// The strip's remaining buttons, such as the mute box, are clicked to see that none of
		// them sends ConfigClicked.
		for (QAbstractButton *b : plain->findChildren<QAbstractButton *>())
			QTest::mouseClick(b, Qt::LeftButton);
		EXPECT_EQ(plainSpy.count(), 0);

		auto withButton = Strip(true, vertical);
		QSignalSpy spy(withButton.get(), &VolControl::ConfigClicked);
		QPushButton *button = withButton->GetConfigButton();
		ASSERT_NE(button, nullptr);
		EXPECT_EQ(button->accessibleName(), "Audio options of 'Mic'");
		EXPECT_EQ(button->property("themeID").toString(), "menuIconSmall");
		button->click();
		EXPECT_EQ(spy.count(), 1);
	}
}

TEST_F(StripTest, WheelAndClicksOnMeterAndSlider)
{
	/* The strip in a scrolling parent that counts the wheel events it
	 * gets. */
	struct Parent : QWidget {
		int wheels = 0;
		void wheelEvent(QWheelEvent *e) override
		{
			// Accepting ends the event's way up, so the count tells exactly how many wheel events
			// the strip let through.
			wheels++;
			e->accept();
		}
	} parent;
	auto *layout = new QVBoxLayout(&parent);
	auto *other = new QPushButton("other");
	layout->addWidget(other);
	auto *strip = new VolControl(VEKSource(source));
	layout->addWidget(strip);
	parent.resize(400, 160);
	Show(&parent);
	// Keeps the focus away from the slider for the first wheel event.
	other->setFocus();
	ASSERT_TRUE(other->hasFocus());
	VolumeSlider *slider = strip->GetSlider();
	VolumeMeter *meter = strip->GetMeter();
	// Half way up, so that a wheel step upwards has room to show.
	slider->setValue(2048);

	auto wheel = [&](QWidget *over) {
		const QPoint at = over->rect().center();
		QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
				  Qt::NoModifier, Qt::NoScrollPhase, false);
		/* As from the window system: only such events go on to the
		 * parent when ignored. */
		QSpontaneKeyEvent::setSpontaneous(&event);
		qApp->notify(over, &event);
	};
	wheel(meter);
	// With the slider unfocused the event over the meter changes nothing and goes on to the
	// parent.
	EXPECT_EQ(slider->value(), 2048);
	EXPECT_EQ(parent.wheels, 1);

	/* A click on the meter focuses the slider, which then takes the wheel. */
	QTest::mouseClick(meter, Qt::LeftButton, Qt::NoModifier, meter->rect().center());
	EXPECT_TRUE(slider->hasFocus());
	wheel(meter);
	EXPECT_GT(slider->value(), 2048);
	// Still one: the slider used the second event, so the parent did not scroll as well.
	EXPECT_EQ(parent.wheels, 1);

	/* A left click puts the handle where it lands. */
	QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier,
			  QPoint(slider->width() / 4, slider->height() / 2));
	// A quarter of 4096 is 1024. The margin allows for the handle's width and the style's borders.
	EXPECT_NEAR(slider->value(), 1024, 200);
}

/* A -6 dBFS tone played by the media source lights the strip's meter up to
 * its -6 dB column. */
TEST_F(StripTest, TonePlayedByTheMediaSourceReachesTheMeter)
{
	const fs::path tone = t.path / "tone.wav";
	// An amplitude of 0.5 is about -6 dB of full scale. The bar in the expression separates the
	// two channels, both with the same 1000 Hz tone, for 2 seconds at 48000 Hz. Float samples keep
	// the level exact.
	Child ffmpeg({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
		      "aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=2", "-c:a",
		      "pcm_f32le", tone.string()},
		     {}, t.path / "ffmpeg.log");
	ASSERT_EQ(ffmpeg.wait(), 0) << ffmpeg.output();

	// The module provides the ffmpeg_source type, so it has to be loaded before the source is
	// created.
	ASSERT_TRUE(OpenRundirModule("vek-ffmpeg"));
	// Looping keeps the 2 second tone going for as long as the wait below, up to 30 seconds.
	const std::string json = "{\"local_file\": \"" + tone.string() +
				 "\", \"looping\": true, \"restart_on_activate\": false}";
	vek_data_t *settings = vek_data_create_from_json(json.c_str());
	vek_source_t *media = vek_source_create("ffmpeg_source", "Tone", settings, nullptr);
	vek_data_release(settings);
	ASSERT_NE(media, nullptr);

	{
		auto strip = std::make_unique<VolControl>(VEKSource(media));
		strip->resize(400, 100);
		Show(strip.get());
		VolumeMeter *meter = strip->GetMeter();
		/* Columns of -7 and -5 dB on the bar from pixel 5 to the end. */
		const int bar = meter->width() - 5;
		// The bar spans 60 dB with 0 dB at its right end. With a bar of 300 pixels, -7 dB is 35
		// pixels from the end, at 270, and -5 dB is 25, at 280; the tone's -6 dB falls between
		// them.
		auto column = [&](double db) { return 5 + bar - (int)(db * bar / -60.0); };
		// The lit and the unlit red of the error zone. Both columns lie above its -9 dB limit, so
		// only the level decides which of the two reds they show.
		const QColor fgE(255, 76, 76), bgE(127, 38, 38);
		bool lit = false;
		QImage image;
		lit = QTest::qWaitFor(
		    [&] {
			    // The picture is kept outside the lambda, so the message and the last check use
			    // the same frame that was tested.
			    image = meter->grab().toImage();
			    return image.pixelColor(column(-7), 1) == fgE &&
				   image.pixelColor(column(-5), 1) == bgE;
		    },
		    30000);
		EXPECT_TRUE(lit) << image.pixelColor(column(-7), 1).name().toStdString() << " "
				 << image.pixelColor(column(-5), 1).name().toStdString();
		// -12 dB lies between the -20 and -9 dB limits, in the lit yellow of the warning zone.
		EXPECT_EQ(image.pixelColor(column(-12), 1), QColor(255, 255, 76));
	}
	vek_source_release(media);
}

} // namespace
