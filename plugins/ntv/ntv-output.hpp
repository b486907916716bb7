#pragma once

/* The card playout output "ntv_output": the core's converted frames and
 * audio go into two bounded queues; one output thread per output moves them
 * to the card, turns a ring of eight card frames on the output interrupts,
 * starts the card's audio once enough is queued on it, and every two seconds
 * corrects audio and video drift against a target latency.
 *
 * Invariant: while the output lives its thread runs (also when stopped) and
 * the card frames it writes and shows are first..last, all below the card's
 * frame count; an output whose range would not fit is never created.
 *
 * Threads: create, start, stop, destroy on the core's threads; raw_video on
 * the core's video thread and raw_audio on its audio thread, each taking only
 * its queue's lock; the output thread takes each queue lock while it drains
 * that queue. Card calls are safe from any thread. */

#include "ntv-card-manager.hpp"
#include "ntv-config.hpp"
#include "ntv-route-string.hpp"

#include <vek-module.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ntv
{

class NTVOutput
{
      public:
	static constexpr uint32_t kCardFrames = 8;
	static constexpr size_t kMaxVideoQueued = 16;
	static constexpr size_t kMaxAudioQueued = 97;

	NTVOutput(const std::string &cardID, const std::string &outputID, CardEntryPtr entry,
		  const PlayoutConfig &config, vek_output_t *output);
	~NTVOutput();
	NTVOutput(const NTVOutput &) = delete;
	NTVOutput &operator=(const NTVOutput &) = delete;

	/* Create's thread, before the output thread runs: blacks the card
	 * frames and sets the timing. False when the frame range does not fit
	 * the card (nothing written then). */
	bool InitCardFrames();
	/* Create's thread. */
	void StartThread();
	/* Destroy's thread: stops and joins the output thread. */
	void StopThread();
	/* Core threads. */
	bool Start();
	void Stop();

	/* Core video thread: copies the frame; the caller keeps its frame. */
	void QueueVideo(const struct video_data *frame);
	/* Core audio thread: copies the block; the caller keeps its block. */
	void QueueAudio(const struct audio_data *block);

	const std::string cardID;
	const std::string outputID;
	const PlayoutConfig config;

	/* Set by InitCardFrames, constant afterwards (microseconds). */
	int64_t targetLatency = 0;
	int64_t videoTolerance = 0;
	int64_t audioTolerance = 0;

      private:
	/* Owns the copy of the frame's plane 0. */
	struct VideoRecord {
		std::unique_ptr<uint8_t[]> bytes;
		size_t size;
		uint64_t timestamp;
	};
	struct AudioRecord {
		std::vector<uint8_t> bytes;
		uint64_t timestamp;
		size_t sent = 0;
	};

	static void OutputThread(AJAThread *thread, void *ctx);
	void OutputLoop();
	uint64_t InterruptCount(NTV2Channel channel, NTV2VideoFormat format);
	void AdvancePlayFrame(NTV2Channel channel);
	void DrainAudio(NTV2AudioSystem system);
	void DrainVideo();
	void CheckDrift(uint64_t now);
	void TransferAudio(AudioRecord &record, NTV2AudioSystem system);
	void WriteAudio(NTV2AudioSystem system, const uint8_t *data, uint32_t length);
	void WriteTestPattern(uint32_t frame);
	void DisconnectRoute();

	CardEntryPtr entry_;
	/* The entry's card, valid while entry_ is held. */
	CNTV2Card *card_;
	vek_output_t *output_;
	uint32_t cardIndex_;
	NTV2DeviceID deviceID_;

	/* Output thread only, unless said otherwise. */
	uint32_t audioPlayOffset_ = 0, audioWriteOffset_ = 0, audioWrapSize_ = 0;
	uint64_t audioWritten_ = 0, audioBacklogSum_ = 0;
	uint32_t frameCount_ = 0, firstFrame_ = 0, lastFrame_ = 0;
	/* Read by stop for its black frame. */
	std::atomic<uint32_t> lastWrittenFrame_{0};
	uint32_t lastPlayedFrame_ = 0, playFrame_ = 0;
	uint32_t fpsNum_ = 0, fpsDen_ = 1;
	uint64_t videoWritten_ = 0, videoPlayed_ = 0;
	int64_t videoLatency_ = 0, videoCorrection_ = 0;
	int64_t audioLatency_ = 0, audioCorrection_ = 0;
	uint64_t lastDriftCheckNs_ = 0;
	int audioAheadRun_ = 0, audioBehindRun_ = 0;
	int64_t audioAheadSum_ = 0, audioBehindSum_ = 0;
	int videoAheadRun_ = 0, videoBehindRun_ = 0;
	bool audioStarted_ = false;

	/* Counted by the enqueuers. */
	std::atomic<uint64_t> videoQueued_{0}, audioQueuedBytes_{0};

	/* Create and stop (core threads, one at a time). */
	std::vector<uint8_t> testPattern_;
	/* Start and stop: the connections of this output's route. */
	CrosspointConnections crosspoints_;

	/* Written under runMutex_, read by the output thread once a pass. */
	std::atomic<bool> running_{false};
	/* Serialises thread start and stop. */
	std::mutex runMutex_;
	AJAThread thread_;

	/* Guards videoQueue_. */
	std::mutex videoMutex_;
	std::deque<VideoRecord> videoQueue_;
	/* Guards audioQueue_. */
	std::mutex audioMutex_;
	std::deque<AudioRecord> audioQueue_;
};

void RegisterOutput();

} // namespace ntv
