/* The socket loop of the RTMP stream output: library sends go into a ring
 * buffer (the producer, on the send thread) and one thread drains it into the
 * non-blocking socket, driven by epoll. The socket's send buffer follows the
 * ideal backlog (congestion window times segment size) upwards, checked once
 * a second. */

#include "rtmp-stream.h"

#include <util/platform.h>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#define LATENCY_FACTOR 18
#define LOW_LATENCY_PAUSE_MS 50
#define REFILL_THRESHOLD 1000
#define RECV_DISCARD_SIZE 16384

size_t rtmp_write_buffer_size(long video_kbps, long audio_kbps, bool *low_latency_off)
{
	*low_latency_off = false;
	if (video_kbps <= 0) {
		video_kbps = 10000;
		*low_latency_off = true;
	}
	if (audio_kbps <= 0)
		audio_kbps = 160;
	const size_t size = (size_t)(video_kbps + audio_kbps) * 128;
	return size < MIN_WRITE_BUFFER_SIZE ? MIN_WRITE_BUFFER_SIZE : size;
}

namespace
{

/* Send thread: a write may wait for room no longer than the stop allows. A
 * stop wakes the wait (buffer_space_available_event). */
bool write_wait_over(struct rtmp_stream_state *stream, uint32_t *wait_ms)
{
	*wait_ms = 1000;
	if (!rtmp_stream_stopping(stream))
		return false;
	if (stream->stop_time_us == 0)
		return true;
	const uint64_t now = stream->now_ns();
	if (now >= stream->shutdown_deadline_ns)
		return true;
	const uint64_t left_ms = (stream->shutdown_deadline_ns - now) / 1000000 + 1;
	*wait_ms = left_ms < 1000 ? (uint32_t)left_ms : 1000;
	return false;
}

/* write_buf_mutex held: the pieces copied in after the bytes held, wrapping
 * around the ring's end. */
void ring_put(struct rtmp_stream_state *stream, const struct iovec *pieces, int count)
{
	size_t at = (stream->write_buf_head + stream->write_buf_len) % stream->write_buf_size;
	for (int i = 0; i < count; i++) {
		const auto *from = static_cast<const uint8_t *>(pieces[i].iov_base);
		size_t left = pieces[i].iov_len;
		while (left) {
			const size_t room = stream->write_buf_size - at;
			const size_t n = left < room ? left : room;
			memcpy(stream->write_buf + at, from, n);
			from += n;
			left -= n;
			at = (at + n) % stream->write_buf_size;
		}
		stream->write_buf_len += pieces[i].iov_len;
	}
}

} // namespace

/* Send thread, through the library's custom sends. Returns 0 (the write
 * fails) once the socket thread closed the socket or a stop leaves no more
 * time. */
int rtmp_socket_queue_pieces(RTMPSockBuf *, const struct iovec *pieces, int count, void *arg)
{
	auto *stream = static_cast<rtmp_stream_state *>(arg);
	size_t len = 0;
	for (int i = 0; i < count; i++)
		len += pieces[i].iov_len;

	uint32_t wait_ms;
	while (RTMP_IsOpen(&stream->rtmp) && !write_wait_over(stream, &wait_ms)) {
		pthread_mutex_lock(&stream->write_buf_mutex);
		if (stream->write_buf_size >= stream->write_buf_len + len) {
			ring_put(stream, pieces, count);
			pthread_mutex_unlock(&stream->write_buf_mutex);
			const uint64_t one = 1;
			if (write(stream->buffer_has_data_fd, &one, sizeof(one)) < 0)
				return 0;
			return (int)len;
		}
		pthread_mutex_unlock(&stream->write_buf_mutex);
		const int waited =
		    os_event_timedwait(stream->buffer_space_available_event, wait_ms);
		if (waited != 0 && waited != OS_EVENT_ETIMEDOUT)
			break;
	}
	return 0;
}

int rtmp_socket_queue_data(RTMPSockBuf *sb, const char *data, int len, void *arg)
{
	const struct iovec piece = {const_cast<char *>(data), (size_t)len};
	return rtmp_socket_queue_pieces(sb, &piece, 1, arg);
}

/* Takes write_buf_mutex. */
size_t rtmp_write_buffer_held(struct rtmp_stream_state *stream)
{
	pthread_mutex_lock(&stream->write_buf_mutex);
	const size_t len = stream->write_buf_len;
	pthread_mutex_unlock(&stream->write_buf_mutex);
	return len;
}

