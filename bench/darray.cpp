/* Appending one element at a time: total time should grow linearly with the
 * count (amortised constant per push), like std::vector. */
#include <benchmark/benchmark.h>

#include <vek.h>

#include <malloc.h>
#include <vector>

/* Keep freed blocks in the heap: otherwise the C library's trimming and
 * mmap thresholds decide the timings (page faults) rather than the
 * containers, and which benchmark runs first changes the result. */
static const int heap_settings = [] {
	mallopt(M_MMAP_THRESHOLD, 256 << 20);
	mallopt(M_TRIM_THRESHOLD, 512 << 20);
	return 0;
}();

static void BM_DarrayPushBack(benchmark::State &state)
{
	const int64_t n = state.range(0);
	for (auto _ : state) {
		DARRAY(int64_t) arr = {};
		for (int64_t i = 0; i < n; i++)
			da_push_back(arr, &i);
		benchmark::DoNotOptimize(arr.array);
		da_free(arr);
	}
	state.SetComplexityN(n);
	state.SetItemsProcessed(state.iterations() * n);
}

static void BM_VectorPushBack(benchmark::State &state)
{
	const int64_t n = state.range(0);
	for (auto _ : state) {
		std::vector<int64_t> vec;
		for (int64_t i = 0; i < n; i++)
			vec.push_back(i);
		benchmark::DoNotOptimize(vec.data());
	}
	state.SetComplexityN(n);
	state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_DarrayPushBack)->RangeMultiplier(8)->Range(1 << 8, 1 << 20)->Complexity();
BENCHMARK(BM_VectorPushBack)->RangeMultiplier(8)->Range(1 << 8, 1 << 20)->Complexity();
