/* Widgets that follow one source through its signals, the controls dock's
 * buttons on the stand-in main window, and scene handles in data streams. */

#include "main-window/main-window-form.hpp"
#include "mixer_fixture.hpp"
#include "widgets/controls-buttons.hpp"
#include "widgets/silent-update.hpp"
#include "widgets/source-label.hpp"
#include "widgets/visibility-item-widget.hpp"
#include "main-window/main-window.hpp"

#include <QBuffer>
#include <QDataStream>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>

#include <thread>

namespace
{

// Gives each test a scene and that scene's source. Only the scene is released, so source is valid
// no longer than the scene is kept alive. A test that releases the scene itself must set the
// pointer to null, or TearDown would release it a second time.
struct SourceWidgetsTest : MixerTest {
	vek_scene_t *scene = nullptr;
	vek_source_t *source = nullptr;

	void SetUp() override
	{
		MixerTest::SetUp();
		scene = vek_scene_create("Scene A");
		source = vek_scene_get_source(scene);
	}
	void TearDown() override
	{
		vek_scene_release(scene);
		MixerTest::TearDown();
	}
};

TEST_F(SourceWidgetsTest, RenameFromAnotherThreadReachesEveryLabelAndRow)
{
	VEKSourceLabel first(source), second(source);
	VisibilityItemWidget row(source);
	EXPECT_EQ(first.text(), "Scene A");
	EXPECT_EQ(row.GetLabel()->text(), "Scene A");
	QSignalSpy renamed(&first, &VEKSourceLabel::Renamed);

	// The name is set on a thread that does not own the widgets. After the join the rename is
	// done, and qWaitFor processes events so that updates queued for this thread can arrive.
	std::thread worker([this] { vek_source_set_name(source, "Scene B"); });
	worker.join();
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] {
		    // All three texts are asked for together, since the test does not rely on the order in
		    // which the widgets are updated.
		    return first.text() == "Scene B" && second.text() == "Scene B" &&
			   row.GetLabel()->text() == "Scene B";
	    },
	    10000));
	// One rename gives one signal per label, even with two labels and a row on the same source.
	EXPECT_EQ(renamed.count(), 1);
}

TEST_F(SourceWidgetsTest, DestroyedSourceSignalsOnceAndThenNothing)
{
	vek_scene_t *other = vek_scene_create("Other");
	VEKSourceLabel label(source);
	QSignalSpy removed(&label, &VEKSourceLabel::Removed);
	QSignalSpy destroyed(&label, &VEKSourceLabel::Destroyed);
	QSignalSpy renamed(&label, &VEKSourceLabel::Renamed);

	// Called on the test's own thread, so Removed is expected at once, with no waiting for events.
	vek_source_remove(source);
	EXPECT_EQ(removed.count(), 1);
	/* The core destroys a released source on a thread of its own. */
	vek_scene_release(scene);
	// The reference is gone; TearDown must not release it again.
	scene = nullptr;
	EXPECT_TRUE(QTest::qWaitFor([&] { return destroyed.count() == 1; }, 10000));

	/* Another source's signals do not reach the label. */
	VEKSourceLabel otherLabel(vek_scene_get_source(other));
	QSignalSpy otherDestroyed(&otherLabel, &VEKSourceLabel::Destroyed);
	vek_source_set_name(vek_scene_get_source(other), "Renamed");
	vek_source_remove(vek_scene_get_source(other));
	vek_scene_release(other);
	EXPECT_TRUE(QTest::qWaitFor([&] { return otherDestroyed.count() == 1; }, 10000));
	// Delivers whatever is still queued, so that a late signal would show in the counts below.
	QCoreApplication::processEvents();
	EXPECT_EQ(destroyed.count(), 1);
	EXPECT_EQ(removed.count(), 1);
	EXPECT_EQ(renamed.count(), 0);
	// The label keeps the last name it had after its source is gone.
	EXPECT_EQ(label.text(), "Scene A");
}

// The check box works both ways: a click sets the source's state, and a change of that state from
// any thread comes back to the box.
TEST_F(SourceWidgetsTest, EyeEnablesTheSourceAndFollowsIt)
{
	VisibilityItemWidget row(source);
	row.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
	QCheckBox *eye = row.GetCheckBox();
	EXPECT_TRUE(eye->isChecked());

	QTest::mouseClick(eye, Qt::LeftButton);
	// Checked without waiting, as the click itself must disable the source before mouseClick
	// returns.
	EXPECT_FALSE(vek_source_enabled(source));

	std::thread worker([this] { vek_source_set_enabled(source, true); });
	worker.join();
	EXPECT_TRUE(QTest::qWaitFor([&] { return eye->isChecked(); }, 10000));
	vek_source_set_enabled(source, false);
	EXPECT_TRUE(QTest::qWaitFor([&] { return !eye->isChecked(); }, 10000));
}

