#pragma once

/* Whether the signals of a form's actions and buttons reach anything: a form
 * wired by hand can lose a connection without a compiler or run-time
 * message. */

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QToolBar>

/* receivers is protected; naming it through a derived class gives a member
 * pointer that any caller may use. */
struct SignalReceiverPeek : QObject {
	using QObject::receivers;
};

/* signal as SIGNAL() gives it. */
inline int ReceiverCount(const QObject *object, const char *signal)
{
	auto peek = &SignalReceiverPeek::receivers;
	return (object->*peek)(signal);
}

inline int OwnActionReceivers(const QAction *action)
{
	return ReceiverCount(action, SIGNAL(triggered(bool))) +
	       ReceiverCount(action, SIGNAL(toggled(bool)));
}

/* Menus and tool bars connect to the actions they hold for themselves; what
 * they add is measured on a fresh action put into the same holders. */
inline bool ActionHasReceiver(const QAction *action)
{
	QAction probe;
	probe.setCheckable(action->isCheckable());
	QList<QWidget *> holders;
	for (QObject *object : action->associatedObjects()) {
		auto *widget = qobject_cast<QWidget *>(object);
		if (qobject_cast<QMenu *>(widget) || qobject_cast<QToolBar *>(widget) ||
		    qobject_cast<QMenuBar *>(widget))
			holders << widget;
	}
	for (QWidget *holder : holders)
		holder->addAction(&probe);
	const int theirs = OwnActionReceivers(&probe);
	for (QWidget *holder : holders)
		holder->removeAction(&probe);
	return OwnActionReceivers(action) > theirs;
}

inline bool ButtonHasReceiver(const QAbstractButton *button)
{
	return ReceiverCount(button, SIGNAL(clicked(bool))) +
		   ReceiverCount(button, SIGNAL(toggled(bool))) +
		   ReceiverCount(button, SIGNAL(pressed())) >
	       0;
}
