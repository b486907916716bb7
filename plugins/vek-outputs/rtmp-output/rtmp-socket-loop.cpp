/* The socket loop of the RTMP stream output: library sends go into a write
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

} // namespace

/* Send thread, through the library's custom send hook. Returns 0 (the
 * write fails) once the socket thread closed the socket or a stop leaves
 * no more time. */
int rtmp_socket_queue_data(RTMPSockBuf *, const char *data, int len, void *arg)
{
	auto *stream = static_cast<rtmp_stream_state *>(arg);

	uint32_t wait_ms;
	while (RTMP_IsOpen(&stream->rtmp) && !write_wait_over(stream, &wait_ms)) {
		pthread_mutex_lock(&stream->write_buf_mutex);
		if (stream->write_buf_size >= stream->write_buf_len + (size_t)len) {
			memcpy(stream->write_buf + stream->write_buf_len, data, (size_t)len);
			stream->write_buf_len += (size_t)len;
			pthread_mutex_unlock(&stream->write_buf_mutex);
			const uint64_t one = 1;
			if (write(stream->buffer_has_data_fd, &one, sizeof(one)) < 0)
				return 0;
			return len;
		}
		pthread_mutex_unlock(&stream->write_buf_mutex);
		const int waited =
		    os_event_timedwait(stream->buffer_space_available_event, wait_ms);
		if (waited != 0 && waited != OS_EVENT_ETIMEDOUT)
			break;
	}
	return 0;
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
		blog(LOG_ERROR,
		     "socket_thread_windows: Got send_backlog_event but WSAIoctl() "
		     "returned %d",
		     errno);
		return;
	}
	int cur = 0;
	socklen_t size = sizeof(cur);
	if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &cur, &size) != 0) {
		blog(LOG_ERROR,
		     "socket_thread_windows: Got send_backlog_event but getsockopt() "
		     "returned %d",
		     errno);
		return;
	}
	if (cur < ideal) {
		setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &ideal, sizeof(ideal));
		blog(LOG_INFO,
		     "socket_thread_windows: Increasing send buffer to ISB %d (buffer: %d / %d)",
		     ideal, (int)stream->write_buf_len, (int)stream->write_buf_size);
	}
}

namespace
{

void socket_shutdown(struct rtmp_stream_state *stream)
{
	if (stream->rtmp.m_sb.sb_socket >= 0)
		close(stream->rtmp.m_sb.sb_socket);
	stream->rtmp.m_sb.sb_socket = -1;
	stream->write_buf_len = 0;
	os_event_signal(stream->buffer_space_available_event);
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
	getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
	return err;
}

/* True when bytes wait in the buffer and none left it for the send
 * time-out the direct path has: a peer that stopped reading. idle_ms is when
 * the buffer was last seen empty. */
bool buffer_stalled(struct rtmp_stream_state *stream, uint64_t last_send_ms, uint64_t *idle_ms)
{
	const uint64_t now_ms = stream->now_ns() / 1000000;
	pthread_mutex_lock(&stream->write_buf_mutex);
	const size_t len = stream->write_buf_len;
	pthread_mutex_unlock(&stream->write_buf_mutex);
	if (!len || !*idle_ms) {
		*idle_ms = now_ms;
		return false;
	}
	const uint64_t since = last_send_ms > *idle_ms ? last_send_ms : *idle_ms;
	return now_ms - since >= (uint64_t)stream->rtmp.m_nSendTimeoutSec * 1000;
}

/* Draining at the exit goes on only while the stop allows. */
bool drain_time_over(struct rtmp_stream_state *stream)
{
	return stream->stop_time_us == 0 || stream->now_ns() >= stream->shutdown_deadline_ns;
}

/* Returns false when the socket failed (shut down, buffer lock released). */
bool send_buffered(struct rtmp_stream_state *stream, bool *can_write, uint64_t *last_send_time,
		   size_t latency_packet_size, bool draining, bool *keep_going)
{
	while (true) {
		pthread_mutex_lock(&stream->write_buf_mutex);
		if (!stream->write_buf_len) {
			pthread_mutex_unlock(&stream->write_buf_mutex);
			return true;
		}

		int send_len;
		if (stream->low_latency_mode && stream->write_buf_len > latency_packet_size)
			send_len = (int)latency_packet_size;
		else
			send_len = (int)stream->write_buf_len;

		const int ret = RTMPSockBuf_Write(&stream->rtmp.m_sb,
						  (const char *)stream->write_buf, send_len);
		if (ret > 0) {
			if (stream->write_buf_len - (size_t)ret)
				memmove(stream->write_buf, stream->write_buf + ret,
					stream->write_buf_len - (size_t)ret);
			stream->write_buf_len -= (size_t)ret;
			*last_send_time = stream->now_ns() / 1000000;
			os_event_signal(stream->buffer_space_available_event);
		} else {
			const int err = errno;
			if (ret < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
				*can_write = false;
				pthread_mutex_unlock(&stream->write_buf_mutex);
				return true;
			}
			blog(LOG_ERROR,
			     "socket_thread_windows: Socket error, send() returned %d, "
			     "GetLastError() %d",
			     ret, err);
			pthread_mutex_unlock(&stream->write_buf_mutex);
			stream->rtmp.m_nLastError = ret == 0 ? 0 : GetSockError();
			socket_shutdown(stream);
			*keep_going = false;
			return false;
		}

		const size_t remaining = stream->write_buf_len;
		pthread_mutex_unlock(&stream->write_buf_mutex);

		if (stream->low_latency_mode)
			os_sleep_ms(LOW_LATENCY_PAUSE_MS);
		/* while draining nothing refills the buffer: send it all */
		if (remaining <= REFILL_THRESHOLD && !draining)
			return true;
	}
}

} // namespace

