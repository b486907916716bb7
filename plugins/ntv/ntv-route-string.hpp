#pragma once

/* Route strings: "src[ch][ds]->dst[ch][ds];..." naming the card's widget
 * sockets by nickname (ntv-sockets.hpp), turned into crosspoint
 * connections. */

#include <ntv2-api.h>

#include <map>
#include <string>

namespace ntv
{

/* Card input socket -> the output socket that feeds it. */
using CrosspointConnections = std::map<NTV2InputCrosspointID, NTV2OutputCrosspointID>;

/* Adds each valid line's connection (a later line feeding the same input
 * replaces the earlier); true when at least one was added or replaced. */
bool ParseRouteString(const std::string &route, CrosspointConnections &connections);

/* Replaces the "{ch1}".."{ch8}" placeholders of a preset's route: after the
 * framestore-side nicknames ("fb", "tsi", and "dli" for capture or "dlo" for
 * playout) from `framestoreBase`, elsewhere from `signalBase`. Bases outside
 * 0-7 count as 0. */
std::string SubstituteChannels(const std::string &route, int framestoreBase, int signalBase,
			       NTV2Mode mode);

} // namespace ntv
