/* Appending to a dstr against std::string: with doubling capacity the cost
 * per appended byte stays flat as the text grows (the fitted complexity is
 * O(N)). */

#include <benchmark/benchmark.h>

#include <util/dstr.h>

#include <string>

static void BM_dstr_cat_ch(benchmark::State &state)
{
	const auto n = state.range(0);
	for (auto _ : state) {
		// A new, empty string for each iteration, so every growth step from nothing up to n bytes
		// is timed.
		struct dstr s = {};
		// The low four bits cycle through 'a' to 'p', keeping the appended byte from being one
		// constant.
		for (int64_t i = 0; i < n; i++)
			dstr_cat_ch(&s, (char)('a' + (i & 15)));
		benchmark::DoNotOptimize(s.text);
		// Freeing is inside the timed loop; std::string does the same in its destructor at the end
		// of each pass, so the two stay comparable.
		dstr_free(&s);
	}
	state.SetComplexityN(n);
	state.SetBytesProcessed(state.iterations() * n);
}

static void BM_string_push_back(benchmark::State &state)
{
	const auto n = state.range(0);
	for (auto _ : state) {
		std::string s;
		for (int64_t i = 0; i < n; i++)
			s.push_back((char)('a' + (i & 15)));
		benchmark::DoNotOptimize(s.data());
	}
	state.SetComplexityN(n);
	state.SetBytesProcessed(state.iterations() * n);
}

static const char word[] = "segment-";
// sizeof counts the terminating zero: 9 - 1 leaves 8 bytes per append.
static const size_t word_len = sizeof(word) - 1;

static void BM_dstr_ncat(benchmark::State &state)
{
	const auto n = state.range(0);
	for (auto _ : state) {
		struct dstr s = {};
		for (int64_t i = 0; i < n; i++)
			dstr_ncat(&s, word, word_len);
		benchmark::DoNotOptimize(s.text);
		dstr_free(&s);
	}
	state.SetComplexityN(n);
	// n counts appends here, not bytes, so the throughput is scaled by the word's length.
	state.SetBytesProcessed(state.iterations() * n * (int64_t)word_len);
}

static void BM_string_append(benchmark::State &state)
{
	const auto n = state.range(0);
	for (auto _ : state) {
		std::string s;
		for (int64_t i = 0; i < n; i++)
			s.append(word, word_len);
		benchmark::DoNotOptimize(s.data());
	}
	state.SetComplexityN(n);
	state.SetBytesProcessed(state.iterations() * n * (int64_t)word_len);
}

// No byte throughput is set, since the length of an append varies: 7 adds two bytes with its
// comma, 1234 adds five.
static void BM_dstr_catf(benchmark::State &state)
{
	const auto n = state.range(0);
	for (auto _ : state) {
		struct dstr s = {};
		for (int64_t i = 0; i < n; i++)
			dstr_catf(&s, "%d,", (int)i);
		benchmark::DoNotOptimize(s.text);
		dstr_free(&s);
	}
	state.SetComplexityN(n);
}

static void BM_string_append_formatted(benchmark::State &state)
{
	const auto n = state.range(0);
	for (auto _ : state) {
		std::string s;
		// Produces the same text as the dstr_catf loop, but through temporary strings instead of a
		// format string.
		for (int64_t i = 0; i < n; i++)
			s += std::to_string(i) + ",";
		benchmark::DoNotOptimize(s.data());
	}
	state.SetComplexityN(n);
}

// n runs from 256 to 1048576 appended bytes, and the times are fitted to a straight line in n.
BENCHMARK(BM_dstr_cat_ch)->RangeMultiplier(8)->Range(1 << 8, 1 << 20)->Complexity(benchmark::oN);
BENCHMARK(BM_string_push_back)
    ->RangeMultiplier(8)
    ->Range(1 << 8, 1 << 20)
    ->Complexity(benchmark::oN);
// The top is 262144 appends of 8 bytes, a text of 2 MiB.
BENCHMARK(BM_dstr_ncat)->RangeMultiplier(8)->Range(1 << 8, 1 << 18)->Complexity(benchmark::oN);
BENCHMARK(BM_string_append)->RangeMultiplier(8)->Range(1 << 8, 1 << 18)->Complexity(benchmark::oN);
// The largest run ends with 131071 and its comma, seven bytes in one append.
BENCHMARK(BM_dstr_catf)->RangeMultiplier(8)->Range(1 << 8, 1 << 17)->Complexity(benchmark::oN);
BENCHMARK(BM_string_append_formatted)
    ->RangeMultiplier(8)
    ->Range(1 << 8, 1 << 17)
    ->Complexity(benchmark::oN);
