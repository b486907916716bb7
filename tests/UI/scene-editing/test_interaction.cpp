/* The interaction dialog of the running main window under a Qt scale of
 * 1.5, on a source kind of the test's own that takes interaction and
 * records every event it gets; pointer and keys come through XTest. */

#include "main-window/main_window_fixture.hpp"
#include "scene-editing/interaction-dialog.hpp"
#include "widgets/qt-display.hpp"

#include <vek-frontend-api.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut

#include <QWheelEvent>

namespace
{

// One record type serves the five callbacks: each fills the fields of its own kind and the rest
// keep the defaults below, so a Move record still has button -1 and count 0.
struct Received {
	enum Kind { Click, Move, Wheel, Focus, Key } kind;
	vek_mouse_event mouse = {};
	int32_t button = -1;
	bool up = false;
	uint32_t count = 0;
	bool leave = false;
	int dx = 0, dy = 0;
	bool focus = false;
	uint32_t modifiers = 0;
	std::string text;
	uint32_t nativeModifiers = 0, scancode = 0, vkey = 0;
};

/* A 200 x 100 picture, blue with a red 50 x 25 block at the top left. */
struct Recorder {
	// Guards events. Add, WaitFor and Take each hold it while they touch the list.
	std::mutex mutex;
	std::vector<Received> events;
	// Both are private sources whose creation references this struct owns; the kind's destroy
	// callback releases them.
	vek_source_t *background = nullptr;
	vek_source_t *block = nullptr;

	void Add(Received r)
	{
		std::lock_guard<std::mutex> lock(mutex);
		events.push_back(std::move(r));
	}
};

// Returns a new source whose reference the caller must release. The settings object is dropped
// when the function returns.
vek_source_t *ColourSource(const char *name, int w, int h, uint32_t colour)
{
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_int(settings, "width", w);
	vek_data_set_int(settings, "height", h);
	vek_data_set_int(settings, "color", colour);
	return vek_source_create_private("color_source", name, settings);
}

void RegisterRecorderKind()
{
	static bool registered = false;
	if (registered)
		return;
	// SetUp calls this before each test, but the kind is registered once per process.
	registered = true;
	vek_source_info info = {};
	info.id = "interaction_recorder";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_INTERACTION;
	info.get_name = [](void *) { return "Interaction recorder"; };
	// The pointer returned here comes back as data in the other callbacks, and vek_obj_get_data
	// hands the same one to the fixture.
	info.create = [](vek_data_t *, vek_source_t *) -> void * {
		auto *r = new Recorder;
		// The colour's bytes run alpha, blue, green, red from the top: 0xffff0000 is opaque blue
		// and 0xff0000ff opaque red.
		r->background = ColourSource("recorder background", 200, 100, 0xffff0000);
		r->block = ColourSource("recorder block", 50, 25, 0xff0000ff);
		return r;
	};
	info.destroy = [](void *data) {
		auto *r = static_cast<Recorder *>(data);
		vek_source_release(r->background);
		vek_source_release(r->block);
		delete r;
	};
	info.get_width = [](void *) -> uint32_t { return 200; };
	info.get_height = [](void *) -> uint32_t { return 100; };
	info.video_render = [](void *data, gs_effect_t *) {
		auto *r = static_cast<Recorder *>(data);
		vek_source_video_render(r->background);
		// Drawn second and at the same origin, so the block covers the background's top left
		// corner.
		vek_source_video_render(r->block);
	};
	info.mouse_click = [](void *data, const vek_mouse_event *event, int32_t type, bool up,
			      uint32_t count) {
		Received r{Received::Click};
		// Copied by value, because the record is read long after the callback has returned.
		r.mouse = *event;
		r.button = type;
		r.up = up;
		r.count = count;
		static_cast<Recorder *>(data)->Add(r);
	};
	info.mouse_move = [](void *data, const vek_mouse_event *event, bool leave) {
		Received r{Received::Move};
		r.mouse = *event;
		r.leave = leave;
		static_cast<Recorder *>(data)->Add(r);
	};
	info.mouse_wheel = [](void *data, const vek_mouse_event *event, int dx, int dy) {
		Received r{Received::Wheel};
		r.mouse = *event;
		r.dx = dx;
		r.dy = dy;
		static_cast<Recorder *>(data)->Add(r);
	};
	info.focus = [](void *data, bool focus) {
		Received r{Received::Focus};
		r.focus = focus;
		static_cast<Recorder *>(data)->Add(r);
	};
	info.key_click = [](void *data, const vek_key_event *event, bool up) {
		Received r{Received::Key};
		r.modifiers = event->modifiers;
		// The event's text may be null, which a std::string must not be built from.
		r.text = event->text ? event->text : "";
		r.nativeModifiers = event->native_modifiers;
		r.scancode = event->native_scancode;
		r.vkey = event->native_vkey;
		r.up = up;
		static_cast<Recorder *>(data)->Add(r);
	};
	vek_register_source(&info);
}

/* Events of one type that reach a widget, and whether it let them pass. */
class Seen : public QObject
{
      public:
	QEvent::Type type;
	int count = 0;
	explicit Seen(QEvent::Type t) : type(t) {}
	bool eventFilter(QObject *, QEvent *event) override
	{
		if (event->type() == type)
			count++;
		// False lets the event go on to the widget, so counting does not change what the dialog
		// does.
		return false;
	}
};

class InteractionTest : public MainWindowTest
{
      protected:
	// A connection separate from Qt's, shared by the suite. It stays null if the server is not
	// running, and SetUp then fails the test.
	static inline Display *dpy = nullptr;
	VEKSource source;
	// Borrowed: it belongs to the source and is valid only while that lives.
	Recorder *recorder = nullptr;
	// Turns null by itself once the dialog is deleted, which the removal test waits for.
	QPointer<VEKBasicInteraction> dialog;

