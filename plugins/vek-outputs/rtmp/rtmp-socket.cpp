/* Sockets of the RTMP library: the error codes callers store and test, name
 * resolution, the TCP connection and the buffered socket reads and writes. */

#include "rtmp-internal.h"

#include "util/name-lookup.h"
#include "util/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>

namespace
{

// Pairs a system errno with the code that callers store; searched in both directions.
struct errno_code {
	int sys;
	int code;
};

/* The first entry of a code is the one its text comes from. */
const errno_code errno_codes[] = {
    {ECONNREFUSED, RTMP_ECONNREFUSED},
    {EACCES, RTMP_EACCES},
    {EPERM, RTMP_EACCES},
    {ETIMEDOUT, RTMP_ETIMEDOUT},
    {EADDRNOTAVAIL, RTMP_EADDRNOTAVAIL},
    {ECONNABORTED, RTMP_ECONNABORTED},
    {ECONNRESET, RTMP_ECONNRESET},
    {EPIPE, RTMP_ECONNRESET},
};

struct gai_code {
	int gai;
	int code;
};

// Two entries share RTMP_NO_DATA; gai_text_of takes its text from the first, EAI_NODATA.
const gai_code gai_codes[] = {
    {EAI_NONAME, RTMP_HOST_NOT_FOUND}, {EAI_AGAIN, RTMP_TRY_AGAIN},    {EAI_FAIL, RTMP_NO_RECOVERY},
    {EAI_NODATA, RTMP_NO_DATA},        {EAI_ADDRFAMILY, RTMP_NO_DATA},
};

/* Valid until the next error text is formatted on the same thread. */
thread_local char socket_error_text[1024];
// Kept apart from socket_error_text, so a failed lookup does not overwrite a text obtained from
// RTMP_SocketErrorText.
thread_local char resolver_error_text[1024];

// Drops line breaks so that the text stays on one log line, and cuts it to size - 1 characters.
// size must be at least 1 for the terminator.
void copy_text(char *dst, size_t size, const char *src)
{
	size_t j = 0;
	for (size_t i = 0; src[i] && j + 1 < size; i++) {
		if (src[i] != '\r' && src[i] != '\n')
			dst[j++] = src[i];
	}
	dst[j] = '\0';
}

// EAI_SYSTEM means the cause is in errno. The caller's saved value is put back first, because
// GetSockError reads errno. Unlisted resolver errors become RTMP_NO_RECOVERY.
int map_gai_error(int gai, int sys_errno)
{
	if (gai == EAI_SYSTEM) {
		errno = sys_errno;
		return GetSockError();
	}
	for (const gai_code &g : gai_codes) {
		if (g.gai == gai)
			return g.code;
	}
	return RTMP_NO_RECOVERY;
}

const char *gai_text_of(int code)
{
	for (const gai_code &g : gai_codes) {
		if (g.code == code)
			return gai_strerror(g.gai);
	}
	return nullptr;
}

/* A plain blocking connect, or with a wait limit a non-blocking one
 * polled against it. False with errno set. */
bool connect_within_limit(RTMPSockBuf *sb, const struct sockaddr *addr, socklen_t addrlen)
{
	const int fd = sb->sb_socket;
	if (!sb->sb_limit)
		return connect(fd, addr, addrlen) == 0;

	// The original flags are kept to restore the socket's mode after the attempt.
	const int flags = fcntl(fd, F_GETFL);
	if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
		return false;
	bool ok = connect(fd, addr, addrlen) == 0;
	if (!ok && errno == EINPROGRESS && RTMPSockBuf_Wait(sb, fd, POLLOUT) > 0) {
		// POLLOUT tells that the attempt has ended, not that it succeeded; SO_ERROR holds the
		// outcome, 0 for a connection.
		int err = 0;
		socklen_t len = sizeof(err);
		if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
			err = errno;
		ok = err == 0;
		errno = err;
	}
	// fcntl may change errno, which the caller reads after a failure. If restoring the mode fails
	// after a good connect, the result is false with the errno of fcntl.
	const int saved = errno;
	if (fcntl(fd, F_SETFL, flags) < 0 && ok)
		return false;
	errno = saved;
	return ok;
}

} // namespace

