#pragma once
/* The owner thread of the helper: it runs the destructions that must not
 * run on a library thread (a thread cannot stop itself, and the library's
 * proxies would otherwise destroy their objects on the thread being torn
 * down). Started on first use, it lives for the process. */

#include <functional>

namespace stream_reaper
{

/* Any thread. */
void post(std::function<void()> task);
/* Any thread but the owner thread: returns when every posted task has run. */
void drain();

} // namespace stream_reaper
