/* Server commands and status replies as a publisher receives them while it
 * sets up: the body is a command (or a data message), handled against a
 * session with two streams, pending calls and credentials, so the pending
 * call bookkeeping and both log-in schemes see what the fuzzer writes. The
 * host is empty, so a reconnection for log-in stops before the network;
 * replies go to a send hook that discards them. */

#include "rtmp-internal.h"

#include <climits>
#include <cstring>

static void quiet(int, const char *, va_list) {}

static int discard(RTMPSockBuf *, const char *, int len, void *)
{
	return len;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	RTMP_LogSetHandler(quiet);
	if (size < 1 || size > INT_MAX)
		return 0;

	static RTMPSession r;
	memset(&r, 0, sizeof(r));
	r.m_sb.sb_socket = -1;
	r.m_nInChunkSize = 128;
	r.m_nOutChunkSize = 128;
	r.m_nPeerBandwidth = 2500000;
	r.m_bCustomSend = true;
	r.m_pfnCustomSend = discard;
	r.m_nProtocol = RTMP_FEATURE_WRITE;
	r.m_app = AMF_TEXT("live/inst?x=1");
	r.m_tcUrl = AMF_TEXT("rtmp://host/live/inst?x=1");
	r.m_pubUser = AMF_TEXT("user");
	r.m_pubPasswd = AMF_TEXT("password");
	RTMP_AddPublishStream(&r, "one");
	RTMP_AddPublishStream(&r, "two");

	static const AMFText names[] = {AMF_TEXT("connect"), AMF_TEXT("createStream"),
					AMF_TEXT("createStream"), AMF_TEXT("publish"),
					AMF_TEXT("_checkbw")};
	for (int i = 0; i < 5; i++)
		RTMP_AddPendingCall(&r, &names[i], i + 1);

	/* The first byte picks the message kind, the rest is its body. */
	const char *body = (const char *)data + 1;
	const unsigned int body_size = (unsigned int)size - 1;
	switch (data[0] % 3) {
	case 0:
		HandleInvoke(&r, body, body_size);
		break;
	case 1:
		HandleMetadata(&r, body, body_size);
		break;
	default:
		/* two commands in a row on the same session */
		HandleInvoke(&r, body, body_size / 2);
		HandleInvoke(&r, body + body_size / 2, body_size - body_size / 2);
		break;
	}
	RTMP_CloseSession(&r);
	return 0;
}
