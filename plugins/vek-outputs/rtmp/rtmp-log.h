#pragma once

/* The RTMP library's own log: one process-wide handler and threshold. The
 * handler sees every message with its level; it does the filtering. */

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum RTMP_LogLevel {
	RTMP_LOGCRIT = 0,
	RTMP_LOGERROR,
	RTMP_LOGWARNING,
	RTMP_LOGINFO,
	RTMP_LOGDEBUG,
	RTMP_LOGDEBUG2,
	RTMP_LOGALL
} RTMP_LogLevel;

typedef void (*RTMP_LogCallback)(int level, const char *format, va_list args);

/* Set once when an output is created; null restores the default handler,
 * which writes "%s: %s\n" (level name, text) to the standard error stream. */
void RTMP_LogSetHandler(RTMP_LogCallback handler);
void RTMP_LogSetThreshold(int level);
int RTMP_LogGetThreshold(void);

void RTMP_Log(int level, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* Both dumps log only when the level is within the threshold: 16 bytes a
 * line, compact hex, or offset, hex and printable characters. */
void RTMP_LogHex(int level, const uint8_t *data, unsigned long len);
void RTMP_LogHexString(int level, const uint8_t *data, unsigned long len);

#ifdef __cplusplus
}
#endif
