/* The HTTP tunnel of "rtmpt" and "rtmpts" URLs: the RTMP bytes travel in
 * POST bodies on one kept-alive connection, every response body starting
 * with a polling byte. Runs on the thread that drives the session. */

#include "rtmp-internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>

namespace
{

const char *const tunnel_commands[] = {"open", "send", "idle", "close"};

const char header_end[] = "\r\n\r\n";

/* Writes everything straight to the connection (TLS or the socket, never
 * the custom send hook): len, or the failed write's result (<= 0). */
int write_all(RTMPSession *r, const char *buf, int len)
{
	for (int done = 0; done < len;) {
		const int ret = RTMPSockBuf_Write(&r->m_sb, buf + done, len - done);
		if (ret <= 0)
			return ret;
		done += ret;
	}
	return len;
}

/* Moves the unread bytes to the front when the buffer's tail is full. */
void compact(RTMPSockBuf *sb)
{
	if (!sb->sb_start || !sb->sb_size) {
		sb->sb_start = sb->sb_buf;
		sb->sb_size = 0;
	} else if (sb->sb_start != sb->sb_buf) {
		memmove(sb->sb_buf, sb->sb_start, (size_t)sb->sb_size);
		sb->sb_start = sb->sb_buf;
	}
}

/* One more fill of the receive buffer; false when it failed or the buffer
 * holds no room for a header that has not ended. */
bool fill_more(RTMPSession *r)
{
	RTMPSockBuf *sb = &r->m_sb;
	compact(sb);
	if (sb->sb_size >= (int)sizeof(sb->sb_buf) - 1)
		return false;
	return RTMPSockBuf_Fill(sb) >= 1;
}

/* A response header and its polling byte, both in the buffer, taken. */
void take_response(RTMPSession *r, int header_len, int body_len)
{
	r->m_nUnackd--;
	r->m_sb.sb_start += header_len + 1;
	r->m_sb.sb_size -= header_len + 1;
	r->m_nPolling = (uint8_t)r->m_sb.sb_start[-1];
	r->m_nRespLen = body_len - 1;
}

} // namespace

int RTMPT_ParseResponse(const char *buf, int size, int *header_len, int *body_len)
{
	static const char status[] = "HTTP/1.1 200 ";
	const int status_len = (int)sizeof(status) - 1;
	if (size < status_len)
		return RTMPT_INCOMPLETE;
	if (strncmp(buf, status, (size_t)status_len) != 0)
		return RTMPT_INVALID;

	const char *end = (const char *)memmem(buf, (size_t)size, header_end, 4);
	if (!end)
		return RTMPT_INCOMPLETE;
	const size_t head = (size_t)(end - buf);

	/* header names are case-insensitive: "content-LENGTH:" counts too */
	long length = -1;
	for (const char *p = buf; end - p >= 15; p++) {
		if (strncasecmp(p, "content-length:", 15) == 0) {
			const char *digits = p + 15;
			while (digits < end && (*digits == ' ' || *digits == '\t'))
				digits++;
			long value = 0;
			const char *d = digits;
			for (; d < end && *d >= '0' && *d <= '9' && value <= 100000000L; d++)
				value = value * 10 + (*d - '0');
			if (d == digits)
				return RTMPT_INVALID;
			length = value;
			break;
		}
	}
	/* a body holds at least the polling byte */
	if (length < 1 || length > 100000000L)
		return RTMPT_INVALID;

	*header_len = (int)head + 4;
	*body_len = (int)length;
	return 0;
}

int RTMPT_Post(RTMPSession *r, int command, const char *buf, int len)
{
	char header[512];
	const int header_len = snprintf(
	    header, sizeof(header),
	    "POST /%s%s/%d HTTP/1.1\r\nHost: %.*s:%d\r\nAccept: */*\r\nUser-Agent: Shockwave "
	    "Flash\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\nContent-type: "
	    "application/x-fcs\r\nContent-length: %d\r\n\r\n",
	    tunnel_commands[command], r->m_clientId.str ? r->m_clientId.str : "", r->m_nMsgCounter,
	    r->m_hostname.len, r->m_hostname.str, r->m_nPort, len);
	if (header_len < 0 || header_len >= (int)sizeof(header))
		return -1;
	if (write_all(r, header, header_len) <= 0)
		return -1;
	const int ret = write_all(r, buf, len);
	r->m_nMsgCounter++;
	r->m_nUnackd++;
	return ret;
}

/* The response header at the front of the buffer: waits for it and for the
 * first body byte (the whole body when asked) and consumes it. Returns the
 * body length, RTMPT_INVALID for a response not to use, or RTMPT_INCOMPLETE
 * when a fill failed. */
