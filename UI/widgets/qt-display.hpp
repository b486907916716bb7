#pragma once

/* A widget that owns one core display: a swap chain on the widget's own
 * native window, which the core's graphics thread redraws every frame. The
 * display is made once the native window is exposed and lives as long as the
 * widget. Qt never paints on it. UI thread only. */

#include <vek.h>

#include <QColor>
#include <QMetaObject>
#include <QSize>
#include <QWidget>

class QScreen;

class VEKQTDisplay : public QWidget
{
	Q_OBJECT
	Q_PROPERTY(QColor displayBackgroundColor READ displayBackgroundColor WRITE
		       setDisplayBackgroundColor)

	vek_display_t *display = nullptr;
	/* Set by DestroyDisplay: no display is made again. */
	bool ended = false;
	/* Red in bits 0-7, then green, blue and alpha. */
	uint32_t backgroundColor = 0xff4c4c4c;
	/* The screen whose geometry changes re-check the colour space. */
	QMetaObject::Connection screenGeometry;

	void OnVisibleChanged(bool visible);
	void OnScreenChanged(QScreen *screen);
	void FollowScreen(QScreen *screen);

      public:
	explicit VEKQTDisplay(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
	~VEKQTDisplay() override;

	vek_display_t *GetDisplay() const { return display; }
	void CreateDisplay();
	/* Ends the display before the widget goes, so the graphics thread no
	 * longer draws for it. */
	void DestroyDisplay();
	void UpdateColorSpace();

	QColor displayBackgroundColor() const;
	void setDisplayBackgroundColor(const QColor &color);

	QPaintEngine *paintEngine() const override { return nullptr; }

      signals:
	void DisplayCreated(VEKQTDisplay *window);
	void DisplayResized();

      protected:
	void paintEvent(QPaintEvent *event) override;
	void moveEvent(QMoveEvent *event) override;
	void resizeEvent(QResizeEvent *event) override;
	bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
};

/* The widget's size in device pixels, rounded half away from zero. */
QSize GetPixelSize(QWidget *widget);
