#include <gtest/gtest.h>

#include <callback/signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

/* Also built and run under ThreadSanitizer (make test-tsan). */

namespace
{

constexpr int emitters = 4;
constexpr int emissions = 2000;
constexpr int churners = 3;
constexpr int churns = 500;

struct Counters {
	signal_handler_t *handler;
	std::atomic<long> steady{0};
	std::atomic<long> global{0};
	std::atomic<long> churned{0};
	long serial = 0; /* written without atomics: callbacks of one signal never overlap */
};

void steady_cb(void *data, calldata_t *cd)
{
	auto *c = static_cast<Counters *>(data);
	c->steady++;
	c->serial++;
	calldata_set_int(cd, "seen", calldata_int(cd, "seen") + 1);
}

/* connected with each churner's own token */
std::atomic<long> once_calls{0};

void once_cb(void *, calldata_t *)
{
	once_calls++;
	signal_handler_remove_current();
}

void churn_cb(void *data, calldata_t *)
{
	static_cast<Counters *>(data)->churned++;
}

void global_cb(void *data, const char *, calldata_t *)
{
	static_cast<Counters *>(data)->global++;
}

std::atomic<long> global_churned{0};

void global_churn_cb(void *, const char *, calldata_t *)
{
	global_churned++;
}

} // namespace

TEST(SignalThreads, ConcurrentEmissionAndConnection)
{
	signal_handler_t *handler = signal_handler_create();
	ASSERT_TRUE(signal_handler_add(handler, "void tick(int n, in out int seen)"));
	ASSERT_TRUE(signal_handler_add(handler, "void tock(int n)"));

	Counters c{handler};
	signal_handler_connect(handler, "tick", steady_cb, &c);
	signal_handler_connect_global(handler, global_cb, &c);

	std::atomic<bool> go{false};
	std::atomic<long> seen_total{0};
	std::vector<std::thread> threads;

	for (int t = 0; t < emitters; t++) {
		threads.emplace_back([&, t] {
			while (!go)
				std::this_thread::yield();
			for (int i = 0; i < emissions; i++) {
				calldata_t cd;
				uint8_t stack[128];
				calldata_init_fixed(&cd, stack, sizeof(stack));
				calldata_set_int(&cd, "n", i);
				calldata_set_int(&cd, "seen", 0);
				signal_handler_signal(handler, (t & 1) ? "tock" : "tick", &cd);
				seen_total += calldata_int(&cd, "seen");
			}
		});
	}

	/* connections come and go while the signals run: reference-holding
	 * ones, self-removing ones, globals and new declarations */
	std::vector<int> tokens(churners);
	for (int t = 0; t < churners; t++) {
		threads.emplace_back([&, t] {
			while (!go)
				std::this_thread::yield();
			void *token = &tokens[t];
			for (int i = 0; i < churns; i++) {
				const char *sig = (i & 1) ? "tock" : "tick";
				signal_handler_connect_ref(handler, sig, churn_cb, &c);
				signal_handler_connect(handler, sig, once_cb, token);
				signal_handler_connect_global(handler, global_churn_cb, token);
				signal_handler_disconnect_global(handler, global_churn_cb, token);
				signal_handler_disconnect(handler, sig, churn_cb, &c);
			}
			std::string decl = "void extra" + std::to_string(t) + "()";
			EXPECT_TRUE(signal_handler_add(handler, decl.c_str()));
		});
	}

	go = true;
	for (auto &th : threads)
		th.join();

	const long tick_emissions = (emitters + 1) / 2 * emissions;
	const long all_emissions = emitters * emissions;
	EXPECT_EQ(c.steady.load(), tick_emissions);
	EXPECT_EQ(c.serial, tick_emissions);
	EXPECT_EQ(seen_total.load(), tick_emissions);
	/* the steady global callback saw every emission of both signals */
	EXPECT_EQ(c.global.load(), all_emissions);

	/* a self-removing callback runs at most once per connection; the ones
	 * still waiting run once more now */
	long once_before = once_calls.load();
	EXPECT_LE(once_before, (long)churners * churns);
	signal_handler_signal(handler, "tick", nullptr);
	signal_handler_signal(handler, "tock", nullptr);
	signal_handler_signal(handler, "tick", nullptr);
	signal_handler_signal(handler, "tock", nullptr);
	long once_after = once_calls.load();
	EXPECT_LE(once_after - once_before, 2L * churners);
	signal_handler_signal(handler, "tick", nullptr);
	signal_handler_signal(handler, "tock", nullptr);
	EXPECT_EQ(once_calls.load(), once_after);
	EXPECT_EQ(c.global.load(), all_emissions + 6);

	/* every reference connection was dropped: this frees the handler (the
	 * sanitizers report it otherwise) */
	signal_handler_destroy(handler);
}
