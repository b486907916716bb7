/*
 * Replaces the host's log handler for the object's lifetime, stores each formatted message under a
 * mutex, since messages can come from several threads, and puts the previous handler back on
 * destruction.
 */
#pragma once
/* Collects the host log lines (blog) of a test while it lives. */

#include <util/base.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class LogCapture
{
      public:
	LogCapture()
	{
		base_get_log_handler(&oldHandler, &oldParam);
		base_set_log_handler(handler, this);
	}
	~LogCapture() { base_set_log_handler(oldHandler, oldParam); }

	std::vector<std::string> lines()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return captured;
	}
	bool any(const std::string &text)
	{
		// lines() returns a copy made under the lock, so the search runs without holding it.
		for (const std::string &l : lines()) {
			if (l.find(text) != std::string::npos)
				return true;
		}
		return false;
	}

      private:
	static void handler(int level, const char *format, va_list args, void *param)
	{
		// vsnprintf cuts a longer message to 8191 characters.
		char text[8192];
		vsnprintf(text, sizeof(text), format, args);
		auto *self = static_cast<LogCapture *>(param);
		std::lock_guard<std::mutex> lock(self->mutex);
		self->captured.emplace_back(text);
	}

	log_handler_t oldHandler = nullptr;
	void *oldParam = nullptr;
	std::mutex mutex;
	std::vector<std::string> captured;
};
