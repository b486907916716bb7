#pragma once

/* Calls other threads hand to the UI thread, in the order posted. The calls
 * pass through a mutex of ours; Qt only carries the wake-up, by slot name,
 * so what a call captured reaches the UI thread through a lock that a
 * thread checker sees. */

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

      public:
	/* The object lives on the UI thread (parent's). */
	explicit UICallQueue(QObject *parent) : QObject(parent) {}

	/* Any thread; never waits for the UI thread. */
	void Post(std::function<void()> call);

      private slots:
	/* UI thread. */
	void RunPosted();
};
