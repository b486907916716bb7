/*
 * Each message is formatted into a fixed buffer, cut at 4095 characters, and appended to one
 * string.
 */
#pragma once

#include <util/base.h>

#include <cstdio>
#include <string>

/* Collects log lines as "level:text;" while alive, then restores the previous
 * handler. */
class LogCapture
{
      public:
	LogCapture()
	{
		base_get_log_handler(&prev_handler, &prev_param);
		// The handler finds this object through the pointer given here, so it must not move while
		// registered.
		base_set_log_handler(handler, this);
	}
	~LogCapture() { base_set_log_handler(prev_handler, prev_param); }

	std::string lines;

      private:
	static void handler(int level, const char *fmt, va_list args, void *p)
	{
		char buf[4096];
		vsnprintf(buf, sizeof(buf), fmt, args);
		static_cast<LogCapture *>(p)->lines += std::to_string(level) + ":" + buf + ";";
	}

	log_handler_t prev_handler = nullptr;
	void *prev_param = nullptr;
};
