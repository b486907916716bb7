#pragma once

/* A session of the RTMP library on a socket, as RTMP_InitSession leaves it
 * but without loading CAs, for the targets that feed it a server's bytes. */

#include "rtmp.h"

#include <cstring>

namespace fuzz
{

inline void init_session(RTMPSession &r, int socket)
{
	memset(&r, 0, sizeof(r));
	r.m_sb.sb_socket = socket;
	r.m_nInChunkSize = 128;
	r.m_nOutChunkSize = 128;
	r.m_nPeerBandwidth = 2500000;
	r.m_nRecvTimeoutSec = 30;
}

} // namespace fuzz
