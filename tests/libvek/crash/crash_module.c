/* A plug-in-like module whose functions fault in the ways a plug-in can.
 * Only the entry is exported; the faulting functions are found through the
 * module's own symbol table. */

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

__attribute__((noinline)) static void crash_write_null(void)
{
	volatile int *p = (volatile int *)16;
	*p = 1;
}

__attribute__((noinline)) static void crash_illegal(void)
{
	__builtin_trap();
}

__attribute__((noinline)) static void crash_divide(volatile int divisor)
{
	volatile int result = 10 / divisor;
	(void)result;
}

/* Reading a mapping past the end of its file. */
__attribute__((noinline)) static void crash_bus(void)
{
	char name[] = "/tmp/vek-crash-bus-XXXXXX";
	int fd = mkstemp(name);
	unlink(name);
	volatile char *p = mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0);
	(void)p[0];
}

__attribute__((noinline)) static void crash_abort(void)
{
	abort();
}

/* A call through a null function pointer: the fault lies in no module. */
__attribute__((noinline)) static void crash_null_call(void)
{
	void (*volatile target)(void) = 0;
	target();
}

__attribute__((visibility("default"))) void crash_test_run(const char *what)
{
	if (strcmp(what, "segv") == 0)
		crash_write_null();
	else if (strcmp(what, "ill") == 0)
		crash_illegal();
	else if (strcmp(what, "fpe") == 0)
		crash_divide(0);
	else if (strcmp(what, "bus") == 0)
		crash_bus();
	else if (strcmp(what, "abort") == 0)
		crash_abort();
	else if (strcmp(what, "null-call") == 0)
		crash_null_call();
}
