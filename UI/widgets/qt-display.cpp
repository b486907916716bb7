/*
 * Keeps one core display on the widget's native window. Creation is lazy: showing, screen changes,
 * paints and resizes call CreateDisplay, which does nothing until the window is exposed, and
 * nothing again once a display exists or DestroyDisplay has run. Sizes passed to the core are
 * device pixels from GetPixelSize. Moves, added or removed monitors and screen geometry changes
 * re-check the colour space.
 */
#include "widgets/qt-display.hpp"
#include "widgets/qt-wrappers.hpp"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

#include <cmath>

// The cast cuts toward zero, so a half is added away from zero first: 2.5 gives 3 and -2.5 gives
// -3.
static int RoundAway(double x)
{
	return (int)(x >= 0.0 ? x + 0.5 : x - 0.5);
}

QSize GetPixelSize(QWidget *widget)
{
	// At a ratio of 1.25, a width of 101 is 126.25 and gives 126 pixels.
	const double ratio = widget->devicePixelRatioF();
	return QSize(RoundAway(widget->width() * ratio), RoundAway(widget->height() * ratio));
}

VEKQTDisplay::VEKQTDisplay(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
	setAttribute(Qt::WA_PaintOnScreen);
	setAttribute(Qt::WA_StaticContents);
	setAttribute(Qt::WA_NoSystemBackground);
	setAttribute(Qt::WA_OpaquePaintEvent);
	setAttribute(Qt::WA_DontCreateNativeAncestors);
	// Comes after WA_DontCreateNativeAncestors, or the ancestors would turn native too. Without it
	// windowHandle() below is null for a child widget.
	setAttribute(Qt::WA_NativeWindow);

	if (QWindow *window = windowHandle()) {
		connect(window, &QWindow::visibleChanged, this, &VEKQTDisplay::OnVisibleChanged,
			Qt::DirectConnection);
		connect(window, &QWindow::screenChanged, this, &VEKQTDisplay::OnScreenChanged,
			Qt::DirectConnection);
		FollowScreen(window->screen());
	}

	/* A changed monitor set-up may change the colour space the display
	 * presents in. */
	connect(qGuiApp, &QGuiApplication::screenAdded, this, &VEKQTDisplay::UpdateColorSpace);
	connect(qGuiApp, &QGuiApplication::screenRemoved, this, &VEKQTDisplay::UpdateColorSpace);
}

VEKQTDisplay::~VEKQTDisplay()
{
	/* A top-level window hides and leaves its screen while QWidget's
	 * destructor runs, when this part is gone already. */
	if (QWindow *window = windowHandle())
		disconnect(window, nullptr, this, nullptr);
	DestroyDisplay();
}

void VEKQTDisplay::DestroyDisplay()
{
	// Set first, so that a late paint or resize event cannot make a new display.
	ended = true;
	vek_display_destroy(display);
	display = nullptr;
}

void VEKQTDisplay::FollowScreen(QScreen *screen)
{
	// Dropping the old link first leaves one screen connected at most, and none when screen is
	// null.
	disconnect(screenGeometry);
	if (screen)
		screenGeometry = connect(screen, &QScreen::geometryChanged, this,
					 &VEKQTDisplay::UpdateColorSpace);
}

void VEKQTDisplay::OnVisibleChanged(bool visible)
{
	if (!visible)
		return;
	if (!display) {
		CreateDisplay();
	} else {
		// The size may have changed while the window was hidden.
		const QSize size = GetPixelSize(this);
		vek_display_resize(display, size.width(), size.height());
	}
}

void VEKQTDisplay::OnScreenChanged(QScreen *screen)
{
	FollowScreen(screen);
	CreateDisplay();
	// CreateDisplay leaves an existing display as it is, and the new screen may have another pixel
	// ratio.
	const QSize size = GetPixelSize(this);
	if (display)
		vek_display_resize(display, size.width(), size.height());
}

void VEKQTDisplay::CreateDisplay()
{
	if (display || ended)
		return;
	QWindow *window = windowHandle();
	// An unexposed window cannot present yet; a later paint or resize tries again.
	if (!window || !window->isExposed())
		return;

	const QSize size = GetPixelSize(this);
	struct gs_swapchain_info info = {};
	info.cx = size.width();
	info.cy = size.height();
	info.num_backbuffers = 0;
	info.format = GS_BGRA;
	info.format_zs = GS_ZS_NONE;
	info.adapter = 0;
	if (!FillGraphicsWindow(window, info.window))
		return;

	/* The core logs its own failure; the next trigger tries again. */
	display = vek_display_create(&info, backgroundColor);
	emit DisplayCreated(this);
}

void VEKQTDisplay::UpdateColorSpace()
{
	if (display)
		vek_display_update_color_space(display);
}

QColor VEKQTDisplay::displayBackgroundColor() const
{
	// Red is the lowest byte: 0xff4c4c4c reads as 76, 76, 76 with alpha 255.
	return QColor(backgroundColor & 0xff, (backgroundColor >> 8) & 0xff,
		      (backgroundColor >> 16) & 0xff, (backgroundColor >> 24) & 0xff);
}

void VEKQTDisplay::setDisplayBackgroundColor(const QColor &color)
{
	const uint32_t packed = (uint32_t)color.red() | (uint32_t)color.green() << 8 |
				(uint32_t)color.blue() << 16 | (uint32_t)color.alpha() << 24;
	if (packed == backgroundColor)
		return;
	backgroundColor = packed;
	// Without a display the colour is only stored, and CreateDisplay hands it over later.
	if (display)
		vek_display_set_background_color(display, packed);
}

void VEKQTDisplay::paintEvent(QPaintEvent *event)
{
	CreateDisplay();
	QWidget::paintEvent(event);
}

void VEKQTDisplay::moveEvent(QMoveEvent *event)
{
	QWidget::moveEvent(event);
	UpdateColorSpace();
}

void VEKQTDisplay::resizeEvent(QResizeEvent *event)
{
	QWidget::resizeEvent(event);
	CreateDisplay();
	// A resize while hidden is left to OnVisibleChanged; DisplayResized goes out in either case.
	if (isVisible() && display) {
		const QSize size = GetPixelSize(this);
		vek_display_resize(display, size.width(), size.height());
	}
	emit DisplayResized();
}

/* X delivers no monitor messages here: moves come as move events and
 * monitor changes through the application's screen signals. */
bool VEKQTDisplay::nativeEvent(const QByteArray &, void *, qintptr *)
{
	return false;
}
