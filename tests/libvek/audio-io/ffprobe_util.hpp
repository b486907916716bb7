#pragma once

/* Reading media files back with the real ffprobe, started without a shell. */

#include <gtest/gtest.h>

#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace media_probe
{

/* Runs a program found on PATH; its standard output. *status is -1 when it
 * could not be started. */
inline std::string run_program(const std::vector<std::string> &args, int *status)
{
	int fds[2];
	*status = -1;
	if (pipe(fds) != 0)
		return {};
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
	posix_spawn_file_actions_addclose(&actions, fds[0]);

	std::vector<char *> argv;
	for (const std::string &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	pid_t pid;
	const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	close(fds[1]);

	std::string out;
	char buf[4096];
	ssize_t n;
	while ((n = read(fds[0], buf, sizeof(buf))) > 0)
		out.append(buf, static_cast<size_t>(n));
	close(fds[0]);
	if (spawned == 0)
		waitpid(pid, status, 0);
	return out;
}

/* What ffprobe prints of path in the given output format. */
inline std::string ffprobe_output(const std::string &path, const std::vector<std::string> &extra,
				  const char *format)
{
	std::vector<std::string> args = {"ffprobe", "-v", "error"};
	args.insert(args.end(), extra.begin(), extra.end());
	args.insert(args.end(), {"-of", format, path});
	int status;
	const std::string out = run_program(args, &status);
	EXPECT_EQ(status, 0) << out;
	return out;
}

/* ffprobe's "key=value" lines; extra holds the entries asked for. */
inline std::multimap<std::string, std::string> ffprobe(const std::string &path,
						       const std::vector<std::string> &extra)
{
	const std::string out = ffprobe_output(path, extra, "default=noprint_wrappers=1");

	std::multimap<std::string, std::string> values;
	size_t pos = 0;
	while (pos < out.size()) {
		size_t end = out.find('\n', pos);
		if (end == std::string::npos)
			end = out.size();
		const std::string line = out.substr(pos, end - pos);
		const size_t eq = line.find('=');
		if (eq != std::string::npos)
			values.emplace(line.substr(0, eq), line.substr(eq + 1));
		pos = end + 1;
	}
	return values;
}

/* One section of ffprobe's output ("packet", "stream", "format") with the
 * entries asked for. */
struct ProbeSection {
	std::string name;
	std::map<std::string, std::string> values;
};

/* Every section in file order from one run: a file asked several things
 * costs one start of ffprobe, which spends most of a second loading its
 * libraries. */
inline std::vector<ProbeSection> ffprobe_sections(const std::string &path,
						  const std::vector<std::string> &extra)
{
	const std::string out = ffprobe_output(path, extra, "compact");

	std::vector<ProbeSection> sections;
	size_t pos = 0;
	while (pos < out.size()) {
		size_t end = out.find('\n', pos);
		if (end == std::string::npos)
			end = out.size();
		ProbeSection section;
		size_t field = pos;
		while (field < end) {
			size_t bar = out.find('|', field);
			if (bar == std::string::npos || bar > end)
				bar = end;
			const std::string text = out.substr(field, bar - field);
			const size_t eq = text.find('=');
			if (field == pos)
				section.name = text;
			else if (eq != std::string::npos)
				section.values[text.substr(0, eq)] = text.substr(eq + 1);
			field = bar + 1;
		}
		if (!section.name.empty())
			sections.push_back(std::move(section));
		pos = end + 1;
	}
	return sections;
}

inline std::vector<std::string> all(const std::multimap<std::string, std::string> &m,
				    const std::string &key)
{
	std::vector<std::string> v;
	for (auto [it, end] = m.equal_range(key); it != end; ++it)
		v.push_back(it->second);
	return v;
}

} // namespace media_probe
