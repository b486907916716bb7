#pragma once

/* Calls other threads hand to the UI thread, in the order posted. The calls
 * pass through a mutex of ours; Qt only carries the wake-up, a queued signal
 * without arguments, so what a call captured reaches the UI thread through a
 * lock that a thread checker sees (Qt's event queue lock is hidden from it,
 * and a functor handed to Qt is written on one thread and freed on another). */

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

class UICallQueue : public QObject
{
	Q_OBJECT

	/* Guards calls; a leaf, never held while a call runs. */
	std::mutex mutex;
	std::deque<std::function<void()>> calls;

	/* UI thread. */
	void RunPosted();

      public:
	/* The object lives on the UI thread (parent's); made there. */
	explicit UICallQueue(QObject *parent);

	/* Any thread; never waits for the UI thread. */
	void Post(std::function<void()> call);

      signals:
	void Posted();
};