namespace
{

/* The socket's own time-out for a direction in ms, 0 when none is set. */
uint64_t socket_timeout_ms(int fd, short events)
{
	timeval tv = {};
	socklen_t len = sizeof(tv);
	// RTMP_Connect0 sets these options after connecting, so a wait during the connect itself finds
	// none and gets 0.
	if (getsockopt(fd, SOL_SOCKET, (events & POLLOUT) ? SO_SNDTIMEO : SO_RCVTIMEO, &tv, &len) !=
	    0)
		return 0;
	return (uint64_t)tv.tv_sec * 1000 + (uint64_t)tv.tv_usec / 1000;
}

// Polls with a zero time-out and reads nothing, so the descriptor stays readable for later calls.
bool has_woken(int fd)
{
	struct pollfd p = {fd, POLLIN, 0};
	return fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Zero stands for "no bound": (0, 5) gives 5, (3, 5) gives 3, and two zeros stay 0.
uint64_t earliest(uint64_t a, uint64_t b)
{
	return !a ? b : !b ? a : a < b ? a : b;
}

} // namespace

// Returns 1 when fd is ready, or -1 with errno set: ETIMEDOUT when a bound has passed, ECANCELED
// on cancellation, otherwise the error of poll. Without a limit it returns 1 at once and leaves
// the waiting to the blocking call that follows. The bounds are the overall deadline, the socket's
// idle time, the step deadline and, once wake_fd is readable, hurry_ms from the start.
int RTMPSockBuf_Wait(const RTMPSockBuf *sb, int fd, short events)
{
	RTMPWaitLimit *limit = sb->sb_limit;
	if (!limit)
		return 1;
	const uint64_t start = os_gettime_ns();
	const uint64_t idle_ms = socket_timeout_ms(fd, events);
	const uint64_t idle_end = idle_ms ? start + idle_ms * 1000000ULL : 0;
	const uint64_t hurry_ns = (uint64_t)limit->hurry_ms * 1000000ULL;
	const uint64_t hurry_end = hurry_ns ? start + hurry_ns : 0;
	for (;;) {
		const bool hurry = has_woken(limit->wake_fd);
		// The shortened step deadline is stored in the limit, so it also holds for later waits. It
		// can move earlier but not later, and one that is unset stays unset.
		if (hurry && hurry_ns && limit->step_deadline_ns)
			limit->step_deadline_ns =
			    earliest(limit->step_deadline_ns, os_gettime_ns() + hurry_ns);
		// Loaded anew in each round, so a deadline changed by another thread counts from the next
		// round on.
		uint64_t end =
		    earliest(__atomic_load_n(&limit->deadline_ns, __ATOMIC_ACQUIRE), idle_end);
		end = earliest(end, limit->step_deadline_ns);
		if (hurry)
			end = earliest(end, hurry_end);
		int timeout = -1;
		if (end) {
			const uint64_t now = os_gettime_ns();
			if (now >= end) {
				errno = ETIMEDOUT;
				return -1;
			}
			// Rounded up to whole milliseconds: 1.5 ms left gives 2. Rounding down would give 0
			// for the last fraction and spin until the end.
			timeout = (int)((end - now + 999999) / 1000000);
		}
		struct pollfd fds[3];
		nfds_t n_fds = 0;
		fds[n_fds++] = {fd, events, 0};
		// The slot the cancel descriptor gets if there is one; the test after the poll checks
		// cancel_fd again before using it.
		const nfds_t cancel_at = n_fds;
		if (limit->cancel_fd >= 0)
			fds[n_fds++] = {limit->cancel_fd, POLLIN, 0};
		/* once readable it would wake every poll: the bounds above hold */
		if (limit->wake_fd >= 0 && !hurry)
			fds[n_fds++] = {limit->wake_fd, POLLIN, 0};
		const int n = poll(fds, n_fds, timeout);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return -1;
		}
		// Tested ahead of fd, so a cancellation wins when both are ready.
		if (limit->cancel_fd >= 0 && (fds[cancel_at].revents & POLLIN)) {
			errno = ECANCELED;
			return -1;
		}
		// Error and hang-up events count as ready too; the read or write that follows reports
		// them. After a time-out or a wake-up alone, the loop goes round and works out the bounds
		// again.
		if (fds[0].revents)
			return 1;
	}
}

