#pragma once

/* Encoder kinds that hand out packets made once by libavcodec, so a test
 * knows every packet: one packet for each frame, no delay, keyframes on a
 * fixed grid.
 *
 * "test_canned_h264" (video, "h264"): 256x144 H.264, a keyframe every
 * canned::gop frames, the packets repeated in a cycle of whole groups.
 * "test_canned_aac" (audio, "aac"): 48 kHz stereo AAC of noise, every packet
 * different from the others within canned::audio_packets (the 48 kHz
 * stereo audio of the test's core). */

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace canned
{

constexpr uint32_t width = 256;
constexpr uint32_t height = 144;
constexpr int gop = 15;
constexpr size_t audio_packets = 480;

struct packet {
	std::vector<uint8_t> data;
	bool keyframe = false;
	std::string md5; /* as ffprobe's data hash shows it */
};

struct media {
	std::vector<uint8_t> video_header;
	std::vector<packet> video;
	std::vector<uint8_t> audio_header;
	std::vector<packet> audio;
};

/* Made on first use; empty when libavcodec lacks an encoder. */
const media &get();

/* Registers both kinds with the running core. */
void register_kinds();

/* What the encoders handed out since the last reset: the pts of each
 * packet, in order. Any thread. */
struct handed_out {
	std::vector<int64_t> video_pts;
	std::vector<int64_t> audio_pts;
};
handed_out handed_log();
void reset_log();

} // namespace canned
