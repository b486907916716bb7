/* The small input widgets of forms. */

#include "forms_fixture.hpp"
#include "widgets/buttons.hpp"
#include "widgets/list-widgets.hpp"
#include "widgets/scroll-areas.hpp"
#include "widgets/slider-ignorewheel.hpp"
#include "widgets/text-widgets.hpp"

#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

namespace
{

/* As from the window system: only such wheel events go on to the parent
 * when the widget ignores them. */
void wheel(QWidget *widget, int delta)
{
	// The same point is given in the widget's own coordinates and on the screen. Only the vertical
	// angle delta is set, so -120 is one notch towards the user, which scrolls a view down.
	QPointF pos(5, 5);
	QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
			  Qt::NoModifier, Qt::NoScrollPhase, false);
	/* sendEvent would clear the flag again. */
	QSpontaneKeyEvent::setSpontaneous(&event);
	// Calling notify directly keeps the spontaneous flag set on the line before, so an ignored
	// event can climb to the scroll area.
	qApp->notify(widget, &event);
}

// Each control is wheeled twice in a fresh scroll area. Without focus its value must stay and the
// form must scroll; with focus the value must change and the form must stay put.
TEST_F(FormsTest, WheelScrollsTheFormUnlessFocused)
{
	// The control types differ, so each case brings its own maker and its own way to read the
	// value. All start in the middle of their range, which leaves room for a wheel step either
	// way.
	const struct {
		const char *name;
		std::function<QWidget *()> make;
		std::function<int(QWidget *)> value;
	} cases[] = {
	    {"slider",
	     [] {
		     auto *s = new SliderIgnoreScroll(Qt::Horizontal);
		     s->setRange(0, 100);
		     s->setValue(50);
		     return s;
	     },
	     [](QWidget *w) { return static_cast<QSlider *>(w)->value(); }},
	    {"spin box",
	     [] {
		     auto *s = new SpinBoxIgnoreScroll();
		     s->setRange(0, 100);
		     s->setValue(50);
		     return s;
	     },
	     [](QWidget *w) { return static_cast<QSpinBox *>(w)->value(); }},
	    {"double slider",
	     [] {
		     auto *s = new DoubleSlider();
		     s->setOrientation(Qt::Horizontal);
		     // Steps of 0.1 from 0.0 to 10.0 give about 100 slider positions, and 5.0 lies
		     // halfway.
		     s->SetRange(0.0, 10.0, 0.1, 5.0);
		     return s;
	     },
	     [](QWidget *w) { return static_cast<QSlider *>(w)->value(); }},
	};

	for (const auto &c : cases) {
		VScrollArea area;
		auto *content = new QWidget;
		auto *box = new QVBoxLayout(content);
		/* Takes the focus the window would give the control. */
		auto *other = new QLineEdit;
		box->addWidget(other);
		QWidget *control = c.make();
		box->addWidget(control);
		auto *tall = new QWidget;
		// Content of 2000 pixels in an area 200 high makes sure that the vertical bar has
		// somewhere to go.
		tall->setFixedHeight(2000);
		box->addWidget(tall);
		area.setWidget(content);
		area.resize(300, 200);
		area.show();
		area.activateWindow();
		// A widget reports hasFocus only in the active window, so both focus checks below depend
		// on this wait.
		ASSERT_TRUE(QTest::qWaitForWindowActive(&area)) << c.name;

		other->setFocus();
		ASSERT_FALSE(control->hasFocus()) << c.name;
		// Serves as the baseline for both halves: the first wheel event has to leave the value
		// here, so the second can be compared with it too.
		const int before = c.value(control);
		wheel(control, -120);
		EXPECT_EQ(c.value(control), before) << c.name;
		EXPECT_GT(area.verticalScrollBar()->value(), 0) << c.name;

		// Back to the top, so that any scrolling by the second wheel event would show as a value
		// other than 0.
		area.verticalScrollBar()->setValue(0);
		control->setFocus();
		ASSERT_TRUE(control->hasFocus()) << c.name;
		wheel(control, -120);
		// Only a change is asked for, as the size of a wheel step depends on the control and the
		// platform's settings.
		EXPECT_NE(c.value(control), before) << c.name;
		EXPECT_EQ(area.verticalScrollBar()->value(), 0) << c.name;
	}
}

