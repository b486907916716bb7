#pragma once

#include <cstdio>
#include <string>

/* What a binutils tool prints about a file; empty when it fails. */
inline std::string tool_output(const std::string &command)
{
	std::string out;
	FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
	if (!pipe)
		return out;
	char buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
		out.append(buffer, n);
	if (pclose(pipe) != 0)
		out.clear();
	return out;
}
