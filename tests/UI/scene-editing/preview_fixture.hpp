#pragma once

/* The main window of the main-window fixture, started once for the whole
 * program, with a 1280x720 canvas drawn at half size in the preview and a
 * scene of the test's own made current for each test. Items are colour
 * sources in colours unlike the outline colours. */

#include "main-window/main_window_fixture.hpp"
#include "scene-editing/preview-geometry.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
/* X's names that clash with Qt's. */
#undef None
#undef KeyPress
#undef KeyRelease

#include <QMouseEvent>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

/* The last input event the preview handled, to wait for it. */
class InputProbe : public QObject
{
      public:
	QEvent::Type type = QEvent::None;
	QPoint global;
	int key = 0;

	bool eventFilter(QObject *, QEvent *event) override
	{
		switch (event->type()) {
		case QEvent::MouseMove:
		case QEvent::MouseButtonDblClick:
		case QEvent::MouseButtonPress:
		case QEvent::MouseButtonRelease:
			type = event->type();
			/* A second press in place comes as a double click. */
			if (type == QEvent::MouseButtonDblClick)
				type = QEvent::MouseButtonPress;
			global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
			break;
		case QEvent::KeyPress:
		case QEvent::KeyRelease:
			type = event->type();
			key = static_cast<QKeyEvent *>(event)->key();
			break;
		case QEvent::Wheel:
			type = event->type();
			break;
		default:
			break;
		}
		return false;
	}
};

inline bool Near(QRgb pixel, QColor want, int tolerance = 40)
{
	return std::abs(qRed(pixel) - want.red()) <= tolerance &&
	       std::abs(qGreen(pixel) - want.green()) <= tolerance &&
	       std::abs(qBlue(pixel) - want.blue()) <= tolerance;
}

const QColor kSelection(255, 0, 0), kHover(0, 127, 255), kCrop(0, 255, 0);
/* Olive items on the black canvas, unlike the outline colours. */
const QColor kItem(128, 128, 0);

class PreviewTest : public MainWindowTest
{
      protected:
	static inline bool videoSet = false;
	VEKScene scene;

	static void SetUpTestSuite()
	{
		MainWindowTest::SetUpTestSuite();
		if (!main)
			return;
		videoSet = SetVideo(1280, 720, 1280, 720);
		VEKBasicPreview *preview = main->Preview();
		preview->SetFixedScaling(true);
		preview->SetScalingAmount(0.5f);
		preview->ResetScrollingOffset();
		main->MainView().ResizePreview(1280, 720);
	}

	static void TearDownTestSuite()
	{
		if (dpy)
			XCloseDisplay(dpy);
		dpy = nullptr;
		MainWindowTest::TearDownTestSuite();
	}

	void SetUp() override
	{
		MainWindowTest::SetUp();
		ASSERT_TRUE(videoSet);
		ASSERT_FLOAT_EQ(main->MainView().GetPlacement().scale, 0.5f);
		const char *name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
		scene = VEKScene(vek_scene_create(name), VEKTakeRef());
		main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
		config_t *global = App()->GlobalConfig();
		for (const char *key : {"SnappingEnabled", "ScreenSnapping", "SourceSnapping",
					"CenterSnapping", "SnapDistance", "OverflowHidden",
					"OverflowSelectionHidden", "OverflowAlwaysVisible"})
			config_remove_value(global, "BasicWindow", key);
		SetUpInput();
	}

	void TearDown() override
	{
		main->Preview()->removeEventFilter(&probe);
		if (scene)
			vek_source_remove(vek_scene_get_source(scene));
		scene = VEKScene();
	}

	/* A colour source of w x h at pos, top-left aligned. The main window
	 * makes an added item the only selected one, as for the operator's
	 * add; the tests set the selection themselves, so the earlier items
	 * keep theirs and the new one starts unselected. */
	vek_sceneitem_t *AddItem(const char *name, int w, int h, float x, float y,
				 uint32_t color = 0xff008080)
	{
		std::vector<std::pair<VEKSceneItem, bool>> before;
		auto keep = [](vek_scene_t *, vek_sceneitem_t *each, void *param) {
			static_cast<std::vector<std::pair<VEKSceneItem, bool>> *>(param)
			    ->emplace_back(VEKSceneItem(each), vek_sceneitem_selected(each));
			return true;
		};
		vek_scene_enum_items(scene, keep, &before);
		VEKData settings(vek_data_create(), VEKTakeRef());
		vek_data_set_int(settings, "width", w);
		vek_data_set_int(settings, "height", h);
		vek_data_set_int(settings, "color", color);
		VEKSource source(vek_source_create("color_source", name, settings, nullptr),
				 VEKTakeRef());
		vek_sceneitem_t *item = vek_scene_add(scene, source);
		for (const auto &[each, selected] : before)
			vek_sceneitem_select(each, selected);
		vek_sceneitem_select(item, false);
		vec2 pos;
		vec2_set(&pos, x, y);
		vek_sceneitem_set_alignment(item, VEK_ALIGN_LEFT | VEK_ALIGN_TOP);
		vek_sceneitem_set_pos(item, &pos);
		return item;
	}

