/* pyvenv.cfg texts: the home found is one line's trimmed value, and the
 * prefix derived from it is a folder above it. */

#include "fuzz-common.hpp"

#include "python-venv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), size);
	const std::string home = python_venv::home_of_config(text);
	if (home.find('\n') != std::string::npos || text.find(home) == std::string::npos)
		abort();
	const std::string prefix = python_venv::prefix_of_home(home);
	if (home.empty() != prefix.empty())
		abort();
	if (prefix.size() > 1 && prefix != "." && home.compare(0, prefix.size(), prefix) != 0)
		abort();
	if (python_venv::library_folders(prefix + "/").empty())
		abort();
	return 0;
}
