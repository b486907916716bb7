#pragma once

/* A loopback listener that never accepts: the kernel completes connections
 * into its backlog, and nothing is ever read or answered. Its small receive
 * buffer (the connections inherit it) keeps the peer's window small, so a
 * sender fills its own buffers and blocks within a few kilobytes. */

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

struct SilentListener {
	int fd = -1;
	int port = 0;
	SilentListener()
	{
		fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in addr = {};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(addr);
		const int small = 4096;
		if (fd >= 0)
			setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
		if (fd >= 0 && bind(fd, (sockaddr *)&addr, len) == 0 && listen(fd, 16) == 0 &&
		    getsockname(fd, (sockaddr *)&addr, &len) == 0)
			port = ntohs(addr.sin_port);
	}
	SilentListener(const SilentListener &) = delete;
	SilentListener &operator=(const SilentListener &) = delete;
	/* Until a connection waits in the backlog. */
	bool wait_connection() const
	{
		pollfd p = {fd, POLLIN, 0};
		return poll(&p, 1, 30000) == 1;
	}
	~SilentListener()
	{
		if (fd >= 0)
			close(fd);
	}
};
