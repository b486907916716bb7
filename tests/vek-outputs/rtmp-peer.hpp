#pragma once

/* A scripted peer on the other end of a socketpair: the session under test
 * owns one end, the test reads and writes the other. Messages are built
 * here by hand, independent of the library's own chunking. */

#include "rtmp-test-util.hpp"
#include "rtmp-internal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

inline std::string basic_header(int fmt, int csid)
{
	if (csid < 64)
		return bytes({(fmt << 6) | csid});
	if (csid < 320)
		return bytes({fmt << 6, csid - 64});
	return bytes({(fmt << 6) | 1, (csid - 64) & 0xff, (csid - 64) >> 8});
}

inline std::string be24(uint32_t v)
{
	return bytes({(int)(v >> 16) & 0xff, (int)(v >> 8) & 0xff, (int)v & 0xff});
}

inline std::string be32(uint32_t v)
{
	return bytes(
	    {(int)(v >> 24) & 0xff, (int)(v >> 16) & 0xff, (int)(v >> 8) & 0xff, (int)v & 0xff});
}

/* One whole message: a type-0 header, then type-3 continuation chunks. */
inline std::string message(int csid, uint32_t ts, int type, const std::string &body,
			   size_t chunk = 128, uint32_t stream_id = 0)
{
	std::string s = basic_header(0, csid) + be24(ts) + be24((uint32_t)body.size()) +
			bytes({type}) +
			bytes({(int)(stream_id & 0xff), (int)(stream_id >> 8) & 0xff,
			       (int)(stream_id >> 16) & 0xff, (int)(stream_id >> 24)});
	for (size_t off = 0; off < body.size() || off == 0; off += chunk) {
		if (off)
			s += basic_header(3, csid);
		s += body.substr(off, chunk);
		if (body.empty())
			break;
	}
	return s;
}

/* An FLV tag with its back pointer. */
inline std::string flv_tag(int type, uint32_t ts, const std::string &data)
{
	return bytes({type}) + be24((uint32_t)data.size()) + be24(ts & 0xffffff) +
	       bytes({(int)(ts >> 24), 0, 0, 0}) + data + be32(11 + (uint32_t)data.size());
}

class rtmp_peer_fixture
{
      public:
	RTMPSession r;
	int peer = -1;

	rtmp_peer_fixture()
	{
		int sv[2];
		if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
			abort();
		RTMP_InitSession(&r);
		r.m_sb.sb_socket = sv[0];
		peer = sv[1];
		/* A fault must fail the test, not hang it. */
		timeval tv = {10, 0};
		setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
		setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	}

	~rtmp_peer_fixture()
	{
		RTMP_CloseSession(&r);
		RTMP_TLS_FreeContext(&r);
		if (peer != -1)
			close(peer);
	}

	void send(const std::string &data) const
	{
		size_t off = 0;
		while (off < data.size()) {
			ssize_t n =
			    ::send(peer, data.data() + off, data.size() - off, MSG_NOSIGNAL);
			if (n <= 0)
				return;
			off += (size_t)n;
		}
	}

	/* Everything the session has written so far: its writes are complete
	 * when its calls return. */
	std::string take() const
	{
		std::string out;
		char buf[65536];
		for (;;) {
			ssize_t n = recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
			if (n <= 0)
				break;
			out.append(buf, (size_t)n);
		}
		return out;
	}

	std::string read_exact(size_t n) const
	{
		std::string out(n, '\0');
		size_t off = 0;
		while (off < n) {
			ssize_t got = recv(peer, &out[off], n - off, 0);
			if (got <= 0)
				return out.substr(0, off);
			off += (size_t)got;
		}
		return out;
	}
};
