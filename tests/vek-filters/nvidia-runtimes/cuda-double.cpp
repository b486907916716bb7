/* Stands in for the CUDA driver with the three calls the audio effects'
 * loader makes. Contexts are current per thread, as the driver's are.
 * Tests fail a call with a status of their choice and read the calls. */

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

std::mutex state_mutex;
std::string fail_entry; /* guarded by state_mutex */
int fail_status = 0;
std::string calls;
uintptr_t next_context = 0x1000;
thread_local uintptr_t stack[16];
thread_local int depth = 0;

int enter(const char *entry)
{
	std::lock_guard guard(state_mutex);
	calls += entry;
	calls += '\n';
	return fail_entry == entry ? fail_status : 0;
}

} // namespace

DOUBLE_EXPORT int cuInit(unsigned flags)
{
	const int status = enter("cuInit");
	return status ? status : flags ? 1 : 0;
}

DOUBLE_EXPORT int cuCtxGetCurrent(void **context)
{
	if (const int status = enter("cuCtxGetCurrent"))
		return status;
	*context = depth ? reinterpret_cast<void *>(stack[depth - 1]) : nullptr;
	return 0;
}

DOUBLE_EXPORT int cuCtxPopCurrent(void **context)
{
	if (const int status = enter("cuCtxPopCurrent"))
		return status;
	if (!depth)
		return 201; /* no context current */
	depth--;
	if (context)
		*context = reinterpret_cast<void *>(stack[depth]);
	return 0;
}

/* Makes a new context current on the calling thread; the effects runtime
 * calls it when an effect is made. */
DOUBLE_EXPORT void cuda_double_push_new(void)
{
	std::lock_guard guard(state_mutex);
	if (depth < 16)
		stack[depth++] = next_context++;
}

/* The contexts current on the calling thread. */
DOUBLE_EXPORT int cuda_double_depth(void)
{
	return depth;
}

/* Every later call of `entry` returns `status`; null clears. Also forgets
 * the recorded calls. */
DOUBLE_EXPORT void cuda_double_fail(const char *entry, int status)
{
	std::lock_guard guard(state_mutex);
	fail_entry = entry ? entry : "";
	fail_status = status;
	calls.clear();
}

/* The calls since the last fail or read, one name a line, into `out`
 * (cut to `capacity`, terminated); forgets them. */
DOUBLE_EXPORT void cuda_double_calls(char *out, size_t capacity)
{
	std::lock_guard guard(state_mutex);
	snprintf(out, capacity, "%s", calls.c_str());
	calls.clear();
}