	static vec2 V(float x, float y)
	{
		vec2 v;
		vec2_set(&v, x, y);
		return v;
	}

	static vec2 Pos(vek_sceneitem_t *item)
	{
		vec2 pos;
		vek_sceneitem_get_pos(item, &pos);
		return pos;
	}

	static vec2 Scale(vek_sceneitem_t *item)
	{
		vec2 scale;
		vek_sceneitem_get_scale(item, &scale);
		return scale;
	}

	static SnapSettings Snap()
	{
		SnapSettings snap;
		snap.previewScale = 0.5f;
		snap.canvasCX = 1280.0f;
		snap.canvasCY = 720.0f;
		return snap;
	}

	static inline Display *dpy = nullptr;
	InputProbe probe;
	static inline QPoint pointer{-1, -1};

	/* The pointer's part of the set-up. */
	void SetUpInput()
	{
		if (!dpy)
			dpy = XOpenDisplay(server->display.c_str());
		ASSERT_NE(dpy, nullptr);
		VEKBasicPreview *preview = main->Preview();
		preview->installEventFilter(&probe);
		preview->SetLocked(false);
		/* No window manager: the test gives the keyboard focus. */
		XSetInputFocus(dpy, (Window)main->winId(), RevertToParent, CurrentTime);
		XSync(dpy, False);
		(void)QTest::qWaitForWindowActive(main);
		preview->setFocus();
		ASSERT_TRUE(QTest::qWaitFor([=] { return preview->hasFocus(); }, 10000));
		Park();
	}

	/* Canvas pixels to screen and to the grabbed picture of the preview. */
	QPoint Screen(float x, float y)
	{
		PreviewPlacement where = main->MainView().GetPlacement();
		QPoint origin = main->Preview()->mapToGlobal(QPoint(0, 0));
		return origin + QPoint((int)std::lround(where.x + x * where.scale),
				       (int)std::lround(where.y + y * where.scale));
	}
	static QPoint Picture(float x, float y)
	{
		PreviewPlacement where = main->MainView().GetPlacement();
		return QPoint((int)std::lround(where.x + x * where.scale),
			      (int)std::lround(where.y + y * where.scale));
	}

	void Wait(QEvent::Type type, QPoint at = QPoint(-1, -1))
	{
		bool seen = QTest::qWaitFor(
		    [&] { return probe.type == type && (at.x() < 0 || probe.global == at); },
		    10000);
		ASSERT_TRUE(seen) << "event " << type << " at " << at.x() << "," << at.y();
		probe.type = QEvent::None;
	}

	void Move(QPoint p)
	{
		/* X reports no motion to where the pointer already is. */
		if (p == pointer)
			return;
		pointer = p;
		XTestFakeMotionEvent(dpy, -1, p.x(), p.y(), 0);
		XSync(dpy, False);
		Wait(QEvent::MouseMove, p);
	}
	void Button(unsigned button, bool down)
	{
		XTestFakeButtonEvent(dpy, button, down, 0);
		XSync(dpy, False);
		Wait(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease);
	}
	void Click(QPoint p)
	{
		Move(p);
		Button(1, true);
		Button(1, false);
	}
	/* A drag in a few steps, as a hand makes it. */
	void Drag(QPoint from, QPoint to)
	{
		Move(from);
		Button(1, true);
		for (int i = 1; i <= 4; i++)
			Move(from + (to - from) * i / 4);
		Button(1, false);
	}
	void Key(KeySym sym, bool down)
	{
		XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, 0);
		XSync(dpy, False);
	}
	/* Modifiers reach the preview with the next pointer event. */
	void Hold(KeySym sym) { Key(sym, true); }
	void Let(KeySym sym) { Key(sym, false); }
	/* Away from every item, inside the preview. */
	void Park() { Move(Screen(1200, 680)); }

	static std::vector<bool> Selection(std::initializer_list<vek_sceneitem_t *> items)
	{
		std::vector<bool> out;
		for (vek_sceneitem_t *item : items)
			out.push_back(vek_sceneitem_selected(item));
		return out;
	}
	static std::vector<bool> B(std::initializer_list<bool> l) { return l; }

	/* The picture once check holds for it (bounded). */
	static QImage PictureWhere(const std::function<bool(const QImage &)> &check)
	{
		return GrabUntil(check);
	}
};
