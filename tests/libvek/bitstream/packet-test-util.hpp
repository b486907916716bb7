#pragma once

#include <vek.h>

#include <cstdint>

/* The packet buffer starts with its reference count just before data. */
inline void release_packet(encoder_packet &pkt)
{
	if (pkt.data)
		bfree(pkt.data - sizeof(uint32_t));
	pkt = {};
}
