/*
 * Input widgets for scrolling forms, where a passing wheel turn must not change a value.
 * DoubleSlider counts whole steps on an integer slider: SetRange fixes the scale, setDoubleVal
 * turns a value into a position, and intValChanged turns each new position back into a value for
 * doubleValChanged. MediaSlider reports the value under the mouse and jumps to a click through the
 * proxy style from SetSliderAbsoluteSet.
 */
#include "widgets/slider-ignorewheel.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleFactory>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

SliderIgnoreScroll::SliderIgnoreScroll(QWidget *parent) : QSlider(parent)
{
	// Strong focus leaves out the wheel, so turning it cannot itself gain the focus that
	// wheelEvent tests for.
	setFocusPolicy(Qt::StrongFocus);
}

SliderIgnoreScroll::SliderIgnoreScroll(Qt::Orientation orientation, QWidget *parent)
    : SliderIgnoreScroll(parent)
{
	setOrientation(orientation);
}

void SliderIgnoreScroll::wheelEvent(QWheelEvent *event)
{
	/* An ignored wheel event goes on to the scrolling parent. */
	if (!hasFocus())
		event->ignore();
	else
		QSlider::wheelEvent(event);
}

SpinBoxIgnoreScroll::SpinBoxIgnoreScroll(QWidget *parent) : QSpinBox(parent)
{
	// A spin box by default takes the focus from the wheel, which would defeat the test in
	// wheelEvent.
	setFocusPolicy(Qt::StrongFocus);
}

void SpinBoxIgnoreScroll::wheelEvent(QWheelEvent *event)
{
	if (!hasFocus())
		event->ignore();
	else
		QSpinBox::wheelEvent(event);
}

SliderAbsoluteSetStyle::SliderAbsoluteSetStyle(QStyle *baseStyle) : QProxyStyle(baseStyle) {}

int SliderAbsoluteSetStyle::styleHint(StyleHint hint, const QStyleOption *option,
				      const QWidget *widget, QStyleHintReturn *returnData) const
{
	if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
		return Qt::LeftButton | Qt::MiddleButton;
	return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void SetSliderAbsoluteSet(QSlider *slider)
{
	// The proxy takes ownership of its base, so it gets a new style instead of the one in use,
	// which other widgets may share.
	QStyle *base = QStyleFactory::create(slider->style()->objectName());
	auto *style = new SliderAbsoluteSetStyle(base);
	// setStyle() does not take ownership; the parent frees the style with the slider.
	style->setParent(slider);
	slider->setStyle(style);
}

/* ------------------------------------------------------------------------- */

DoubleSlider::DoubleSlider(QWidget *parent) : SliderIgnoreScroll(parent)
{
	connect(this, &QSlider::valueChanged, this, &DoubleSlider::intValChanged);
}

void DoubleSlider::SetRange(double newMin, double newMax, double newStep, double val)
{
	minVal = newMin;
	maxVal = newMax;
	minStep = newStep;

	/* A step that is not positive would divide by zero: one position. */
	double steps = minStep > 0.0 ? (maxVal - minVal) / minStep : 0.0;
	setMinimum(0);
	// 0 to 1 in steps of 0.25 gives positions 0 to 4. A count too large for an int also leaves one
	// position.
	setMaximum(steps > 0.0 && steps < INT_MAX ? (int)steps : 0);
	setSingleStep(1);
	setDoubleVal(val);
}

void DoubleSlider::intValChanged(int val)
{
	// With minimum 1 and step 0.5, position 3 gives (2 + 3) * 0.5 = 2.5.
	emit doubleValChanged((minVal / minStep + val) * minStep);
}

void DoubleSlider::setDoubleVal(double val)
{
	// Goes to the nearest position: on that same scale 2.6 is 3.2 steps, so position 3. setValue()
	// clamps what lies outside the range.
	if (minStep > 0.0)
		setValue((int)std::lround((val - minVal) / minStep));
}

/* ------------------------------------------------------------------------- */

MediaSlider::MediaSlider(QWidget *parent) : SliderIgnoreScroll(parent)
{
	// The slider filters its own events, so eventFilter runs before its key and wheel handlers.
	installEventFilter(this);
	// Without tracking, moves arrive only while a button is held and hovering would go unreported.
	setMouseTracking(true);
	SetSliderAbsoluteSet(this);
}

bool MediaSlider::eventFilter(QObject *obj, QEvent *event)
{
	if (event->type() == QEvent::KeyPress) {
		int key = static_cast<QKeyEvent *>(event)->key();
		if (key == Qt::Key_Up || key == Qt::Key_Down)
			return true;
	}
	// Swallowed even with the focus, unlike in the base class.
	if (event->type() == QEvent::Wheel)
		return true;
	return SliderIgnoreScroll::eventFilter(obj, event);
}

void MediaSlider::mouseMoveEvent(QMouseEvent *event)
{
	if (width() > 0) {
		int x = (int)event->position().x();
		// At x 50 of a width of 200, a range of 0 to 1000 gives 250. The clamp covers a drag
		// beyond either edge.
		int val = x * (maximum() - minimum()) / width() + minimum();
		emit mediaSliderHovered(std::clamp(val, minimum(), maximum()));
	}
	event->accept();
	SliderIgnoreScroll::mouseMoveEvent(event);
}
