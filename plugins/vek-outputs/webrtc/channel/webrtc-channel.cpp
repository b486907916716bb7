/*
 * Sends and receives typed messages over a seqpacket socket, each packet being a 32-bit kind
 * followed by the payload, with at most one descriptor passed on. send() gathers both parts into a
 * single packet under a mutex, and receive() peeks at the length, reads the packet whole and
 * splits it again. The log helpers at the end pack a level and a text into such a payload.
 */
#include "webrtc-channel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

ChannelMessage::~ChannelMessage()
{
	if (fd >= 0)
		close(fd);
}

int ChannelMessage::takeFd()
{
	const int out = fd;
	fd = -1;
	return out;
}

Channel::Channel(int fd) : sock(fd) {}

Channel::~Channel()
{
	if (sock >= 0)
		close(sock);
}

bool Channel::makePair(int fds[2])
{
	return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0;
}

bool Channel::send(ChannelKind kind, const void *data, size_t size, int passFd)
{
	if (size > kMaxPayload)
		return false;
	const uint32_t head = (uint32_t)kind;
	iovec iov[2] = {{(void *)&head, sizeof(head)}, {(void *)data, size}};
	msghdr msg{};
	msg.msg_iov = iov;
	// An empty payload sends the kind alone, as a 4-byte packet.
	msg.msg_iovlen = size ? 2 : 1;
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
	// The kernel gives the receiver its own duplicate, so the caller still owns passFd afterwards.
	if (passFd >= 0) {
		memset(control, 0, sizeof(control));
		msg.msg_control = control;
		msg.msg_controllen = sizeof(control);
		cmsghdr *cm = CMSG_FIRSTHDR(&msg);
		cm->cmsg_level = SOL_SOCKET;
		cm->cmsg_type = SCM_RIGHTS;
		cm->cmsg_len = CMSG_LEN(sizeof(int));
		memcpy(CMSG_DATA(cm), &passFd, sizeof(int));
	}
	std::lock_guard<std::mutex> lock(sendMutex);
	for (;;) {
		const ssize_t n = sendmsg(sock, &msg, MSG_NOSIGNAL);
		if (n >= 0)
			return (size_t)n == sizeof(head) + size;
		if (errno != EINTR)
			return false;
	}
}

bool Channel::receive(ChannelMessage &out)
{
	// A message object may be reused in a loop; a descriptor nobody took from the last round is
	// closed here, not leaked.
	if (out.fd >= 0)
		close(out.takeFd());
	for (;;) {
		/* Learn the packet's length first: a seqpacket read cuts the rest. */
		uint32_t head = 0;
		// MSG_TRUNC returns the full packet length although only 4 bytes are copied, and MSG_PEEK
		// leaves the packet queued for recvmsg.
		ssize_t len = recv(sock, &head, sizeof(head), MSG_PEEK | MSG_TRUNC);
		if (len < 0 && errno == EINTR)
			continue;
		if (len <= 0)
			return false;

		std::vector<char> buf((size_t)len);
		iovec iov{buf.data(), buf.size()};
		msghdr msg{};
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
		msg.msg_control = control;
		msg.msg_controllen = sizeof(control);
		ssize_t n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;

		/* Keep the first descriptor, close any other. */
		int fd = -1;
		for (cmsghdr *cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
			if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS)
				continue;
			// The control length covers a header plus an array of ints: with 4-byte ints, 8 bytes
			// of data mean two descriptors.
			const size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
			for (size_t i = 0; i < count; i++) {
				int got;
				memcpy(&got, CMSG_DATA(cm) + i * sizeof(int), sizeof(int));
				if (fd < 0)
					fd = got;
				else
					close(got);
			}
		}
		// Too short to hold a kind, or cut off: its descriptor must be closed before the packet is
		// dropped.
		if ((size_t)n < sizeof(head) || (msg.msg_flags & MSG_TRUNC)) {
			if (fd >= 0)
				close(fd);
			continue; /* not one of ours: skip it */
		}
		memcpy(&head, buf.data(), sizeof(head));
		out.kind = (ChannelKind)head;
		out.payload.assign(buf.data() + sizeof(head), (size_t)n - sizeof(head));
		out.fd = fd;
		return true;
	}
}

void Channel::shutdown()
{
	::shutdown(sock, SHUT_RDWR);
}

std::string encodeLogMessage(int level, const char *text)
{
	std::string out(sizeof(int32_t), '\0');
	const int32_t l = level;
	memcpy(out.data(), &l, sizeof(l));
	// Leaves room for the level, so the text is cut at 131072 - 4 = 131068 bytes and send() does
	// not refuse the message for its size.
	const size_t len = strnlen(text, Channel::kMaxPayload - sizeof(l));
	out.append(text, len);
	return out;
}

bool decodeLogMessage(const std::string &payload, int &level, std::string &text)
{
	int32_t l;
	// A shorter payload leaves both outputs untouched; exactly 4 bytes give a level with an empty
	// text.
	if (payload.size() < sizeof(l))
		return false;
	memcpy(&l, payload.data(), sizeof(l));
	level = l;
	text.assign(payload, sizeof(l), std::string::npos);
	return true;
}
