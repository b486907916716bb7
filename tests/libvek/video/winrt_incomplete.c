/* A runtime module that lacks its capture-stop entry: the core must call
 * none of the others. Each call leaves a mark file for the test to find. */

#include <stdio.h>
#include <stdlib.h>

#define WINRT_EXPORT __attribute__((visibility("default")))

static void mark(void)
{
	const char *path = getenv("VEK_WINRT_MARK");
	FILE *file = path ? fopen(path, "w") : NULL;
	if (file)
		fclose(file);
}

WINRT_EXPORT void winrt_initialize(void)
{
	mark();
}

WINRT_EXPORT void winrt_uninitialize(void)
{
	mark();
}

WINRT_EXPORT void *winrt_dispatcher_init(void)
{
	mark();
	return NULL;
}

WINRT_EXPORT void winrt_dispatcher_free(void *dispatcher)
{
	(void)dispatcher;
	mark();
}

WINRT_EXPORT void winrt_capture_thread_start(void)
{
	mark();
}
