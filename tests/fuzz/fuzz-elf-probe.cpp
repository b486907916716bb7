/* The plug-in probe, which reads the ELF tables of every file in a plug-in
 * folder without loading it, and the header check of a library looked up
 * for loading. */

#include "fuzz-common.hpp"

#include <util/platform.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string path = fuzz::write_file("module.so", data, size);
	bool is_module = true, can_load = true;
	os_probe_module_file(path.c_str(), &is_module, &can_load);
	if (can_load && !is_module)
		abort();
	os_library_file_fits(path.c_str());
	return 0;
}
