#pragma once

/* The core's way onto the UI thread, the shortcut filter that turns keys
 * and extra mouse buttons into hotkey events, the hotkey-focus switch and
 * the program's proxy styles. */

#include <QObject>
#include <QPointer>
#include <QProxyStyle>

#include <vek-hotkeys.h>

#include <functional>

class QEvent;

/* Runs task(param) on the UI thread; with wait the caller returns only once
 * it has run. Any thread. */
void ui_task_handler(void (*task)(void *), void *param, bool wait);

/* Runs call on the UI thread as Qt runs an invocation of that type:
 * Qt::DirectConnection here and now; Qt::AutoConnection at once on the UI
 * thread and queued from another; Qt::QueuedConnection queued;
 * Qt::BlockingQueuedConnection queued, the caller waiting until it ran or
 * was dropped (at once on the UI thread). Queued calls run in the order
 * posted, one per event, through the application's call queue, which a
 * thread checker can see through. Any thread. */
void RunOnUIThread(std::function<void()> call, Qt::ConnectionType type);

/* Makes the application's call queue; the application's constructor does,
 * before other threads may post. UI thread. */
void MakeUICallQueue();

/* call(object) on the UI thread as RunOnUIThread runs it; dropped when
 * object is gone by its turn. */
template <typename T, typename F>
void InvokeOnUIThread(T *object, F call, Qt::ConnectionType type = Qt::AutoConnection)
{
	QPointer<T> guard(object);
	RunOnUIThread(
	    [guard, call = std::move(call)] {
		    if (T *target = guard.data())
			    call(target);
	    },
	    type);
}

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
