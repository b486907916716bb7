#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

/* A loopback port that nobody holds, for a server or peer that binds it
 * itself a moment later. Drawn below the kernel's ephemeral range: a port the
 * kernel gave out and took back goes to the next client socket of any test
 * running beside this one, which then sits on the server's address. */
inline bool loopback_port_free(int family, int port)
{
	for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
		const int s = socket(family, type | SOCK_CLOEXEC, 0);
		if (s < 0)
			return false;
		sockaddr_storage ss = {};
		socklen_t len;
		if (family == AF_INET6) {
			auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
			a->sin6_family = AF_INET6;
			a->sin6_addr = in6addr_loopback;
			a->sin6_port = htons(port);
			len = sizeof(*a);
		} else {
			auto *a = reinterpret_cast<sockaddr_in *>(&ss);
			a->sin_family = AF_INET;
			a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			a->sin_port = htons(port);
			len = sizeof(*a);
		}
		const bool bound = bind(s, reinterpret_cast<sockaddr *>(&ss), len) == 0;
		close(s);
		if (!bound)
			return false;
	}
	return true;
}

inline int free_loopback_port(int family = AF_INET)
{
	int ephemeral_low = 32768;
	if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
		if (fscanf(f, "%d", &ephemeral_low) != 1)
			ephemeral_low = 32768;
		fclose(f);
	}
	const int low = 10000;
	const int high = ephemeral_low > low + 1000 ? ephemeral_low - 1 : 65535;
	static std::mt19937 gen{std::random_device{}()};
	std::uniform_int_distribution<int> pick(high == 65535 ? 61000 : low, high);
	for (int tries = 0; tries < 1000; ++tries) {
		const int port = pick(gen);
		if (loopback_port_free(family, port))
			return port;
	}
	return -1;
}
