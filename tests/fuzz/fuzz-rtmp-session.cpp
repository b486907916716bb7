/* A session against what a server sends, through the real socket path: the
 * first byte chooses the steps (the tunnel open, the handshake, whether the
 * stream has started, whether the send hook fails after some writes), the
 * rest arrives on the socket, written by a thread so that messages up to the
 * set-up limit and beyond fit. Every complete message is dispatched;
 * acknowledgements and replies go to the hook, which may close the session
 * in the middle of a read. The bytes held by partial messages are checked
 * against the set-up limit after every read and against zero at the end. */

#include "rtmp-internal.h"

#include "fuzz-common.hpp"
#include "fuzz-rtmp.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

void quiet(int, const char *, va_list) {}

/* Writes left before the hook fails; negative: it never fails. */
int writes_left = -1;

int hook(RTMPSockBuf *, const char *, int len, void *)
{
	if (writes_left == 0) {
		errno = EPIPE;
		return -1;
	}
	if (writes_left > 0)
		writes_left--;
	return len;
}

void discard_all(int fd)
{
	char buf[4096];
	while (read(fd, buf, sizeof(buf)) > 0) {
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	RTMP_LogSetHandler(quiet);
	if (size < 1 || size > 4 * RTMP_MAX_SETUP_MESSAGE)
		return 0;
	const uint8_t mode = data[0];
	data++;
	size--;

	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
		return 0;
	/* the server's side: writes the input, then reads what the client
	 * posts until it closes */
	std::thread server([&] {
		for (size_t off = 0; off < size;) {
			const ssize_t n = send(sv[1], data + off, size - off, MSG_NOSIGNAL);
			if (n <= 0)
				break;
			off += (size_t)n;
		}
		shutdown(sv[1], SHUT_WR);
		discard_all(sv[1]);
	});

	static RTMPSession r;
	fuzz::init_session(r, sv[0]);
	r.m_bSendAcks = true;
	r.m_bStreamStarted = (mode & 0x04) != 0;
	writes_left = (mode & 0x08) ? (mode >> 4) : -1;

	bool open = true;
	if ((mode & 0x03) == 2) {
		r.m_nProtocol = RTMP_FEATURE_HTTP;
		open = RTMPT_Open(&r);
	} else {
		r.m_bCustomSend = true;
		r.m_pfnCustomSend = hook;
	}
	if (open && (mode & 0x03) != 0)
		open = HandShake(&r);

	for (int i = 0; open && i < 100000 && RTMP_IsOpen(&r); i++) {
		RTMPPacket p = {};
		const bool read = RTMP_ReadPacket(&r, &p);
		/* what partial messages hold stays within the set-up limit */
		if (!r.m_bStreamStarted && r.m_nHeldIn > RTMP_MAX_SETUP_HELD)
			__builtin_trap();
		if (!read)
			break;
		if (p.m_body && p.m_nBytesRead == p.m_nBodySize) {
			/* nothing over the limit is taken before publishing */
			if (!r.m_bStreamStarted && p.m_nBodySize > RTMP_MAX_SETUP_MESSAGE)
				__builtin_trap();
			RTMP_ClientPacket(&r, &p);
		}
		RTMPPacket_Release(&p);
	}
	RTMP_CloseSession(&r);
	/* every held body was freed and counted off */
	if (r.m_nHeldIn != 0)
		__builtin_trap();
	/* the session closed its socket: the server's reads end */
	server.join();
	close(sv[1]);
	return 0;
}