void *socket_thread_windows(void *data)
{
	auto *stream = static_cast<rtmp_stream_state *>(data);
	os_set_thread_name("rtmp-stream: socket_thread");

	/* "above normal": a lower nice value where the process may set it */
	setpriority(PRIO_PROCESS, 0, -2);

	const int fd = stream->rtmp.m_sb.sb_socket;
	const int ep = epoll_create1(EPOLL_CLOEXEC);
	const int backlog_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
	struct itimerspec period = {{1, 0}, {1, 0}};
	timerfd_settime(backlog_timer, 0, &period, nullptr);

	struct epoll_event ev = {};
	ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
	ev.data.fd = fd;
	epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
	ev.events = EPOLLIN;
	ev.data.fd = stream->buffer_has_data_fd;
	epoll_ctl(ep, EPOLL_CTL_ADD, stream->buffer_has_data_fd, &ev);
	ev.data.fd = backlog_timer;
	epoll_ctl(ep, EPOLL_CTL_ADD, backlog_timer, &ev);

	const size_t latency_packet_size = stream->low_latency_mode
					       ? stream->write_buf_size / LATENCY_FACTOR
					       : stream->write_buf_size;

	bool can_write = false;
	bool keep_going = true;
	uint64_t last_send_time = 0;
	bool exit_locked = false;
	uint64_t idle_ms = 0;

	while (keep_going) {
		if (buffer_stalled(stream, last_send_time, &idle_ms)) {
			blog(LOG_ERROR,
			     "socket_thread_windows: Aborting, no byte sent for %d s "
			     "(buffer: %d / %d)",
			     stream->rtmp.m_nSendTimeoutSec, (int)stream->write_buf_len,
			     (int)stream->write_buf_size);
			stream->rtmp.m_nLastError = RTMP_ETIMEDOUT;
			socket_shutdown(stream);
			break;
		}
		const bool draining = fd_readable(stream->socket_exit_fd);
		if (draining) {
			pthread_mutex_lock(&stream->write_buf_mutex);
			if (!stream->write_buf_len) {
				exit_locked = true;
				break;
			}
			pthread_mutex_unlock(&stream->write_buf_mutex);
			if (rtmp_stream_stopping(stream) && drain_time_over(stream))
				break;
			if (can_write) {
				send_buffered(stream, &can_write, &last_send_time,
					      latency_packet_size, true, &keep_going);
				continue;
			}
		}

		struct epoll_event events[4];
		const int n = epoll_wait(ep, events, 4, -1);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			blog(LOG_ERROR, "socket_thread_windows: Aborting due to "
					"WaitForMultipleObjects failure");
			socket_shutdown(stream);
			break;
		}

		bool want_send = false;
		bool backlog_only = true;
		for (int i = 0; i < n && keep_going; i++) {
			const int which = events[i].data.fd;
			if (which == backlog_timer) {
				uint64_t expirations;
				if (read(backlog_timer, &expirations, sizeof(expirations)) > 0)
					rtmp_grow_send_buffer(stream);
				continue;
			}
			backlog_only = false;
			if (which == stream->buffer_has_data_fd) {
				drain_fd(stream->buffer_has_data_fd);
				want_send = true;
				continue;
			}

			const uint32_t e = events[i].events;
			want_send = true;
			if (e & EPOLLOUT)
				can_write = true;
			if (e & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
				const int err = socket_error(fd);
				if (last_send_time) {
					const uint64_t diff =
					    stream->now_ns() / 1000000 - last_send_time;
					blog(
					    LOG_ERROR,
					    "socket_thread_windows: Received FD_CLOSE, %u ms since "
					    "last send (buffer: %d / %d)",
					    (unsigned int)diff, (int)stream->write_buf_len,
					    (int)stream->write_buf_size);
				}
				if (rtmp_stream_stopping(stream))
					blog(LOG_ERROR,
					     "socket_thread_windows: Aborting due to FD_CLOSE "
					     "during "
					     "shutdown, %d bytes lost, error %d",
					     (int)stream->write_buf_len, err);
				else
					blog(LOG_ERROR,
					     "socket_thread_windows: Aborting due to FD_CLOSE, "
					     "error %d",
					     err);
				errno = err;
				stream->rtmp.m_nLastError = err ? GetSockError() : 0;
				socket_shutdown(stream);
				keep_going = false;
				break;
			}
			if (e & EPOLLIN) {
				char discard[RECV_DISCARD_SIZE];
				while (true) {
					const ssize_t got = recv(fd, discard, sizeof(discard), 0);
					if (got > 0)
						continue;
					if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
						break;
					const int err = got < 0 ? errno : 0;
					blog(LOG_ERROR,
					     "socket_thread_windows: Socket error, recv() returned "
					     "%d, GetLastError() %d",
					     (int)got, err);
					stream->rtmp.m_nLastError = got < 0 ? GetSockError() : 0;
					socket_shutdown(stream);
					keep_going = false;
					break;
				}
			}
		}
		if (!keep_going)
			break;
		if (backlog_only || !want_send || !can_write)
			continue;

		send_buffered(stream, &can_write, &last_send_time, latency_packet_size, false,
			      &keep_going);
	}

	if (exit_locked)
		pthread_mutex_unlock(&stream->write_buf_mutex);

	drain_fd(stream->socket_exit_fd);
	close(backlog_timer);
	close(ep);

	blog(LOG_INFO, "socket_thread_windows: Normal exit");
	return nullptr;
}
