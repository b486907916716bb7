/* The Direct3D 11 layer's readings of text from outside: the test switch's
 * adapter list (an environment variable) and the driver's GL version. */

#include "fuzz-common.hpp"

#include <layer-internal.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *text = reinterpret_cast<const char *>(data);
	for (const auto &rec : d3d11gl::parse_adapter_list(text, size)) {
		if (rec.description.empty() || rec.description.size() > 127)
			abort();
	}
	for (wchar_t c : d3d11gl::utf8_to_wide(text, size))
		if ((uint32_t)c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
			abort();
	const std::string version(text, size);
	d3d11gl::parse_mesa_version(version.c_str());
	return 0;
}
