#pragma once

/* Steps shared between the library's files; not for callers. All run on
 * the thread that drives the session. */

#include "rtmp.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

/* Command names that the sending and the answering side both use. */
inline const AMFText av_connect = AMF_TEXT("connect");
inline const AMFText av_createStream = AMF_TEXT("createStream");
inline const AMFText av_publish = AMF_TEXT("publish");
inline const AMFText av__checkbw = AMF_TEXT("_checkbw");
inline const AMFText av__result = AMF_TEXT("_result");

struct RTMPTLSContext {
	mbedtls_entropy_context entropy;
	mbedtls_ctr_drbg_context ctr_drbg;
	mbedtls_ssl_config conf;
	mbedtls_x509_crt *cacert; /* null when no CA chain could be loaded */
	mbedtls_net_context net;  /* carries the socket for the TLS layer */
};

/* rtmp-chunk.cpp */
int ReadN(RTMPSession *r, char *buffer, int n);
bool WriteN(RTMPSession *r, const char *buffer, int n);
bool RTMP_AddPendingCall(RTMPSession *r, const AMFText *name, int num);
/* Frees an inbound body the reader allocated (a channel's partial one, or
 * one still being read) and takes it off m_nHeldIn. */
void RTMP_DropHeldBody(RTMPSession *r, RTMPPacket *p);

/* rtmp-socket.cpp: getaddrinfo that gives up at the limit's cancel
 * descriptor or deadline (null: no bound); its list is freed with
 * os_freeaddrinfo. */
int RTMP_LookUp(const char *node, const char *service, const struct addrinfo *hints,
		struct addrinfo **list, const RTMPWaitLimit *limit);

/* rtmp-http.cpp: the HTTP tunnel of rtmpt URLs. */
enum { RTMPT_OPEN, RTMPT_SEND, RTMPT_IDLE, RTMPT_CLOSE };
#define RTMPT_INCOMPLETE -1
#define RTMPT_INVALID -2
/* A response header at the front of buf: 0 with the header's length
 * (through its blank line) and the body length, RTMPT_INCOMPLETE when more
 * bytes are needed, RTMPT_INVALID for a response not to use (not "200", no
 * length, a length below 1). */
int RTMPT_ParseResponse(const char *buf, int size, int *header_len, int *body_len);
/* One request with its body; the result of the body's write. */
int RTMPT_Post(RTMPSession *r, int command, const char *buf, int len);
/* Opens the tunnel session; on failure the session is closed. */
bool RTMPT_Open(RTMPSession *r);
/* Makes RTMP bytes of a response body pending (m_nRespLen > 0), posting
 * "idle" when nothing is outstanding; -1 when the read must end. */
int RTMPT_NextBody(RTMPSession *r);

/* rtmp-session.cpp: a close that keeps the streams, app and tcUrl for the
 * reconnection of publisher authentication. */
void RTMP_CloseSessionForReconnect(RTMPSession *r);

/* rtmp-handshake.cpp */
bool HandShake(RTMPSession *r);

/* rtmp-tls.cpp: the client handshake on the connected socket. */
bool RTMP_TLS_Connect(RTMPSession *r);
void RTMP_TLS_InitContext(RTMPSession *r);

/* rtmp-commands.cpp */
bool SendConnectPacket(RTMPSession *r);
bool SendChunkSize(RTMPSession *r);
bool SendReleaseStream(RTMPSession *r, int stream);
bool SendFCPublish(RTMPSession *r, int stream);
bool SendCreateStream(RTMPSession *r);
bool SendPublish(RTMPSession *r, int stream);
bool SendFCUnpublish(RTMPSession *r, int stream);
bool SendDeleteStream(RTMPSession *r, int stream_id);
bool SendCheckBW(RTMPSession *r);
bool SendCheckBWResult(RTMPSession *r, double txn);
bool SendPong(RTMPSession *r, double txn);

/* rtmp-auth.cpp: the next log-in token from a connect error's description;
 * 1 asks the caller to reconnect with it. */
int PublisherAuth(RTMPSession *r, const AMFText *description);

/* rtmp-invoke.cpp: commands and data from the server; 1 asks the caller
 * to stop reading. */
int HandleInvoke(RTMPSession *r, const char *body, unsigned int size);
bool HandleMetadata(RTMPSession *r, const char *body, unsigned int size);
