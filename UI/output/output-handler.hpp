#pragma once

/* The output handler: the one object through which the main window runs the
 * stream, the recording, the replay buffer and the virtual camera. It owns
 * those outputs and their encoders and turns the profile into their
 * settings. Every operation runs on the UI thread. The signal callbacks run
 * on the outputs' threads: they write only the atomic flags below and
 * currentRecordingPath (under pathMutex), and hand the rest to the
 * reports' receiver on the UI thread. */

#include <vek.h>
#include <util/config-file.h>

#include "output/output-handler-window.hpp"
#include "output/output-reports.hpp"
#include "widgets/vek-handles.hpp"

#include <atomic>
#include <mutex>
#include <string>

class ProgramContext;
class VEKOutput : public VEKRef<vek_output_t *, vek_output_addref, vek_output_release>
{
	using VEKHandle::VEKHandle;
};
class VEKEncoder : public VEKRef<vek_encoder_t *, vek_encoder_addref, vek_encoder_release>
{
	using VEKHandle::VEKHandle;
};

/* Process-wide, written by the signal callbacks (and the main window for
 * the pause flag), read anywhere. */
extern std::atomic<bool> StreamingActiveFlag;
extern std::atomic<bool> RecordingActiveFlag;
extern std::atomic<bool> RecordingPausedFlag;
extern std::atomic<bool> ReplayBufferActiveFlag;
extern std::atomic<bool> VirtualCamActiveFlag;

/* A new reference to the live handler's stream output, or null. Any thread:
 * plug-ins ask for it from capture threads. */
vek_output_t *StreamOutputRef();

struct BasicOutputHandler {
	VEKOutput recordOutput;
	/* Set through SetStreamOutput, which also hands it out. */
	VEKOutput streamOutput;
	VEKOutput replayOutput;
	VEKOutput vcamOutput;
	/* UI thread. Takes a new reference to output (or none). */
	void SetStreamOutput(vek_output_t *output);
	/* Written by the callbacks on the outputs' threads, read on the UI
	 * thread. */
	std::atomic<bool> streamActive{false};
	std::atomic<bool> recordActive{false};
	std::atomic<bool> delayActive{false};
	std::atomic<bool> replayActive{false};
	std::atomic<bool> vcamActive{false};
	/* The current profile; outlives the handler. */
	ProgramContext &context;
	OutputHandlerWindow *window;
	ServiceStore &serviceStore;
	const OutputSetup &setup;
	/* Outlives the handler or is guarded: a report is queued. */
	OutputReports *reports;
	std::string streamOutputType;
	std::string lastStreamError;

	VEKSignal startRecording, stopRecording, recordStopping, recordFileChanged;
	VEKSignal startReplayBuffer, stopReplayBuffer, replayBufferStopping, replayBufferSaved;
	VEKSignal startStreaming, stopStreaming, streamDelayStarting, streamStopping;
	VEKSignal startVirtualCam, stopVirtualCam;

	BasicOutputHandler(ProgramContext &context, OutputHandlerWindow *window,
			   const OutputHandlerParts &parts);
	virtual ~BasicOutputHandler();

	virtual bool SetupStreaming(vek_service_t *service) = 0;
	virtual bool StartStreaming(vek_service_t *service) = 0;
	virtual bool StartRecording() = 0;
	virtual bool StartReplayBuffer() { return false; }
	virtual bool StartVirtualCam();
	virtual void StopStreaming(bool force = false);
	virtual void StopRecording(bool force = false);
	virtual void StopReplayBuffer(bool force = false);
	virtual void StopVirtualCam();
	virtual bool StreamingActive() const;
	virtual bool RecordingActive() const;
	virtual bool ReplayBufferActive() const;
	virtual bool VirtualCamActive() const;
	virtual void Update() = 0;
	virtual void SetupOutputs() = 0;

	bool Active() const
	{
		return streamActive || recordActive || delayActive || replayActive || vcamActive;
	}

	/* The file the recording writes now; any thread. */
	std::string CurrentRecordingPath() const;
	std::string MakeRecordingPath(const char *dir, const char *ext, bool noSpace,
				      bool overwrite, const char *format, bool ffmpeg);
	vek_data_t *ReadProfileEncoderJson(const char *file) const;

      protected:
	/* For outputs that take no AAC: the encoder of their codec, made on
	 * mixer with substituteSettings; the kind's AAC encoder stays beside
	 * it for the next output that takes AAC. */
	VEKEncoder altAudioEncoder;
	bool streamUsesAlt = false;

