#pragma once
/* The statistics pass of the WebRTC outputs over reports in a form of our
 * own (no WebRTC type): one report per sender, objects in the report's
 * order, members with their defined flag and the library's value text. */

#include <cstdint>
#include <string>
#include <vector>

struct StatsMember {
	std::string name;
	bool defined = false;
	std::string value;
};

struct StatsObject {
	std::string type;
	std::vector<StatsMember> members;
	/* Null when the object has no member of that name. */
	const StatsMember *find(const char *name) const;
};

using StatsReport = std::vector<StatsObject>;

struct WebRTCStats {
	std::string stats_text;
	int64_t total_bytes = 0;
	int32_t pli_count = 0;
	int64_t transport_bytes_sent = 0, transport_bytes_received = 0;
	int64_t video_packets_sent = 0, video_bytes_sent = 0, fir_count = 0, nack_count = 0,
		qp_sum = 0;
	int64_t audio_packets_sent = 0, audio_bytes_sent = 0;
	int32_t audio_level = 0, total_audio_energy = 0, total_samples_duration = 0;
	int32_t frame_width = 0, frame_height = 0;
	int64_t frames_sent = 0, huge_frames_sent = 0;
	int64_t stats_clock = 0; /* 100-ns ticks since 1970 of the previous pass */
	int32_t last_frames_sent = 0;
};

/* Wall-clock time in 100-ns ticks since 1970-01-01. */
int64_t statsNow();

/* Rebuilds the counters and the text from `reports` at time `now`; with no
 * report nothing changes. Values with no digits count as 0; an elapsed
 * time of 0 gives "track_fps:" 0. */
void updateStatsFrom(const std::vector<StatsReport> &reports, int64_t now, WebRTCStats &s);

/* Reports to and from the channel's text form; false for a malformed text
 * (the reports are then left empty). */
std::string encodeStatsReports(const std::vector<StatsReport> &reports);
bool decodeStatsReports(const std::string &text, std::vector<StatsReport> &reports);
