/*
 * Turns the reports of one statistics pass into counters plus a text of "key:value" lines, and
 * carries reports through JSON text and back. updateStatsFrom clears the result, then lets
 * walkTracks and walkOutbound add up each report in turn, with transport and data-channel objects
 * handled in its own loops. Only the clock and the last frame count survive from one pass to the
 * next, because the frame rate is a difference between passes.
 */
#include "webrtc-stats.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

// Linear search in which the first member of that name wins. The pointer leads into `members`, so
// it is valid only while that vector stays unchanged.
const StatsMember *StatsObject::find(const char *name) const
{
	for (const StatsMember &m : members)
		if (m.name == name)
			return &m;
	return nullptr;
}

int64_t statsNow()
{
	using namespace std::chrono;
	// Nanoseconds divided by 100 give the ticks, so one second is 10000000 of them, the factor
	// used for the frame rate.
	return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

namespace
{

/* Decimal integer part: blanks, sign, digits; no digits or overflow past
 * the range give 0 and the range's end, as the standard conversion does. */
int64_t int64Part(const StatsMember *m)
{
	// A missing member counts as 0, which lets callers pass the result of find straight in. Text
	// such as "0.75" stops at the point and also gives 0.
	if (!m)
		return 0;
	errno = 0;
	const long long v = strtoll(m->value.c_str(), nullptr, 10);
	return (int64_t)v;
}

// Clamps instead of cutting off bits: a count of 3000000000 becomes 2147483647, not a negative
// number.
int32_t int32Part(const StatsMember *m)
{
	const int64_t v = int64Part(m);
	if (v > INT32_MAX)
		return INT32_MAX;
	if (v < INT32_MIN)
		return INT32_MIN;
	return (int32_t)v;
}

bool isKind(const StatsObject &o, const char *kind)
{
	const StatsMember *k = o.find("kind");
	return k && k->defined && k->value == kind;
}

// Writes the library's own value text, not the parsed number, so fractions survive here. A null
// member still yields its key with an empty value.
void line(std::string &text, const char *key, const StatsMember *m)
{
	text += key;
	if (m)
		text += m->value;
	text += '\n';
}

// Overload for numbers computed here, which have no member text.
void line(std::string &text, const char *key, int64_t value)
{
	text += key;
	text += std::to_string(value);
	text += '\n';
}

void walkTracks(const StatsReport &report, int64_t elapsed, WebRTCStats &s)
{
	for (const StatsObject &o : report) {
		if (o.type != "track")
			continue;
		// Audio members that are missing or undefined are skipped along with their text line,
		// whereas the video branch writes its lines regardless.
		if (isKind(o, "audio")) {
			struct {
				const char *member, *key;
				int32_t *field;
			} audio[] = {
			    {"audioLevel", "track_audio_level:", &s.audio_level},
			    {"totalAudioEnergy",
			     "track_total_audio_energy:", &s.total_audio_energy},
			    {"totalSamplesDuration",
			     "track_total_samples_duration:", &s.total_samples_duration},
			};
			for (auto &a : audio) {
				const StatsMember *m = o.find(a.member);
				if (!m || !m->defined)
					continue;
				*a.field += int32Part(m);
				line(s.stats_text, a.key, m);
			}
		} else if (isKind(o, "video")) {
			const StatsMember *w = o.find("frameWidth");
			const StatsMember *h = o.find("frameHeight");
			const StatsMember *sent = o.find("framesSent");
			const StatsMember *huge = o.find("hugeFramesSent");
			// The frame size is assigned, so the last video track wins, while the frame counters
			// add up over tracks.
			s.frame_width = int32Part(w);
			line(s.stats_text, "track_frame_width:", w);
			s.frame_height = int32Part(h);
			line(s.stats_text, "track_frame_height:", h);
			s.frames_sent += int64Part(sent);
			line(s.stats_text, "track_frames_sent:", sent);
			s.huge_frames_sent += int64Part(huge);
			line(s.stats_text, "track_huge_frames_sent:", huge);
			// The rate uses this track's own count, not the sum in frames_sent, and must be
			// computed before last_frames_sent is overwritten below.
			const int32_t f = int32Part(sent);
			// Frames since the previous pass, scaled to a second: 60 more frames over 20000000
			// ticks give 60 * 10000000 / 20000000 = 30. The guard covers a clock that stood still
			// or was set back.
			const int64_t fps =
			    elapsed > 0 ? ((int64_t)f - s.last_frames_sent) * 10000000 / elapsed
					: 0;
			line(s.stats_text, "track_fps:", fps);
			s.last_frames_sent = f;
		}
	}
}

void walkOutbound(const StatsReport &report, WebRTCStats &s)
{
	for (const StatsObject &o : report) {
		if (o.type != "outbound-rtp")
			continue;
		if (isKind(o, "audio")) {
			const StatsMember *p = o.find("packetsSent");
			const StatsMember *b = o.find("bytesSent");
			s.audio_packets_sent += int64Part(p);
			line(s.stats_text, "outbound_audio_packets_sent:", p);
			s.audio_bytes_sent += int64Part(b);
			line(s.stats_text, "outbound_audio_bytes_sent:", b);
		} else if (isKind(o, "video")) {
			struct {
				const char *member, *key;
				int64_t *field;
			} video[] = {
			    {"packetsSent", "outbound_video_packets_sent:", &s.video_packets_sent},
			    {"bytesSent", "outbound_video_bytes_sent:", &s.video_bytes_sent},
			    {"firCount", "outbound_video_fir_count:", &s.fir_count},
			};
			for (auto &v : video) {
				const StatsMember *m = o.find(v.member);
				*v.field += int64Part(m);
				line(s.stats_text, v.key, m);
			}
			const StatsMember *pli = o.find("pliCount");
			s.pli_count += int32Part(pli);
			line(s.stats_text, "outbound_video_pli_count:", pli);
			const StatsMember *nack = o.find("nackCount");
			s.nack_count += int64Part(nack);
			line(s.stats_text, "outbound_video_nack_count:", nack);
			// Unlike the counters above, qpSum gets no text line at all unless it is defined.
			const StatsMember *qp = o.find("qpSum");
			if (qp && qp->defined) {
				s.qp_sum += int64Part(qp);
				line(s.stats_text, "outbound_video_qp_sum:", qp);
			}
		}
	}
}

} // namespace

void updateStatsFrom(const std::vector<StatsReport> &reports, int64_t now, WebRTCStats &s)
{
	if (reports.empty())
		return;
	// Must be taken before stats_clock is replaced. With a stats_clock of 0 the span reaches back
	// to 1970, so the first frame rate comes out as 0 for ordinary counts.
	const int64_t elapsed = now - s.stats_clock;
	s.stats_clock = now;

	const int64_t clock = s.stats_clock;
	const int32_t lastFrames = s.last_frames_sent;
	// Everything is reset because the walks below add to the fields; without this, each pass would
	// count the earlier totals again. The two saved values are put back for the frame rate.
	s = WebRTCStats();
	s.stats_clock = clock;
	s.last_frames_sent = lastFrames;

	int32_t messagesSent = 0, messagesReceived = 0;
	int64_t bytesSent = 0, bytesReceived = 0;
	for (const StatsReport &report : reports) {
		for (const StatsObject &o : report) {
			if (o.type != "data-channel")
				continue;
			messagesSent += int32Part(o.find("messagesSent"));
			bytesSent += int64Part(o.find("bytesSent"));
			messagesReceived += int32Part(o.find("messagesReceived"));
			bytesReceived += int64Part(o.find("bytesReceived"));
		}
		walkTracks(report, elapsed, s);
		walkOutbound(report, s);
		for (const StatsObject &o : report) {
			if (o.type != "transport")
				continue;
			const StatsMember *sent = o.find("bytesSent");
			const StatsMember *received = o.find("bytesReceived");
			// Assigned rather than added: with several transport objects the fields hold the last
			// one, though the text keeps a line for each.
			s.transport_bytes_sent = int64Part(sent);
			line(s.stats_text, "transport_bytes_sent:", sent);
			s.transport_bytes_received = int64Part(received);
			line(s.stats_text, "transport_bytes_received:", received);
		}
	}
	// Covers the RTP bytes of video and audio only; transport and data-channel bytes stay out. It
	// has to wait until all reports are walked.
	s.total_bytes = s.video_bytes_sent + s.audio_bytes_sent;
	line(s.stats_text, "data_messages_sent:", messagesSent);
	line(s.stats_text, "data_bytes_sent:", bytesSent);
	line(s.stats_text, "data_messages_received:", messagesReceived);
	line(s.stats_text, "data_bytes_received:", bytesReceived);
}

std::string encodeStatsReports(const std::vector<StatsReport> &reports)
{
	nlohmann::json all = nlohmann::json::array();
	for (const StatsReport &r : reports) {
		nlohmann::json objects = nlohmann::json::array();
		for (const StatsObject &o : r) {
			nlohmann::json members = nlohmann::json::array();
			// Each member becomes a three-element array of name, defined flag and value, the order
			// that decodeStatsReports checks by index.
			for (const StatsMember &m : o.members)
				members.push_back({m.name, m.defined, m.value});
			objects.push_back({{"type", o.type}, {"members", members}});
		}
		all.push_back(objects);
	}
	// Compact output on one line. The replace handler substitutes invalid UTF-8, where the default
	// handler would throw.
	return all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool decodeStatsReports(const std::string &text, std::vector<StatsReport> &reports)
{
	reports.clear();
	// With exceptions turned off, malformed text gives a discarded value, which the array test
	// then refuses.
	const nlohmann::json all = nlohmann::json::parse(text, nullptr, false);
	if (!all.is_array())
		return false;
	for (const auto &r : all) {
		if (!r.is_array())
			return reports.clear(), false;
		StatsReport report;
		for (const auto &o : r) {
			// Types are checked before each get, since get throws on a mismatch. One bad element
			// rejects the whole text and empties the list, so no partial result gets out.
			if (!o.is_object() || !o.contains("type") || !o["type"].is_string() ||
			    !o.contains("members") || !o["members"].is_array())
				return reports.clear(), false;
			StatsObject object;
			object.type = o["type"].get<std::string>();
			for (const auto &m : o["members"]) {
				if (!m.is_array() || m.size() != 3 || !m[0].is_string() ||
				    !m[1].is_boolean() || !m[2].is_string())
					return reports.clear(), false;
				object.members.push_back({m[0].get<std::string>(), m[1].get<bool>(),
							  m[2].get<std::string>()});
			}
			report.push_back(std::move(object));
		}
		reports.push_back(std::move(report));
	}
	return true;
}
