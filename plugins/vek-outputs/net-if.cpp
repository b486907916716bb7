/* Network interfaces from getifaddrs and sysfs. */

#include "net-if.h"

#include <vek.h>
#include <util/dstr.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Lists the machine's usable addresses, turns a chosen address text into a socket address, and
// finds the interface that a destination is reached through. The listing walks getifaddrs and
// formats each address; the route search lets the kernel pick a local address through a UDP
// socket, then looks for the interface that holds it and reads type and speed from sysfs. Nothing
// is kept between calls, and a filled list owns heap strings until bind_address_list_free releases
// them.
bool address_text(const struct sockaddr *sa, char *buf, size_t size)
{
	if (sa->sa_family == AF_INET)
		return inet_ntop(AF_INET, &((const sockaddr_in *)sa)->sin_addr, buf,
				 (socklen_t)size) != nullptr;
	if (sa->sa_family == AF_INET6)
		return inet_ntop(AF_INET6, &((const sockaddr_in6 *)sa)->sin6_addr, buf,
				 (socklen_t)size) != nullptr;
	return false;
}

bool same_address(const struct sockaddr *a, const struct sockaddr *b)
{
	// getifaddrs may give an entry without an address, so null matches nothing. Only the address
	// bytes are compared, because the socket's local name also carries a port.
	if (!a || !b || a->sa_family != b->sa_family)
		return false;
	if (a->sa_family == AF_INET)
		return ((const sockaddr_in *)a)->sin_addr.s_addr ==
		       ((const sockaddr_in *)b)->sin_addr.s_addr;
	if (a->sa_family == AF_INET6)
		return memcmp(&((const sockaddr_in6 *)a)->sin6_addr,
			      &((const sockaddr_in6 *)b)->sin6_addr, sizeof(in6_addr)) == 0;
	return false;
}

long read_sysfs_long(const char *ifname, const char *file, long fallback)
{
	char path[256];
	snprintf(path, sizeof(path), "/sys/class/net/%s/%s", ifname, file);
	FILE *f = fopen(path, "r");
	if (!f)
		return fallback;
	long value = fallback;
	// An attribute can open and still yield no number, so a failed read gives the fallback just as
	// a missing file does.
	if (fscanf(f, "%ld", &value) != 1)
		value = fallback;
	fclose(f);
	return value;
}

unsigned long interface_type(const char *ifname, unsigned int flags)
{
	if (flags & IFF_LOOPBACK)
		return NET_IF_TYPE_LOOPBACK;
	char path[256];
	struct stat st;
	snprintf(path, sizeof(path), "/sys/class/net/%s/wireless", ifname);
	// Tested before the type file, since Wi-Fi interfaces usually report the Ethernet type 1 too
	// and would be taken for wired ones.
	if (stat(path, &st) == 0)
		return NET_IF_TYPE_WIRELESS;
	/* ARPHRD_ETHER */
	if (read_sysfs_long(ifname, "type", 0) == 1)
		return NET_IF_TYPE_ETHERNET;
	return NET_IF_TYPE_OTHER;
}

} // namespace

void bind_address_list(struct bind_address_list *list)
{
	struct ifaddrs *addrs = nullptr;
	if (getifaddrs(&addrs) != 0) {
		blog(LOG_WARNING, "[net if] Call to GetAdaptersAddresses failed: %s (%d)",
		     strerror(errno), errno);
		return;
	}

	for (struct ifaddrs *a = addrs; a; a = a->ifa_next) {
		if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK))
			continue;
		if ((a->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING))
			continue;
		char text[INET6_ADDRSTRLEN];
		// Skips families other than IPv4 and IPv6, such as the link-layer entries that getifaddrs
		// also returns on Linux.
		if (!address_text(a->ifa_addr, text, sizeof(text)))
			continue;

		struct dstr name = {};
		if (a->ifa_name && *a->ifa_name)
			dstr_printf(&name, "[%s] %s", a->ifa_name, text);
		else
			dstr_copy(&name, text);

		// The item takes over name's buffer, so name is not freed here; bind_address_list_free
		// releases both strings.
		struct bind_address_item item = {name.text, bstrdup(text)};
		da_push_back(list->items, &item);
	}
	freeifaddrs(addrs);
}

void bind_address_list_free(struct bind_address_list *list)
{
	for (size_t i = 0; i < list->items.num; i++) {
		bfree(list->items.array[i].name);
		bfree(list->items.array[i].addr);
	}
	da_free(list->items);
}

bool bind_address_parse(struct sockaddr_storage *addr, int *addr_len, const char *text)
{
	memset(addr, 0, sizeof(*addr));
	*addr_len = 0;
	if (!text)
		return false;

	struct addrinfo hints = {};
	hints.ai_family = strchr(text, ':') ? AF_INET6 : AF_INET;
	hints.ai_flags = AI_NUMERICHOST;
	struct addrinfo *result = nullptr;
	const int err = getaddrinfo(text, nullptr, &hints, &result);
	if (err != 0 || !result || result->ai_addrlen > sizeof(*addr)) {
		blog(LOG_WARNING, "[net if] Could not parse address, error code: %d", err);
		if (result)
			freeaddrinfo(result);
		return false;
	}
	memcpy(addr, result->ai_addr, result->ai_addrlen);
	*addr_len = (int)result->ai_addrlen;
	freeaddrinfo(result);
	return true;
}

bool net_if_route_to(const struct sockaddr *dest, socklen_t dest_len, const struct sockaddr *source,
		     socklen_t source_len, struct net_if_route *out)
{
	/* a connected UDP socket sends nothing but learns its source address */
	const int s = socket(dest->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (s < 0)
		return false;
	struct sockaddr_storage local = {};
	socklen_t local_len = sizeof(local);
	// The order matters: binding to source first makes connect choose a route for that address,
	// and getsockname then reads the address settled on.
	const bool found = (!source || bind(s, source, source_len) == 0) &&
			   connect(s, dest, dest_len) == 0 &&
			   getsockname(s, (struct sockaddr *)&local, &local_len) == 0;
	close(s);
	if (!found)
		return false;

	struct ifaddrs *addrs = nullptr;
	if (getifaddrs(&addrs) != 0)
		return false;
	bool matched = false;
	for (struct ifaddrs *a = addrs; a && !matched; a = a->ifa_next) {
		if (!same_address(a->ifa_addr, (const struct sockaddr *)&local))
			continue;
		snprintf(out->description, sizeof(out->description), "%s", a->ifa_name);
		out->type = interface_type(a->ifa_name, a->ifa_flags);
		const long mbps = read_sysfs_long(a->ifa_name, "speed", -1);
		// The speed file counts megabits, so 1000 becomes 1000000000; a missing file or a reported
		// -1 becomes 0, meaning unknown.
		out->speed_bps = mbps > 0 ? (uint64_t)mbps * 1000000 : 0;
		matched = true;
	}
	freeifaddrs(addrs);
	return matched;
}
