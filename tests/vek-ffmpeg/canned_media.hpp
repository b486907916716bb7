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

#include <vek-encoder-packet.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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

/* Registers the kinds and makes an encoder of each ("v", "a") on the core's
 * video and audio. */
void make_encoders(struct video_output *video, struct audio_output *audio,
		   struct vek_encoder **video_encoder, struct vek_encoder **audio_encoder);

/* Packet `n` of a kind as the core delivers it from `encoder` (track 0),
 * stamped n video frames (1/30 s) or n audio packets (1024 samples at
 * 48 kHz) after `start_usec` on the common clock. A reference of the
 * caller's, for tests that hand packets to an output in an order of their
 * choosing. */
struct encoder_packet made_packet(struct vek_encoder *encoder, bool video, int64_t n,
				  int64_t start_usec);

/* Decode time of packet `n` of a kind after the start, microseconds. */
int64_t packet_offset_usec(bool video, int64_t n);

/* Packets (video?, number) around a stop `stop_usec` after the start, in an
 * order the core can deliver: `lead` holds every packet before the stop but
 * the last audio one, by decode time; `crossing` the first video frame at
 * the stop, then that last audio packet before it, then the first audio
 * packet past it. */
struct stop_crossing {
	std::vector<std::pair<bool, int64_t>> lead, crossing;
	int64_t video_before = 0, audio_before = 0;
};
stop_crossing cross_stop(int64_t stop_usec);

/* Hands made packets to the output's packet operation, as the core's packet
 * thread would. */
void hand_over(struct vek_output *output, struct vek_encoder *video_encoder,
	       struct vek_encoder *audio_encoder,
	       const std::vector<std::pair<bool, int64_t>> &packets, int64_t start_usec);

/* What the encoders handed out since the last reset: the pts of each
 * packet, in order. Any thread. */
struct handed_out {
	std::vector<int64_t> video_pts;
	std::vector<int64_t> audio_pts;
};
handed_out handed_log();
void reset_log();

} // namespace canned
