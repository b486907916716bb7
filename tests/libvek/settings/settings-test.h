/*
 * Scope guards for the settings tests: one diverts the log into a list of formatted lines, the
 * other owns a settings tree. Both undo their work in the destructor, so captures must end in
 * reverse order of creation.
 */
#pragma once

#include <util/base.h>
#include <vek-data.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

/* Collects every log line while it lives. */
struct LogCapture {
	std::vector<std::pair<int, std::string>> lines;
	log_handler_t prev_handler = nullptr;
	void *prev_param = nullptr;

	static void handler(int level, const char *fmt, va_list args, void *p)
	{
		char buf[8192];
		vsnprintf(buf, sizeof(buf), fmt, args);
		static_cast<LogCapture *>(p)->lines.emplace_back(level, buf);
	}

	LogCapture()
	{
		base_get_log_handler(&prev_handler, &prev_param);
		/* The log system holds this address until the destructor restores the former handler, so
		   the object must stay where it is. */
		base_set_log_handler(handler, this);
	}
	~LogCapture() { base_set_log_handler(prev_handler, prev_param); }

	bool has(int level, const std::string &text) const
	{
		for (const auto &l : lines)
			if (l.first == level && l.second == text)
				return true;
		return false;
	}
	bool contains(int level, const std::string &part) const
	{
		for (const auto &l : lines)
			if (l.first == level && l.second.find(part) != std::string::npos)
				return true;
		return false;
	}
};

/* Releases a settings tree at the end of a scope. */
struct Tree {
	vek_data_t *d;
	Tree() : d(vek_data_create()) {}
	/* Takes over the caller's reference; null is accepted, as for a failed load. */
	explicit Tree(vek_data_t *data) : d(data) {}
	~Tree() { vek_data_release(d); }
	Tree(const Tree &) = delete;
	Tree &operator=(const Tree &) = delete;
	operator vek_data_t *() const { return d; }
};
