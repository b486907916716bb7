#pragma once

/* A tray host of our own in the bottom right corner of a 2560x1440 screen,
 * and a pointer driven with XTest on the same X server, for the program's
 * tray icon and menu. */

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

/* After Qt's headers: Xlib's macros would break them. */
#include "tray_host.hpp"

#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>

/* Counts the X events of one kind that pass the program's own X
 * connection; consumed ones go no further. */
class XEventSeen : public QAbstractNativeEventFilter
{
	const std::function<bool(xcb_generic_event_t *)> match;
	const bool consume;

      public:
	int seen = 0;

	explicit XEventSeen(std::function<bool(xcb_generic_event_t *)> match, bool consume = false)
	    : match(std::move(match)), consume(consume)
	{
		qApp->installNativeEventFilter(this);
	}
	~XEventSeen() override { qApp->removeNativeEventFilter(this); }

	bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
	{
		if (type != "xcb_generic_event_t" ||
		    !match(static_cast<xcb_generic_event_t *>(message)))
			return false;
		seen++;
		return consume;
	}
};

class TrayDriver
{
      public:
	std::unique_ptr<TrayHost> host;
	Display *pointer = nullptr;

	/* True once the host owns the tray selection. */
	bool Start(const std::string &display)
	{
		pointer = XOpenDisplay(display.c_str());
		if (!pointer)
			return false;
		host = std::make_unique<TrayHost>(display, 0, 2560 - 96, 1440 - 24);
		return host->running();
	}

	~TrayDriver()
	{
		host.reset();
		if (pointer)
			XCloseDisplay(pointer);
	}

	/* The one icon docked, mapped and a slot in size, so it takes the
	 * pointer. */
	bool Docked()
	{
		std::vector<Window> icons = host->icons();
		if (icons.size() != 1)
			return false;
		XWindowAttributes attrs;
		return XGetWindowAttributes(pointer, icons[0], &attrs) &&
		       attrs.map_state == IsViewable && attrs.width == 24 && attrs.height == 24;
	}

	/* clicks presses and releases of button at x, y of the root, sent at
	 * once. */
	void ClickAt(int x, int y, unsigned button, int clicks = 1)
	{
		XRaiseWindow(pointer, host->window());
		XTestFakeMotionEvent(pointer, 0, x, y, 0);
		for (int i = 0; i < clicks; i++) {
			XTestFakeButtonEvent(pointer, button, True, 0);
			XTestFakeButtonEvent(pointer, button, False, 0);
		}
		XSync(pointer, False);
	}

	/* Offset moves the pointer off the icon's middle, so clicks that must
	 * stay single land apart by more than the double-click distance. */
	void ClickIcon(unsigned button, int clicks = 1, int offset = 0)
	{
		if (!FocusSettled())
			ADD_FAILURE() << "Qt's focus never followed the X server's";
		ClickAt(host->centreX(0) + offset, host->centreY(), button, clicks);
	}

	/* Qt deactivates the application a moment after the X focus has left
	 * its windows (a window hidden, a menu closed), and that closes any
	 * menu opened meanwhile. Waits until Qt's focus window is the X
	 * focus, or none. */
	bool FocusSettled()
	{
		return QTest::qWaitFor(
		    [&] {
			    QWindow *focus = QGuiApplication::focusWindow();
			    Window x = None;
			    int revert = 0;
			    XGetInputFocus(pointer, &x, &revert);
			    return !focus || focus->winId() == x;
		    },
		    10000);
	}

	/* Clicks the entry of a shown menu. */
	void ClickEntry(QMenu *menu, QAction *action)
	{
		/* Qt calls a menu visible before the server has mapped it; a
		 * click sent earlier lands on what lies beneath. */
		if (!QTest::qWaitForWindowExposed(menu->windowHandle(), 10000))
			ADD_FAILURE() << "menu never mapped";
		QPoint at = menu->mapToGlobal(menu->actionGeometry(action).center());
		XTestFakeMotionEvent(pointer, 0, at.x(), at.y(), 0);
		XTestFakeButtonEvent(pointer, 1, True, 0);
		XTestFakeButtonEvent(pointer, 1, False, 0);
		XSync(pointer, False);
	}

	/* Waits until the program's X connection has passed all the events
	 * made so far by the pointer: the server delivers XTest's events before
	 * it handles the next request, so a message sent after them to one of
	 * the program's windows comes through last. */
	bool Passed(unsigned long window)
	{
		const Atom mark = XInternAtom(pointer, "VEK_TEST_MARK", False);
		XEventSeen marked(
		    [mark](xcb_generic_event_t *event) {
			    auto *client = reinterpret_cast<xcb_client_message_event_t *>(event);
			    return (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
				   client->type == mark;
		    },
		    true);
		XEvent message = {};
		message.xclient.type = ClientMessage;
		message.xclient.window = window;
		message.xclient.message_type = mark;
		message.xclient.format = 32;
		XSendEvent(pointer, window, False, NoEventMask, &message);
		XSync(pointer, False);
		return QTest::qWaitFor([&] { return marked.seen > 0; }, 10000);
	}

	/* Where window's top left corner is on the root, as the X server has
	 * it. */
	QPoint OnRoot(unsigned long window)
	{
		int x = 0, y = 0;
		Window child;
		XTranslateCoordinates(pointer, window, DefaultRootWindow(pointer), 0, 0, &x, &y,
				      &child);
		return {x, y};
	}
};
