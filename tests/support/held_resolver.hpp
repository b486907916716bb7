#pragma once

/* A resolver for os_set_resolver that keeps every look-up waiting until the
 * test releases it, then answers through getaddrinfo: a name server that does
 * not respond, without touching the network. It counts the look-ups that
 * began and ended and the answers given and freed. One at a time. */

#include <test-switches.hpp>
#include <util/name-lookup.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <netdb.h>

class held_resolver
{
      public:
	held_resolver()
	{
		counts &c = shared();
		std::lock_guard lock(c.mutex);
		c.released = false;
		c.began = c.ended = c.answered = c.freed = 0;
		os_set_resolver(&resolver);
	}
	~held_resolver()
	{
		release();
		wait_all_freed();
		os_set_resolver(nullptr);
	}
	held_resolver(const held_resolver &) = delete;
	held_resolver &operator=(const held_resolver &) = delete;

	/* Waits (bounded) until a look-up is held. */
	bool wait_held()
	{
		return wait([](const counts &c) { return c.began > c.ended; });
	}

	void release()
	{
		counts &c = shared();
		std::lock_guard lock(c.mutex);
		c.released = true;
		c.changed.notify_all();
	}

	/* Waits (bounded) until every look-up has returned and every answer it
	 * gave was freed. */
	bool wait_all_freed()
	{
		return wait([](const counts &c) {
			return c.released && c.ended == c.began && c.freed == c.answered;
		});
	}

	/* Runs call on a thread of its own while look-ups are held; releases
	 * them after call returned or after a bound, and waits for call. True
	 * when it returned while the look-ups were still held. */
	bool returns_while_held(const std::function<void()> &call)
	{
		auto done = std::async(std::launch::async, call);
		const bool in_time =
		    done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
		release();
		done.wait();
		return in_time;
	}

	int began()
	{
		return read([](const counts &c) { return c.began; });
	}
	int answered()
	{
		return read([](const counts &c) { return c.answered; });
	}
	int freed()
	{
		return read([](const counts &c) { return c.freed; });
	}

      private:
	struct counts {
		std::mutex mutex;
		std::condition_variable changed;
		bool released = false;
		int began = 0, ended = 0, answered = 0, freed = 0;
	};

	static counts &shared()
	{
		static counts c;
		return c;
	}

	template <typename F> static bool wait(F done)
	{
		counts &c = shared();
		std::unique_lock lock(c.mutex);
		return c.changed.wait_for(lock, std::chrono::seconds(10), [&] { return done(c); });
	}

	template <typename F> static int read(F get)
	{
		counts &c = shared();
		std::lock_guard lock(c.mutex);
		return get(c);
	}

	static int lookup(const char *node, const char *service, const struct addrinfo *hints,
			  struct addrinfo **res)
	{
		counts &c = shared();
		{
			std::unique_lock lock(c.mutex);
			c.began++;
			c.changed.notify_all();
			c.changed.wait(lock, [&] { return c.released; });
		}
		const int ret = getaddrinfo(node, service, hints, res);
		std::lock_guard lock(c.mutex);
		c.ended++;
		c.answered += ret == 0;
		c.changed.notify_all();
		return ret;
	}

	static void free_answer(struct addrinfo *res)
	{
		freeaddrinfo(res);
		counts &c = shared();
		std::lock_guard lock(c.mutex);
		c.freed++;
		c.changed.notify_all();
	}

	static constexpr os_resolver_t resolver = {lookup, free_answer};
};
