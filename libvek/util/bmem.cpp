#include "bmem.h"
#include "base.h"
#include "platform.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#define ALIGNMENT 32

static std::atomic<int32_t> num_allocs{0};

/* Only an attached debugger can take the breakpoint: without one the trap
 * would end the process before bcrash reports what happened. Read without
 * allocating, since the heap is what just ran out. */
static bool debugger_attached()
{
	int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	char buf[4096];
	ssize_t n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return false;
	buf[n] = 0;
	const char *line = strstr(buf, "TracerPid:");
	return line && strtol(line + strlen("TracerPid:"), nullptr, 10) != 0;
}

[[noreturn]] static void out_of_memory(size_t size)
{
	if (debugger_attached())
		os_breakpoint();
	bcrash("Out of memory while trying to allocate %lu bytes", (unsigned long)size);
}

static void *a_malloc(size_t size)
{
	void *ptr = nullptr;
	if (posix_memalign(&ptr, ALIGNMENT, size) != 0)
		return nullptr;
	return ptr;
}

/* There is no aligned realloc: grow in place when the block has room, let the
 * heap try to extend it, and move to a fresh aligned block only when the heap's
 * answer is not aligned. */
static void *a_realloc(void *ptr, size_t size)
{
	if (!ptr)
		return a_malloc(size);

	size_t old_size = malloc_usable_size(ptr);
	if (size <= old_size && size >= old_size / 2)
		return ptr;

	void *moved = realloc(ptr, size);
	if (!moved)
		return nullptr;
	if (((uintptr_t)moved % ALIGNMENT) == 0)
		return moved;

	void *aligned = a_malloc(size);
	if (!aligned) {
		free(moved);
		return nullptr;
	}
	memcpy(aligned, moved, size);
	free(moved);
	return aligned;
}

void base_set_allocator(struct base_allocator *defs)
{
	UNUSED_PARAMETER(defs);
}

void *bmalloc(size_t size)
{
	if (!size) {
		blog(LOG_ERROR, "bmalloc: Allocating 0 bytes is broken behavior, please "
				"fix your code! This will crash in future versions of "
				"VEK.");
		size = 1;
	}

	void *ptr = a_malloc(size);
	if (!ptr)
		out_of_memory(size);

	num_allocs.fetch_add(1);
	return ptr;
}

void *brealloc(void *ptr, size_t size)
{
	if (!ptr)
		num_allocs.fetch_add(1);

	if (!size) {
		blog(LOG_ERROR, "brealloc: Allocating 0 bytes is broken behavior, please "
				"fix your code! This will crash in future versions of "
				"VEK.");
		size = 1;
	}

	ptr = a_realloc(ptr, size);
	if (!ptr)
		out_of_memory(size);

	return ptr;
}

void bfree(void *ptr)
{
	if (ptr) {
		num_allocs.fetch_sub(1);
		free(ptr);
	}
}

int32_t bnum_allocs(void)
{
	return num_allocs.load();
}

int base_get_alignment(void)
{
	return ALIGNMENT;
}

void *bmemdup(const void *ptr, size_t size)
{
	void *out = bmalloc(size);
	if (size)
		memcpy(out, ptr, size);

	return out;
}
