#include <gtest/gtest.h>

#include <util/bmem.h>

#include <cstdint>

/* The sanitizer has to hand the failed allocation back for the crash path to
 * run; the other options still come from the environment. */
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options()
{
	return "allocator_may_return_null=1";
}

/* Without a debugger attached, running out of memory must not stop on a
 * breakpoint trap (which would kill the process silently): the crash report
 * comes out and the process ends with a failure code. */
TEST(OutOfMemoryDeathTest, ReportsThroughTheCrashPath)
{
	const size_t huge = SIZE_MAX / 4;
	EXPECT_EXIT(
	    {
		    void *p = bmalloc(huge);
		    bfree(p);
	    },
	    [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
	    "Out of memory while trying to allocate [0-9]+ bytes");
}
