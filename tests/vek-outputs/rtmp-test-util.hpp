/*
 * Captures what the library logs while a test runs, and builds AMF0 bytes by hand to compare with.
 * The static handler finds the live capture through one static pointer, so captures must not
 * overlap: a second one would take over, and its end would leave the first without new lines. A
 * mutex guards the stored lines, so log calls may come from other threads.
 */
#pragma once

/* Shared by the RTMP library tests: a capture of the library log and small
 * byte helpers. */

#include "rtmp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

struct rtmp_log_line {
	int level;
	std::string text;
};

/* Installs itself as the library's log handler for the test's lifetime and
 * keeps every line of every level. */
class rtmp_log_capture
{
      public:
	rtmp_log_capture()
	{
		current() = this;
		RTMP_LogSetHandler(handler);
	}
	~rtmp_log_capture()
	{
		RTMP_LogSetHandler(nullptr);
		current() = nullptr;
	}

	bool contains(const std::string &part, int max_level = RTMP_LOGALL) const
	{
		std::lock_guard<std::mutex> lock(mutex);
		for (const auto &l : lines) {
			if (l.level <= max_level && l.text.find(part) != std::string::npos)
				return true;
		}
		return false;
	}

	std::vector<rtmp_log_line> snapshot() const
	{
		std::lock_guard<std::mutex> lock(mutex);
		return lines;
	}

	std::string all() const
	{
		std::string out;
		// snapshot() takes the lock itself; holding it here as well would lock the same mutex
		// twice.
		for (const auto &l : snapshot())
			out += std::to_string(l.level) + ": " + l.text + "\n";
		return out;
	}

	void clear()
	{
		std::lock_guard<std::mutex> lock(mutex);
		lines.clear();
	}

      private:
	static rtmp_log_capture *&current()
	{
		static rtmp_log_capture *c = nullptr;
		return c;
	}

	static void handler(int level, const char *format, va_list args)
	{
		// Text beyond 2047 characters is cut. Formatting happens before the lock is taken.
		char text[2048];
		vsnprintf(text, sizeof(text), format, args);
		rtmp_log_capture *c = current();
		if (!c)
			return;
		std::lock_guard<std::mutex> lock(c->mutex);
		c->lines.push_back({level, text});
	}

	mutable std::mutex mutex;
	std::vector<rtmp_log_line> lines;
};

inline std::string bytes(std::initializer_list<int> list)
{
	std::string s;
	for (int b : list)
		s += (char)b;
	return s;
}

/* AMF0 pieces written by hand, independent of the encoders under test. */
inline std::string amf_str(const std::string &s)
{
	return bytes({0x02, (int)(s.size() >> 8), (int)(s.size() & 0xff)}) + s;
}

inline std::string amf_name(const std::string &s)
{
	return bytes({(int)(s.size() >> 8), (int)(s.size() & 0xff)}) + s;
}

inline std::string amf_num(double v)
{
	// Shifting takes the highest byte first, so the result is big-endian on any host: 1.0 gives 00
	// 3f f0 and six zero bytes.
	uint64_t bits;
	memcpy(&bits, &v, sizeof(bits));
	std::string s(1, '\0');
	for (int i = 7; i >= 0; i--)
		s += (char)(bits >> (i * 8));
	return s;
}

inline std::string amf_end()
{
	return bytes({0, 0, 9});
}

inline AMFText text_of(const std::string &s)
{
	return AMFText{s.data(), (int32_t)s.size()};
}

inline std::string str_of(const AMFText &t)
{
	// The length comes from len, not from a terminator. A null str is swapped for a literal
	// because std::string must not be built from null.
	return std::string(t.str ? t.str : "", (size_t)t.len);
}