int rtmp_ideal_send_backlog(int socket)
{
	struct tcp_info ti = {};
	socklen_t len = sizeof(ti);
	if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0)
		return -1;
	return (int)(ti.tcpi_snd_cwnd * ti.tcpi_snd_mss);
}

/* Socket thread. */
void rtmp_grow_send_buffer(struct rtmp_stream_state *stream)
{
	const int fd = stream->rtmp.m_sb.sb_socket;
	const int ideal = stream->backlog_query(fd);
	if (ideal < 0) {
		blog(LOG_ERROR, "socket_thread: Could not read the ideal send backlog, errno %d",
		     errno);
		return;
	}
	int cur = 0;
	socklen_t size = sizeof(cur);
	if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &cur, &size) != 0) {
		blog(LOG_ERROR, "socket_thread: Could not read SO_SNDBUF, errno %d", errno);
		return;
	}
	if (cur >= ideal)
		return;
	if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &ideal, sizeof(ideal)) != 0) {
		blog(LOG_ERROR, "socket_thread: Could not set SO_SNDBUF to %d, errno %d", ideal,
		     errno);
		return;
	}
	blog(LOG_INFO,
	     "socket_thread: Increasing SO_SNDBUF to the ideal backlog %d (buffer: %d / %d)", ideal,
	     (int)rtmp_write_buffer_held(stream), (int)stream->write_buf_size);
}

