/* The parent field of a process's procfs stat text, which the application
 * capture reads for every process; the command name in it is the process's
 * own choice. */

#include "fuzz-common.hpp"

#include <process-tree.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const pid_t parent = wasapi::parse_stat_parent(reinterpret_cast<const char *>(data), size);
	if (parent < -1)
		abort();
	return 0;
}
