/* The chunk stream as a server would send it: the bytes arrive through the
 * session's real receive path (a socket whose peer wrote them and closed),
 * every complete message is dispatched, and replies go to a send hook that
 * discards them. Before publishing, partial messages never hold more than
 * the set-up limit, and a closed session holds nothing. */

#include "fuzz-common.hpp"
#include "fuzz-rtmp.hpp"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

static void quiet(int, const char *, va_list) {}

static int discard(RTMPSockBuf *, const char *, int len, void *)
{
	return len;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	RTMP_LogSetHandler(quiet);
	/* what one socket buffer holds without a reader */
	if (size > 65536)
		return 0;

	int sv[2];
	if (!fuzz::socket_with_bytes(data, size, sv))
		return 0;
	close(sv[1]);

	static RTMPSession r;
	fuzz::init_session(r, sv[0]);
	r.m_bSendAcks = true;
	r.m_bCustomSend = true;
	r.m_pfnCustomSend = discard;

	for (int i = 0; i < 100000 && RTMP_IsOpen(&r); i++) {
		RTMPPacket p = {};
		if (!RTMP_ReadPacket(&r, &p))
			break;
		if (p.m_body && p.m_nBytesRead == p.m_nBodySize)
			RTMP_ClientPacket(&r, &p);
		RTMPPacket_Release(&p);
		if (!r.m_bStreamStarted && r.m_nHeldIn > RTMP_MAX_SETUP_HELD)
			__builtin_trap();
	}
	RTMP_CloseSession(&r);
	if (r.m_nHeldIn != 0)
		__builtin_trap();
	return 0;
}
