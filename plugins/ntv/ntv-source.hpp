#pragma once

/* The card capture source "ntv_source": one capture thread per source moves
 * each input frame and the embedded audio from the card into the core.
 *
 * Threads: create, update, show, hide, save, properties and destroy run on
 * the core's threads; the capture thread only reads its own copy of the
 * configuration and asks the core for an update. Update and destroy stop
 * and join the capture thread before they change what it reads. */

#include "ntv-card-manager.hpp"
#include "ntv-config.hpp"
#include "ntv-route-string.hpp"

#include <vek-module.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace ntv
{

/* Frees with free(); null when allocation failed. */
struct HostBuffer {
	uint8_t *data = nullptr;
	size_t size = 0;
	bool Allocate(size_t bytes);
	void Free();
	~HostBuffer() { Free(); }
};

class NTVSource
{
      public:
	static constexpr size_t kAudioBufferSize = 0x64400;

	explicit NTVSource(vek_source_t *source);
	~NTVSource();

	/* Core threads. */
	void Update(vek_data_t *settings);
	void Show();
	void Hide();
	void Save();
	void StartCapture();
	void StopCapture();

	/* The source's name is the owner of its channels. */
	std::string sourceName;
	std::string cardID;
	uint32_t cardIndex = 0;
	CaptureConfig config;
	vek_source_t *source;
	/* Keeps the card below open while the source uses it. */
	CardEntryPtr entry;
	CNTV2Card *card = nullptr;
	CrosspointConnections crosspoints;

      private:
	static void CaptureThread(AJAThread *thread, void *ctx);
	void CaptureLoop();
	/* Capture thread. */
	bool CaptureFrames(const CaptureConfig &cfg);
	bool InputFormatChanged(const CaptureConfig &cfg, NTV2VideoFormat detected);
	/* The card's audio ring and where the capture thread read up to. */
	struct AudioRing {
		ULWord base = 0, end = 0, readPos = 0;
	};
	void ResetAudioRing(AudioRing &ring, NTV2AudioSystem audioSystem);
	bool ReadAudioRing(const AudioRing &ring, ULWord last, NTV2AudioSystem audioSystem,
			   ULWord &captured);
	void CaptureAudio(AudioRing &ring, NTV2AudioSystem audioSystem);
	void CaptureVideo(const CaptureConfig &cfg, ULWord frameIndex, bool levelB);
	/* Update's steps, on the core's threads. */
	struct WantedSettings;
	static WantedSettings ReadSettings(vek_data_t *settings);
	static CardEntryPtr FindOpenCard(const std::string &wantedCard);
	IOSelection ReleaseOldCard(const std::string &wantedCard, const CaptureConfig &current,
				   IOSelection selection);
	CaptureConfig WantedConfig(const WantedSettings &w, IOSelection selection) const;
	bool ClaimSelection(CardEntry &found, const CaptureConfig &current,
			    const CaptureConfig &wanted);
	bool DetectFormats(const WantedSettings &w, CaptureConfig &wanted);
	bool ReadWireFormats(NTV2DeviceID id, IOSelection io, NTV2VideoFormat &videoFormat,
			     NTV2FrameBufferFormat &pixelFormat, VpidRecordList &vpids);
	void ResetVideoBuffer(NTV2VideoFormat vf, NTV2FrameBufferFormat pf);
	void OutputFrame(const uint8_t *data, NTV2VideoFormat vf, NTV2FrameBufferFormat pf);
	void GenerateTestPattern(NTV2VideoFormat vf, NTV2FrameBufferFormat pf);
	void NewThread();
	bool LevelBOn(NTV2Channel ch);

	/* Capture thread only while it runs. */
	HostBuffer videoBuffer_;
	HostBuffer audioBuffer_;
	std::vector<uint8_t> testPattern_;
	/* Written under runMutex_, read by the capture thread once a pass. */
	std::atomic<bool> running_{false};
	std::mutex runMutex_;
	AJAThread *thread_ = nullptr;
};

void RegisterSource();

} // namespace ntv
