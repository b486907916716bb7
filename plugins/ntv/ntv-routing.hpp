#pragma once

/* Applies the routing preset that fits a source or an output to its card:
 * the crosspoints, the SDI connectors' transports and the framestores'
 * modes. Runs on the caller's thread, with the caller's channels claimed and
 * its own capture or playout thread not running. */

#include "ntv-config.hpp"
#include "ntv-presets.hpp"
#include "ntv-route-string.hpp"

namespace ntv
{

class Routing
{
      public:
	static bool ParseRouteString(const std::string &route, CrosspointConnections &connections)
	{
		return ntv::ParseRouteString(route, connections);
	}
	/* True once a preset's route was parsed and handed to the card;
	 * `connections` receives it, so the caller can disconnect exactly
	 * those inputs later. */
	static bool ConfigureSourceRoute(const CaptureConfig &config, NTV2Mode mode,
					 CNTV2Card *card, CrosspointConnections &connections);
	static bool ConfigureOutputRoute(const PlayoutConfig &config, NTV2Mode mode,
					 CNTV2Card *card, CrosspointConnections &connections);
	static void LogRoutingPreset(const RoutingPreset &preset);
	/* The audio system of the source's first input captures its
	 * embedded, HDMI or analog audio; Stop ends that. */
	static void StartSourceAudio(const CaptureConfig &config, CNTV2Card *card);
	static void StopSourceAudio(const CaptureConfig &config, CNTV2Card *card);
	/* The output's audio system feeds its SDI embedders and HDMI; its
	 * output stays in reset until the playout thread starts it. */
	static void ConfigureOutputAudio(const PlayoutConfig &config, CNTV2Card *card);
};

} // namespace ntv