	static void SetUpTestSuite()
	{
		// Qt reads this variable while the application starts, so it must be set before the base
		// set-up runs.
		setenv("QT_SCALE_FACTOR", "1.5", 1);
		MainWindowTest::SetUpTestSuite();
		if (server && server->running())
			dpy = XOpenDisplay(server->display.c_str());
	}

	static void TearDownTestSuite()
	{
		if (dpy)
			XCloseDisplay(dpy);
		dpy = nullptr;
		MainWindowTest::TearDownTestSuite();
		unsetenv("QT_SCALE_FACTOR");
	}

	void SetUp() override
	{
		MainWindowTest::SetUp();
		ASSERT_NE(dpy, nullptr);
		// The device pixel numbers in the tests assume this scale, so a different one stops the
		// test here.
		ASSERT_DOUBLE_EQ(main->devicePixelRatioF(), 1.5);
		RegisterRecorderKind();
		const char *name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
		source =
		    VEKSource(vek_source_create("interaction_recorder", name, nullptr, nullptr),
			      VEKTakeRef());
		ASSERT_TRUE(source);
		recorder = static_cast<Recorder *>(vek_obj_get_data(source));
	}

	void TearDown() override
	{
		if (dialog)
			dialog->close();
		// Runs the pending deleteLater calls now, so that a closed dialog is gone before its
		// source is removed and does not linger into the next test.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		if (source)
			vek_source_remove(source);
		source = VEKSource();
	}

	/* Opens the dialog with its display fixed at w x h logical pixels. */
	void Open(int w, int h)
	{
		main->Dialogs().CreateInteractionWindow(source);
		dialog = main->Dialogs().Interaction();
		ASSERT_TRUE(dialog);
		Preview()->setFixedSize(w, h);
		ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
		ASSERT_TRUE(QTest::qWaitFor(
		    [&] { return Preview()->GetDisplay() && Preview()->size() == QSize(w, h); },
		    20000));
		// XTest keys go to the window that holds the X focus, so it is set directly. Whether the
		// window becomes active is not checked; the wait for the display's own focus below
		// decides.
		XSetInputFocus(dpy, (Window)dialog->winId(), RevertToParent, CurrentTime);
		XSync(dpy, False);
		(void)QTest::qWaitForWindowActive(dialog);
		Preview()->setFocus();
		ASSERT_TRUE(QTest::qWaitFor([&] { return Preview()->hasFocus(); }, 10000));
	}

