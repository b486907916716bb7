/*
 * Builds waitable events on eventfd counters: a nonzero counter means set, and reading it clears
 * it. Sets that arrive before a read merge into one. wait_any polls the descriptors and consumes
 * the event it returns if that is auto-reset.
 */
#include "win-events.h"

#include <util/platform.h>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace wasapi
{

// Nonblocking, so reset and consume return at once on an unset event.
Event::Event(bool manual_reset) : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), manual_(manual_reset)
{
}

Event::~Event()
{
	if (fd_ >= 0)
		close(fd_);
}

void Event::set()
{
	const uint64_t one = 1;
	/* the counter only overflows after 2^64 sets: EAGAIN never happens */
	ssize_t n = write(fd_, &one, sizeof(one));
	(void)n;
}

void Event::reset()
{
	uint64_t value;
	ssize_t n = read(fd_, &value, sizeof(value));
	(void)n;
}

bool Event::is_set() const
{
	struct pollfd p = {fd_, POLLIN, 0};
	return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool Event::consume()
{
	uint64_t value;
	return read(fd_, &value, sizeof(value)) == (ssize_t)sizeof(value);
}

int wait_any(Event *const *events, size_t count, uint32_t timeout_ms)
{
	constexpr size_t max_events = 16;
	if (count == 0 || count > max_events)
		return wait_failed;

	struct pollfd fds[max_events];
	for (size_t i = 0; i < count; i++)
		fds[i] = {events[i]->fd(), POLLIN, 0};

	// A fixed deadline keeps interrupted or repeated polls from lengthening the wait.
	const uint64_t deadline =
	    timeout_ms == wait_infinite ? 0 : os_gettime_ns() + (uint64_t)timeout_ms * 1000000;
	for (;;) {
		int wait_ms = -1;
		if (timeout_ms != wait_infinite) {
			const uint64_t now = os_gettime_ns();
			// Rounds up, so 1500000 ns left gives 2 ms rather than a wait that ends early.
			wait_ms = now >= deadline ? 0 : (int)((deadline - now + 999999) / 1000000);
		}
		const int ready = poll(fds, (nfds_t)count, wait_ms);
		if (ready < 0) {
			if (errno == EINTR)
				continue;
			return wait_failed;
		}
		if (ready == 0)
			return wait_timeout;
		for (size_t i = 0; i < count; i++) {
			if (fds[i].revents & (POLLNVAL | POLLERR))
				return wait_failed;
			if (!(fds[i].revents & POLLIN))
				continue;
			// Losing the race to another waiter leads back to poll for the remaining time.
			if (events[i]->manual() || events[i]->consume())
				return (int)i;
			/* another waiter took this auto-reset event first */
			break;
		}
	}
}

} // namespace wasapi