// May send less than len and returns the number of bytes taken, or -1 with errno set.
int RTMPSockBuf_Send(const RTMPSockBuf *sb, int fd, const char *buf, size_t len)
{
	/* A peer that went away must not raise SIGPIPE in the program. */
	if (!sb->sb_limit)
		return (int)send(fd, buf, len, MSG_NOSIGNAL);
	/* a blocking send waits inside the kernel where no limit reaches it */
	for (;;) {
		if (RTMPSockBuf_Wait(sb, fd, POLLOUT) < 0)
			return -1;
		const ssize_t n = send(fd, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
		// The socket can refuse data even after POLLOUT. That and an interruption lead back to the
		// wait, where the bounds are tested again.
		if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
			return (int)n;
	}
}

int GetSockError(void)
{
	const int e = errno;
	for (const errno_code &m : errno_codes) {
		if (m.sys == e)
			return m.code;
	}
	// An errno without an entry is returned as it is, so callers may see plain system values
	// beside the RTMP codes.
	return e;
}

// Reverses the mappings: resolver codes are tried first, then socket codes, and a code found in
// neither is taken as an errno. RTMP_EACCES, for example, gives the text of EACCES and not of
// EPERM.
const char *RTMP_SocketErrorText(int code)
{
	const char *text = gai_text_of(code);
	int sys = code;
	for (const errno_code &m : errno_codes) {
		if (m.code == code) {
			sys = m.sys;
			break;
		}
	}

	char buf[512];
	if (!text) {
		/* GNU strerror_r returns its own text for unknown codes. */
		text = strerror_r(sys, buf, sizeof(buf));
		if (!text || !*text || !strncmp(text, "Unknown error", 13))
			text = "unknown error";
	}
	copy_text(socket_error_text, sizeof(socket_error_text), text);
	return socket_error_text;
}

// Of the wait limit, a lookup observes the cancel descriptor and the overall deadline; the idle,
// step and hurry bounds are not passed on.
int RTMP_LookUp(const char *node, const char *service, const struct addrinfo *hints,
		struct addrinfo **list, const RTMPWaitLimit *limit)
{
	if (!limit)
		return os_getaddrinfo(node, service, hints, list, -1, 0);
	return os_getaddrinfo(node, service, hints, list, limit->cancel_fd,
			      __atomic_load_n(&limit->deadline_ns, __ATOMIC_ACQUIRE));
}

// Fills addr and addrlen on success; on failure sets *error to a code that RTMP_Connect stores in
// m_nLastError.
bool RTMP_ResolveHost(const AMFText *host, int port, int bind_len, struct sockaddr_storage *addr,
		      socklen_t *addrlen, int *error, const RTMPWaitLimit *limit)
{
	// Copied by length, as the lookup needs a terminated string. Brackets around an IPv6 literal
	// are removed: "[::1]" becomes "::1".
	std::string name(host->str ? host->str : "", (size_t)(host->len > 0 ? host->len : 0));
	if (!name.empty() && name[0] == '[')
		name = name.size() >= 2 ? name.substr(1, name.size() - 2) : std::string();

	addrinfo hints = {};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_protocol = IPPROTO_TCP;

	char service[16];
	snprintf(service, sizeof(service), "%d", port);

	addrinfo *list = nullptr;
	errno = 0;
	const int gai = RTMP_LookUp(name.c_str(), service, &hints, &list, limit);
	if (gai != 0) {
		// Saved at once, because the calls below may change errno.
		const int sys = errno;
		*error = map_gai_error(gai, sys);
		copy_text(resolver_error_text, sizeof(resolver_error_text),
			  gai == EAI_SYSTEM ? strerror(sys) : gai_strerror(gai));
		RTMP_Log(RTMP_LOGERROR, "Could not resolve %s: %s (%d)", name.c_str(),
			 resolver_error_text, *error);
		return false;
	}

	const addrinfo *chosen = nullptr;
	// The first IPv4 address wins, and IPv6 is used when no IPv4 address fits.
	for (int family : {AF_INET, AF_INET6}) {
		for (const addrinfo *a = list; a && !chosen; a = a->ai_next) {
			if (a->ai_family != family)
				continue;
			// A bound local address needs a remote one of the same family, which the length tells
			// apart: on Linux 16 bytes for IPv4 and 28 for IPv6.
			if (bind_len && (int)a->ai_addrlen != bind_len)
				continue;
			chosen = a;
		}
		if (chosen)
			break;
	}

	if (chosen) {
		memset(addr, 0, sizeof(*addr));
		// Copied out because the list is freed below.
		memcpy(addr, chosen->ai_addr, chosen->ai_addrlen);
		*addrlen = chosen->ai_addrlen;
	} else {
		*error = RTMP_NO_DATA;
		RTMP_Log(RTMP_LOGERROR, "Could not resolve server '%s': no valid address found",
			 name.c_str());
	}
	os_freeaddrinfo(list);
	return chosen != nullptr;
}

// Opens the socket, binds it if a local address is set, and connects. A failed bind or connect
// stores its code and closes the session, which also clears the bind address.
bool RTMP_Connect0(RTMPSession *r, const struct sockaddr *addr, socklen_t addrlen)
{
	static const char fn[] = "RTMP_Connect0";
	r->m_sb.sb_timedout = 0;

	r->m_sb.sb_socket = socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
	if (r->m_sb.sb_socket == -1) {
		RTMP_Log(RTMP_LOGERROR, "%s, failed to create socket. Error: %d", fn,
			 GetSockError());
		return false;
	}

	if (r->m_nBindAddrLen) {
		if (bind(r->m_sb.sb_socket, (const sockaddr *)&r->m_bindAddr,
			 (socklen_t)r->m_nBindAddrLen) < 0) {
			const int err = GetSockError();
			RTMP_Log(RTMP_LOGERROR, "%s, failed to bind socket: %s (%d)", fn,
				 RTMP_SocketErrorText(err), err);
			r->m_nLastError = err;
			RTMP_CloseSession(r);
			return false;
		}
	}

	const uint64_t start = os_gettime_ns();
	if (!connect_within_limit(&r->m_sb, addr, addrlen)) {
		// Taken before logging and closing, both of which may change errno.
		const int err = GetSockError();
		if (err == RTMP_ECONNREFUSED)
			RTMP_Log(RTMP_LOGERROR,
				 "%.*s is offline. Try a different server (ECONNREFUSED).",
				 r->m_hostname.len, r->m_hostname.str ? r->m_hostname.str : "");
		else if (err == RTMP_EACCES)
			RTMP_Log(RTMP_LOGERROR, "The connection is being blocked by a firewall or "
						"other security software (EACCES).");
		else if (err == RTMP_ETIMEDOUT)
			RTMP_Log(RTMP_LOGERROR,
				 "The connection timed out. Try a different server, or check that "
				 "the connection is not being blocked by a firewall or other "
				 "security software (ETIMEDOUT).");
		else
			RTMP_Log(RTMP_LOGERROR, "%s, failed to connect socket: %s (%d)", fn,
				 RTMP_SocketErrorText(err), err);
		r->m_nLastError = err;
		RTMP_CloseSession(r);
		return false;
	}
	// Covers the TCP connect alone, without name resolution or handshake.
	r->m_nConnectTimeMs = (int32_t)((os_gettime_ns() - start) / 1000000);

	// Failing to set a time-out is logged but does not undo the connection.
	timeval tv = {r->m_nRecvTimeoutSec, 0};
	if (setsockopt(r->m_sb.sb_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)))
		RTMP_Log(RTMP_LOGERROR, "%s, Setting socket receive timeout to %ds failed!", fn,
			 r->m_nRecvTimeoutSec);
	tv = {r->m_nSendTimeoutSec, 0};
	if (setsockopt(r->m_sb.sb_socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)))
		RTMP_Log(RTMP_LOGERROR, "%s, Setting socket SOCKET_TIMEOUT_OPT to %ds failed!", fn,
			 r->m_nSendTimeoutSec);
	if (!r->m_bUseNagle) {
		int on = 1;
		setsockopt(r->m_sb.sb_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
	}
	return true;
}

