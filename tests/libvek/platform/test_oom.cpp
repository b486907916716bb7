#include <gtest/gtest.h>

#include <util/bmem.h>

#include <cstdint>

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
