/* The control connection: the log-in (challenge and HMAC answer), the
 * attribute lines, requests with their replies, keep-alive pings, and the
 * kit thread that reads the ingest's replies and NACKs. */

#include "ftl-session.hpp"

#include <util/name-lookup.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ftl
{

// The monotonic clock keeps deadlines and round-trip times unaffected when the wall clock is set.
uint64_t now_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ULL + (uint64_t)ts.tv_nsec;
}

namespace
{

// Resetting to -1 makes a repeated close do nothing. Otherwise it could close a descriptor that
// has since been given the same number.
void close_fd(int &fd)
{
	if (fd >= 0)
		close(fd);
	fd = -1;
}

ftl_status_t status_of_reply(int code)
{
	switch (code) {
	case 200:
		return FTL_SUCCESS;
	case 400:
		return FTL_BAD_REQUEST;
	case 401:
	case 403:
		return FTL_BAD_STREAM_KEY;
	case 405:
		return FTL_OLD_VERSION;
	case 409:
		return FTL_CHANNEL_IN_USE;
	case 415:
		return FTL_UNSUPPORTED_CODEC;
	default:
		return FTL_INTERNAL_ERROR;
	}
}

} // namespace

Session::~Session()
{
	close_fd(tcp);
	close_fd(udp);
	close_fd(wake);
	close_fd(cancel_fd);
}

// Takes no lock, so it can interrupt a connect or a request running on another thread. The eventfd
// keeps the signal until take_cancel reads it, so a cancel made before connect ends that connect.
void Session::cancel()
{
	const uint64_t one = 1;
	if (cancel_fd >= 0 && write(cancel_fd, &one, sizeof(one)) < 0)
		log(FTL_LOG_WARN, "Could not cancel the connect");
}

