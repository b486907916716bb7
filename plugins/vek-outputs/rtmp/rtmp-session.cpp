/* A session's life: initialisation, streams, the connection in its two
 * halves and the close that leaves the session ready for reuse. */

#include "rtmp-internal.h"

#include "util/name-lookup.h"

#include <cstdlib>
#include <cstring>
#include <netdb.h>

void RTMP_InitSession(RTMPSession *r)
{
	memset(r, 0, sizeof(*r));
	r->m_sb.sb_socket = -1;
	r->m_nInChunkSize = RTMP_DEFAULT_CHUNKSIZE;
	r->m_nOutChunkSize = RTMP_DEFAULT_CHUNKSIZE;
	r->m_bSendChunkSizeInfo = true;
	r->m_nPeerBandwidth = 2500000;
	r->m_nRecvTimeoutSec = 30;
	r->m_nSendTimeoutSec = 6;
	RTMP_TLS_InitContext(r);
}

void RTMP_EnablePublishing(RTMPSession *r)
{
	r->m_nProtocol |= RTMP_FEATURE_WRITE;
}

void RTMP_AddPublishStream(RTMPSession *r, const char *key)
{
	/* The table is fixed; a ninth stream would be written past it. */
	if (r->m_nStreams >= RTMP_MAX_STREAMS) {
		RTMP_Log(RTMP_LOGERROR, "%s, no more than %d streams", "RTMP_AddPublishStream",
			 RTMP_MAX_STREAMS);
		return;
	}
	RTMPStream *s = &r->m_streams[r->m_nStreams];
	const AMFText k = {key, key ? (int32_t)strlen(key) : 0};
	RTMP_ParseStreamKey(&k, &s->playpath);
	s->id = -1;
	r->m_nStreams++;
}

/* Read atomically: a caller's socket thread may close the socket while the
 * driving thread asks. */
bool RTMP_IsOpen(const RTMPSession *r)
{
	return __atomic_load_n(&r->m_sb.sb_socket, __ATOMIC_ACQUIRE) != -1;
}

/* Host-not-found for "localhost" means the program runs in a sandbox that
 * cuts it off from name resolution. */
static bool connection_test(RTMPSession *r)
{
	addrinfo hints = {};
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *list = nullptr;
	const int ret = RTMP_LookUp("localhost", nullptr, &hints, &list, r->m_sb.sb_limit);
	os_freeaddrinfo(list);
	if (ret == EAI_NONAME) {
		r->m_nLastError = RTMP_HOST_NOT_FOUND;
		RTMP_Log(RTMP_LOGERROR,
			 "RTMP_Connect: Connection test failed. This error is likely caused by "
			 "Comodo Internet Security running VEK in sandbox mode. Please add VEK to "
			 "the Comodo automatic sandbox exclusion list, restart VEK and try again "
			 "(11001).");
		return false;
	}
	return true;
}

bool RTMP_Connect(RTMPSession *r, RTMPPacket *packet)
{
	if (!r->m_hostname.len)
		return false;
	if (!connection_test(r))
		return false;

	sockaddr_storage addr;
	socklen_t addrlen = 0;
	int err = 0;
	if (!RTMP_ResolveHost(&r->m_hostname, r->m_nPort, r->m_nBindAddrLen, &addr, &addrlen, &err,
			      r->m_sb.sb_limit)) {
		r->m_nLastError = err;
		return false;
	}
	if (!RTMP_Connect0(r, (const sockaddr *)&addr, addrlen))
		return false;

	r->m_bSendAcks = true;
	return RTMP_Connect1(r, packet);
}

bool RTMP_Connect1(RTMPSession *r, RTMPPacket *packet)
{
	static const char fn[] = "RTMP_Connect1";

	if ((r->m_nProtocol & RTMP_FEATURE_SSL) && !RTMP_TLS_Connect(r))
		return false;

	if ((r->m_nProtocol & RTMP_FEATURE_HTTP) && !RTMPT_Open(r))
		return false;

	RTMP_Log(RTMP_LOGDEBUG, "%s, ... connected, handshaking", fn);
	if (!HandShake(r)) {
		RTMP_Log(RTMP_LOGERROR, "%s, handshake failed.", fn);
		RTMP_CloseSession(r);
		return false;
	}
	RTMP_Log(RTMP_LOGDEBUG, "%s, handshaked", fn);

	if (packet)
		return RTMP_SendPacket(r, packet, true);

	bool ok = true;
	if ((r->m_nProtocol & RTMP_FEATURE_WRITE) && r->m_bSendChunkSizeInfo)
		ok = SendChunkSize(r);
	if (ok)
		ok = SendConnectPacket(r);
	if (!ok) {
		RTMP_Log(RTMP_LOGERROR, "%s, RTMP connect failed.", fn);
		RTMP_CloseSession(r);
	}
	return ok;
}

