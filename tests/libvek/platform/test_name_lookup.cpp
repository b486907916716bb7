/* Name look-ups on a thread the caller can give up: the system resolver's
 * answers, and a look-up held by a resolver that does not answer until the
 * test lets it. */

#include "../../support/held_resolver.hpp"

#include <util/name-lookup.h>
#include <util/platform.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{

TEST(NameLookup, SystemResolverAnswers)
{
	const struct {
		const char *node;
		const char *service;
		int flags;
		int ret;
	} cases[] = {
	    {"127.0.0.1", "1935", AI_NUMERICHOST, 0},
	    {"localhost", "1935", 0, 0},
	    {"not-an-address", "1935", AI_NUMERICHOST, EAI_NONAME},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.node);
		addrinfo hints = {};
		hints.ai_family = AF_INET;
		hints.ai_socktype = SOCK_STREAM;
		hints.ai_flags = c.flags;
		addrinfo *res = nullptr;
		ASSERT_EQ(os_getaddrinfo(c.node, c.service, &hints, &res, -1, 0), c.ret);
		if (c.ret != 0) {
			EXPECT_EQ(res, nullptr);
			continue;
		}
		ASSERT_NE(res, nullptr);
		ASSERT_EQ(res->ai_family, AF_INET);
		const auto *in = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
		EXPECT_EQ(ntohl(in->sin_addr.s_addr), INADDR_LOOPBACK);
		EXPECT_EQ(ntohs(in->sin_port), 1935);
		os_freeaddrinfo(res);
	}
}

/* A cancel descriptor or a deadline ends the wait while the resolver holds
 * the look-up; the look-up frees its answer once the resolver returns. */
TEST(NameLookup, GivenUpWhileTheResolverHoldsIt)
{
	const struct {
		const char *what;
		bool cancel;
		int err;
	} cases[] = {{"cancel", true, ECANCELED}, {"deadline", false, ETIMEDOUT}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		held_resolver resolver;
		const int cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
		ASSERT_GE(cancel_fd, 0);
		const uint64_t deadline = c.cancel ? 0 : os_gettime_ns() + 200000000ULL;

		int ret = 0, err = 0;
		addrinfo *res = nullptr;
		auto lookup = [&] {
			addrinfo hints = {};
			hints.ai_socktype = SOCK_STREAM;
			ret = os_getaddrinfo("127.0.0.1", "80", &hints, &res, cancel_fd, deadline);
			err = errno;
		};
		const bool in_time = resolver.returns_while_held([&] {
			if (c.cancel) {
				auto waiting = std::async(std::launch::async, lookup);
				ASSERT_TRUE(resolver.wait_held());
				const uint64_t one = 1;
				ASSERT_EQ(write(cancel_fd, &one, sizeof(one)),
					  (ssize_t)sizeof(one));
				waiting.wait();
			} else {
				lookup();
			}
		});
		EXPECT_TRUE(in_time);
		EXPECT_EQ(ret, EAI_SYSTEM);
		EXPECT_EQ(err, c.err);
		EXPECT_EQ(res, nullptr);

		ASSERT_TRUE(resolver.wait_all_freed());
		EXPECT_EQ(resolver.began(), 1);
		EXPECT_EQ(resolver.answered(), 1);
		EXPECT_EQ(resolver.freed(), 1);
		close(cancel_fd);
	}
}

/* A cancel already pending starts no look-up at all. */
TEST(NameLookup, PendingCancelStartsNoLookUp)
{
	held_resolver resolver;
	const int cancel_fd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
	ASSERT_GE(cancel_fd, 0);
	addrinfo *res = nullptr;
	EXPECT_EQ(os_getaddrinfo("127.0.0.1", "80", nullptr, &res, cancel_fd, 0), EAI_SYSTEM);
	EXPECT_EQ(errno, ECANCELED);
	EXPECT_EQ(res, nullptr);
	EXPECT_EQ(resolver.began(), 0);
	close(cancel_fd);
}

/* The answer of a held look-up that is waited for goes to the caller. */
TEST(NameLookup, HeldLookUpAnswersOnceReleased)
{
	held_resolver resolver;
	addrinfo *res = nullptr;
	auto waiting = std::async(std::launch::async, [&] {
		return os_getaddrinfo("127.0.0.1", "80", nullptr, &res, -1, 0);
	});
	ASSERT_TRUE(resolver.wait_held());
	resolver.release();
	ASSERT_EQ(waiting.get(), 0);
	ASSERT_NE(res, nullptr);
	EXPECT_EQ(resolver.freed(), 0);
	os_freeaddrinfo(res);
	EXPECT_EQ(resolver.freed(), 1);
}

} // namespace