	VEKQTDisplay *Preview() { return dialog->findChild<VEKQTDisplay *>("preview"); }

	/* The pointer to device pixel (x, y) of the display. */
	void MoveTo(int x, int y)
	{
		int rx = 0, ry = 0;
		Window child;
		// X counts in device pixels, so x and y go in without the scale. The result is relative to
		// the root window, as the fake motion needs it.
		XTranslateCoordinates(dpy, (Window)Preview()->winId(), DefaultRootWindow(dpy), x, y,
				      &rx, &ry, &child);
		XTestFakeMotionEvent(dpy, -1, rx, ry, 0);
		// XSync makes the server handle the request before returning; Qt sees the event only when
		// its event loop runs next, for instance in WaitFor.
		XSync(dpy, False);
	}

	void Button(unsigned button, bool down)
	{
		XTestFakeButtonEvent(dpy, button, down, 0);
		XSync(dpy, False);
	}

	void Key(KeySym sym, bool down)
	{
		// A keycode names the physical key, the same for a and A. Capitals therefore need Shift
		// held by a separate call.
		XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, 0);
		XSync(dpy, False);
	}

	/* Waits, bounded, for an event matching want; returns the first. */
	bool WaitFor(const std::function<bool(const Received &)> &want, Received *found = nullptr)
	{
		// qWaitFor runs the event loop, which is what delivers the input. Matches stay in the
		// list, so an old event can satisfy a later wait unless Take empties it first. The
		// predicate runs under the mutex and must not call Take or WaitFor.
		return QTest::qWaitFor(
		    [&] {
			    std::lock_guard<std::mutex> lock(recorder->mutex);
			    for (const Received &r : recorder->events)
				    if (want(r)) {
					    if (found)
						    *found = r;
					    return true;
				    }
			    return false;
		    },
		    10000);
	}

	std::vector<Received> Take()
	{
		std::lock_guard<std::mutex> lock(recorder->mutex);
		return std::exchange(recorder->events, {});
	}
};

TEST_F(InteractionTest, ClicksMapFromDevicePixelsAndLetterboxPressesStayUnsent)
{
	/* 200 x 100 logical is 300 x 150 device pixels, the source's shape:
	 * widget (10, 10) is device (15, 15), source pixel (10, 10). */
	Open(200, 100);
	MoveTo(15, 15);
	Button(1, true);
	Received press;
	ASSERT_TRUE(WaitFor([](const Received &r) { return r.kind == Received::Click; }, &press));
	EXPECT_EQ(press.mouse.x, 10);
	EXPECT_EQ(press.mouse.y, 10);
	EXPECT_EQ(press.button, MOUSE_LEFT);
	EXPECT_FALSE(press.up);
	EXPECT_EQ(press.count, 1u);
	// Within the masked bits the left button's must be the one set; modifier bits outside the mask
	// are ignored.
	EXPECT_EQ(press.mouse.modifiers & 0x70u, (uint32_t)VEK_INTERACT_MOUSE_LEFT);
	Button(1, false);
	// Waiting for the release keeps it from turning up among the events of the second half.
	ASSERT_TRUE(WaitFor([](const Received &r) { return r.kind == Received::Click && r.up; }));
	dialog->close();
	Take();

	/* 300 x 100 logical: bars of 75 device pixels left and right. */
	Open(300, 100);
	Take();
	MoveTo(30, 75);
	Button(3, true);
	Button(3, false);
	Received release;
	ASSERT_TRUE(
	    WaitFor([](const Received &r) { return r.kind == Received::Click && r.up; }, &release));
	EXPECT_EQ(release.button, MOUSE_RIGHT);
	// The display is 450 x 150 device pixels and the picture 300 x 150, so x is (30 - 75) / 1.5 =
	// -30 and y is 75 / 1.5 = 50. A release outside the picture is still sent, with a negative
	// position.
	EXPECT_EQ(release.mouse.x, -30);
	EXPECT_EQ(release.mouse.y, 50);
	// The press came before the release already received, so its absence here is final and needs
	// no further wait.
	for (const Received &r : Take())
		EXPECT_FALSE(r.kind == Received::Click && !r.up) << "a press in the bar was sent";
}

