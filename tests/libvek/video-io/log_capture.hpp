/*
 * Redirects the log handler to an object that stores the formatted lines, so a test can ask
 * whether a message came out. The handler may run on a different thread than the query, so both
 * take the same mutex. Nested captures must end in reverse order.
 */
#pragma once

#include "vek.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

/* Collects log lines while alive; the previous handler comes back after. */
class log_capture
{
      public:
	log_capture()
	{
		base_get_log_handler(&prev_handler, &prev_param);
		base_set_log_handler(handler, this);
	}
	~log_capture() { base_set_log_handler(prev_handler, prev_param); }

	bool contains(int level, const std::string &text)
	{
		std::lock_guard<std::mutex> lock(mutex);
		for (const auto &line : lines)
			if (line.first == level && line.second == text)
				return true;
		return false;
	}

      private:
	static void handler(int level, const char *format, va_list args, void *param)
	{
		auto *self = static_cast<log_capture *>(param);
		// Longer messages are cut to 4095 characters.
		char buf[4096];
		vsnprintf(buf, sizeof(buf), format, args);
		std::lock_guard<std::mutex> lock(self->mutex);
		self->lines.emplace_back(level, buf);
	}

	log_handler_t prev_handler = nullptr;
	void *prev_param = nullptr;
	std::mutex mutex;
	std::vector<std::pair<int, std::string>> lines;
};