namespace
{

/* The socket thread's state, all its own: the epoll set over the socket,
 * the buffer's data eventfd and the once-a-second backlog timer. */
struct socket_loop {
	struct rtmp_stream_state *stream;
	int fd;                 /* the connected socket */
	int ep = -1;            /* epoll instance */
	int backlog_timer = -1; /* timerfd */
	size_t latency_packet_size;
	bool can_write = false;
	bool keep_going = true;
	uint64_t last_send_ms = 0;
	uint64_t idle_ms = 0;
};

void socket_shutdown(struct rtmp_stream_state *stream)
{
	if (stream->rtmp.m_sb.sb_socket >= 0)
		close(stream->rtmp.m_sb.sb_socket);
	/* the send thread may be asking RTMP_IsOpen */
	__atomic_store_n(&stream->rtmp.m_sb.sb_socket, -1, __ATOMIC_RELEASE);
	pthread_mutex_lock(&stream->write_buf_mutex);
	stream->write_buf_head = 0;
	stream->write_buf_len = 0;
	pthread_mutex_unlock(&stream->write_buf_mutex);
	os_event_signal(stream->buffer_space_available_event);
}

/* Ends the loop with the session's last error; the socket is closed. */
void abort_loop(socket_loop *loop, int last_error)
{
	loop->stream->rtmp.m_nLastError = last_error;
	socket_shutdown(loop->stream);
	loop->keep_going = false;
}

bool fd_readable(int fd)
{
	struct pollfd p = {fd, POLLIN, 0};
	return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

void drain_fd(int fd)
{
	uint64_t value;
	while (read(fd, &value, sizeof(value)) > 0) {
	}
}

int socket_error(int fd)
{
	int err = 0;
	socklen_t len = sizeof(err);
	if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
		return errno;
	return err;
}

bool watch_fd(int ep, int fd, uint32_t events)
{
	struct epoll_event ev = {};
	ev.events = events;
	ev.data.fd = fd;
	return epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
}

/* The epoll set and the timer; false (logged) when a call failed. What was
 * made is closed by loop_close either way. */
bool loop_open(socket_loop *loop)
{
	const struct itimerspec period = {{1, 0}, {1, 0}};
	loop->ep = epoll_create1(EPOLL_CLOEXEC);
	loop->backlog_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
	const bool ok = loop->ep >= 0 && loop->backlog_timer >= 0 &&
			timerfd_settime(loop->backlog_timer, 0, &period, nullptr) == 0 &&
			watch_fd(loop->ep, loop->fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET) &&
			watch_fd(loop->ep, loop->stream->buffer_has_data_fd, EPOLLIN) &&
			watch_fd(loop->ep, loop->backlog_timer, EPOLLIN);
	if (!ok) {
		const int err = errno;
		blog(LOG_ERROR, "socket_thread: Could not set up epoll, errno %d", err);
		errno = err;
	}
	return ok;
}

void loop_close(socket_loop *loop)
{
	if (loop->backlog_timer >= 0)
		close(loop->backlog_timer);
	if (loop->ep >= 0)
		close(loop->ep);
}

/* How long bytes may wait in the buffer with none leaving it: the send
 * time-out the direct path has, or once a stop was asked as long as the
 * direct path then waits. */
uint64_t stall_limit_ms(struct rtmp_stream_state *stream)
{
	return rtmp_stream_stopping(stream) ? RTMP_STOP_STALL_MS
					    : (uint64_t)stream->rtmp.m_nSendTimeoutSec * 1000;
}

/* True when bytes wait in the buffer and none left it for the stall limit:
 * a peer that stopped reading. idle_ms is when the buffer was last seen
 * empty. */
bool buffer_stalled(socket_loop *loop)
{
	struct rtmp_stream_state *stream = loop->stream;
	const uint64_t now_ms = stream->now_ns() / 1000000;
	if (!rtmp_write_buffer_held(stream) || !loop->idle_ms) {
		loop->idle_ms = now_ms;
		return false;
	}
	const uint64_t since =
	    loop->last_send_ms > loop->idle_ms ? loop->last_send_ms : loop->idle_ms;
	return now_ms - since >= stall_limit_ms(stream);
}

/* Draining at the exit goes on only while the stop allows. */
bool drain_time_over(struct rtmp_stream_state *stream)
{
	return stream->stop_time_us == 0 || stream->now_ns() >= stream->shutdown_deadline_ns;
}

enum send_result { SEND_DONE, SEND_FULL, SEND_FAILED };

/* write_buf_mutex held: one send() from the buffer's front, up to the
 * ring's end; on SEND_FAILED *error is the session's error code. */
send_result send_front(socket_loop *loop, int *error)
{
	struct rtmp_stream_state *stream = loop->stream;
	size_t send_len = stream->write_buf_len;
	if (stream->low_latency_mode && send_len > loop->latency_packet_size)
		send_len = loop->latency_packet_size;
	if (send_len > stream->write_buf_size - stream->write_buf_head)
		send_len = stream->write_buf_size - stream->write_buf_head;
	const int ret = RTMPSockBuf_Write(&stream->rtmp.m_sb,
					  (const char *)stream->write_buf + stream->write_buf_head,
					  (int)send_len);
	if (ret > 0) {
		stream->write_buf_len -= (size_t)ret;
		/* an emptied ring starts over at its start: longer sends */
		stream->write_buf_head =
		    stream->write_buf_len
			? (stream->write_buf_head + (size_t)ret) % stream->write_buf_size
			: 0;
		loop->last_send_ms = stream->now_ns() / 1000000;
		os_event_signal(stream->buffer_space_available_event);
		return SEND_DONE;
	}
	const int err = errno;
	if (ret < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
		loop->can_write = false;
		return SEND_FULL;
	}
	blog(LOG_ERROR, "socket_thread: Socket error, send() returned %d, errno %d", ret, err);
	*error = ret == 0 ? 0 : GetSockError();
	return SEND_FAILED;
}

/* Sends from the buffer until it is empty, the socket is full, or (unless
 * draining) little is left for the producer to add to. */
void send_buffered(socket_loop *loop, bool draining)
{
	struct rtmp_stream_state *stream = loop->stream;
	while (true) {
		pthread_mutex_lock(&stream->write_buf_mutex);
		int error = 0;
		const send_result sent =
		    stream->write_buf_len ? send_front(loop, &error) : SEND_FULL;
		if (sent != SEND_DONE) {
			pthread_mutex_unlock(&stream->write_buf_mutex);
			if (sent == SEND_FAILED)
				abort_loop(loop, error);
			return;
		}
		const size_t remaining = stream->write_buf_len;
		/* a send that reached the ring's end leaves the rest at its
		 * start, with no event to come for it */
		const bool at_ring_end = remaining && stream->write_buf_head == 0;
		pthread_mutex_unlock(&stream->write_buf_mutex);

		if (stream->low_latency_mode)
			os_sleep_ms(LOW_LATENCY_PAUSE_MS);
		/* while draining nothing refills the buffer: send it all */
		if (remaining <= REFILL_THRESHOLD && !draining && !at_ring_end)
			return;
	}
}

enum drain_step { DRAIN_NONE, DRAIN_SENT, DRAIN_DONE };

/* After the send thread asked the loop to end: the rest of the buffer goes
 * out while the stop allows. */
drain_step drain_on_exit(socket_loop *loop)
{
	struct rtmp_stream_state *stream = loop->stream;
	if (!fd_readable(stream->socket_exit_fd))
		return DRAIN_NONE;
	if (!rtmp_write_buffer_held(stream) ||
	    (rtmp_stream_stopping(stream) && drain_time_over(stream)))
		return DRAIN_DONE;
	if (!loop->can_write)
		return DRAIN_NONE;
	send_buffered(loop, true);
	return DRAIN_SENT;
}

void on_hang_up(socket_loop *loop)
{
	struct rtmp_stream_state *stream = loop->stream;
	const int err = socket_error(loop->fd);
	const size_t held = rtmp_write_buffer_held(stream);
	if (loop->last_send_ms) {
		const uint64_t diff = stream->now_ns() / 1000000 - loop->last_send_ms;
		blog(LOG_ERROR,
		     "socket_thread: Peer hung up, %u ms since last send (buffer: %d / %d)",
		     (unsigned int)diff, (int)held, (int)stream->write_buf_size);
	}
	if (rtmp_stream_stopping(stream))
		blog(LOG_ERROR,
		     "socket_thread: Aborting due to hang-up during shutdown, %d bytes lost, "
		     "error %d",
		     (int)held, err);
	else
		blog(LOG_ERROR, "socket_thread: Aborting due to hang-up, error %d", err);
	errno = err;
	abort_loop(loop, err ? GetSockError() : 0);
}

/* The peer's bytes are read and thrown away. */
void discard_received(socket_loop *loop)
{
	char discard[RECV_DISCARD_SIZE];
	while (true) {
		const ssize_t got = recv(loop->fd, discard, sizeof(discard), 0);
		if (got > 0)
			continue;
		if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			return;
		const int err = got < 0 ? errno : 0;
		blog(LOG_ERROR, "socket_thread: Socket error, recv() returned %d, errno %d",
		     (int)got, err);
		abort_loop(loop, got < 0 ? GetSockError() : 0);
		return;
	}
}

/* One epoll_wait and what it reported; true when sending is due. */
bool wait_events(socket_loop *loop)
{
	struct rtmp_stream_state *stream = loop->stream;
	struct epoll_event events[4];
	const int n = epoll_wait(loop->ep, events, 4, -1);
	if (n < 0) {
		if (errno == EINTR)
			return false;
		blog(LOG_ERROR, "socket_thread: Aborting due to epoll_wait failure, errno %d",
		     errno);
		socket_shutdown(stream);
		loop->keep_going = false;
		return false;
	}

	bool want_send = false;
	for (int i = 0; i < n && loop->keep_going; i++) {
		const int which = events[i].data.fd;
		if (which == loop->backlog_timer) {
			uint64_t expirations;
			if (read(loop->backlog_timer, &expirations, sizeof(expirations)) > 0)
				rtmp_grow_send_buffer(stream);
			continue;
		}
		want_send = true;
		if (which == stream->buffer_has_data_fd) {
			drain_fd(stream->buffer_has_data_fd);
			continue;
		}
		const uint32_t e = events[i].events;
		if (e & EPOLLOUT)
			loop->can_write = true;
		if (e & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
			on_hang_up(loop);
		else if (e & EPOLLIN)
			discard_received(loop);
	}
	return want_send && loop->keep_going && loop->can_write;
}

void run_loop(socket_loop *loop)
{
	struct rtmp_stream_state *stream = loop->stream;
	while (loop->keep_going) {
		if (buffer_stalled(loop)) {
			blog(LOG_ERROR,
			     "socket_thread: Aborting, no byte sent for %d ms (buffer: %d / %d)",
			     (int)stall_limit_ms(stream), (int)rtmp_write_buffer_held(stream),
			     (int)stream->write_buf_size);
			abort_loop(loop, RTMP_ETIMEDOUT);
			return;
		}
		const drain_step drain = drain_on_exit(loop);
		if (drain == DRAIN_DONE)
			return;
		if (drain == DRAIN_SENT)
			continue;
		if (wait_events(loop))
			send_buffered(loop, false);
	}
}

} // namespace

/* Started by the connect thread with the socket loop enabled; ended through
 * socket_exit_fd and joined by the send thread. */
void *rtmp_socket_thread(void *data)
{
	auto *stream = static_cast<rtmp_stream_state *>(data);
	os_set_thread_name("rtmp-stream: socket_thread");

	/* above normal: a lower nice value where the process may set it */
	setpriority(PRIO_PROCESS, 0, -2);

	socket_loop loop;
	loop.stream = stream;
	loop.fd = stream->rtmp.m_sb.sb_socket;
	loop.latency_packet_size = stream->low_latency_mode
				       ? stream->write_buf_size / LATENCY_FACTOR
				       : stream->write_buf_size;
	if (loop_open(&loop))
		run_loop(&loop);
	else
		abort_loop(&loop, GetSockError());
	loop_close(&loop);
	drain_fd(stream->socket_exit_fd);

	blog(LOG_INFO, "socket_thread: Normal exit");
	return nullptr;
}