TEST_F(InteractionTest, MovesLeavingWheelAndOtherButtons)
{
	Open(200, 100);
	LogCapture log;
	// The filter sits on the dialog, so it counts presses that the display ignored and Qt passed
	// up to its parent.
	Seen pressed(QEvent::MouseButtonPress);
	dialog->installEventFilter(&pressed);

	MoveTo(150, 75);
	Received move;
	ASSERT_TRUE(WaitFor(
	    [](const Received &r) {
		    // Device (150, 75) divided by 1.5 is source (100, 50). Testing x skips moves recorded
		    // on the way there.
		    return r.kind == Received::Move && !r.leave && r.mouse.x == 100;
	    },
	    &move));
	EXPECT_EQ(move.mouse.y, 50);

	Button(8, true);
	Button(8, false);
	EXPECT_TRUE(QTest::qWaitFor([&] { return pressed.count > 0; }, 10000));
	/* The press and the release each. */
	EXPECT_TRUE(QTest::qWaitFor([&] { return log.Count("unknown button type 8") == 2; }, 10000))
	    << log.Count("unknown button type 8");

	/* A touchpad's horizontal stroke: pixel and angle deltas. */
	QWheelEvent wheel(QPointF(20, 20), Preview()->mapToGlobal(QPointF(20, 20)), QPoint(30, 5),
			  QPoint(45, 8), Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
	QCoreApplication::sendEvent(Preview(), &wheel);
	Received scrolled;
	ASSERT_TRUE(
	    WaitFor([](const Received &r) { return r.kind == Received::Wheel; }, &scrolled));
	// The pixel delta's 30 is expected, not the angle delta's 45, and the smaller vertical 5 is
	// dropped in favour of the main direction.
	EXPECT_EQ(scrolled.dx, 30);
	EXPECT_EQ(scrolled.dy, 0);
	EXPECT_EQ(scrolled.mouse.modifiers, (uint32_t)VEK_INTERACT_SHIFT_KEY);
	EXPECT_EQ(scrolled.mouse.x, 20);

	Take();
	// Root coordinates this time, not the display's: the pointer has to end outside the display to
	// cause a leave.
	XTestFakeMotionEvent(dpy, -1, 5, 5, 0);
	XSync(dpy, False);
	Received left;
	ASSERT_TRUE(
	    WaitFor([](const Received &r) { return r.kind == Received::Move && r.leave; }, &left));
	EXPECT_EQ(left.mouse.x, 0);
	EXPECT_EQ(left.mouse.y, 0);
	EXPECT_EQ(left.mouse.modifiers, 0u);
	dialog->removeEventFilter(&pressed);
}

TEST_F(InteractionTest, KeysReachTheSourceWithTheirXFieldsAndNotTheDialog)
{
	Open(200, 100);
	Received focused;
	ASSERT_TRUE(
	    WaitFor([](const Received &r) { return r.kind == Received::Focus && r.focus; }));
	// Counts key presses that travel up to the dialog; none may, as the display is to keep them.
	Seen keys(QEvent::KeyPress);
	dialog->installEventFilter(&keys);
	Take();

	Key(XK_Shift_L, true);
	Key(XK_a, true);
	Key(XK_a, false);
	Key(XK_Shift_L, false);
	Received typed;
	ASSERT_TRUE(WaitFor(
	    [](const Received &r) { return r.kind == Received::Key && r.text == "A"; }, &typed));
	// The vkey is the keysym with Shift applied, while the scancode is the bare key's code.
	EXPECT_EQ(typed.vkey, (uint32_t)XK_A);
	EXPECT_EQ(typed.scancode, (uint32_t)XKeysymToKeycode(dpy, XK_a));
	// Masked, since other state bits such as Num Lock may be set too.
	EXPECT_EQ(typed.nativeModifiers & ShiftMask, (uint32_t)ShiftMask);
	EXPECT_EQ(typed.modifiers, (uint32_t)VEK_INTERACT_SHIFT_KEY);
	EXPECT_FALSE(typed.up);

	// A Qt dialog closes on Escape if the key reaches it. Once the source has the release, the
	// dialog must still be visible.
	Key(XK_Escape, true);
	Key(XK_Escape, false);
	ASSERT_TRUE(WaitFor([](const Received &r) {
		return r.kind == Received::Key && r.vkey == XK_Escape && r.up;
	}));
	EXPECT_TRUE(dialog && dialog->isVisible());
	EXPECT_EQ(keys.count, 0);
	dialog->removeEventFilter(&keys);

	Preview()->clearFocus();
	EXPECT_TRUE(
	    WaitFor([](const Received &r) { return r.kind == Received::Focus && !r.focus; }));
}

TEST_F(InteractionTest, SizeTitleRemovalAndPicture)
{
	config_t *global = App()->GlobalConfig();
	Open(200, 100);
	const QString title = QTStr("Basic.InteractionWindow");
	EXPECT_EQ(dialog->windowTitle(), title.arg(vek_source_get_name(source)));

	/* The display shows the source: red block top left, blue elsewhere. */
	QImage picture;
	auto shown = [&] {
		picture = Preview()->screen()->grabWindow(Preview()->winId()).toImage();
		// The grab is in device pixels, 300 x 150 for this display. A smaller one would put the
		// sample points below outside the image.
		if (picture.width() < 300 || picture.height() < 150)
			return false;
		// The block covers 75 x 37 device pixels, so (15, 15) lies in it and (250, 120) on the
		// background.
		QColor corner = picture.pixelColor(15, 15), rest = picture.pixelColor(250, 120);
		return corner.red() > 200 && corner.blue() < 60 && rest.blue() > 200 &&
		       rest.red() < 60;
	};
	EXPECT_TRUE(QTest::qWaitFor(shown, 30000));

	vek_source_set_name(source, "Renamed recorder");
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] { return dialog->windowTitle() == title.arg("Renamed recorder"); }, 10000));

	// Open fixed the display's size, which would keep the dialog from taking the sizes below.
	Preview()->setMinimumSize(20, 20);
	Preview()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
	// Each pair is the size at closing and the size expected on reopening. 400 x 900 is saved but
	// not used again, the dialog opening at 664 x 562; 500 x 500 comes back unchanged.
	const QSize sizes[][2] = {{{400, 900}, {664, 562}}, {{500, 500}, {500, 500}}};
	for (const auto &pair : sizes) {
		const QSize closedAt = pair[0], reopened = pair[1];
		dialog->resize(closedAt);
		ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->size() == closedAt; }, 10000));
		dialog->close();
		EXPECT_EQ(config_get_int(global, "InteractionWindow", "cx"), closedAt.width());
		EXPECT_EQ(config_get_int(global, "InteractionWindow", "cy"), closedAt.height());
		/* Reopened as a plug-in would, through the front-end call. */
		vek_frontend_open_source_interaction(source);
		dialog = main->Dialogs().Interaction();
		ASSERT_TRUE(dialog);
		EXPECT_EQ(dialog->size(), reopened);
	}

	vek_source_remove(source);
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] {
		    // Deferred deletions are run by hand on each poll, so the pointer turns null as soon
		    // as the dialog has asked to be deleted.
		    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		    return dialog.isNull();
	    },
	    10000));
}

} // namespace