	/* Creates or keeps the stream output of the service's type and gives
	 * it the encoders. False when the output or its audio encoder cannot
	 * be made; the encoders the kind holds stay as they were. */
	bool SetupStreamOutput(vek_service_t *service, const char *name,
			       vek_encoder_t *videoEncoder, vek_encoder_t *aacEncoder, size_t mixer,
			       vek_data_t *substituteSettings);
	/* Reconnect, delay and network settings, the archive track, the start. */
	bool StartStreamOutput(vek_service_t *service, vek_encoder_t *archiveEncoder,
			       const char *archiveName, bool vodTrack);
	void ConnectRecordingSignals(bool fileChanged);
	void ConnectReplaySignals();
	/* The replay buffer (when asked, named after the locale's
	 * "ReplayBuffer") and the "ffmpeg_muxer" recording output; throws the
	 * kind's text for the one that cannot be made. */
	void CreateFileOutputs(bool replayBuffer, const char *recordName, const char *replayError,
			       const char *recordError);
	/* Critical box titled with the key's text, the output's error or the
	 * generic one; returns false. */
	bool ShowStartFailure(const char *titleKey, const char *error) const;

      private:
	mutable std::mutex pathMutex; /* guards currentRecordingPath; a leaf */
	std::string currentRecordingPath;

	void SetRecordingPath(const std::string &path);

	static void OnRecordStart(void *data, calldata_t *params);
	static void OnRecordStop(void *data, calldata_t *params);
	static void OnRecordStopping(void *data, calldata_t *params);
	static void OnRecordFileChanged(void *data, calldata_t *params);
	static void OnReplayStart(void *data, calldata_t *params);
	static void OnReplayStop(void *data, calldata_t *params);
	static void OnReplayStopping(void *data, calldata_t *params);
	static void OnReplaySaved(void *data, calldata_t *params);
	static void OnStreamStart(void *data, calldata_t *params);
	static void OnStreamStop(void *data, calldata_t *params);
	static void OnStreamStarting(void *data, calldata_t *params);
	static void OnStreamStopping(void *data, calldata_t *params);
	static void OnVirtualCamStart(void *data, calldata_t *params);
	static void OnVirtualCamStop(void *data, calldata_t *params);
};

BasicOutputHandler *CreateSimpleOutputHandler(ProgramContext &context, OutputHandlerWindow *window,
					      const OutputHandlerParts &parts);
BasicOutputHandler *CreateAdvancedOutputHandler(ProgramContext &context,
						OutputHandlerWindow *window,
						const OutputHandlerParts &parts);

/* Text of [SimpleOutput] "StreamEncoder"/"RecEncoder" to an encoder kind. */
const char *GetSimpleEncoderId(const char *name);
/* The first registered encoder kind of that codec, or null. */
const char *FindAudioEncoderFromCodec(const char *codec);
/* For an output whose codec list is codecs (";"-separated): aac set when
 * "aac" is listed (the kind's AAC encoder serves), else the first
 * registered kind of a listed codec, or null when none has one. */
const char *ChooseAudioEncoderKind(const char *codecs, bool &aac);
/* The stream output kind for a service (its own, else by the URL). */
std::string StreamOutputType(vek_service_t *service);
/* Keeps slot when the kind for that bitrate did not change, else creates a
 * new encoder; on false the slot and id are empty. */
bool EnsureAacEncoder(VEKEncoder &slot, std::string &id, int bitrate, const char *name,
		      size_t mixer);
/* Whether a stream to the service carries the archive track: for the custom
 * server when the program allows it, else for catalogue services that take
 * one when catalogueAllowed. */
bool ArchiveTrackWanted(vek_service_t *service, bool vodEnabled, bool catalogueAllowed);
/* Whether the service (its "service" setting) takes a VOD archive track. */
bool IsVodTrackService(const char *service);
/* A track number outside 1-6 reads as 1, with a warning naming key. */
int ReadTrackNumber(config_t *config, const char *section, const char *key);
/* NV12 for the encoder when the program's video format is none the
 * encoders take as it is. */
void PreferEncodableFormat(vek_encoder_t *encoder);
/* The simple mode's constant-quality value for a preset and output size,
 * and the settings it gives a recording encoder of that short name (icq:
 * the encoder offers that rate control). */
int RecordingQualityValue(const std::string &quality, bool lowCpu, uint32_t cx, uint32_t cy);
void RecordingQualitySettings(vek_data_t *settings, const std::string &name,
			      const std::string &quality, bool lowCpu, int value, bool icq);
/* Whether an encoder kind of that id is registered. */
bool HasEncoderType(const char *id);
/* A video encoder of a registered kind only (the core would keep one of an
 * unknown kind that can never start); null otherwise. */
vek_encoder_t *CreateVideoEncoder(const char *id, const char *name, vek_data_t *settings);
