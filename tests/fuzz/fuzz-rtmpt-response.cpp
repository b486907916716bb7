/* HTTP responses of an RTMP tunnel as a server would send them: the header
 * parser on the raw bytes, then the bytes through the session's real
 * receive path with the tunnel bit set (a socket whose peer wrote them and
 * closed), every complete message dispatched. Posts the session makes fail
 * on the closed peer. */

#include "rtmp-internal.h"

#include "fuzz-common.hpp"
#include "fuzz-rtmp.hpp"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

static void quiet(int, const char *, va_list) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	RTMP_LogSetHandler(quiet);
	if (size > 65536)
		return 0;

	int header_len = 0, body_len = 0;
	RTMPT_ParseResponse((const char *)data, (int)size, &header_len, &body_len);

	int sv[2];
	if (!fuzz::socket_with_bytes(data, size, sv))
		return 0;
	shutdown(sv[1], SHUT_WR);

	static RTMPSession r;
	fuzz::init_session(r, sv[0]);
	r.m_nProtocol = RTMP_FEATURE_HTTP;
	/* one request outstanding, as after a "send" */
	r.m_nUnackd = 1;

	RTMP_TunnelHasData(&r);
	for (int i = 0; i < 100000 && RTMP_IsOpen(&r); i++) {
		RTMPPacket p = {};
		if (!RTMP_ReadPacket(&r, &p))
			break;
		if (p.m_body && p.m_nBytesRead == p.m_nBodySize)
			RTMP_ClientPacket(&r, &p);
		RTMPPacket_Release(&p);
	}
	RTMP_CloseSession(&r);
	close(sv[1]);
	return 0;
}
