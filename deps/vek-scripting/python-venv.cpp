/*
 * Finds where a Python runtime's library may lie, by string work alone. The home key of a
 * pyvenv.cfg text leads through prefix_of_home to an installation prefix, and library_folders
 * turns a prefix into folders to search. prefix_of_home returns no trailing slash except for the
 * root, while library_folders appends directly, so the caller adds the slash between the two.
 */
#include "python-venv.hpp"

namespace python_venv
{

namespace
{

std::string trimmed(const std::string &s)
{
	const char *space = " \t\r\n\f\v";
	const size_t first = s.find_first_not_of(space);
	if (first == std::string::npos)
		return {};
	return s.substr(first, s.find_last_not_of(space) - first + 1);
}

void drop_trailing_slashes(std::string &path)
{
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
}

} // namespace

// The first home line wins, even with an empty value. Splitting at the first "=" keeps later ones
// in the value: "HOME = /a=b/" gives "/a=b".
std::string home_of_config(const std::string &text)
{
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		const std::string line = text.substr(start, end - start);
		start = end + 1;
		const size_t eq = line.find('=');
		if (eq == std::string::npos)
			continue;
		std::string key = trimmed(line.substr(0, eq));
		for (char &c : key)
			if (c >= 'A' && c <= 'Z')
				c = char(c - 'A' + 'a');
		if (key != "home")
			continue;
		std::string value = trimmed(line.substr(eq + 1));
		drop_trailing_slashes(value);
		return value;
	}
	return {};
}

std::string prefix_of_home(const std::string &home)
{
	std::string folder = home;
	drop_trailing_slashes(folder);
	if (folder.empty())
		return {};
	const size_t slash = folder.rfind('/');
	if (slash == std::string::npos)
		return ".";
	// The only slash leads the path, so "/bin" gives "/" and not an empty string.
	if (slash == 0)
		return "/";
	return folder.substr(0, slash);
}

std::vector<std::string> library_folders(const std::string &prefix)
{
#ifdef VEK_MULTIARCH
	const char *multiarch = VEK_MULTIARCH;
#elif defined(__x86_64__)
	const char *multiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
	const char *multiarch = "aarch64-linux-gnu";
#else
	const char *multiarch = "";
#endif
	std::vector<std::string> folders{prefix + "lib/"};
	if (*multiarch)
		folders.push_back(prefix + "lib/" + multiarch + "/");
	return folders;
}

} // namespace python_venv
