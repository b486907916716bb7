#include "app-core/ui-call-queue.hpp"

#include <utility>

UICallQueue::UICallQueue(QObject *parent) : QObject(parent)
{
	connect(this, &UICallQueue::Posted, this, &UICallQueue::RunPosted, Qt::QueuedConnection);
}

void UICallQueue::Post(std::function<void()> call)
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		calls.push_back(std::move(call));
	}
	emit Posted();
}

/* One call per wake-up, as Qt runs one queued call per event: a call that
 * opens a modal box leaves the later ones to run, in order, in its loop. */
void UICallQueue::RunPosted()
{
	std::function<void()> call;
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (calls.empty())
			return;
		call = std::move(calls.front());
		calls.pop_front();
	}
	call();
}
