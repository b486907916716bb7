#pragma once

/* Name look-ups a caller can give up: getaddrinfo runs on a thread of its
 * own, so that a stop never waits for a resolver that does not answer. */

#include "c99defs.h"

struct addrinfo;

#ifdef __cplusplus
extern "C" {
#endif

/* getaddrinfo within bounds; any thread. Returns what getaddrinfo returns,
 * *res then the caller's (freed with os_freeaddrinfo) and null on failure;
 * or EAI_SYSTEM with errno ECANCELED as soon as cancel_fd (-1: none) is
 * readable, also before the call (it is polled, never read), ETIMEDOUT once
 * deadline_ns (os_gettime_ns; 0: none) has passed, or another errno when no
 * look-up could start. A look-up given up runs on alone and frees its answer
 * when the resolver returns. */
EXPORT int os_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
			  struct addrinfo **res, int cancel_fd, uint64_t deadline_ns);
EXPORT void os_freeaddrinfo(struct addrinfo *res);

/* The resolver behind both, getaddrinfo and freeaddrinfo unless a test
 * replaces it (vek-test-switches.h): free takes what lookup returned. */
typedef struct os_resolver {
	int (*lookup)(const char *node, const char *service, const struct addrinfo *hints,
		      struct addrinfo **res);
	void (*free)(struct addrinfo *res);
} os_resolver_t;

#ifdef __cplusplus
}
#endif
