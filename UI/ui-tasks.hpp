#pragma once

/* The core's way onto the UI thread, the shortcut filter that turns keys
 * and extra mouse buttons into hotkey events, the hotkey-focus switch and
 * the program's proxy styles. */

#include <QObject>
#include <QProxyStyle>

#include <vek-hotkeys.h>

#include <functional>

class QEvent;

/* Runs task(param) on the UI thread; with wait the caller returns only once
 * it has run. Any thread. */
void ui_task_handler(void (*task)(void *), void *param, bool wait);

class VEKEventFilter : public QObject
{
	Q_OBJECT

      public:
	typedef std::function<bool(QObject *, QEvent *)> EventFilterFunc;

	explicit VEKEventFilter(EventFilterFunc filter_) : filter(std::move(filter_)) {}

	bool eventFilter(QObject *obj, QEvent *event) override { return filter(obj, event); }

      private:
	EventFilterFunc filter;
};

/* A new filter, owned by the caller, for installEventFilter. UI thread. */
VEKEventFilter *CreateShortcutFilter();

/* Qt's keyboard modifiers as the core's modifier bits. */
uint32_t TranslateQtModifiers(Qt::KeyboardModifiers mods);

/* Background presses for the given application state. UI thread. */
void ApplyHotkeyFocusState(bool active);

/* No combo box follows the mouse wheel. */
class VEKIgnoreWheelProxyStyle : public QProxyStyle
{
	Q_OBJECT

      public:
	using QProxyStyle::QProxyStyle;

	int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
		      QStyleHintReturn *returnData) const override;
};

/* Disabled icons of the context bar take their tint from the window colour. */
class VEKContextBarProxyStyle : public VEKIgnoreWheelProxyStyle
{
	Q_OBJECT

      public:
	using VEKIgnoreWheelProxyStyle::VEKIgnoreWheelProxyStyle;

	QPixmap generatedIconPixmap(QIcon::Mode iconMode, const QPixmap &pixmap,
				    const QStyleOption *option) const override;
};
