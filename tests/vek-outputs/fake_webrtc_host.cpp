/* A stand-in for vek-webrtc-host that speaks the channel without the
 * library: a session starts at once and asks for capture, frames are never
 * given back (the ring fills), the first statistics request gets one report
 * built here and every later one is never answered. */

#include "frame-ring.h"
#include "webrtc-channel.h"
#include "webrtc-messages.h"
#include "webrtc-stats.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

using nlohmann::json;

int main(int argc, char **argv)
{
	if (argc < 3 || strcmp(argv[1], "--channel-fd") != 0)
		return 2;
	signal(SIGPIPE, SIG_IGN);
	Channel channel(atoi(argv[2]));
	channel.send(ChannelKind::Ready, "1");
	std::unique_ptr<FrameRing> ring;
	int statsRequests = 0;
	ChannelMessage msg;
	while (channel.receive(msg)) {
		if (msg.kind == ChannelKind::Shutdown)
			break;
		if (msg.kind == ChannelKind::Ring) {
			ring = FrameRing::attach(msg.takeFd());
			continue;
		}
		if (msg.kind != ChannelKind::Command)
			continue;
		const json cmd = json::parse(msg.payload, nullptr, false);
		const std::string op = cmd.value("op", "");
		if (op == "start") {
			channel.send(ChannelKind::Event,
				     json{{"ev", "started"}, {"ok", true}, {"video", true}}.dump());
			channel.send(ChannelKind::Event, json{{"ev", "capture"}}.dump());
		} else if (op == "stop") {
			channel.send(ChannelKind::Event, json{{"ev", "stopped"}}.dump());
		} else if (op == "stats" && ++statsRequests == 1) {
			StatsObject video;
			video.type = "outbound-rtp";
			video.members = {{"kind", true, "video"},     {"packetsSent", true, "10"},
					 {"bytesSent", true, "1000"}, {"firCount", true, "0"},
					 {"pliCount", true, "7"},     {"nackCount", true, "0"}};
			channel.send(ChannelKind::Stats,
				     encodeStatsReply(cmd.value("id", (uint64_t)0),
						      encodeStatsReports({{video}})));
		}
	}
	return 0;
}