static int read_response(RTMPSession *r, bool whole_body)
{
	RTMPSockBuf *sb = &r->m_sb;
	int header_len = 0, body_len = 0;
	for (;;) {
		const int ret =
		    RTMPT_ParseResponse(sb->sb_start, sb->sb_size, &header_len, &body_len);
		if (ret == RTMPT_INVALID)
			return ret;
		if (ret == 0 && sb->sb_size >= header_len + (whole_body ? body_len : 1))
			break;
		if (!fill_more(r))
			return RTMPT_INCOMPLETE;
	}
	r->m_nUnackd--;
	sb->sb_start += header_len;
	sb->sb_size -= header_len;
	return body_len;
}

bool RTMPT_Open(RTMPSession *r)
{
	static const char fn[] = "RTMP_Connect1";
	const char zero = 0;
	free((void *)r->m_clientId.str);
	r->m_clientId = AMFText{nullptr, 0};
	r->m_nMsgCounter = 1;

	int body_len = RTMPT_INCOMPLETE;
	if (RTMPT_Post(r, RTMPT_OPEN, &zero, 1) > 0)
		body_len = read_response(r, true);
	/* the session path goes into every later request line: printable
	 * characters only */
	bool usable = body_len >= 1;
	for (int i = 0; usable && i < body_len - 1; i++)
		usable = r->m_sb.sb_start[i] > ' ' && r->m_sb.sb_start[i] < 0x7f;
	if (!usable) {
		RTMP_Log(RTMP_LOGDEBUG, "%s, Could not connect for handshake", fn);
		RTMP_CloseSession(r);
		return false;
	}

	char *path = (char *)malloc((size_t)body_len + 1);
	if (!path) {
		RTMP_CloseSession(r);
		return false;
	}
	path[0] = '/';
	memcpy(path + 1, r->m_sb.sb_start, (size_t)body_len - 1);
	path[body_len] = '\0';
	r->m_clientId = AMFText{path, body_len};
	r->m_sb.sb_size = 0;
	r->m_sb.sb_start = r->m_sb.sb_buf;
	r->m_nMsgCounter = 0;
	return true;
}

int RTMPT_NextBody(RTMPSession *r)
{
	static const char fn[] = "ReadN";
	const char zero = 0;
	bool refill = false;
	while (!r->m_nRespLen) {
		if (r->m_sb.sb_size < 13 || refill) {
			if (!r->m_nUnackd && RTMPT_Post(r, RTMPT_IDLE, &zero, 1) <= 0)
				return -1;
			compact(&r->m_sb);
			if (RTMPSockBuf_Fill(&r->m_sb) < 1) {
				if (!r->m_sb.sb_timedout)
					RTMP_CloseSession(r);
				return -1;
			}
		}
		int header_len = 0, body_len = 0;
		const int ret =
		    RTMPT_ParseResponse(r->m_sb.sb_start, r->m_sb.sb_size, &header_len, &body_len);
		if (ret == RTMPT_INVALID) {
			RTMP_Log(RTMP_LOGDEBUG, "%s, No valid HTTP response found", fn);
			RTMP_CloseSession(r);
			return -1;
		}
		if (ret == RTMPT_INCOMPLETE || r->m_sb.sb_size < header_len + 1) {
			refill = true;
			continue;
		}
		refill = false;
		take_response(r, header_len, body_len);
	}
	return 0;
}

bool RTMP_TunnelHasData(RTMPSession *r)
{
	RTMPSockBuf *sb = &r->m_sb;
	for (;;) {
		if (r->m_nRespLen > 0) {
			if (sb->sb_size > 0)
				return true;
		} else {
			int header_len = 0, body_len = 0;
			const int ret =
			    RTMPT_ParseResponse(sb->sb_start, sb->sb_size, &header_len, &body_len);
			/* the read reports a bad response */
			if (ret == RTMPT_INVALID)
				return true;
			if (ret == 0 && sb->sb_size >= header_len + 1) {
				take_response(r, header_len, body_len);
				continue;
			}
		}
		/* TLS records are only read by a blocking read */
		if (sb->sb_ssl || sb->sb_socket < 0)
			return false;
		compact(sb);
		const int room = (int)sizeof(sb->sb_buf) - 1 - sb->sb_size;
		if (room <= 0)
			return true;
		const ssize_t n =
		    recv(sb->sb_socket, sb->sb_start + sb->sb_size, (size_t)room, MSG_DONTWAIT);
		if (n > 0) {
			sb->sb_size += (int)n;
			continue;
		}
		/* a closed or failed connection is the read's to report */
		return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
	}
}
