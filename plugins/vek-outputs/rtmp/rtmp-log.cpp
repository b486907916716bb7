/*
 * Formats and routes the library's log messages through one replaceable handler. RTMP_Log passes
 * each message on unfiltered; the default handler compares it with the shared threshold and writes
 * to standard error. The hex dumps check the threshold themselves before building lines, then send
 * each line through RTMP_Log. Handler and threshold are atomics, so they can be changed while
 * other threads log.
 */
#include "rtmp-log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

// Indexed by RTMP_LogLevel, so the order must follow the enum.
const char *const level_names[] = {"CRIT", "ERROR", "WARNING", "INFO", "DEBUG", "DEBUG2"};

std::atomic<int> threshold{RTMP_LOGERROR};

void default_handler(int level, const char *format, va_list args)
{
	// Longer messages are cut to 2047 characters.
	char text[2048];
	vsnprintf(text, sizeof(text), format, args);

	/* Unnamed AMF values print "no-name." on every line of a dump. */
	const int limit = threshold.load(std::memory_order_relaxed);
	if (limit < RTMP_LOGALL && strstr(text, "no-name"))
		return;
	if (level > limit)
		return;

	// Levels outside 0 to 5 have no entry in the table and print as "ALL".
	const char *name = level >= 0 && level < RTMP_LOGALL ? level_names[level] : "ALL";
	fprintf(stderr, "%s: %s\n", name, text);
}

std::atomic<RTMP_LogCallback> handler{default_handler};

} // namespace

void RTMP_LogSetHandler(RTMP_LogCallback h)
{
	handler.store(h ? h : default_handler);
}

void RTMP_LogSetThreshold(int level)
{
	threshold.store(level, std::memory_order_relaxed);
}

int RTMP_LogGetThreshold(void)
{
	return threshold.load(std::memory_order_relaxed);
}

void RTMP_Log(int level, const char *format, ...)
{
	/* failures are logged before their caller reads errno */
	const int saved = errno;
	va_list args;
	va_start(args, format);
	handler.load()(level, format, args);
	va_end(args);
	errno = saved;
}

static inline bool hex_wanted(int level)
{
	return level <= threshold.load(std::memory_order_relaxed);
}

static const char hex_digits[] = "0123456789abcdef";

void RTMP_LogHex(int level, const uint8_t *data, unsigned long len)
{
	if (!data || !hex_wanted(level))
		return;

	char line[16 * 3 + 1];
	for (unsigned long off = 0; off < len; off += 16) {
		char *p = line;
		for (unsigned long i = off; i < len && i < off + 16; i++) {
			*p++ = hex_digits[data[i] >> 4];
			*p++ = hex_digits[data[i] & 0xf];
			*p++ = ' ';
		}
		// Replaces the last space. The inner loop ran at least once, as off < len, so p[-1] is
		// inside the line.
		p[-1] = '\0';
		RTMP_Log(level, "%s", line);
	}
}

void RTMP_LogHexString(int level, const uint8_t *data, unsigned long len)
{
	if (!data || !hex_wanted(level))
		return;

	/* "ffff:  " + 16 x "xx " + one gap + "  " + 16 characters */
	char line[7 + 16 * 3 + 1 + 2 + 16 + 1];
	for (unsigned long off = 0; off < len; off += 16) {
		memset(line, ' ', sizeof(line) - 1);
		line[sizeof(line) - 1] = '\0';
		// Writes four digits and a terminator, which the colon then replaces. Offsets wrap at 64
		// KiB: 0x10010 shows as 0010.
		snprintf(line, 6, "%04lx", off & 0xffff);
		line[4] = ':';
		line[5] = ' ';
		for (unsigned long i = 0; i < 16 && off + i < len; i++) {
			const uint8_t c = data[off + i];
			// Byte 8 starts at 7 + 24 + 1 = 32, behind the gap.
			char *h = line + 7 + i * 3 + (i >= 8 ? 1 : 0);
			h[0] = hex_digits[c >> 4];
			h[1] = hex_digits[c & 0xf];
			line[7 + 16 * 3 + 1 + 2 + i] = (c >= 0x20 && c < 0x7f) ? (char)c : '.';
		}
		/* Trim the padding of a short last line. */
		size_t n = strlen(line);
		while (n && line[n - 1] == ' ')
			line[--n] = '\0';
		RTMP_Log(level, "%s", line);
	}
}
