#pragma once

/* The RTMP client library: publishes streams over plain TCP or TLS. It owns
 * no thread and takes no lock; one thread at a time drives a session (the
 * stream output's connect thread, then its send thread). Several sessions
 * may exist at once; they share the log settings only. */

#include "amf.h"
#include "rtmp-log.h"

#include <stdbool.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/uio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTMP_DEFAULT_CHUNKSIZE 128
#define RTMP_BUFFER_CACHE_SIZE (16 * 1024)
#define RTMP_MAX_HEADER_SIZE 18 /* headroom in front of every body */
#define RTMP_MAX_STREAMS 8
/* Until the stream has started only commands arrive, and they are small. */
#define RTMP_MAX_SETUP_MESSAGE (64 * 1024)
/* What partial messages of every chunk stream may hold in all until then:
 * one message of the largest size, with its headroom. */
#define RTMP_MAX_SETUP_HELD (RTMP_MAX_SETUP_MESSAGE + RTMP_MAX_HEADER_SIZE)

/* m_nProtocol bits */
#define RTMP_FEATURE_HTTP 0x01
#define RTMP_FEATURE_ENC 0x02
#define RTMP_FEATURE_SSL 0x04
#define RTMP_FEATURE_MFP 0x08
#define RTMP_FEATURE_WRITE 0x10

/* m_nAuthFlags bits */
#define RTMP_PUB_NAME 0x01
#define RTMP_PUB_RESP 0x02
#define RTMP_PUB_ALLOC 0x04
#define RTMP_PUB_CLEAN 0x08
#define RTMP_PUB_CLATE 0x10

/* Header types */
#define RTMP_PACKET_SIZE_LARGE 0
#define RTMP_PACKET_SIZE_MEDIUM 1
#define RTMP_PACKET_SIZE_SMALL 2
#define RTMP_PACKET_SIZE_MINIMUM 3

/* Message types */
#define RTMP_PACKET_TYPE_CHUNK_SIZE 0x01
#define RTMP_PACKET_TYPE_BYTES_READ_REPORT 0x03
#define RTMP_PACKET_TYPE_CONTROL 0x04
#define RTMP_PACKET_TYPE_SERVER_BW 0x05
#define RTMP_PACKET_TYPE_CLIENT_BW 0x06
#define RTMP_PACKET_TYPE_AUDIO 0x08
#define RTMP_PACKET_TYPE_VIDEO 0x09
#define RTMP_PACKET_TYPE_FLEX_STREAM_SEND 0x0F
#define RTMP_PACKET_TYPE_FLEX_SHARED_OBJECT 0x10
#define RTMP_PACKET_TYPE_FLEX_MESSAGE 0x11
#define RTMP_PACKET_TYPE_INFO 0x12
#define RTMP_PACKET_TYPE_SHARED_OBJECT 0x13
#define RTMP_PACKET_TYPE_INVOKE 0x14
#define RTMP_PACKET_TYPE_FLASH_VIDEO 0x16

/* Socket errors as the library stores and tests them (see GetSockError). */
#define RTMP_EINTR 4
#define RTMP_EAGAIN 11
#define RTMP_EACCES 10013
#define RTMP_EADDRNOTAVAIL 10049
#define RTMP_ECONNABORTED 10053
#define RTMP_ECONNRESET 10054
#define RTMP_ETIMEDOUT 10060
#define RTMP_ECONNREFUSED 10061
#define RTMP_HOST_NOT_FOUND 11001
#define RTMP_TRY_AGAIN 11002
#define RTMP_NO_RECOVERY 11003
#define RTMP_NO_DATA 11004

struct mbedtls_ssl_context;
struct RTMPTLSContext;

typedef struct RTMPPacket {
	uint8_t m_headerType;
	uint8_t m_packetType;
	uint8_t m_hasAbsTimestamp;
	int32_t m_nChannel;
	uint32_t m_nTimeStamp;
	int32_t m_nStreamId;
	uint32_t m_nBodySize;
	uint32_t m_nBytesRead;
	char *m_body; /* RTMP_MAX_HEADER_SIZE bytes of headroom in front */
	/* body bytes allocated: an inbound body grows with its chunks */
	uint32_t m_nBodyRoom;
} RTMPPacket;

/* Bounds the blocking steps of a session: a wait for the socket ends past
 * deadline_ns (os_gettime_ns; 0 = none; read atomically, so the caller may
 * move it while a wait runs), at once when cancel_fd (an eventfd of the
 * caller, -1 = none) turns readable, and no later than the socket's own
 * receive or send time-out for that direction. Once wake_fd (-1 = none)
 * turns readable, a running wait re-reads the deadline and every wait ends
 * after hurry_ms (0 = no bound) without the socket turning ready. While a
 * limit is set, sends do not block inside the kernel. Owned by the caller,
 * who keeps it alive while a call on the session may wait.
 * step_deadline_ns bounds the driving thread's current step as a whole (a
 * message read that takes a wait per byte a peer drips), 0 = none; a wait
 * that finds wake_fd readable brings it forward to hurry_ms from then, so
 * such a step ends as soon after the wake as a silent peer's would. Only
 * the driving thread sets it and the waits move it. */
