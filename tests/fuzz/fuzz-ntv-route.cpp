/* Route strings of the capture and playout cards: every connection made
 * names known sockets, and a string that made none reports so. */

#include "fuzz-common.hpp"

#include <ntv-route-string.hpp>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string route = fuzz::text(data, size);
	ntv::CrosspointConnections connections;
	const bool made = ntv::ParseRouteString(route, connections);
	if (made != !connections.empty())
		abort();
	for (const auto &c : connections)
		if (NTV2InputCrosspointIDToString(c.first).empty() ||
		    NTV2OutputCrosspointIDToString(c.second).empty())
			abort();
	/* Placeholders filled in, then parsed again: still only known sockets. */
	connections.clear();
	ntv::ParseRouteString(ntv::SubstituteChannels(route, (int)(size % 9), 3, NTV2_MODE_CAPTURE),
			      connections);
	for (const auto &c : connections)
		if (NTV2InputCrosspointIDToString(c.first).empty())
			abort();
	return 0;
}
