#pragma once

/* The machine's local addresses for the "bind_ip" property, the parsing of
 * the chosen one, and the interface a destination is reached through. */

#include <util/darray.h>

#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

struct bind_address_item {
	char *name; /* "[interface] address", or the address alone */
	char *addr;
};

struct bind_address_list {
	DARRAY(struct bind_address_item) items;
};

/* Appends one item per address of every interface that is up and running,
 * loopback excepted. */
void bind_address_list(struct bind_address_list *list);
void bind_address_list_free(struct bind_address_list *list);

/* Numeric addresses only: never a name look-up. */
bool bind_address_parse(struct sockaddr_storage *addr, int *addr_len, const char *text);

/* Interface type codes of the route log line. */
#define NET_IF_TYPE_OTHER 1
#define NET_IF_TYPE_ETHERNET 6
#define NET_IF_TYPE_LOOPBACK 24
#define NET_IF_TYPE_WIRELESS 71

struct net_if_route {
	char description[64];
	unsigned long type;
	uint64_t speed_bps; /* 0 when unknown */
};

/* The interface that traffic to dest leaves through (from source when given);
 * false when it cannot be found. */
bool net_if_route_to(const struct sockaddr *dest, socklen_t dest_len, const struct sockaddr *source,
		     socklen_t source_len, struct net_if_route *out);

#ifdef __cplusplus
}
#endif