// Looks without waiting and leaves the cancel in place.
bool Session::cancel_pending() const
{
	struct pollfd p = {cancel_fd, POLLIN, 0};
	return cancel_fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

/* Consumes a pending cancel. */
bool Session::take_cancel()
{
	// Reading an eventfd returns the sum of its writes and resets it, so several cancels count as
	// one. connect calls this with nothing pending too, so cancel_fd has to be non-blocking.
	uint64_t value = 0;
	return cancel_fd >= 0 && read(cancel_fd, &value, sizeof(value)) > 0;
}

// Waits until fd is ready, a cancel arrives or connect_deadline_ passes. A poll that times out
// returns 0 and goes round to the deadline test.
ftl_status_t Session::wait_connect_step(int fd, short events)
{
	for (;;) {
		const uint64_t t = now_ns();
		if (t >= connect_deadline_)
			return FTL_INGEST_NO_RESPONSE;
		struct pollfd p[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
		// Rounded up, because a remainder of 0.4 ms would become a timeout of 0 and the loop would
		// spin until the deadline.
		const int r = poll(p, 2, (int)((connect_deadline_ - t) / 1000000ULL) + 1);
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0)
			return FTL_SOCKET_ERROR;
		if (p[1].revents & POLLIN) {
			take_cancel();
			return FTL_USER_DISCONNECT;
		}
		// Errors and hang-ups count as ready as well; the getsockopt or recv that follows finds
		// out what happened.
		if (p[0].revents)
			return FTL_SUCCESS;
	}
}

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into a false result instead of a SIGPIPE. Once the kit thread runs, callers
// hold the mutex so that lines do not mix.
bool Session::write_all(const std::string &bytes)
{
	size_t at = 0;
	while (at < bytes.size()) {
		const ssize_t n = send(tcp, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		at += (size_t)n;
	}
	return true;
}

ftl_status_t Session::send_line_sync(const std::string &line)
{
	return write_all(line + "\r\n\r\n") ? FTL_SUCCESS : FTL_INGEST_SOCKET_CLOSED;
}

ftl_status_t Session::read_reply_sync(LineReader &reader, Reply *reply)
{
	// wait_connect_step looks only at connect_deadline_, so the field is narrowed to the sooner of
	// the two limits for this reply and put back afterwards. Every way out of the loop passes the
	// restoring line.
	const uint64_t deadline = now_ns() + (uint64_t)kReplyTimeoutMs * 1000000ULL;
	const uint64_t outer = connect_deadline_;
	if (deadline < connect_deadline_)
		connect_deadline_ = deadline;
	std::string line;
	ftl_status_t st = FTL_SUCCESS;
	// The reader is asked before the socket: an earlier recv may already have brought this line,
	// and waiting for more bytes would then time out.
	while (st == FTL_SUCCESS && !reader.next(&line)) {
		if (reader.overflow()) {
			st = FTL_PROTOCOL_ERROR;
			break;
		}
		if ((st = wait_connect_step(tcp, POLLIN)) != FTL_SUCCESS)
			break;
		char buf[512];
		const ssize_t n = recv(tcp, buf, sizeof(buf), 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			st = FTL_INGEST_SOCKET_CLOSED;
		else
			reader.append(buf, (size_t)n);
	}
	connect_deadline_ = outer;
	if (st != FTL_SUCCESS)
		return st;
	return parse_reply(line, reply) ? FTL_SUCCESS : FTL_PROTOCOL_ERROR;
}

/* The control connection, non-blocking while it connects: a cancel or the
 * deadline ends it. Fills the peer the media socket goes to. */
ftl_status_t Session::open_control(sockaddr_storage *peer, socklen_t *peer_len)
{
	struct addrinfo hints = {};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	struct addrinfo *found = nullptr;
	const std::string service = std::to_string(port);
	/* on a thread a cancel abandons: a resolver may take far longer */
	const int looked_up = os_getaddrinfo(host.c_str(), service.c_str(), &hints, &found,
					     cancel_fd, connect_deadline_);
	if (looked_up == EAI_SYSTEM && errno == ECANCELED) {
		take_cancel();
		return FTL_USER_DISCONNECT;
	}
	if (looked_up != 0 || !found) {
		log(FTL_LOG_ERROR, "Could not resolve the ingest host %s", host.c_str());
		return FTL_DNS_FAILURE;
	}
	ftl_status_t waited = FTL_SUCCESS;
	// Addresses are tried in the resolver's order. A refused one leaves waited at success and the
	// next gets its turn, while a cancel or the passed deadline stops the loop.
	for (struct addrinfo *a = found; a && waited == FTL_SUCCESS; a = a->ai_next) {
		if (connect_tcp(a, &waited)) {
			// Copied before the list is freed; open_media later uses the same address with another
			// port.
			memcpy(peer, a->ai_addr, a->ai_addrlen);
			*peer_len = a->ai_addrlen;
			break;
		}
	}
	os_freeaddrinfo(found);
	if (waited == FTL_USER_DISCONNECT)
		return waited;
	if (tcp < 0) {
		log(FTL_LOG_ERROR, "Could not connect to the ingest %s port %d", host.c_str(),
		    port);
		return FTL_CONNECT_ERROR;
	}
	// Sends the short command lines at once instead of holding them back to be merged.
	const int on = 1;
	setsockopt(tcp, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
	return FTL_SUCCESS;
}

/* One address; leaves tcp connected and blocking, or closed. */
bool Session::connect_tcp(const addrinfo *a, ftl_status_t *waited)
{
	tcp = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (tcp < 0)
		return false;
	bool ok = ::connect(tcp, a->ai_addr, a->ai_addrlen) == 0;
	if (!ok && errno == EINPROGRESS &&
	    (*waited = wait_connect_step(tcp, POLLOUT)) == FTL_SUCCESS) {
		// Writable only means that the attempt is over. SO_ERROR tells whether it succeeded.
		int err = 0;
		socklen_t len = sizeof(err);
		ok = getsockopt(tcp, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
	}
	if (ok) {
		// Back to blocking, because write_all takes a send that would block for a lost connection.
		const int flags = fcntl(tcp, F_GETFL);
		ok = flags >= 0 && fcntl(tcp, F_SETFL, flags & ~O_NONBLOCK) == 0;
	}
	if (!ok)
		close_fd(tcp);
	return ok;
}

/* The challenge and the HMAC answer to it. */
ftl_status_t Session::log_in()
{
	Reply reply;
	ftl_status_t st = send_line_sync("HMAC");
	if (st == FTL_SUCCESS)
		st = read_reply_sync(reader_, &reply);
	std::vector<uint8_t> nonce;
	// The code is tested before the nonce is parsed, so a refusal reports its own status and only
	// a 200 with an unreadable nonce is a protocol error.
	if (st == FTL_SUCCESS && (reply.code != 200 || !parse_nonce(reply.text, &nonce)))
		st = reply.code != 200 ? status_of_reply(reply.code) : FTL_PROTOCOL_ERROR;
	if (st != FTL_SUCCESS) {
		log(FTL_LOG_ERROR, "The ingest did not send a challenge");
		return st;
	}

	const std::string answer = hmac_sha512_hex(secret, nonce);
	// The answer is computed over the nonce with the secret, which itself is not sent. For channel
	// 42 the line is "CONNECT 42 $" and then the hex digits.
	st = send_line_sync("CONNECT " + std::to_string(channel) + " $" + answer);
	if (st == FTL_SUCCESS)
		st = read_reply_sync(reader_, &reply);
	if (st == FTL_SUCCESS && reply.code != 200)
		st = status_of_reply(reply.code);
	if (st != FTL_SUCCESS)
		log(FTL_LOG_ERROR, "The ingest refused the log-in of channel %u", channel);
	return st;
}

std::vector<std::string> Session::attribute_lines() const
{
	std::vector<std::string> attributes = {
	    "ProtocolVersion: 0.9",
	    "VendorName: " + vendor_name,
	    "VendorVersion: " + vendor_version,
	};
	if (video_codec == FTL_VIDEO_H264) {
		attributes.push_back("Video: true");
		attributes.push_back("VideoCodec: H264");
		attributes.push_back("VideoPayloadType: " + std::to_string(kVideoPayloadType));
		attributes.push_back("VideoIngestSSRC: " + std::to_string(video.ssrc));
	} else {
		attributes.push_back("Video: false");
	}
	if (audio_codec == FTL_AUDIO_OPUS) {
		attributes.push_back("Audio: true");
		attributes.push_back("AudioCodec: OPUS");
		attributes.push_back("AudioPayloadType: " + std::to_string(kAudioPayloadType));
		attributes.push_back("AudioIngestSSRC: " + std::to_string(audio.ssrc));
	} else {
		attributes.push_back("Audio: false");
	}
	return attributes;
}

/* The ingest answers the attributes with the media port. */
ftl_status_t Session::send_attributes(int *media_port)
{
	// The attribute lines are sent without waiting for answers; the single "." ends the list, and
	// one reply is read for all of them. A media port of 0 means that the reply held none.
	ftl_status_t st = FTL_SUCCESS;
	for (const std::string &a : attribute_lines()) {
		/* texts of the caller end at a line break: no line of their own */
		if (a.find_first_of("\r\n") != std::string::npos)
			continue;
		if ((st = send_line_sync(a)) != FTL_SUCCESS)
			break;
	}
	Reply reply;
	if (st == FTL_SUCCESS)
		st = send_line_sync(".");
	if (st == FTL_SUCCESS)
		st = read_reply_sync(reader_, &reply);
	if (st == FTL_SUCCESS && reply.code != 200)
		st = status_of_reply(reply.code);
	if (st == FTL_SUCCESS && (*media_port = parse_media_port(reply.text)) == 0)
		st = FTL_PROTOCOL_ERROR;
	if (st != FTL_SUCCESS)
		log(FTL_LOG_ERROR, "The ingest did not accept the stream's attributes");
	return st;
}

ftl_status_t Session::open_media(const sockaddr_storage &peer, socklen_t peer_len, int media_port)
{
	media_addr_ = peer;
	media_addr_len_ = peer_len;
	// The peer still carries the control connection's port. IPv4 and IPv6 keep the port in
	// different structures, so the family picks the one to overwrite.
	if (peer.ss_family == AF_INET6)
		((sockaddr_in6 *)&media_addr_)->sin6_port = htons((uint16_t)media_port);
	else
		((sockaddr_in *)&media_addr_)->sin_port = htons((uint16_t)media_port);
	udp = socket(peer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	/* a connected socket: the kernel passes only the ingest's datagrams */
	if (udp < 0 || ::connect(udp, (sockaddr *)&media_addr_, media_addr_len_) != 0) {
		log(FTL_LOG_ERROR, "Could not open the media socket");
		return FTL_SOCKET_ERROR;
	}
	if (wake < 0)
		wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	return wake < 0 ? FTL_INTERNAL_ERROR : FTL_SUCCESS;
}

// connected and stopping are set before the thread exists, because run reads both from its first
// round: with stopping still true from an earlier disconnect it would leave at once.
ftl_status_t Session::start_kit_thread()
{
	{
		std::lock_guard lock(mutex);
		pings_unanswered = 0;
		connected = true;
	}
	stopping = false;
	try {
		thread = std::thread([this] { run(); });
	} catch (...) {
		connected = false;
		return FTL_INTERNAL_ERROR;
	}
	return FTL_SUCCESS;
}

ftl_status_t Session::connect()
{
	if (connected)
		return FTL_ALREADY_CONNECTED;
	/* a session the ingest ended still has its kit thread */
	if (thread.joinable())
		disconnect();
	close_fd(tcp);
	close_fd(udp);
	// A fresh reader drops bytes left from the previous session, which would otherwise be taken
	// for the first reply of this one.
	reader_ = LineReader();
	if (take_cancel())
		return FTL_USER_DISCONNECT;
	// One deadline spans the lookup, the TCP connect and the log-in exchanges, so slow steps share
	// the time and do not each get their own.
	connect_deadline_ = now_ns() + (uint64_t)kConnectTimeoutMs * 1000000ULL;
	if (!split_host_port(ingest, &host, &port)) {
		log(FTL_LOG_ERROR, "The ingest address is not a host and port");
		return FTL_BAD_PARAMETER;
	}

	sockaddr_storage peer = {};
	socklen_t peer_len = 0;
	int media_port = 0;
	ftl_status_t st = open_control(&peer, &peer_len);
	if (st == FTL_SUCCESS)
		st = log_in();
	if (st == FTL_SUCCESS)
		st = send_attributes(&media_port);
	if (st == FTL_SUCCESS)
		st = open_media(peer, peer_len, media_port);
	if (st == FTL_SUCCESS)
		st = start_kit_thread();
	if (st != FTL_SUCCESS) {
		close_fd(tcp);
		close_fd(udp);
		return st;
	}
	log(FTL_LOG_INFO, "Connected to the ingest %s, media port %d", host.c_str(), media_port);
	push_event(FTL_EVENT_CONNECTED, FTL_REASON_NONE, FTL_SUCCESS);
	return FTL_SUCCESS;
}

/* Caller's threads. The waiter joins the queue under the same lock as its
 * line goes out, so replies meet their requests in order. */
ftl_status_t Session::request(const std::string &line, std::string *reply, int timeout_ms)
{
	// Lives on this stack while the queue holds its address, so it must be out of the queue before
	// any return. It is erased here on a failed write or a timeout, popped by deliver, or cleared
	// by fail_waiters.
	Waiter w;
	std::unique_lock lock(mutex);
	if (!connected)
		return FTL_NOT_CONNECTED;
	waiters.push_back(&w);
	if (!write_all(line + "\r\n\r\n")) {
		waiters.erase(std::find(waiters.begin(), waiters.end(), &w));
		return FTL_INGEST_SOCKET_CLOSED;
	}
	/* a cancel wakes nobody (it takes no lock): looked at every slice */
	const auto deadline =
	    std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	while (!w.done) {
		const bool cancelled = cancel_pending();
		if (cancelled || std::chrono::steady_clock::now() >= deadline) {
			/* a late reply is then taken for the next request: the
			 * session's replies no longer line up, so it ends (a
			 * cancel is followed by the caller's disconnect) */
			waiters.erase(std::find(waiters.begin(), waiters.end(), &w));
			// Released first because lose takes the mutex itself.
			lock.unlock();
			if (cancelled)
				return FTL_USER_DISCONNECT;
			lose(FTL_REASON_CONNECTION_LOST, FTL_INGEST_NO_RESPONSE,
			     "no reply to a request");
			return FTL_INGEST_NO_RESPONSE;
		}
		replies.wait_for(lock, std::chrono::milliseconds(kCancelSliceMs));
	}
	// Set by fail_waiters when the session ended during the wait, in which case no line was
	// stored.
	if (w.failed)
		return FTL_INGEST_SOCKET_CLOSED;
	*reply = w.line;
	return FTL_SUCCESS;
}

// A request like any other, so the measured time includes waiting for the mutex. Only a 201 counts
// as an answer, and rtt_ms is left alone on failure.
ftl_status_t Session::ping(int *rtt_ms)
{
	const uint64_t start = now_ns();
	std::string line;
	ftl_status_t st = request("PING " + std::to_string(channel), &line, kReplyTimeoutMs);
	Reply reply;
	if (st == FTL_SUCCESS && (!parse_reply(line, &reply) || reply.code != 201))
		st = FTL_PROTOCOL_ERROR;
	if (st == FTL_SUCCESS)
		*rtt_ms = (int)((now_ns() - start) / 1000000ULL);
	return st;
}

/* Kit thread: a reply for the oldest waiter, or the ingest's own word. */
void Session::deliver(const std::string &line)
{
	// Replies carry no id, so order alone pairs them: the kit thread's pings and the callers'
	// requests share one queue, and a line belongs to its front.
	std::unique_lock lock(mutex);
	if (!waiters.empty()) {
		Waiter *w = waiters.front();
		waiters.pop_front();
		if (w->ping) {
			pings_unanswered--;
			const int rtt = (int)((now_ns() - w->sent_ns) / 1000000ULL);
			delete w;
			last_rtt_ms = rtt;
			// The first measurement is taken whatever min_rtt_ms holds. Round trips of 40, 25 and
			// 60 ms give minimums of 40, 25 and 25.
			min_rtt_ms = rtt_count == 0 || rtt < min_rtt_ms ? rtt : min_rtt_ms;
			max_rtt_ms = rtt > max_rtt_ms ? rtt : max_rtt_ms;
			rtt_sum_ms += rtt;
			rtt_count++;
			return;
		}
		w->line = line;
		w->done = true;
		replies.notify_all();
		return;
	}
	lock.unlock();
	/* unasked: the ingest ends the session and says why */
	log(FTL_LOG_WARN, "Ingest disconnected: %s", line.c_str());
	lose(FTL_REASON_INGEST, FTL_INGEST_SERVER_TERMINATE, "ended by the ingest");
}

// Call with the mutex held. Ping waiters come from the heap and are deleted here, while request
// waiters live on their callers' stacks and are only marked and woken.
void Session::fail_waiters()
{
	for (Waiter *w : waiters) {
		if (w->ping) {
			delete w;
			continue;
		}
		w->done = true;
		w->failed = true;
	}
	waiters.clear();
	replies.notify_all();
}

// The connected flag lets only the first caller through, so one loss gives one event even if two
// threads notice it. Sockets and kit thread stay as they are until disconnect.
bool Session::lose(int reason, ftl_status_t error, const char *why)
{
	{
		std::lock_guard lock(mutex);
		if (!connected)
			return false;
		connected = false;
		fail_waiters();
	}
	log(FTL_LOG_WARN, "Lost the ingest connection: %s", why);
	push_event(FTL_EVENT_DISCONNECTED, reason, error);
	return true;
}

/* Caller's thread: ends the kit thread, then closes the sockets. */
ftl_status_t Session::disconnect()
{
	const bool had_thread = thread.joinable();
	bool was_connected;
	{
		std::lock_guard lock(mutex);
		was_connected = connected;
		connected = false;
		if (was_connected)
			write_all("DISCONNECT\r\n\r\n");
		fail_waiters();
	}
	// Set before the wake-up, so that the thread finds it true when poll returns.
	stopping = true;
	if (had_thread) {
		const uint64_t one = 1;
		if (write(wake, &one, sizeof(one)) < 0)
			log(FTL_LOG_WARN, "Could not wake the kit thread");
		// The sockets are closed only after the join, since the thread may still be polling them
		// and their numbers could be reused.
		thread.join();
	}
	close_fd(tcp);
	close_fd(udp);
	// The thread decides, not was_connected: a session that lose already ended still has one to
	// join and returns success.
	if (!had_thread)
		return FTL_NOT_CONNECTED;
	push_event(FTL_EVENT_DISCONNECTED, FTL_REASON_API_REQUEST, FTL_USER_DISCONNECT);
	return FTL_SUCCESS;
}

void Session::run()
{
	uint64_t next_ping = now_ns() + (uint64_t)kPingIntervalMs * 1000000ULL;
	uint64_t last_stats = now_ns();
	uint64_t next_stats = last_stats + (uint64_t)kStatsIntervalMs * 1000000ULL;

	while (!stopping) {
		const uint64_t t = now_ns();
		const uint64_t due = next_ping < next_stats ? next_ping : next_stats;
		// Sleeps until the nearer of the next ping and the next statistics, rounded up: 2.5 ms
		// becomes 3, so the thread does not wake early and spin.
		const int wait_ms = due > t ? (int)((due - t) / 1000000ULL) + 1 : 0;
		struct pollfd fds[3] = {{wake, POLLIN, 0}, {tcp, POLLIN, 0}, {udp, POLLIN, 0}};
		// After a loss only wake is polled. A closed TCP socket stays readable and would otherwise
		// make every poll return at once until disconnect comes.
		const int r = poll(fds, connected ? 3 : 1, wait_ms);
		if (r < 0 && errno != EINTR)
			break;
		if (stopping)
			break;

		if (connected && fds[1].revents) {
			char buf[2048];
			// The socket is blocking, so MSG_DONTWAIT keeps a false readiness from stalling pings
			// and shutdown.
			const ssize_t n = recv(tcp, buf, sizeof(buf), MSG_DONTWAIT);
			if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
				lose(FTL_REASON_INGEST, FTL_INGEST_SOCKET_CLOSED,
				     "the ingest closed the connection");
			} else if (n > 0) {
				reader_.append(buf, (size_t)n);
				std::string line;
				// connected is tested for each line because deliver may end the session, and the
				// lines after that are not to be handled.
				while (connected && reader_.next(&line))
					deliver(line);
				if (reader_.overflow())
					lose(FTL_REASON_CONNECTION_LOST, FTL_PROTOCOL_ERROR,
					     "a reply line too long");
			}
		}
		if (connected && fds[2].revents) {
			uint8_t buf[1500];
			// Errors here are ignored: a failed read on the media socket does not end the session.
			const ssize_t n = recv(udp, buf, sizeof(buf), MSG_DONTWAIT);
			if (n > 0)
				resend(parse_nacks(buf, (size_t)n));
		}

		const uint64_t now = now_ns();
		if (connected && now >= next_ping) {
			// Counted from now and not from the missed time, so a delayed thread sends one ping
			// and not a burst to catch up.
			next_ping = now + (uint64_t)kPingIntervalMs * 1000000ULL;
			std::unique_lock lock(mutex);
			if (pings_unanswered >= kMissedPingsLimit) {
				lock.unlock();
				lose(FTL_REASON_CONNECTION_LOST, FTL_INGEST_NO_RESPONSE,
				     "no answer to keep-alive pings");
			} else {
				auto *w = new Waiter;
				w->ping = true;
				w->sent_ns = now;
				// Queued and sent under one lock, as in request, or another thread's line could
				// slip between and swap the replies.
				waiters.push_back(w);
				pings_unanswered++;
				write_all("PING " + std::to_string(channel) + "\r\n\r\n");
			}
		}
		if (connected && now >= next_stats) {
			// Passes the time that really went by, which can be longer than the interval when the
			// loop was held up.
			report_stats((int64_t)((now - last_stats) / 1000000ULL));
			last_stats = now;
			next_stats = now + (uint64_t)kStatsIntervalMs * 1000000ULL;
		}
	}
}

} // namespace ftl
