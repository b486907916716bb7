#pragma once

/* The shared capture work queue: one thread that runs put items in order and
 * waiting items once their event is set. Locked by each user for its
 * lifetime; the thread runs while any lock is held. */

#include "win-events.h"

#include <cstdint>

namespace wasapi
{

class WorkCallback
{
      public:
	virtual ~WorkCallback() = default;
	/* Work-queue thread. */
	virtual void Invoke() = 0;
	/* The owner whose items cancel_items removes. */
	virtual const void *Owner() const = 0;
};

/* Any thread. Locks the queue, starting its thread; false when the thread
 * could not start. */
bool work_queue_lock(uint32_t *queue_id);
/* Any thread but the queue's. The last unlock joins the thread. */
void work_queue_unlock(uint32_t queue_id);

/* Any thread. The queue keeps the callback pointer, never owning it; false
 * when the queue is not running. */
bool work_queue_put(uint32_t queue_id, WorkCallback *callback);
/* Runs the callback once the event is set, consuming an auto-reset event.
 * The same callback on the same event waits only once. */
bool work_queue_put_waiting(uint32_t queue_id, Event *event, WorkCallback *callback);

/* Any thread but the queue's: drops the owner's pending items and waits
 * until none of its items runs, so that the owner may be freed. */
void work_queue_cancel(const void *owner);

} // namespace wasapi
