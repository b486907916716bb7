#include "process-tree.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace wasapi
{

pid_t parse_stat_parent(const char *text, size_t size)
{
	/* "pid (comm) state ppid ...": comm ends at the last ')' */
	const char *close_paren = nullptr;
	for (size_t i = 0; i < size; i++)
		if (text[i] == ')')
			close_paren = text + i;
	if (!close_paren)
		return -1;
	const char *p = close_paren + 1;
	const char *end = text + size;
	/* " S " then the parent */
	if (end - p < 4 || p[0] != ' ' || p[2] != ' ')
		return -1;
	p += 3;
	long long value = 0;
	const char *digits = p;
	while (p < end && *p >= '0' && *p <= '9') {
		value = value * 10 + (*p - '0');
		if (value > INT32_MAX)
			return -1;
		p++;
	}
	if (p == digits || (p < end && *p != ' '))
		return -1;
	return (pid_t)value;
}

namespace
{

pid_t read_parent(pid_t pid)
{
	const std::string path = "/proc/" + std::to_string(pid) + "/stat";
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	char buf[1024];
	ssize_t n = read(fd, buf, sizeof(buf));
	close(fd);
	return n > 0 ? parse_stat_parent(buf, (size_t)n) : -1;
}

} // namespace

std::set<pid_t> process_tree(pid_t root)
{
	std::multimap<pid_t, pid_t> children;
	if (DIR *dir = opendir("/proc")) {
		while (struct dirent *entry = readdir(dir)) {
			char *end = nullptr;
			const long pid = strtol(entry->d_name, &end, 10);
			if (pid <= 0 || *end)
				continue;
			const pid_t parent = read_parent((pid_t)pid);
			if (parent > 0)
				children.emplace(parent, (pid_t)pid);
		}
		closedir(dir);
	}

	/* walked with a list, not recursion: the depth is not ours to bound */
	std::set<pid_t> tree{root};
	std::vector<pid_t> todo{root};
	while (!todo.empty()) {
		const pid_t pid = todo.back();
		todo.pop_back();
		auto range = children.equal_range(pid);
		for (auto it = range.first; it != range.second; ++it)
			if (tree.insert(it->second).second)
				todo.push_back(it->second);
	}
	return tree;
}

} // namespace wasapi
