#pragma once

/* Sliders and spin boxes that leave the mouse wheel to the scrolling form
 * around them unless they have the keyboard focus, a slider over a range of
 * doubles and the media slider. UI thread only. */

#include <QProxyStyle>
#include <QSlider>
#include <QSpinBox>

class SliderIgnoreScroll : public QSlider
{
	Q_OBJECT

      public:
	explicit SliderIgnoreScroll(QWidget *parent = nullptr);
	SliderIgnoreScroll(Qt::Orientation orientation, QWidget *parent = nullptr);

      protected:
	void wheelEvent(QWheelEvent *event) override;
};

class SpinBoxIgnoreScroll : public QSpinBox
{
	Q_OBJECT

      public:
	explicit SpinBoxIgnoreScroll(QWidget *parent = nullptr);

      protected:
	void wheelEvent(QWheelEvent *event) override;
};

/* A click moves the handle straight to the clicked point. */
class SliderAbsoluteSetStyle : public QProxyStyle
{
      public:
	explicit SliderAbsoluteSetStyle(QStyle *baseStyle = nullptr);
	int styleHint(StyleHint hint, const QStyleOption *option = nullptr,
		      const QWidget *widget = nullptr,
		      QStyleHintReturn *returnData = nullptr) const override;
};

/* Gives the slider an absolute-set style over a fresh copy of its style. */
void SetSliderAbsoluteSet(QSlider *slider);

class DoubleSlider : public SliderIgnoreScroll
{
	Q_OBJECT

	double minVal = 0.0;
	double maxVal = 1.0;
	double minStep = 1.0;

      public:
	explicit DoubleSlider(QWidget *parent = nullptr);

	void SetRange(double newMin, double newMax, double newStep, double val);

      signals:
	void doubleValChanged(double val);

      public slots:
	void intValChanged(int val);
	void setDoubleVal(double val);
};

class MediaSlider : public SliderIgnoreScroll
{
	Q_OBJECT

      public:
	explicit MediaSlider(QWidget *parent = nullptr);

      signals:
	void mediaSliderHovered(int value);

      protected:
	bool eventFilter(QObject *obj, QEvent *event) override;
	void mouseMoveEvent(QMouseEvent *event) override;
};