TEST_F(SourceWidgetsTest, DelegateColoursFollowTheListsStates)
{
	/* The list's own palette, not the theme's. */
	qApp->setStyleSheet(QString());
	QListWidget list;
	QPalette pal = list.palette();
	// Two clearly different colours, so that the result tells which colour group the delegate
	// read.
	pal.setColor(QPalette::Active, QPalette::WindowText, QColor(200, 10, 10));
	pal.setColor(QPalette::Inactive, QPalette::WindowText, QColor(10, 10, 200));
	list.setPalette(pal);
	// A view does not take ownership of its delegate, so the delegate gets the list as its parent
	// and is deleted with it.
	list.setItemDelegate(new VisibilityItemDelegate(&list));
	auto *item = new QListWidgetItem(&list);
	SetupVisibilityItem(&list, item, source);
	auto *row = qobject_cast<VisibilityItemWidget *>(list.itemWidget(item));
	ASSERT_NE(row, nullptr);

	auto colours = [&] {
		// The delegate hands its colours to the row when it paints. Grabbing the list forces that
		// painting; without it the label and box could still show the colours of an earlier state.
		list.grab();
		return std::make_pair(row->GetLabel()->styleSheet(),
				      row->GetCheckBox()->palette().color(QPalette::WindowText));
	};

	/* A view draws its items active while it has the focus. */
	list.show();
	list.activateWindow();
	ASSERT_TRUE(QTest::qWaitForWindowActive(&list));
	list.setFocus();
	list.setCurrentItem(item);
	// The label takes its colour as a style sheet in hex: 200 is c8 and 10 is 0a. The check box
	// takes it through its palette.
	EXPECT_EQ(colours(), std::make_pair(QString("color: #c80a0a;"), QColor(200, 10, 10)));

	/* Another window takes the activation: the inactive colour, also
	 * for the selected row. */
	QWidget elsewhere;
	elsewhere.show();
	elsewhere.activateWindow();
	ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
	ASSERT_TRUE(item->isSelected());
	EXPECT_EQ(colours(), std::make_pair(QString("color: #0a0ac8;"), QColor(10, 10, 200)));
}

/* The next widget the Tab key reaches. */
QWidget *NextTab(QWidget *w)
{
	// The focus chain is a ring, so coming back to w means that no other widget takes Tab. Only
	// the focus policy is looked at: hidden widgets are not skipped, which lets this work on a
	// window that was never shown.
	for (QWidget *next = w->nextInFocusChain(); next != w; next = next->nextInFocusChain())
		if (next->focusPolicy() & Qt::TabFocus)
			return next;
	return nullptr;
}

// Adds a main window to the scene. The window owns the form, so controls is a borrowed pointer
// that ends with it.
struct ControlsTest : SourceWidgetsTest {
	std::unique_ptr<VEKBasic> window;
	QVBoxLayout *controls = nullptr;

	void SetUp() override
	{
		SourceWidgetsTest::SetUp();
		window = std::make_unique<VEKBasic>();
		controls = window->ui->buttonsVLayout;
	}
	void TearDown() override
	{
		// The window goes first, while the scene and what the base fixture set up still exist.
		window.reset();
		SourceWidgetsTest::TearDown();
	}
};

// Positions outside the layout are clamped: -3 puts the button first and 99 puts it last, on
// either side of the recording layout that is there from the start.
TEST_F(ControlsTest, InsertionClampsAndKeepsTheTabOrder)
{
	int topClicks = 0, optionClicks = 0;
	auto *top =
	    new ControlsSplitButton("Top", "streamButton", window.get(), [&] { topClicks++; });
	top->InsertIntoControls(controls, -3);
	auto *end = new ControlsSplitButton("End", "vcamButton", window.get(), [] {});
	// Added before the insertion, so both buttons exist when the tab order is worked out.
	end->AddIconButton("Options", "configIconSmall", window.get(), [&] { optionClicks++; });
	end->InsertIntoControls(controls, 99);

	ASSERT_EQ(controls->count(), 3);
	EXPECT_EQ(controls->itemAt(0)->layout(), top);
	EXPECT_EQ(controls->itemAt(1)->layout(), window->ui->recordingLayout);
	EXPECT_EQ(controls->itemAt(2)->layout(), end);
	EXPECT_TRUE(top->first()->isCheckable());
	EXPECT_EQ(top->first()->property("themeID").toString(), "streamButton");
	EXPECT_EQ(end->second()->toolTip(), "Options");
	EXPECT_EQ(end->second()->accessibleName(), "Options");

	// The Tab key has to follow what is seen from top to bottom: Top, the record button, End and
	// then its options button.
	EXPECT_EQ(NextTab(top->first()), window->ui->recordButton);
	EXPECT_EQ(NextTab(window->ui->recordButton), end->first());
	EXPECT_EQ(NextTab(end->first()), end->second());
	top->first()->click();
	end->second()->click();
	EXPECT_EQ(topClicks, 1);
	EXPECT_EQ(optionClicks, 1);

	// Afterwards second() gives null and the layout holds one item, so callers have to check
	// second() before using it.
	end->RemoveIconButton();
	EXPECT_EQ(end->second(), nullptr);
	EXPECT_EQ(end->count(), 1);
}

