/* The display widget on a private X server: the display comes once the
 * native window is exposed, presents into that window, and follows the
 * widget's size in device pixels. */

#include "display_fixture.hpp"

#include "rundir_module.hpp"
#include "widgets/qt-display.hpp"

#include <QResizeEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QWindow>

#include <atomic>

namespace
{

/* Reaches the protected native-event handler. */
struct TestDisplay : VEKQTDisplay {
	using VEKQTDisplay::nativeEvent;
	using VEKQTDisplay::VEKQTDisplay;
};

struct DisplayTest : DisplayFixture {
	std::unique_ptr<QWidget> top;
	TestDisplay *view = nullptr;

	void SetUp() override
	{
		DisplayFixture::SetUp();
		top = std::make_unique<QWidget>();
		top->setGeometry(10, 10, 320, 200);
		view = new TestDisplay(top.get());
		view->setGeometry(0, 0, 160, 90);
	}
	void TearDown() override { top.reset(); }

	void ShowAndWaitForDisplay()
	{
		top->show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(top.get()));
		ASSERT_TRUE(QTest::qWaitFor([&] { return view->GetDisplay() != nullptr; }, 30000));
	}
};

/* Counts the display's frames and keeps the size of the newest. */
struct FrameWatch {
	std::atomic<uint64_t> frames{0};
	std::atomic<uint32_t> cx{0}, cy{0};

	static void Draw(void *param, uint32_t cx, uint32_t cy)
	{
		auto *self = static_cast<FrameWatch *>(param);
		self->cx = cx;
		self->cy = cy;
		self->frames++;
	}
	bool WaitFrames(uint64_t n)
	{
		const uint64_t until = frames + n;
		return QTest::qWaitFor([&] { return frames >= until; }, 30000);
	}
};

bool Near(uint32_t pixel, uint32_t want)
{
	for (int shift = 0; shift < 24; shift += 8) {
		const int a = (pixel >> shift) & 0xFF, b = (want >> shift) & 0xFF;
		if (std::abs(a - b) > 2)
			return false;
	}
	return true;
}

TEST_F(DisplayTest, ComesOnlyAfterExposureAndPresentsTheBackgroundSetBefore)
{
	QSignalSpy created(view, &VEKQTDisplay::DisplayCreated);
	view->setDisplayBackgroundColor(QColor(32, 128, 192));
	EXPECT_EQ(view->displayBackgroundColor(), QColor(32, 128, 192));
	EXPECT_EQ(view->property("displayBackgroundColor").value<QColor>(), QColor(32, 128, 192));

	/* Whatever arrives before the window is on screen makes no display. */
	QPaintEvent paint(view->rect());
	QApplication::sendEvent(view, &paint);
	QResizeEvent resize(QSize(170, 95), view->size());
	QApplication::sendEvent(view, &resize);
	ASSERT_NE(view->windowHandle(), nullptr);
	emit view->windowHandle()->visibleChanged(true);
	emit view->windowHandle()->screenChanged(QGuiApplication::primaryScreen());
	view->CreateDisplay();
	EXPECT_EQ(view->GetDisplay(), nullptr);
	EXPECT_EQ(created.count(), 0);

	ShowAndWaitForDisplay();
	ASSERT_EQ(created.count(), 1);
	EXPECT_EQ(created.at(0).at(0).value<VEKQTDisplay *>(), static_cast<VEKQTDisplay *>(view));

	/* Red 32, green 128, blue 192 as the X server holds it. */
	EXPECT_TRUE(WaitForPixels(view->winId(), 160, 90, [](const std::vector<uint32_t> &p) {
		return std::all_of(p.begin(), p.end(),
				   [](uint32_t px) { return Near(px, 0x2080C0); });
	}));

	/* The display is made once; native messages are never consumed. */
	view->CreateDisplay();
	QApplication::sendEvent(view, &paint);
	EXPECT_EQ(created.count(), 1);
	int message = 0x007E;
	qintptr result = 0;
	EXPECT_FALSE(view->nativeEvent("xcb_generic_event_t", &message, &result));
}