typedef struct RTMPWaitLimit {
	int cancel_fd;
	uint64_t deadline_ns;
	int wake_fd;
	int hurry_ms;
	uint64_t step_deadline_ns;
} RTMPWaitLimit;

typedef struct RTMPSockBuf {
	int sb_socket; /* -1 when closed */
	int sb_size;   /* unread bytes */
	char *sb_start;
	char sb_buf[RTMP_BUFFER_CACHE_SIZE];
	int sb_timedout;
	struct mbedtls_ssl_context *sb_ssl;
	RTMPWaitLimit *sb_limit; /* null: the socket's own time-outs only */
} RTMPSockBuf;

typedef struct RTMPMethodCall {
	AMFText name; /* owned copy, NUL-terminated */
	int num;
} RTMPMethodCall;

typedef struct RTMPStream {
	int id;
	AMFText playpath;
} RTMPStream;

/* Appends named properties to the connect object: takes the address of the
 * write cursor and the buffer end, stores the advanced cursor and returns
 * it; it must always leave a valid cursor. */
typedef char *(*RTMP_ConnectExtrasFunc)(char **cursor, char *end);

/* Takes outgoing bytes instead of the socket; returns the bytes taken, 0
 * to fail the write without closing, negative for a socket error. Called on
 * the thread that drives the session. */
typedef int (*RTMP_CustomSendFunc)(RTMPSockBuf *sb, const char *buf, int len, void *param);
/* The same for bytes in pieces (one chunk of a message written from the
 * caller's pieces): returns the bytes taken of all of them. */
typedef int (*RTMP_CustomSendPiecesFunc)(RTMPSockBuf *sb, const struct iovec *pieces, int count,
					 void *param);

typedef struct RTMPSession {
	int32_t m_nInChunkSize;
	int32_t m_nOutChunkSize;
	int32_t m_nCheckBWCounter;
	int32_t m_nBytesIn;
	int32_t m_nBytesInAcked;
	int32_t m_nPeerBandwidth;
	bool m_bStreamStarted;
	bool m_bSendAcks;
	bool m_bUseNagle;
	bool m_bCustomSend;
	void *m_pCustomSendParam;
	RTMP_CustomSendFunc m_pfnCustomSend;
	/* optional: RTMP_WriteMessage hands it a chunk in pieces, uncopied */
	RTMP_CustomSendPiecesFunc m_pfnCustomSendPieces;
	struct sockaddr_storage m_bindAddr;
	int32_t m_nBindAddrLen;
	bool m_bSendChunkSizeInfo;
	int32_t m_nNumInvokes;
	int32_t m_nNumCalls;
	RTMPMethodCall *m_pMethodCalls;
	int32_t m_nChannelsIn;
	RTMPPacket **m_pChannelsIn;
	int32_t *m_pChannelTimestamps;
	/* bytes allocated for the partial messages of every inbound channel,
	 * headroom included */
	uint64_t m_nHeldIn;
	int32_t m_nChannelsOut;
	RTMPPacket **m_pChannelsOut;
	int32_t m_nMsgCounter;
	int32_t m_nPolling;
	int32_t m_nRespLen;
	int32_t m_nUnackd;
	AMFText m_clientId;
	RTMPPacket m_write;
	RTMPSockBuf m_sb;
	RTMPStream m_streams[RTMP_MAX_STREAMS];
	int32_t m_nStreams;
	int32_t m_nCurStream;
	int32_t m_nStreamsStarted;
	AMFText m_hostname;
	RTMP_ConnectExtrasFunc m_pfnConnectExtras;
	AMFText m_tcUrl;
	AMFText m_swfUrl;
	AMFText m_app;
	AMFText m_flashVer;
	AMFText m_pubUser;
	AMFText m_pubPasswd;
	int32_t m_nProtocol;
	int32_t m_nRecvTimeoutSec;
	int32_t m_nSendTimeoutSec;
	int32_t m_nAuthFlags;
	uint16_t m_nPort;
	int32_t m_nConnectTimeMs;
	int32_t m_nLastError;
	struct RTMPTLSContext *m_pTLS;
} RTMPSession;