static void free_text(AMFText *t)
{
	free((void *)t->str);
	*t = AMFText{nullptr, 0};
}

/* Partial inbound bodies go off m_nHeldIn (outbound records hold none); a
 * message being read keeps its share until its read ends. */
static void free_channels(RTMPSession *r, RTMPPacket **table, int count)
{
	if (!table)
		return;
	for (int i = 0; i < count; i++) {
		if (table[i]) {
			RTMP_DropHeldBody(r, table[i]);
			free(table[i]);
		}
	}
	free(table);
}

/* Also reached from inside a failing send of the close itself (WriteN
 * closes on socket errors); every step tolerates a second run. */
static void close_session(RTMPSession *r, bool reconnecting)
{
	const bool publishing = (r->m_nProtocol & RTMP_FEATURE_WRITE) != 0;
	if (RTMP_IsOpen(r)) {
		for (int i = 0; i < r->m_nStreams && RTMP_IsOpen(r); i++) {
			if (r->m_streams[i].id <= 0)
				continue;
			const int id = r->m_streams[i].id;
			r->m_streams[i].id = 0;
			if (publishing)
				SendFCUnpublish(r, i);
			if (RTMP_IsOpen(r))
				SendDeleteStream(r, id);
		}
		if (r->m_clientId.str && RTMP_IsOpen(r)) {
			const char zero = 0;
			RTMPT_Post(r, RTMPT_CLOSE, &zero, 1);
		}
		RTMPSockBuf_Release(&r->m_sb);
	}

	for (int i = 0; i < RTMP_MAX_STREAMS; i++)
		r->m_streams[i].id = -1;
	r->m_sb.sb_socket = -1;
	r->m_sb.sb_size = 0;
	r->m_nCheckBWCounter = 0;
	r->m_nBytesIn = 0;
	r->m_nBytesInAcked = 0;

	RTMPPacket_Release(&r->m_write);
	memset(&r->m_write, 0, sizeof(r->m_write));

	free_channels(r, r->m_pChannelsIn, r->m_nChannelsIn);
	free(r->m_pChannelTimestamps);
	r->m_pChannelsIn = nullptr;
	r->m_pChannelTimestamps = nullptr;
	r->m_nChannelsIn = 0;
	free_channels(r, r->m_pChannelsOut, r->m_nChannelsOut);
	r->m_pChannelsOut = nullptr;
	r->m_nChannelsOut = 0;

	for (int i = 0; i < r->m_nNumCalls; i++)
		free((void *)r->m_pMethodCalls[i].name.str);
	free(r->m_pMethodCalls);
	r->m_pMethodCalls = nullptr;
	r->m_nNumCalls = 0;
	r->m_nNumInvokes = 0;

	r->m_bStreamStarted = false;
	r->m_nStreamsStarted = 0;
	r->m_nMsgCounter = 0;
	r->m_nPolling = 0;
	r->m_nRespLen = 0;
	r->m_nUnackd = 0;
	free_text(&r->m_clientId);

	memset(&r->m_bindAddr, 0, sizeof(r->m_bindAddr));
	r->m_nBindAddrLen = 0;
	r->m_bCustomSend = false;
	r->m_pfnCustomSend = nullptr;
	r->m_pfnCustomSendPieces = nullptr;
	r->m_pCustomSendParam = nullptr;

	/* A publisher reconnecting to log in keeps its streams and texts; any
	 * other close frees them, or the next initialisation would lose them. */
	if (reconnecting)
		return;
	for (int i = 0; i < r->m_nStreams; i++)
		free_text(&r->m_streams[i].playpath);
	r->m_nStreams = 0;
	r->m_nCurStream = 0;
	if (r->m_nAuthFlags & RTMP_PUB_ALLOC) {
		free_text(&r->m_app);
		free_text(&r->m_tcUrl);
		r->m_nAuthFlags &= ~RTMP_PUB_ALLOC;
	}
}

void RTMP_CloseSession(RTMPSession *r)
{
	close_session(r, false);
}

void RTMP_CloseSessionForReconnect(RTMPSession *r)
{
	close_session(r, true);
}