struct ColourHalf {
	vek_source_t *source;
	static void Draw(void *param, uint32_t cx, uint32_t cy)
	{
		gs_projection_push();
		gs_viewport_push();
		gs_set_viewport(0, 0, (int)cx, (int)cy);
		gs_ortho(0.0f, (float)cx, 0.0f, (float)cy, -100.0f, 100.0f);
		vek_source_video_render(static_cast<ColourHalf *>(param)->source);
		gs_viewport_pop();
		gs_projection_pop();
	}
};

TEST_F(DisplayTest, DrawCallbackDrawsAColourSourceOverTheLeftHalf)
{
	ASSERT_TRUE(OpenRundirModule("picture-source"));

	/* Green, 80 x 90: the left half of the 160 x 90 display. */
	vek_data_t *settings =
	    vek_data_create_from_json(R"({"color": 4278255360, "width": 80, "height": 90})");
	ColourHalf half{vek_source_create("color_source", "half", settings, nullptr)};
	vek_data_release(settings);
	ASSERT_NE(half.source, nullptr);

	view->setDisplayBackgroundColor(QColor(0, 0, 255));
	QObject::connect(view, &VEKQTDisplay::DisplayCreated, [&](VEKQTDisplay *w) {
		vek_display_add_draw_callback(w->GetDisplay(), ColourHalf::Draw, &half);
	});
	ShowAndWaitForDisplay();

	EXPECT_TRUE(WaitForPixels(view->winId(), 160, 90, [](const std::vector<uint32_t> &p) {
		for (int y = 0; y < 90; y++)
			for (int x = 0; x < 160; x++)
				if (!Near(p[y * 160 + x], x < 80 ? 0x00FF00 : 0x0000FF))
					return false;
		return true;
	}));

	vek_display_remove_draw_callback(view->GetDisplay(), ColourHalf::Draw, &half);
	vek_source_release(half.source);
}

TEST_F(DisplayTest, SizeFollowsResizesWhileShown)
{
	ShowAndWaitForDisplay();
	FrameWatch watch;
	vek_display_add_draw_callback(view->GetDisplay(), FrameWatch::Draw, &watch);
	QSignalSpy resized(view, &VEKQTDisplay::DisplayResized);

	auto size = [&] {
		uint32_t cx = 0, cy = 0;
		vek_display_size(view->GetDisplay(), &cx, &cy);
		return QSize((int)cx, (int)cy);
	};
	EXPECT_EQ(size(), QSize(160, 90));

	view->resize(240, 120);
	EXPECT_TRUE(QTest::qWaitFor([&] { return size() == QSize(240, 120); }, 30000));
	EXPECT_GE(resized.count(), 1);

	/* Hidden: the size stays, the signal still comes. Qt holds a hidden
	 * widget's resize event back and delivers it as the widget shows,
	 * before it counts as visible; the test delivers it while hidden. */
	view->hide();
	const int before = resized.count();
	view->resize(180, 100);
	QResizeEvent pending(QSize(180, 100), QSize(240, 120));
	QApplication::sendEvent(view, &pending);
	EXPECT_EQ(resized.count(), before + 1);
	ASSERT_TRUE(watch.WaitFrames(3));
	EXPECT_EQ(size(), QSize(240, 120));
	EXPECT_EQ(watch.cx, 240u);
	EXPECT_EQ(watch.cy, 120u);

	/* Shown again, the display takes the widget's size. */
	view->show();
	EXPECT_TRUE(QTest::qWaitFor([&] { return size() == QSize(180, 100); }, 30000));
	vek_display_remove_draw_callback(view->GetDisplay(), FrameWatch::Draw, &watch);
}

/* Qt scales the program by 1.5 before the application starts. */
struct DisplayScaleTest : DisplayTest {
	static void SetUpTestSuite() { StartAll("1.5"); }
	static void TearDownTestSuite() { StopAll(); }
};

TEST_F(DisplayScaleTest, DeviceRatioRoundsThePixelSizeHalfAwayFromZero)
{
	view->resize(101, 51);
	ShowAndWaitForDisplay();
	EXPECT_DOUBLE_EQ(view->devicePixelRatioF(), 1.5);
	EXPECT_EQ(GetPixelSize(view), QSize(152, 77));
	uint32_t cx = 0, cy = 0;
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] {
		    vek_display_size(view->GetDisplay(), &cx, &cy);
		    return cx == 152 && cy == 77;
	    },
	    30000));
	EXPECT_EQ(cx, 152u);
	EXPECT_EQ(cy, 77u);
}

} // namespace
