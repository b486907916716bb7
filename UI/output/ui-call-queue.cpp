/*
 * Each post queues a call and one wake-up; the first wake-up may take several calls, so a later
 * one can find none.
 */
#include "output/ui-call-queue.hpp"

#include <utility>

void UICallQueue::Post(std::function<void()> call)
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		calls.push_back(std::move(call));
	}
	QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
}

void UICallQueue::RunPosted()
{
	std::deque<std::function<void()>> taken;
	{
		std::lock_guard<std::mutex> lock(mutex);
		taken.swap(calls);
	}
	for (std::function<void()> &call : taken)
		call();
}