/* A delayed stream's menu has no parent: it goes with the window. */
TEST_F(ControlsTest, DelayMenuGoesWithTheWindow)
{
	window->Outputs().StreamDelayStopping(5);
	// QPushButton::setMenu does not take ownership, so nothing on the button's side deletes the
	// menu. The QPointer shows whether the window does.
	QPointer<QMenu> menu = window->Outputs().StreamDelayMenu();
	ASSERT_NE(menu, nullptr);
	EXPECT_EQ(window->ui->streamButton->menu(), menu);
	window.reset();
	EXPECT_TRUE(menu.isNull());
}

TEST_F(ControlsTest, IconAndPauseButtonsStaySquare)
{
	auto *split = new ControlsSplitButton("Stream", "streamButton", window.get(), [] {});
	split->AddIconButton("Options", "configIconSmall", window.get(), [] {});
	split->InsertIntoControls(window->ui->buttonsVLayout, 0);
	auto *pause = new QPushButton(window->ui->controlsWidget);
	window->ui->recordingLayout->addWidget(pause);
	window->ui->recordButton->SetPauseButton(pause);

	window->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
	// First taller, then lower: the side buttons must shrink again as well as grow. The record
	// button is 5 pixels higher than the split button, so each square has to follow its own
	// neighbour: 40 and 45, then 27 and 32.
	for (int height : {40, 27}) {
		split->first()->setFixedHeight(height);
		window->ui->recordButton->setFixedHeight(height + 5);
		// The new heights arrive through layout and resize events, which need the event loop to
		// run.
		EXPECT_TRUE(QTest::qWaitFor(
		    [&] {
			    return split->second()->size() == QSize(height, height) &&
				   pause->size() == QSize(height + 5, height + 5);
		    },
		    10000))
		    << height;
		EXPECT_EQ(split->second()->maximumSize(), QSize(height, height));
		EXPECT_EQ(pause->minimumSize(), QSize(height + 5, height + 5));
	}
	// The record button was given this pause button and outlives it. The resize that follows has
	// to work with the pause button already deleted.
	delete pause;
	window->ui->recordButton->setFixedHeight(50);
	QCoreApplication::processEvents();
}

TEST_F(SourceWidgetsTest, SceneHandlesTravelByName)
{
	// A source that exists under its name but is no scene, so finding the name alone must not be
	// enough.
	vek_source_t *audio = SourceWithChannels(2, "Not a scene");
	// In each case read is the handle expected back. Where it is set, a real handle is written;
	// where it is null, just the name is, since a handle's form in the stream is a plain string.
	const struct {
		QString written;
		vek_scene_t *read;
	} cases[] = {{"Scene A", scene}, {"Gone", nullptr}, {"Not a scene", nullptr}};
	for (const auto &c : cases) {
		QByteArray bytes;
		{
			QDataStream out(&bytes, QIODevice::WriteOnly);
			if (c.read)
				out << VEKScene(c.read);
			else
				out << c.written;
		}
		QDataStream in(bytes);
		// Starts out holding a scene, so that a name which leads nowhere must clear the handle and
		// not just leave it as it was.
		VEKScene read(scene);
		in >> read;
		EXPECT_EQ(read.Get(), c.read) << c.written.toStdString();
	}
	vek_source_release(audio);

	/* A reference of its own: the scene outlives the one the test drops. */
	QByteArray bytes;
	QDataStream out(&bytes, QIODevice::WriteOnly);
	out << VEKScene(scene);
	VEKScene kept;
	QDataStream in(bytes);
	in >> kept;
	vek_scene_release(scene);
	// The test's reference is dropped and TearDown must not drop it again; from here on kept alone
	// holds the scene.
	scene = nullptr;
	ASSERT_NE(kept.Get(), nullptr);
	EXPECT_STREQ(vek_source_get_name(vek_scene_get_source(kept)), "Scene A");
}

} // namespace

TEST_F(SourceWidgetsTest, SilentSettersEmitNothingAndKeepTheBlocking)
{
	// The setters have to block signals while they work and then put back the state they found,
	// not simply unblock. The round that starts unblocked shows the silence, the one that starts
	// blocked shows the state being kept.
	for (bool blockedBefore : {false, true}) {
		SilentUpdateCheckBox check;
		SilentUpdateSpinBox spin;
		// A spin box ends at 99 by default, which would cut the 250 below.
		spin.setRange(0, 1000);
		check.blockSignals(blockedBefore);
		spin.blockSignals(blockedBefore);
		QSignalSpy toggled(&check, &QCheckBox::toggled);
		QSignalSpy changed(&spin, &QSpinBox::valueChanged);

		check.setCheckedSilently(true);
		spin.setValueSilently(250);
		EXPECT_TRUE(check.isChecked());
		EXPECT_EQ(spin.value(), 250);
		EXPECT_EQ(toggled.count(), 0);
		EXPECT_EQ(changed.count(), 0);
		EXPECT_EQ(check.signalsBlocked(), blockedBefore);
		EXPECT_EQ(spin.signalsBlocked(), blockedBefore);

		/* Ordinary setters still signal once unblocked. */
		check.blockSignals(false);
		check.setChecked(false);
		EXPECT_EQ(toggled.count(), 1);
	}
}
