#include "process-tree.h"

#include <xcb/xcb.h>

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

WindowProbe::WindowProbe()
{
	conn_ = xcb_connect(nullptr, nullptr);
	if (xcb_connection_has_error(conn_)) {
		xcb_disconnect(conn_);
		conn_ = nullptr;
		return;
	}
	static const char name[] = "_NET_WM_PID";
	xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
		conn_, xcb_intern_atom(conn_, 1, sizeof(name) - 1, name), nullptr);
	if (reply) {
		pid_atom_ = reply->atom;
		free(reply);
	}
}

WindowProbe::~WindowProbe()
{
	if (conn_)
		xcb_disconnect(conn_);
}

bool WindowProbe::same_machine(unsigned long window)
{
	xcb_get_property_reply_t *reply = xcb_get_property_reply(
		conn_,
		xcb_get_property(conn_, 0, (xcb_window_t)window, XCB_ATOM_WM_CLIENT_MACHINE,
				 XCB_ATOM_STRING, 0, 64),
		nullptr);
	if (!reply)
		return true;
	const int len = xcb_get_property_value_length(reply);
	bool same = true;
	if (len > 0) {
		char host[256] = {};
		gethostname(host, sizeof(host) - 1);
		const std::string machine(static_cast<const char *>(xcb_get_property_value(reply)),
					  (size_t)len);
		same = machine.c_str() == std::string(host);
	}
	free(reply);
	return same;
}

bool WindowProbe::process_id(unsigned long window, uint32_t *pid)
{
	if (!conn_ || pid_atom_ == XCB_ATOM_NONE)
		return false;
	xcb_get_property_reply_t *reply = xcb_get_property_reply(
		conn_,
		xcb_get_property(conn_, 0, (xcb_window_t)window, pid_atom_, XCB_ATOM_CARDINAL, 0, 1),
		nullptr);
	if (!reply)
		return false;
	bool found = false;
	/* a process id means something only on the machine the window runs on */
	if (!same_machine(window)) {
		free(reply);
		return false;
	}
	if (reply->format == 32 && xcb_get_property_value_length(reply) == 4) {
		memcpy(pid, xcb_get_property_value(reply), 4);
		found = *pid != 0;
	}
	free(reply);
	return found;
}

bool WindowProbe::exists(unsigned long window)
{
	if (!conn_)
		return false;
	xcb_generic_error_t *error = nullptr;
	xcb_get_window_attributes_reply_t *reply = xcb_get_window_attributes_reply(
		conn_, xcb_get_window_attributes(conn_, (xcb_window_t)window), &error);
	free(error);
	if (!reply)
		return false;
	free(reply);
	return true;
}

} // namespace wasapi
