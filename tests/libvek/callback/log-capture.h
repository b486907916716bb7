#pragma once

#include <util/base.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

/* Collects log lines while alive; safe to log into from several threads. */
struct LogCapture {
	struct Line {
		int level;
		std::string text;
	};

	std::mutex mutex;
	std::vector<Line> lines;
	log_handler_t prev_handler = nullptr;
	void *prev_param = nullptr;

	static void handler(int level, const char *fmt, va_list args, void *p)
	{
		char buf[8192];
		vsnprintf(buf, sizeof(buf), fmt, args);
		auto *self = static_cast<LogCapture *>(p);
		std::lock_guard lock(self->mutex);
		self->lines.push_back({level, buf});
	}

	LogCapture()
	{
		base_get_log_handler(&prev_handler, &prev_param);
		base_set_log_handler(handler, this);
	}
	~LogCapture() { base_set_log_handler(prev_handler, prev_param); }

	/* lines at the given level or more severe, debug lines excluded */
	std::vector<std::string> at_most(int level)
	{
		std::lock_guard lock(mutex);
		std::vector<std::string> out;
		for (auto &l : lines)
			if (l.level <= level)
				out.push_back(l.text);
		return out;
	}

	bool contains(const std::string &text)
	{
		std::lock_guard lock(mutex);
		for (auto &l : lines)
			if (l.text.find(text) != std::string::npos)
				return true;
		return false;
	}
};
