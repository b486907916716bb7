#pragma once

/* Steps shared between the library's files; not for callers. All run on
 * the thread that drives the session. */

#include "rtmp.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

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
bool SendFCUnpublish(RTMPSession *r, int stream);
bool SendDeleteStream(RTMPSession *r, int stream_id);

/* Commands and data from the server; 1 asks the caller to stop reading. */
int HandleInvoke(RTMPSession *r, const char *body, unsigned int size);
bool HandleMetadata(RTMPSession *r, const char *body, unsigned int size);
