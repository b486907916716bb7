#pragma once

/* Encoder and output kinds of the tests, and what they record.
 *
 * Encoders: "test_h264" (video, "h264"): frames before "lead" are not
 * keyframes, then every "keyint"-th frame is; each packet is an Annex B NAL
 * unit carrying the frame number; an encode fails at frame "fail_at"; a
 * "create_error" setting makes create fail with that last error.
 * "test_aac" (audio, "aac"): float planar, 1024 frames a packet whose data
 * is plane 0. "test_reroute" (video, "h264") hands its create to the kind
 * named by "reroute_to". "test_hevc" (video, "hevc"), "test_h264_caps"
 * (video, "H264"), "test_texture" (video, "h264", texture encode only).
 *
 * Outputs: "test_recorder" (video, audio, encoded) and
 * "test_video_recorder" (video, encoded) record every packet and signal;
 * they begin capture from a thread of their own once "starting" was
 * emitted, or report "connect_error" there instead; "fail_create" makes
 * create fail. Their stop ends capture at once. "test_multi_recorder" takes
 * several audio tracks, "test_pausable" can pause.
 *
 * "test_stream" (video, encoded) stands for a network kind: its start
 * begins capture at once on the calling thread unless the recording says to
 * fail the start or to hold capture; it reports congestion and 1234 bytes.
 * "test_service_stream" is the same with the service flag.
 *
 * Services: "test_service" has every operation and records the calls it
 * gets; "test_service_bare" has only the required ones.
 *
 * "test_raw" (video, audio, raw, with raw_audio2, can pause) begins capture inside its
 * start and records the raw frames and blocks it gets. */

#include <vek-internal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace output_test
{

/* A guard against hangs only; nothing asserts on time. */
constexpr auto hang_guard = std::chrono::seconds(30);

struct Packet {
	enum vek_encoder_type type;
	bool keyframe;
	int64_t pts;
	int64_t dts;
	int64_t dts_usec;
	size_t track;
	std::vector<uint8_t> data;

	/* frame number of a test_h264 packet, -1 otherwise */
	int frame() const;
	/* true when the data starts with the test SEI */
	bool has_sei() const;
};

struct RawFrame {
	uint64_t timestamp;
	uint32_t linesize[2];
	bool second_plane;
	uint8_t first[4]; /* the first bytes of plane 0 */
};

struct RawBlock {
	size_t track;
	uint32_t frames;
	uint64_t timestamp;
	float first, last; /* samples of plane 0 */
};

struct Signal {
	std::string name;
	long long code;
	long long timeout_sec;
	std::string last_error;
	void *output;
	std::thread::id thread;
	/* vek_output_active inside the handler */
	bool active;
};

/* What one output kind instance saw; outlives the instance. */
struct Recording {
	std::mutex mutex;
	std::condition_variable cv;
	std::vector<Packet> packets;
	int null_packets = 0;
	std::vector<RawFrame> raw_frames;
	std::vector<RawBlock> raw_blocks;
	std::vector<Signal> signals;
	/* signals and kind calls in the order they happened */
	std::vector<std::string> events;

	/* test_stream: starts left to refuse, whether start leaves capture
	 * to the test, how often start ran, the congestion reported */
	std::atomic<int> fail_starts{0};
	std::atomic<bool> hold_capture{false};
	std::atomic<int> starts{0};
	std::atomic<float> congestion{0.0f};

	std::vector<Packet> packets_copy();
	std::vector<Signal> signals_copy();
	std::vector<std::string> events_copy();
	std::vector<RawFrame> raw_frames_copy();
	std::vector<RawBlock> raw_blocks_copy();
	bool wait_packets(size_t count);
	bool wait_signal(const std::string &name, size_t count = 1);
	size_t count_signal(const std::string &name);
	int null_count();
};

/* Counters of the encoder kinds; reset by the fixture. */
struct EncoderStats {
	std::mutex mutex;
	std::condition_variable cv;
	int video_creates = 0;
	int video_destroys = 0;
	int video_encodes = 0;
	int audio_creates = 0;
	int audio_destroys = 0;
	std::vector<float> audio_first_samples;
	void *reroute_result = nullptr;

	void reset();
	bool wait_video_encodes(int count);
	template <typename T> T get(T EncoderStats::*field)
	{
		std::lock_guard lock(mutex);
		return this->*field;
	}
};

EncoderStats &encoder_stats();

/* Calls the service kinds got, as "name:call". */
std::vector<std::string> service_calls();
void clear_service_calls();

/* The recording of the output instance created under that name. */
std::shared_ptr<Recording> recording(const std::string &output_name);
void clear_recordings();

void register_kinds();

} // namespace output_test
