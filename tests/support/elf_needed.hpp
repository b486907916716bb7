#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

/* The DT_NEEDED entries of an ELF file as readelf prints them ("libvek.so");
 * empty when readelf could not read the file. */
inline std::vector<std::string> elf_needed(const std::string &path)
{
	const std::string command = "readelf -d '" + path + "' 2>/dev/null";
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe)
		return {};
	std::vector<std::string> needed;
	char line[512];
	while (fgets(line, sizeof(line), pipe)) {
		const char *open = strstr(line, "(NEEDED)") ? strchr(line, '[') : nullptr;
		const char *close = open ? strchr(open, ']') : nullptr;
		if (close)
			needed.emplace_back(open + 1, close);
	}
	if (pclose(pipe) != 0)
		return {};
	return needed;
}