/* Session set-up and teardown */
void RTMP_InitSession(RTMPSession *r);
void RTMP_TLS_FreeContext(RTMPSession *r);
bool RTMP_TLS_LoadCerts(RTMPSession *r);
bool RTMP_ApplyURL(RTMPSession *r, const char *url);
bool RTMP_SplitURL(const char *url, int *protocol, AMFText *host, unsigned int *port, AMFText *app);
void RTMP_ParseStreamKey(const AMFText *key, AMFText *playpath);
void RTMP_EnablePublishing(RTMPSession *r);
void RTMP_AddPublishStream(RTMPSession *r, const char *key);
bool RTMP_Connect(RTMPSession *r, RTMPPacket *packet);
bool RTMP_Connect0(RTMPSession *r, const struct sockaddr *addr, socklen_t addrlen);
bool RTMP_Connect1(RTMPSession *r, RTMPPacket *packet);
void RTMP_CloseSession(RTMPSession *r);
bool RTMP_IsOpen(const RTMPSession *r);
/* Without waiting: takes the tunnel's responses already arrived and tells
 * whether RTMP bytes (or a failure for a read to report) are there. The
 * socket alone cannot tell: every tunnel request gets a response. */
bool RTMP_TunnelHasData(RTMPSession *r);
/* The look-up ends early at the limit's cancel descriptor or deadline
 * (null: none), with the error of ECANCELED or ETIMEDOUT. */
bool RTMP_ResolveHost(const AMFText *host, int port, int bind_len, struct sockaddr_storage *addr,
		      socklen_t *addrlen, int *error, const RTMPWaitLimit *limit);

/* Sockets */
int GetSockError(void);
const char *RTMP_SocketErrorText(int code);
int RTMPSockBuf_Fill(RTMPSockBuf *sb);
int RTMPSockBuf_Write(RTMPSockBuf *sb, const char *buf, int len);
int RTMPSockBuf_Release(RTMPSockBuf *sb);
/* Waits until fd is ready for events within the buffer's wait limit: 1, or
 * -1 with errno ECANCELED (cancelled) or ETIMEDOUT (past the deadline). */
int RTMPSockBuf_Wait(const RTMPSockBuf *sb, int fd, short events);
/* send() on fd within the buffer's wait limit (without one, a plain
 * blocking send): the bytes sent, or -1 with errno set. */
int RTMPSockBuf_Send(const RTMPSockBuf *sb, int fd, const char *buf, size_t len);

/* Chunk stream */
/* Reads one chunk into the packet, which must hold no body of its own.
 * True with a whole message: the caller owns m_body and releases it with
 * RTMPPacket_Release. True with part of one (m_nBytesRead below
 * m_nBodySize): m_body is null, the channel keeps the body for the next
 * chunks. False: m_body is null, and a body the channel kept stays with it.
 * Before publishing a message over RTMP_MAX_SETUP_MESSAGE, or a chunk that
 * would take m_nHeldIn over RTMP_MAX_SETUP_HELD, closes the session. */
bool RTMP_ReadPacket(RTMPSession *r, RTMPPacket *packet);
/* Writes the message in chunks. The caller keeps the packet and its body,
 * also on failure; the chunk headers are written into the
 * RTMP_MAX_HEADER_SIZE bytes the body must have in front of it and over the
 * body bytes before each later chunk, so the body is spent after the call.
 * The header type may be shortened against the channel's last message. With
 * track, an invoked command waits in the session for its result. */
bool RTMP_SendPacket(RTMPSession *r, RTMPPacket *packet, bool track);
/* Sends FLV tags (after an optional 13-byte file header) as messages on the
 * stream_index'th stream; a tag's body may come over several calls. buf
 * stays the caller's, also on failure: the library copies what it keeps.
 * Returns the bytes taken; 0 when a new tag's header is incomplete or its
 * body cannot be allocated; -1 for a bad index or size, or a failed send. */
int RTMP_Write(RTMPSession *r, const char *buf, int size, int stream_index);
#define RTMP_MAX_PIECES 4
/* Sends one message of type at timestamp (ms) on the stream_index'th
 * stream, its body the count pieces in order, chunked and headed as
 * RTMP_Write does the same FLV tag. Nothing is written into the pieces and
 * they stay the caller's, also on failure. A custom send with pieces gets
 * them chunk by chunk as they are; any other send gets the message gathered
 * into one buffer. Returns the body's size, or -1 for a bad index, over
 * RTMP_MAX_PIECES pieces, no memory or a failed send. */
int RTMP_WriteMessage(RTMPSession *r, uint8_t type, uint32_t timestamp, const struct iovec *pieces,
		      int count, int stream_index);
int RTMP_ClientPacket(RTMPSession *r, RTMPPacket *packet);
bool RTMP_SendUserControl(RTMPSession *r, short type, unsigned int value, unsigned int time);
bool RTMPPacket_Reserve(RTMPPacket *p, uint32_t size);
void RTMPPacket_Release(RTMPPacket *p);

/* Commands: handles what the server sends until it confirms publishing or
 * the connection ends; the seek time has no effect for a publisher. */
bool RTMP_AwaitPublishStart(RTMPSession *r, int seek_time);

#ifdef __cplusplus
}
#endif