// The double range is mapped onto whole slider steps: 2.0 / 0.25 gives positions 0 to 8, and a
// start of 0.625 is 2.5 steps.
TEST_F(FormsTest, DoubleSliderRange)
{
	DoubleSlider slider;
	// Connected before SetRange, so that the signals sent while the range is being set are caught
	// as well.
	QSignalSpy values(&slider, &DoubleSlider::doubleValChanged);
	slider.SetRange(0.0, 2.0, 0.25, 0.625);
	EXPECT_EQ(slider.minimum(), 0);
	EXPECT_EQ(slider.maximum(), 8);
	/* 2.5 rounded away from zero */
	EXPECT_EQ(slider.value(), 3);
	ASSERT_FALSE(values.isEmpty());
	// The signal carries the value of the rounded position, 3 * 0.25 = 0.75, and not the 0.625
	// that was asked for.
	EXPECT_DOUBLE_EQ(values.last().at(0).toDouble(), 0.75);

	// 1.9 / 0.25 = 7.6, which rounds to position 8.
	slider.setDoubleVal(1.9);
	EXPECT_EQ(slider.value(), 8);
}

TEST_F(FormsTest, MediaSliderIgnoresWheelAndUpDown)
{
	MediaSlider slider;
	slider.setOrientation(Qt::Horizontal);
	slider.setRange(0, 200);
	slider.setValue(50);
	slider.resize(100, 20);
	slider.show();
	slider.activateWindow();
	ASSERT_TRUE(QTest::qWaitForWindowActive(&slider));
	// The slider has the focus here, so its indifference to the wheel does not hang on being
	// unfocused, unlike the form controls above.
	slider.setFocus();

	wheel(&slider, -120);
	QTest::keyClick(&slider, Qt::Key_Up);
	QTest::keyClick(&slider, Qt::Key_Down);
	EXPECT_EQ(slider.value(), 50);
	QTest::keyClick(&slider, Qt::Key_Right);
	EXPECT_EQ(slider.value(), 51);

	QSignalSpy hovered(&slider, &MediaSlider::mediaSliderHovered);
	// Sent straight to the slider with no button held. At x = 25 of 100 pixels over a range of 0
	// to 200, the hovered value is 25 / 100 * 200 = 50, whatever the slider's own value is.
	QMouseEvent move(QEvent::MouseMove, QPointF(25, 5), slider.mapToGlobal(QPointF(25, 5)),
			 Qt::NoButton, Qt::NoButton, Qt::NoModifier);
	QApplication::sendEvent(&slider, &move);
	ASSERT_EQ(hovered.count(), 1);
	EXPECT_EQ(hovered.at(0).at(0).toInt(), 50);
}

TEST_F(FormsTest, LineEditAutoResizeKeepsItsLength)
{
	LineEditAutoResize edit;
	QSignalSpy returns(&edit, &LineEditAutoResize::returnPressed);
	edit.setMaxLength(5);
	edit.setPlainText("abcde");
	edit.moveCursor(QTextCursor::End);

	QTest::keyClick(&edit, Qt::Key_F);
	EXPECT_EQ(edit.toPlainText(), "abcde");
	/* A shifted letter gets in and is trimmed away again. */
	QTest::keyClick(&edit, Qt::Key_F, Qt::ShiftModifier);
	EXPECT_EQ(edit.toPlainText(), "abcde");
	EXPECT_EQ(edit.textCursor().position(), 5);

	// Moving and deleting must still work at full length. From between d and e, Backspace removes
	// the d, which makes room for the x at the same place.
	QTest::keyClick(&edit, Qt::Key_Left);
	EXPECT_EQ(edit.textCursor().position(), 4);
	QTest::keyClick(&edit, Qt::Key_Backspace);
	EXPECT_EQ(edit.toPlainText(), "abce");
	QTest::keyClick(&edit, Qt::Key_X);
	EXPECT_EQ(edit.toPlainText(), "abcxe");

	// Return is reported as a signal and puts no line break into the text.
	QTest::keyClick(&edit, Qt::Key_Return);
	EXPECT_EQ(returns.count(), 1);
	EXPECT_EQ(edit.toPlainText(), "abcxe");
}

