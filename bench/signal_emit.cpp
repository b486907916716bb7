/* Cost of one emission of a signal with 8 connected callbacks, with the
 * calldata built on the stack as the core's own emissions do. */
#include <benchmark/benchmark.h>

#include <vek.h>

#include <atomic>

namespace
{

constexpr int callbacks = 8;

struct Target {
	long long sum = 0;
};

void add_cb(void *data, calldata_t *cd)
{
	auto *t = static_cast<Target *>(data);
	t->sum += calldata_int(cd, "n");
}

signal_handler_t *handler;
Target targets[callbacks];

void setup(const benchmark::State &)
{
	handler = signal_handler_create();
	signal_handler_add(handler, "void tick(int n, ptr source)");
	for (auto &t : targets)
		signal_handler_connect(handler, "tick", add_cb, &t);
}

void teardown(const benchmark::State &)
{
	signal_handler_destroy(handler);
	handler = nullptr;
}

void BM_SignalEmit8(benchmark::State &state)
{
	long long n = 0;
	for (auto _ : state) {
		uint8_t stack[128];
		calldata_t cd;
		calldata_init_fixed(&cd, stack, sizeof(stack));
		calldata_set_int(&cd, "n", n++);
		calldata_set_ptr(&cd, "source", handler);
		signal_handler_signal(handler, "tick", &cd);
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["callbacks"] =
	    benchmark::Counter(callbacks, benchmark::Counter::kAvgThreads);
}

} // namespace

/* Several threads emitting the same signal take turns on its lock. */
BENCHMARK(BM_SignalEmit8)->Setup(setup)->Teardown(teardown)->Threads(1)->Threads(4)->UseRealTime();
