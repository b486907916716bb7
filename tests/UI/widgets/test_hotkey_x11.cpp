/* Hotkey edits on a private X server through Qt's xcb platform, typed on
 * and clicked with XTest as a user would. */

#include "xvfb.hpp"

#include "hotkey_fixture.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace
{

struct HotkeyX11Test : HotkeyFixture {
	std::unique_ptr<Xvfb> server;
	Display *dpy = nullptr;
	std::unique_ptr<QWidget> window;

	void SetUp() override
	{
		/* Before the application object: it connects to DISPLAY. */
		server = std::make_unique<Xvfb>();
		ASSERT_TRUE(server->running()) << "Xvfb did not start";
		setenv("QT_QPA_PLATFORM", "xcb", 1);
		dpy = XOpenDisplay(server->display.c_str());
		ASSERT_NE(dpy, nullptr);
		HotkeyFixture::SetUp();
		window = std::make_unique<QWidget>();
		new QVBoxLayout(window.get());
	}
	void TearDown() override
	{
		window.reset();
		HotkeyFixture::TearDown();
		if (dpy)
			XCloseDisplay(dpy);
		server.reset();
	}

	void Show(QWidget *focus)
	{
		window->setGeometry(20, 20, 400, 200);
		window->show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
		/* No window manager: the test gives the keyboard focus as one
		 * would. */
		XSetInputFocus(dpy, (Window)window->winId(), RevertToParent, CurrentTime);
		XSync(dpy, False);
		ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
		focus->setFocus();
		ASSERT_TRUE(QTest::qWaitFor([focus] { return focus->hasFocus(); }, 10000));
	}

	void Key(KeySym sym, bool down)
	{
		KeyCode code = XKeysymToKeycode(dpy, sym);
		ASSERT_NE(code, 0) << XKeysymToString(sym);
		XTestFakeKeyEvent(dpy, code, down, 0);
		XSync(dpy, False);
	}
	void Click(QWidget *w, unsigned int button)
	{
		QPoint p = w->mapToGlobal(w->rect().center());
		XTestFakeMotionEvent(dpy, -1, p.x(), p.y(), 0);
		XTestFakeButtonEvent(dpy, button, True, 0);
		XTestFakeButtonEvent(dpy, button, False, 0);
		XSync(dpy, False);
	}
	/* Waits, bounded, for the edit to hold key. */
	static bool WaitFor(VEKHotkeyEdit *edit, vek_key_combination_t key)
	{
		return QTest::qWaitFor([&] { return edit->key == key; }, 10000);
	}
};

TEST_F(HotkeyX11Test, TypedCombinationsShowTheCoresText)
{
	auto *edit = new VEKHotkeyEdit(window.get(), {}, settingsDialog.get());
	window->layout()->addWidget(edit);
	Show(edit);

	Key(XK_Control_L, true);
	ASSERT_TRUE(WaitFor(edit, {0x4, VEK_KEY_NONE}));
	Key(XK_Control_L, false);

	Key(XK_Control_L, true);
	Key(XK_Shift_L, true);
	Key(XK_s, true);
	Key(XK_s, false);
	Key(XK_Shift_L, false);
	Key(XK_Control_L, false);
	ASSERT_TRUE(WaitFor(edit, {0x4 | 0x2, VEK_KEY_S}));
	EXPECT_EQ(edit->text(), CoreText({0x4 | 0x2, VEK_KEY_S}));
	EXPECT_TRUE(edit->changed);
}

TEST_F(HotkeyX11Test, MouseButtonsBeyondLeftAndRight)
{
	auto *edit = new VEKHotkeyEdit(window.get(), {}, settingsDialog.get());
	window->layout()->addWidget(edit);
	Show(edit);
	QSignalSpy spy(edit, &VEKHotkeyEdit::KeyChanged);

	/* Left and right change nothing; a key typed after them shows that
	 * their events were handled. Right opens the edit's context menu,
	 * which Escape closes. */
	Click(edit, 1);
	Click(edit, 3);
	ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget(); }, 10000));
	Key(XK_Escape, true);
	Key(XK_Escape, false);
	ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, 10000));
	EXPECT_EQ(edit->key, (vek_key_combination_t{0, VEK_KEY_NONE}));
	Key(XK_F5, true);
	Key(XK_F5, false);
	ASSERT_TRUE(WaitFor(edit, {0, VEK_KEY_F5}));
	EXPECT_EQ(spy.count(), 1);

	/* X's button 8 is Qt's back button. */
	Click(edit, 8);
	ASSERT_TRUE(WaitFor(edit, {0, VEK_KEY_MOUSE4})) << edit->key;
	EXPECT_EQ(edit->text(), CoreText({0, VEK_KEY_MOUSE4}));
}

TEST_F(HotkeyX11Test, SaveWritesTypedRowsInOrder)
{
	auto *w = new VEKHotkeyWidget(window.get(), id, "test.hotkey", settingsDialog.get());
	window->layout()->addWidget(w);
	RowButton(w, 0, 3)->click();
	RowButton(w, 0, 3)->click(); /* an empty row between the two typed */
	ASSERT_EQ(w->edits.size(), 3u);

	Show(w->edits[0]);
	Key(XK_F5, true);
	Key(XK_F5, false);
	ASSERT_TRUE(WaitFor(w->edits[0], {0, VEK_KEY_F5}));

	w->edits[2]->setFocus();
	ASSERT_TRUE(QTest::qWaitFor([&] { return w->edits[2]->hasFocus(); }, 10000));
	Key(XK_Alt_L, true);
	Key(XK_a, true);
	Key(XK_a, false);
	Key(XK_Alt_L, false);
	ASSERT_TRUE(WaitFor(w->edits[2], {0x8, VEK_KEY_A}));

	const std::vector<QPointer<VEKHotkeyEdit>> rows = w->edits;
	w->Save();
	QCoreApplication::processEvents();
	EXPECT_EQ(Bindings(),
		  (std::vector<vek_key_combination_t>{{0, VEK_KEY_F5}, {0x8, VEK_KEY_A}}));
	EXPECT_EQ(w->edits, rows);
	EXPECT_FALSE(w->HasChanges());
}

} // namespace
