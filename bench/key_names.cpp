/* Key-name look-ups as loading saved bindings does them: every one of the
 * names through the core's prefix tree, and through the linear search that
 * serves callers without a core. The ratio of the two is the point. */
#include <benchmark/benchmark.h>

#include <vek.h>
#include <vek-internal.h>

#include <vector>

namespace
{

std::vector<const char *> all_names()
{
	std::vector<const char *> names;
	for (int code = 0; code < VEK_KEY_LAST_VALUE; code++)
		names.push_back(vek_key_to_name((vek_key_t)code));
	return names;
}

void quiet_log(int, const char *, va_list, void *) {}

void BM_KeyFromNamePrefixTree(benchmark::State &state)
{
	const std::vector<const char *> names = all_names();
	base_set_log_handler(quiet_log, nullptr);
	if (!vek_startup("en-US", nullptr, nullptr)) {
		state.SkipWithError("core did not start");
		return;
	}
	vek_key_from_name("VEK_KEY_NONE"); /* builds the tree */
	for (auto _ : state)
		for (const char *name : names)
			benchmark::DoNotOptimize(vek_key_from_name(name));
	vek_shutdown();
	state.SetItemsProcessed(state.iterations() * int64_t(names.size()));
}

void BM_KeyFromNameLinear(benchmark::State &state)
{
	const std::vector<const char *> names = all_names();
	for (auto _ : state)
		for (const char *name : names)
			benchmark::DoNotOptimize(key_from_name_linear(name));
	state.SetItemsProcessed(state.iterations() * int64_t(names.size()));
}

} // namespace

BENCHMARK(BM_KeyFromNamePrefixTree);
BENCHMARK(BM_KeyFromNameLinear);
