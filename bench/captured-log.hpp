#pragma once
/* The core's log during a benchmark, kept rather than muted: a run whose
 * set-up failed (a kind nobody registers, a module that did not load) must
 * fail instead of timing less work than it claims. Warnings and errors go to
 * the standard error as they come; errors are counted. */

#include <util/base.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace bench
{

struct logged_errors {
	std::mutex mutex;
	int count = 0;
	std::string first;
	/* errors that say what this machine lacks, not what the run did */
	std::vector<std::string> expected;
};

inline logged_errors &log_errors()
{
	static logged_errors errors;
	return errors;
}

/* expected: parts of error lines that do not fail the run. */
inline void capture_log(std::initializer_list<const char *> expected = {})
{
	log_errors().expected.assign(expected.begin(), expected.end());
	base_set_log_handler(
	    [](int level, const char *format, va_list args, void *) {
		    if (level > LOG_WARNING)
			    return;
		    char line[1024];
		    vsnprintf(line, sizeof(line), format, args);
		    fprintf(stderr, "%s\n", line);
		    if (level > LOG_ERROR)
			    return;
		    logged_errors &errors = log_errors();
		    std::lock_guard lock(errors.mutex);
		    for (const std::string &part : errors.expected)
			    if (strstr(line, part.c_str()))
				    return;
		    if (errors.count++ == 0)
			    errors.first = line;
	    },
	    nullptr);
}

/* 0 when the core logged no error since capture_log; otherwise says so on
 * the standard error and returns 1, for main's exit status. */
inline int check_log(const char *bench_name)
{
	logged_errors &errors = log_errors();
	std::lock_guard lock(errors.mutex);
	if (errors.count == 0)
		return 0;
	fprintf(stderr, "%s: the core logged %d error(s), the first: %s\n", bench_name,
		errors.count, errors.first.c_str());
	return 1;
}

} // namespace bench