// The button is 100 pixels wide: a press at x = 75 opens the menu, one at x = 60 is an ordinary
// click.
TEST_F(FormsTest, MenuButtonAreas)
{
	MenuButton button("Go");
	QMenu menu;
	menu.addAction("one");
	button.setMenu(&menu);
	button.resize(100, 30);
	button.show();
	QSignalSpy clicks(&button, &QAbstractButton::clicked);

	/* The menu runs its own loop until it is closed. */
	bool shown = false;
	// Has to be queued before the press, because mousePress does not return while the menu is
	// open. The menu's loop runs this timer, which notes that the menu is up and then closes it.
	QTimer::singleShot(0, [&] {
		shown = QApplication::activePopupWidget() == &menu;
		menu.close();
	});
	QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(75, 15));
	EXPECT_TRUE(shown);
	// The press that opened the menu must not leave the button down, or the release below would
	// count as a click.
	EXPECT_FALSE(button.isDown());
	QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(75, 15));
	EXPECT_EQ(clicks.count(), 0);

	QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(60, 15));
	EXPECT_TRUE(button.isDown());
	EXPECT_FALSE(menu.isVisible());
	QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(60, 15));
	EXPECT_FALSE(button.isDown());
	EXPECT_EQ(clicks.count(), 1);
}

TEST_F(FormsTest, UrlPushButtonOpensOnlyWebAddresses)
{
	// The file scheme is listed beside the web ones, although the table expects a file address not
	// to be opened.
	OpenedUrls opened({"http", "https", "file"});
	UrlPushButton button;
	QSignalSpy clicks(&button, &QAbstractButton::clicked);

	const struct {
		const char *url;
		bool opens;
	} cases[] = {
	    {"", false},
	    {"http://example.com/help", true},
	    {"file:///etc/passwd", false},
	    {"https://example.com/a b", false}, /* not strict */
	};
	for (const auto &c : cases) {
		opened.urls.clear();
		button.setTargetUrl(QUrl(c.url));
		// The tool tip shows the address even when a click would not open it.
		EXPECT_EQ(button.toolTip(), QUrl(c.url).toString());
		QTest::mousePress(&button, Qt::LeftButton);
		QTest::mouseRelease(&button, Qt::LeftButton);
		// An assertion rather than an expectation, as urls[0] below needs an element to be there.
		ASSERT_EQ(opened.urls.size(), c.opens ? 1u : 0u) << c.url;
		if (c.opens) {
			EXPECT_EQ(opened.urls[0].toString(), c.url);
		}
	}
	// The spy spans all four cases, so even the press and release that opened an address gave no
	// clicked signal.
	EXPECT_EQ(clicks.count(), 0);
}

TEST_F(FormsTest, ClearListWidgetItemsIsSeenAsClearing)
{
	QListWidget list;
	// A QPointer turns null when its widget is deleted, which lets the end of the test ask after
	// the rows without touching freed memory.
	std::vector<QPointer<QWidget>> rows;
	for (int i = 0; i < 3; i++) {
		auto *item = new QListWidgetItem(&list);
		auto *row = new QWidget;
		list.setItemWidget(item, row);
		rows.emplace_back(row);
	}
	// With a current row set, emptying the list has to change it, and so the signal below is sent
	// during the clearing.
	list.setCurrentRow(1);

	std::vector<bool> seen;
	// Reads the property at the moment of each signal; a handler in the program could tell a
	// clearing from a user's choice in the same way.
	QObject::connect(&list, &QListWidget::currentRowChanged,
			 [&] { seen.push_back(list.property("clearing").toBool()); });
	ClearListWidgetItems(&list);

	// Without at least one signal the loop below would pass without checking anything.
	ASSERT_FALSE(seen.empty());
	for (bool clearing : seen)
		EXPECT_TRUE(clearing);
	EXPECT_FALSE(list.property("clearing").toBool());
	EXPECT_EQ(list.count(), 0);
	// No events are processed in between, so the row widgets must be gone by the time
	// ClearListWidgetItems returns.
	for (auto &row : rows)
		EXPECT_TRUE(row.isNull());
}

} // namespace
