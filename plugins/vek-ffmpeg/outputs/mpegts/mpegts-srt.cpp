/* SRT as a byte sink: caller, listener or rendezvous, each block one
 * message. */

#include "mpegts-transport.h"
#include "shared/ffmpeg-secrets.h"
#include "srt-api.h"

#include <util/base.h>
#include <util/name-lookup.h>
#include <util/platform.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#define SRT_LOG "[vek-ffmpeg mpegts muxer / libsrt] : "

namespace
{

constexpr int poll_ms = 100;

struct srt_context {
	srt_options opt;
	SRTSOCKET fd = SRT_INVALID_SOCK;
	int eid = -1;
	uint64_t last_stats_ns = 0;
};

/* The last libsrt error, logged, as a negative code. */
int srt_error()
{
	int os_errno = 0;
	const int err = srt_getlasterror(&os_errno);
	if (err == SRT_EASYNCSND || err == SRT_EASYNCRCV)
		return -EAGAIN;
	blog(LOG_ERROR, SRT_LOG "%s\n", srt_getlasterror_str());
	return os_errno ? -os_errno : AVERROR_UNKNOWN;
}

/* One poll of at most 100 ms: 0 ready, -EAGAIN nothing yet. libsrt lists a
 * failed socket in both sets, so the set of the other direction holds the
 * errors. */
int poll_once(int eid, bool write)
{
	SRTSOCKET ready[1], errors[1];
	int ready_len = 1, error_len = 1;
	const int ret = write ? srt_epoll_wait(eid, errors, &error_len, ready, &ready_len, poll_ms,
					       nullptr, nullptr, nullptr, nullptr)
			      : srt_epoll_wait(eid, ready, &ready_len, errors, &error_len, poll_ms,
					       nullptr, nullptr, nullptr, nullptr);
	if (ret < 0)
		return srt_getlasterror(nullptr) == SRT_ETIMEOUT ? -EAGAIN : srt_error();
	return error_len ? -EIO : 0;
}

/* Waits in 100 ms steps; a positive limit (µs) counts from the first retry.
 * A pending stop or destroy, or a graceful stop out of time, ends a wait
 * that is not ready: a socket ready at once is still used. */
int wait_ready(transport_url_context *h, int eid, bool write, int64_t limit_us)
{
	uint64_t first_retry = 0;
	for (;;) {
		const int ret = poll_once(eid, write);
		if (ret != -EAGAIN)
			return ret;
		if (h->interrupted && h->interrupted(h->opaque))
			return -EINTR;
		if (limit_us > 0) {
			const uint64_t now = os_gettime_ns();
			if (!first_retry)
				first_retry = now;
			else if ((now - first_retry) / 1000 > (uint64_t)limit_us)
				return transport_timed_out;
		}
	}
}

int set_option(SRTSOCKET fd, const char *name, SRT_SOCKOPT opt, const void *value, int len)
{
	if (srt_setsockopt(fd, 0, opt, value, len) < 0) {
		blog(LOG_ERROR, SRT_LOG "failed to set option %s on socket: %s\n", name,
		     srt_getlasterror_str());
		return -EIO;
	}
	return 0;
}

#define SET_INT(cond, opt, value)                                                                  \
	do {                                                                                       \
		if (cond) {                                                                        \
			const int v = (int)(value);                                                \
			if (set_option(fd, #opt, opt, &v, sizeof(v)) < 0)                          \
				return -EIO;                                                       \
		}                                                                                  \
	} while (0)

#define SET_I64(cond, opt, value)                                                                  \
	do {                                                                                       \
		if (cond) {                                                                        \
			const int64_t v = (int64_t)(value);                                        \
			if (set_option(fd, #opt, opt, &v, sizeof(v)) < 0)                          \
				return -EIO;                                                       \
		}                                                                                  \
	} while (0)

/* The options set before connecting, in their fixed order. */
int apply_options(SRTSOCKET fd, const srt_options &o)
{
	SET_INT(o.mode == srt_options::rendezvous, SRTO_RENDEZVOUS, 1);
	SET_INT(true, SRTO_TRANSTYPE, o.transtype ? SRTT_FILE : SRTT_LIVE);
	SET_I64(o.maxbw >= 0, SRTO_MAXBW, o.maxbw);
	SET_INT(o.pbkeylen >= 0, SRTO_PBKEYLEN, o.pbkeylen);
	if (o.has_passphrase && set_option(fd, "SRTO_PASSPHRASE", SRTO_PASSPHRASE,
					   o.passphrase.c_str(), (int)o.passphrase.size()) < 0)
		return -EIO;
	SET_INT(o.enforced_encryption >= 0, SRTO_ENFORCEDENCRYPTION, o.enforced_encryption);
	SET_INT(o.kmrefreshrate >= 0, SRTO_KMREFRESHRATE, o.kmrefreshrate);
	SET_INT(o.kmpreannounce >= 0, SRTO_KMPREANNOUNCE, o.kmpreannounce);
	SET_INT(o.snddropdelay >= -1, SRTO_SNDDROPDELAY,
		o.snddropdelay > 0 ? o.snddropdelay / 1000 : o.snddropdelay);
	SET_INT(o.mss >= 0, SRTO_MSS, o.mss);
	SET_INT(o.ffs >= 0, SRTO_FC, o.ffs);
	SET_INT(o.ipttl >= 0, SRTO_IPTTL, o.ipttl);
	SET_INT(o.iptos >= 0, SRTO_IPTOS, o.iptos);
	SET_INT(o.latency >= 0, SRTO_LATENCY, o.latency / 1000);
	SET_INT(o.rcvlatency >= 0, SRTO_RCVLATENCY, o.rcvlatency / 1000);
	SET_INT(o.peerlatency >= 0, SRTO_PEERLATENCY, o.peerlatency / 1000);
	SET_INT(o.tlpktdrop >= 0, SRTO_TLPKTDROP, o.tlpktdrop);
	SET_INT(o.nakreport >= 0, SRTO_NAKREPORT, o.nakreport);
	SET_INT(o.connect_timeout >= 0, SRTO_CONNTIMEO, o.connect_timeout);
	SET_INT(o.sndbuf >= 0, SRTO_SNDBUF, o.sndbuf);
	SET_INT(o.rcvbuf >= 0, SRTO_RCVBUF, o.rcvbuf);
	SET_INT(o.lossmaxttl >= 0, SRTO_LOSSMAXTTL, o.lossmaxttl);
	SET_INT(o.minversion >= 0, SRTO_MINVERSION, o.minversion);
	if (o.has_streamid && set_option(fd, "SRTO_STREAMID", SRTO_STREAMID, o.streamid.c_str(),
					 (int)o.streamid.size()) < 0)
		return -EIO;
	if (o.has_smoother && set_option(fd, "SRTO_CONGESTION", SRTO_CONGESTION, o.smoother.c_str(),
					 (int)o.smoother.size()) < 0)
		return -EIO;
	SET_INT(o.messageapi >= 0, SRTO_MESSAGEAPI, o.messageapi);
	SET_INT(o.payload_size >= 0, SRTO_PAYLOADSIZE, o.payload_size);
	SET_INT(true, SRTO_SENDER, 1);
	if (o.linger >= 0) {
		struct linger lin = {};
		lin.l_onoff = o.linger > 0;
		lin.l_linger = (int)o.linger;
		if (set_option(fd, "SRTO_LINGER", SRTO_LINGER, &lin, sizeof(lin)) < 0)
			return -EIO;
	}
	return 0;
}

int apply_post_options(SRTSOCKET fd, const srt_options &o)
{
	SET_I64(o.inputbw >= 0, SRTO_INPUTBW, o.inputbw);
	SET_INT(o.oheadbw >= 0, SRTO_OHEADBW, o.oheadbw);
	return 0;
}

void make_nonblocking(SRTSOCKET fd)
{
	const int no = 0;
	if (srt_setsockopt(fd, 0, SRTO_SNDSYN, &no, sizeof(no)) < 0 ||
	    srt_setsockopt(fd, 0, SRTO_RCVSYN, &no, sizeof(no)) < 0)
		blog(LOG_DEBUG, SRT_LOG "libsrt_socket_nonblock failed\n");
}

int make_poll(SRTSOCKET fd, bool write)
{
	const int eid = srt_epoll_create();
	if (eid < 0)
		return srt_error();
	const int events = SRT_EPOLL_ERR | (write ? SRT_EPOLL_OUT : SRT_EPOLL_IN);
	if (srt_epoll_add_usock(eid, fd, &events) < 0) {
		srt_epoll_release(eid);
		return srt_error();
	}
	return eid;
}

/* Waits for one caller and returns its socket; the listening one is
 * closed. */
int listen_for_caller(transport_url_context *h, srt_context *s, const struct addrinfo *ai)
{
	const int yes = 1;
	if (srt_setsockopt(s->fd, 0, SRTO_REUSEADDR, &yes, sizeof(yes)) < 0)
		blog(LOG_WARNING, SRT_LOG "setsockopt(SRTO_REUSEADDR) failed\n");
	if (srt_bind(s->fd, ai->ai_addr, (int)ai->ai_addrlen) < 0 || srt_listen(s->fd, 1) < 0)
		return srt_error();
	const int eid = make_poll(s->fd, false);
	if (eid < 0)
		return eid;
	int ret = wait_ready(h, eid, false, s->opt.listen_timeout);
	srt_epoll_release(eid);
	if (ret < 0)
		return ret;
	const SRTSOCKET accepted = srt_accept(s->fd, nullptr, nullptr);
	if (accepted == SRT_INVALID_SOCK)
		return srt_error();
	srt_close(s->fd);
	s->fd = accepted;
	make_nonblocking(s->fd);

	char streamid[513] = {};
	int len = sizeof(streamid) - 1;
	if (srt_getsockopt(s->fd, 0, SRTO_STREAMID, streamid, &len) < 0)
		blog(LOG_INFO, SRT_LOG "failed to get option %s on socket: %s\n", "SRTO_STREAMID",
		     srt_getlasterror_str());
	else /* a caller's stream id is its stream key on ingests */
		blog(LOG_INFO, SRT_LOG "accept streamid [%s], length %d\n",
		     ffmpeg_mask_secrets(streamid, streamid).c_str(), len);
	return 0;
}

/* Rendezvous binds the URL's port on the local address the system routes to
 * the peer: the peer's own address is not ours to bind, and the port is what
 * the peer calls. With no route found, any local address. */
int bind_rendezvous(SRTSOCKET fd, const struct addrinfo *ai)
{
	struct sockaddr_storage local = {};
	socklen_t len = sizeof(local);
	const int probe = socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	const bool routed = probe >= 0 && connect(probe, ai->ai_addr, ai->ai_addrlen) == 0 &&
			    getsockname(probe, reinterpret_cast<sockaddr *>(&local), &len) == 0;
	if (probe >= 0)
		close(probe);
	if (!routed) {
		local = {};
		local.ss_family = (sa_family_t)ai->ai_family;
	}
	if (local.ss_family == AF_INET)
		reinterpret_cast<sockaddr_in *>(&local)->sin_port =
		    reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_port;
	else if (local.ss_family == AF_INET6)
		reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port =
		    reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_port;
	return srt_bind(fd, reinterpret_cast<sockaddr *>(&local), (int)ai->ai_addrlen);
}

int connect_to(transport_url_context *h, srt_context *s, const struct addrinfo *ai)
{
	if (s->opt.mode == srt_options::rendezvous && bind_rendezvous(s->fd, ai) < 0)
		return srt_error();
	if (srt_connect(s->fd, ai->ai_addr, (int)ai->ai_addrlen) < 0)
		return srt_error();
	const int eid = make_poll(s->fd, true);
	if (eid < 0)
		return eid;
	int ret = wait_ready(h, eid, true, s->opt.timeout);
	srt_epoll_release(eid);
	if (ret == 0 && srt_getsockstate(s->fd) != SRTS_CONNECTED)
		ret = -EIO;
	/* A passphrase the peer refuses: no reconnection can mend it, so not
	 * the disconnect code. */
	const int reason = srt_getrejectreason(s->fd);
	if (ret == -EIO && (reason == SRT_REJ_BADSECRET || reason == SRT_REJ_UNSECURE)) {
		blog(LOG_ERROR, SRT_LOG "%s\n", srt_rejectreason_str(reason));
		return -EACCES;
	}
	return ret;
}

int setup(transport_url_context *h, srt_context *s, const char *uri)
{
	char proto[16], host[1024], path[1024];
	int port = -1;
	av_url_split(proto, sizeof(proto), nullptr, 0, host, sizeof(host), &port, path,
		     sizeof(path), uri);
	if (strcmp(proto, "srt") != 0)
		return -EINVAL;
	if (port <= 0 || port >= 65536) {
		blog(LOG_ERROR, SRT_LOG "Port missing in uri\n");
		return -ENOENT;
	}

	struct addrinfo hints = {};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_DGRAM;
	if (s->opt.mode == srt_options::listener)
		hints.ai_flags |= AI_PASSIVE;
	const std::string service = std::to_string(port);
	struct addrinfo *list = nullptr;
	const int gai = os_getaddrinfo(host[0] ? host : nullptr, service.c_str(), &hints, &list,
				       h->cancel_fd, 0);
	if (gai == EAI_SYSTEM && errno == ECANCELED)
		return -EINTR;
	if (gai) {
		blog(LOG_ERROR, SRT_LOG "Failed to resolve hostname %s: %s\n", host,
		     gai_strerror(gai));
		return -ENOENT;
	}

	const std::string printable = ffmpeg_mask_secrets(uri);
	int ret = -EIO;
	for (const struct addrinfo *ai = list; ai; ai = ai->ai_next) {
		s->fd = srt_create_socket();
		if (s->fd == SRT_INVALID_SOCK) {
			ret = srt_error();
			break;
		}
		ret = apply_options(s->fd, s->opt);
		if (ret < 0)
			break;
		make_nonblocking(s->fd);
		ret = s->opt.mode == srt_options::listener ? listen_for_caller(h, s, ai)
							   : connect_to(h, s, ai);
		if (ret == 0)
			break;
		if (ret == -EINTR)
			break;
		if (ai->ai_next)
			blog(LOG_WARNING,
			     SRT_LOG "Connection to %s failed (%s), trying next address\n",
			     printable.c_str(), ffmpeg_error_text(ret).c_str());
		else
			blog(LOG_ERROR, SRT_LOG "Connection to %s failed: %s\n", printable.c_str(),
			     ffmpeg_error_text(ret).c_str());
		srt_close(s->fd);
		s->fd = SRT_INVALID_SOCK;
	}
	os_freeaddrinfo(list);
	if (ret < 0)
		return ret;

	ret = apply_post_options(s->fd, s->opt);
	if (ret < 0)
		return ret;
	int payload = 0, len = sizeof(payload);
	if (srt_getsockopt(s->fd, 0, SRTO_PAYLOADSIZE, &payload, &len) < 0) {
		blog(LOG_INFO, SRT_LOG "failed to get option %s on socket: %s\n",
		     "SRTO_PAYLOADSIZE", srt_getlasterror_str());
		return -EIO;
	}
	if (payload > 0)
		h->max_packet_size = payload;
	s->eid = make_poll(s->fd, true);
	if (s->eid < 0)
		return s->eid;
	s->last_stats_ns = os_gettime_ns();
	return 0;
}

} // namespace

int srt_transport_open(transport_url_context *h, const char *uri)
{
	if (srt_startup() < 0) {
		blog(LOG_ERROR, SRT_LOG "libsrt failed to load.\n");
		return -ENOENT;
	}
	blog(LOG_INFO, SRT_LOG "libsrt v.%s loaded.\n", SRT_VERSION_STRING);

	auto *s = new srt_context();
	h->priv = s;
	h->max_packet_size = 1316;
	int ret = srt_parse_options(uri, s->opt);
	if (ret == 0) {
		h->rw_timeout = s->opt.timeout > 0 ? s->opt.timeout : 0;
		h->stop_wait_ns = s->opt.linger >= 0 ? (uint64_t)s->opt.linger * 1000000000ULL
						     : transport_default_stop_wait_ns;
		ret = setup(h, s, uri);
	}
	if (ret < 0) {
		if (s->eid >= 0)
			srt_epoll_release(s->eid);
		if (s->fd != SRT_INVALID_SOCK)
			srt_close(s->fd);
		delete s;
		h->priv = nullptr;
		srt_cleanup();
	}
	return ret;
}

int srt_transport_write(transport_url_context *h, const uint8_t *buf, int size)
{
	auto *s = static_cast<srt_context *>(h->priv);
	if (!s)
		return -EINVAL;
	int ret = wait_ready(h, s->eid, true, h->rw_timeout);
	if (ret < 0)
		return ret;
	ret = srt_send(s->fd, reinterpret_cast<const char *>(buf), size);
	if (ret < 0)
		return srt_error();

	const uint64_t now = os_gettime_ns();
	if (now - s->last_stats_ns > 60ULL * 1000000000ULL) {
		SRT_TRACEBSTATS perf = {};
		if (srt_bistats(s->fd, &perf, 0, 1) == 0)
			blog(LOG_INFO, SRT_LOG "rtt [%.2f ms], link bandwidth [%.1f Mbps]\n",
			     perf.msRTT, perf.mbpsBandwidth);
		s->last_stats_ns = now;
	}
	return ret;
}

namespace
{

/* A receiver hands a packet on only at its play-out time, its latency after
 * sending, and drops what it still holds when the sender closes: the close
 * waits that long after the last acknowledgement, and a margin more. The
 * receiver's play-out clock starts from the first packet's arrival and
 * follows the drift it sees, so it runs behind the sender's by part of a
 * round trip and more: waiting the latency alone lost the last frames at a
 * long latency. */
void wait_peer_play_out(srt_context *s, uint64_t deadline)
{
	int latency_ms = 0;
	int len = sizeof(latency_ms);
	if (srt_getsockopt(s->fd, 0, SRTO_PEERLATENCY, &latency_ms, &len) < 0 || latency_ms <= 0)
		return;
	SRT_TRACEBSTATS perf = {};
	const double rtt_ms = srt_bstats(s->fd, &perf, 0) == 0 ? perf.msRTT : 0.0;
	const uint64_t margin_ms = std::max<uint64_t>(100, (uint64_t)(4.0 * rtt_ms));
	const uint64_t until = std::min<uint64_t>(
	    deadline, os_gettime_ns() + ((uint64_t)latency_ms + margin_ms) * 1000000ULL);
	while (os_gettime_ns() < until && srt_getsockstate(s->fd) == SRTS_CONNECTED)
		os_sleep_ms(5);
}

/* srt_close drops the send buffer, and live mode lingers for nothing: the
 * end of the stream is waited for here, until the stop's deadline (the
 * URL's "linger", 0 waits not at all, or the default). */
void drain_send_buffer(srt_context *s, uint64_t deadline)
{
	for (;;) {
		size_t blocks = 0, bytes = 0;
		if (srt_getsockstate(s->fd) != SRTS_CONNECTED ||
		    srt_getsndbuffer(s->fd, &blocks, &bytes) < 0)
			return;
		if (blocks == 0 && bytes == 0) {
			wait_peer_play_out(s, deadline);
			return;
		}
		if (os_gettime_ns() >= deadline) {
			blog(LOG_WARNING, SRT_LOG "%zu bytes not acknowledged at close\n", bytes);
			/* the stop's time is spent: the close must not linger again */
			struct linger off = {};
			srt_setsockopt(s->fd, 0, SRTO_LINGER, &off, sizeof(off));
			return;
		}
		os_sleep_ms(10);
	}
}

} // namespace

int srt_transport_close(transport_url_context *h)
{
	auto *s = static_cast<srt_context *>(h->priv);
	if (!s)
		return 0;
	if (h->stop_deadline_ns)
		drain_send_buffer(s, h->stop_deadline_ns);
	SRT_TRACEBSTATS perf = {};
	srt_bstats(s->fd, &perf, 1);
	const double sent = (double)perf.byteSentTotal;
	blog(LOG_INFO,
	     SRT_LOG "Stream stats\n\ntime elapsed [%.1f sec]\nmean speed [%.1f Mbp]\n"
		     "total bytes sent [%.1f MB]\nbytes retransmitted [%.1f %%]\n"
		     "bytes dropped [%.1f %%]\n\n",
	     (double)perf.msTimeStamp / 1000.0, perf.mbpsSendRate, sent / 1000000.0,
	     sent > 0 ? 100.0 * (double)perf.byteRetransTotal / sent : 0.0,
	     sent > 0 ? 100.0 * (double)perf.byteSndDropTotal / sent : 0.0);

	srt_epoll_release(s->eid);
	const int closed = srt_close(s->fd);
	delete s;
	h->priv = nullptr;
	if (closed < 0) {
		blog(LOG_ERROR, SRT_LOG "%s\n", srt_getlasterror_str());
		return -1;
	}
	srt_cleanup();
	blog(LOG_INFO, SRT_LOG "closing srt");
	return 0;
}

int srt_transport_socket(transport_url_context *h)
{
	auto *s = h ? static_cast<srt_context *>(h->priv) : nullptr;
	return s ? (int)s->fd : -1;
}