// Appends to the unread bytes and returns the number added. 0 means a closed connection or a
// time-out, with sb_timedout set for the latter; other failures are negative.
int RTMPSockBuf_Fill(RTMPSockBuf *sb)
{
	static const char fn[] = "RTMPSockBuf_Fill";
	if (!sb->sb_size)
		sb->sb_start = sb->sb_buf;

	for (;;) {
		char *dst = sb->sb_start + sb->sb_size;
		// What is left behind the unread data, less one byte: with sb_start 100 bytes in and 50
		// unread, the size of the buffer - 151.
		const int room =
		    (int)sizeof(sb->sb_buf) - 1 - sb->sb_size - (int)(sb->sb_start - sb->sb_buf);
		int n;
		if (sb->sb_ssl) {
			n = mbedtls_ssl_read(sb->sb_ssl, (unsigned char *)dst, (size_t)room);
			// An orderly TLS close is treated like recv returning 0.
			if (n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY)
				n = 0;
		} else if (RTMPSockBuf_Wait(sb, sb->sb_socket, POLLIN) < 0) {
			const int err = GetSockError();
			RTMP_Log(RTMP_LOGERROR, "%s, wait for the socket ended: %s (%d)", fn,
				 RTMP_SocketErrorText(err), err);
			return -1;
		} else {
			n = (int)recv(sb->sb_socket, dst, (size_t)room, 0);
		}

		if (n > 0) {
			sb->sb_size += n;
			return n;
		}
		if (n == 0) {
			RTMP_Log(RTMP_LOGERROR, "%s, remote host closed connection", fn);
			return 0;
		}

		const int err = GetSockError();
		// An expired SO_RCVTIMEO shows up as EAGAIN on a blocking socket, so both codes count as a
		// time-out and are logged at debug level.
		const bool timed_out = err == RTMP_ETIMEDOUT || err == RTMP_EAGAIN;
		RTMP_Log(timed_out ? RTMP_LOGDEBUG : RTMP_LOGERROR,
			 "%s, recv returned %d. GetSockError(): %d (%s)", fn, n, err,
			 RTMP_SocketErrorText(err));
		if (err == RTMP_EINTR)
			continue;
		if (timed_out) {
			sb->sb_timedout = 1;
			return 0;
		}
		return n;
	}
}

// May accept fewer than len bytes, so the caller has to send the rest. Failures are mbedtls codes
// with TLS and -1 with errno without it.
int RTMPSockBuf_Write(RTMPSockBuf *sb, const char *buf, int len)
{
	if (sb->sb_ssl)
		return mbedtls_ssl_write(sb->sb_ssl, (const unsigned char *)buf, (size_t)len);
	return RTMPSockBuf_Send(sb, sb->sb_socket, buf, (size_t)len);
}

int RTMPSockBuf_Release(RTMPSockBuf *sb)
{
	if (sb->sb_ssl) {
		// The notice travels over the socket, so it has to go out before the close below.
		mbedtls_ssl_close_notify(sb->sb_ssl);
		mbedtls_ssl_free(sb->sb_ssl);
		free(sb->sb_ssl);
		sb->sb_ssl = nullptr;
	}
	// sb_socket keeps its old value here; close_session sets it to -1 right after, so that the
	// same descriptor is not closed twice.
	if (sb->sb_socket != -1)
		return close(sb->sb_socket);
	return 0;
}
