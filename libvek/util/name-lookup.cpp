/* Each look-up is a detached thread and a record it shares with its caller;
 * whichever of the two lets go last frees the record and any answer in it. */

#include "name-lookup.h"
#include "platform.h"
#include "threading.h"
#include "../vek-test-switches.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <netdb.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{

// Runs a blocking resolver call on its own thread so that the caller can stop waiting at a cancel
// or deadline. os_getaddrinfo copies the arguments into a record, starts the thread and polls an
// eventfd beside the caller's cancel descriptor. The thread stores its result, sets the done flag,
// then writes the eventfd. The caller takes the answer out only after seeing that flag, and both
// sides then drop their hold.
const os_resolver_t system_resolver = {getaddrinfo, freeaddrinfo};

const os_resolver_t *current_resolver()
{
	const struct vek_test_switches *test = test_switches();
	const os_resolver_t *replaced = test ? test->resolver.load() : nullptr;
	return replaced ? replaced : &system_resolver;
}

struct name_lookup {
	// A copy, so the answer is freed by the same resolver that made it, even if the switch changes
	// meanwhile.
	os_resolver_t resolver = {};
	std::string node, service;
	bool has_node = false, has_service = false, has_hints = false;
	addrinfo hints = {};
	/* eventfd, written once the answer is in */
	int done_fd = -1;

	/* the look-up thread's, until done */
	int ret = 0;
	int sys_errno = 0;
	addrinfo *answer = nullptr;
	std::atomic_bool done{false};

	// One hold for the caller and one for the thread, counted before the thread exists.
	std::atomic_int holders{2};
};

void let_go_of_lookup(name_lookup *lookup)
{
	// The last holder must see all the other wrote before it frees, hence acquire and release.
	if (lookup->holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
		return;
	if (lookup->answer)
		lookup->resolver.free(lookup->answer);
	close(lookup->done_fd);
	delete lookup;
}

void *run_lookup(void *data)
{
	auto *lookup = static_cast<name_lookup *>(data);
	os_set_thread_name("name look-up");
	errno = 0;
	const int ret =
	    lookup->resolver.lookup(lookup->has_node ? lookup->node.c_str() : nullptr,
				    lookup->has_service ? lookup->service.c_str() : nullptr,
				    lookup->has_hints ? &lookup->hints : nullptr, &lookup->answer);
	// errno belongs to each thread, so it travels in the record.
	lookup->sys_errno = errno;
	lookup->ret = ret;
	// Publishes the plain fields above; set before the write, so a woken caller finds it true.
	lookup->done.store(true, std::memory_order_release);
	/* an eventfd written once cannot refuse */
	const uint64_t one = 1;
	[[maybe_unused]] const ssize_t n = write(lookup->done_fd, &one, sizeof(one));
	let_go_of_lookup(lookup);
	return nullptr;
}

bool lookup_cancelled(int cancel_fd)
{
	struct pollfd p = {cancel_fd, POLLIN, 0};
	return cancel_fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

/* True once the answer is in; false with errno set at the cancel, the
 * deadline or a failed wait. */
bool wait_for_answer(const name_lookup *lookup, int cancel_fd, uint64_t deadline_ns)
{
	for (;;) {
		// Tested before the answer, so a cancel wins when both are ready.
		if (lookup_cancelled(cancel_fd)) {
			errno = ECANCELED;
			return false;
		}
		if (lookup->done.load(std::memory_order_acquire))
			return true;
		int timeout = -1;
		if (deadline_ns) {
			const uint64_t now = os_gettime_ns();
			if (now >= deadline_ns) {
				errno = ETIMEDOUT;
				return false;
			}
			// Rounded up: 1500000 ns left gives 2 ms, and 1 ns gives 1 rather than a zero timeout
			// that would spin.
			const uint64_t ms = (deadline_ns - now + 999999) / 1000000;
			timeout = ms > INT_MAX ? INT_MAX : (int)ms;
		}
		struct pollfd fds[2] = {{lookup->done_fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
		if (poll(fds, cancel_fd >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR)
			return false;
	}
}

/* A record holding copies of the arguments, or null with errno set. */
name_lookup *new_lookup(const char *node, const char *service, const struct addrinfo *hints)
{
	name_lookup *lookup = new (std::nothrow) name_lookup;
	if (!lookup) {
		errno = ENOMEM;
		return nullptr;
	}
	try {
		lookup->has_node = node != nullptr;
		lookup->node = node ? node : "";
		lookup->has_service = service != nullptr;
		lookup->service = service ? service : "";
	} catch (...) {
		delete lookup;
		errno = ENOMEM;
		return nullptr;
	}
	if (hints) {
		// Only these four fields are copied; the others stay zero, as getaddrinfo requires of
		// hints.
		lookup->has_hints = true;
		lookup->hints.ai_flags = hints->ai_flags;
		lookup->hints.ai_family = hints->ai_family;
		lookup->hints.ai_socktype = hints->ai_socktype;
		lookup->hints.ai_protocol = hints->ai_protocol;
	}
	lookup->resolver = *current_resolver();
	lookup->done_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (lookup->done_fd < 0) {
		const int err = errno;
		delete lookup;
		errno = err;
		return nullptr;
	}
	return lookup;
}

bool start_lookup_thread(name_lookup *lookup)
{
	pthread_attr_t attr;
	int err = pthread_attr_init(&attr);
	if (err == 0) {
		pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
		pthread_t thread;
		err = pthread_create(&thread, &attr, run_lookup, lookup);
		pthread_attr_destroy(&attr);
	}
	// The pthread calls return their error instead of setting errno.
	errno = err;
	return err == 0;
}

} // namespace

int os_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
		   struct addrinfo **res, int cancel_fd, uint64_t deadline_ns)
{
	*res = nullptr;
	if (lookup_cancelled(cancel_fd)) {
		errno = ECANCELED;
		return EAI_SYSTEM;
	}
	name_lookup *lookup = new_lookup(node, service, hints);
	if (!lookup)
		return EAI_SYSTEM;
	if (!start_lookup_thread(lookup)) {
		const int err = errno;
		// No thread took its hold, so the count would never reach zero; the record is freed
		// directly.
		close(lookup->done_fd);
		delete lookup;
		errno = err;
		return EAI_SYSTEM;
	}

	if (!wait_for_answer(lookup, cancel_fd, deadline_ns)) {
		// Letting go may close and free, which can change errno.
		const int err = errno;
		let_go_of_lookup(lookup);
		errno = err;
		return EAI_SYSTEM;
	}
	const int ret = lookup->ret;
	const int err = lookup->sys_errno;
	if (ret == 0) {
		*res = lookup->answer;
		// Ownership passes to the caller; null keeps the last holder from freeing the list.
		lookup->answer = nullptr;
	}
	let_go_of_lookup(lookup);
	errno = err;
	return ret;
}

void os_freeaddrinfo(struct addrinfo *res)
{
	// Uses the resolver current now, so a test's replacement must stay until its answers are
	// freed.
	if (res)
		current_resolver()->free(res);
}
