/* The simple RTMP handshake: C0+C1 out, S0 and S1 in, S1 back as C2, S2
 * in. A mismatching S0 or S2 is only warned about, as servers vary. */

#include "rtmp-internal.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

// Exchanges fixed-size blocks with the server, which must happen before any chunk is sent.
// HandShake fills its own block from uptime_ms and rand and keeps it to the end, to compare it
// with the server's echo. A failed read or write ends it with false at once.
static const int handshake_size = 1536;

// Only the low 32 bits are kept, so the value wraps after about 49.7 days.
static uint32_t uptime_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint32_t)((uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000);
}

bool HandShake(RTMPSession *r)
{
	static const char fn[] = "HandShake";

	if (r->m_nProtocol & RTMP_FEATURE_ENC) {
		RTMP_Log(RTMP_LOGERROR, "%s: encrypted RTMP is not supported", fn);
		return false;
	}

	char c0c1[handshake_size + 1];
	// Points past the version byte, so that both go out in one write while the block can still be
	// compared alone.
	char *c1 = c0c1 + 1;
	c0c1[0] = 0x03;
	const uint32_t now = uptime_ms();
	c1[0] = (char)(now >> 24);
	c1[1] = (char)(now >> 16);
	c1[2] = (char)(now >> 8);
	c1[3] = (char)now;
	memset(c1 + 4, 0, 4);
	// Starts after the time and the four zero bytes. Each word is stored low byte first: 0x1234
	// becomes 34 12 00 00.
	for (int i = 8; i < handshake_size; i += 4) {
		/* glibc's generator goes past 15 bits; the filler does not. */
		const uint32_t v = (uint32_t)rand() & 0x7fff;
		c1[i] = (char)v;
		c1[i + 1] = (char)(v >> 8);
		c1[i + 2] = 0;
		c1[i + 3] = 0;
	}

	if (!WriteN(r, c0c1, handshake_size + 1))
		return false;

	char s0;
	if (ReadN(r, &s0, 1) != 1)
		return false;
	RTMP_Log(RTMP_LOGDEBUG, "%s: Type Answer   : %02X", fn, (unsigned char)s0);
	if (s0 != c0c1[0])
		RTMP_Log(RTMP_LOGWARNING, "%s: Type mismatch: client sent %d, server answered %d",
			 fn, c0c1[0], (unsigned char)s0);

	char s1[handshake_size];
	if (ReadN(r, s1, handshake_size) != handshake_size)
		return false;
	RTMP_Log(RTMP_LOGDEBUG, "%s: Server Uptime : %d", fn, (int)AMF_GetInt32(s1));
	RTMP_Log(RTMP_LOGDEBUG, "%s: FMS Version   : %d.%d.%d.%d", fn, (unsigned char)s1[4],
		 (unsigned char)s1[5], (unsigned char)s1[6], (unsigned char)s1[7]);

	if (!WriteN(r, s1, handshake_size))
		return false;

	char s2[handshake_size];
	if (ReadN(r, s2, handshake_size) != handshake_size)
		return false;

	if (memcmp(s2, c1, handshake_size) != 0)
		RTMP_Log(RTMP_LOGWARNING, "%s: client signature does not match!", fn);

	RTMP_Log(RTMP_LOGDEBUG, "%s: Handshaking finished....", fn);
	return true;
}
