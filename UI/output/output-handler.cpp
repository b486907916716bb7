/*
 * Builds, starts and stops the outputs on behalf of derived handlers, which decide on encoders and
 * settings. Requests go down from the UI thread to an output; its answer comes back through the
 * static signal callbacks, which update the member flag and the process-wide flag and then post a
 * report to the UI thread. A stream needs SetupStreamOutput before StartStreamOutput, since the
 * first makes the output the second configures and starts. The stream output is also published
 * behind a mutex for other threads. The free functions at the end map names, codecs, URLs and
 * bitrates to output and encoder kinds.
 */
#include "output/output-handler.hpp"
#include "main-window/program-context.hpp"
#include "output/audio-encoders.hpp"
#include "output/file-names.hpp"
#include "output/output-setup.hpp"
#include "output/service-store.hpp"
#include "widgets/qt-wrappers.hpp"
#include "output/vcam-config.hpp"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"

#include <util/dstr.h>
#include <util/platform.h>

#include <QMetaObject>

#include <algorithm>
#include <cstring>
#include <sstream>

// These mirror the handler's own flags, for readers that hold no handler. A stream still waiting
// out its delay does not show here: OnStreamStarting sets only delayActive, and
// StreamingActiveFlag follows with the "start" signal.
std::atomic<bool> StreamingActiveFlag{false};
std::atomic<bool> RecordingActiveFlag{false};
std::atomic<bool> RecordingPausedFlag{false};
std::atomic<bool> ReplayBufferActiveFlag{false};
std::atomic<bool> VirtualCamActiveFlag{false};

namespace
{
/* Guards streamHandout; a leaf. */
std::mutex streamHandoutMutex;
/* The stream output of the live handler, not owned: the handler changes it
 * here before it lets its own reference go, so a reference taken under the
 * mutex is always to a live output. */
vek_output_t *streamHandout = nullptr;

// Adds no reference; the one in the handler's streamOutput is what keeps the published output
// alive.
void HandOutStream(vek_output_t *next)
{
	std::lock_guard<std::mutex> lock(streamHandoutMutex);
	streamHandout = next;
}

/* A handler going away withdraws its output unless a newer one replaced it. */
void WithdrawStream(vek_output_t *own)
{
	std::lock_guard<std::mutex> lock(streamHandoutMutex);
	if (streamHandout == own)
		streamHandout = nullptr;
}
} // namespace

void BasicOutputHandler::SetStreamOutput(vek_output_t *output)
{
	/* handed out before the old reference goes */
	HandOutStream(output);
	// May drop the last reference to the previous output. StreamOutputRef can no longer reach that
	// one, because the line above has already replaced it.
	streamOutput = output;
}

vek_output_t *StreamOutputRef()
{
	// The reference is taken while the lock is held; otherwise the handler could swap and release
	// the output between reading the pointer and counting it. The caller owns the result and must
	// release it.
	std::lock_guard<std::mutex> lock(streamHandoutMutex);
	return streamHandout ? vek_output_get_ref(streamHandout) : nullptr;
}

namespace
{

/* Runs the report with args on the UI thread. */
template <typename... Params, typename... Args>
void PostReport(BasicOutputHandler *handler, Qt::ConnectionType type,
		void (OutputReports::*report)(Params...), Args... args)
{
	// The lambda copies the method pointer and the arguments, so a queued call still has them
	// after the signal callback has returned. Pass owning types such as QString, not pointers into
	// the signal's parameters.
	InvokeOnUIThread(
	    handler->reports, [report, args...](OutputReports *to) { (to->*report)(args...); },
	    type);
}

// Turns a missing error into "", so the stop callbacks can convert it without a null check. They
// copy the text into a QString before they post it.
const char *StopError(calldata_t *params)
{
	const char *error = calldata_string(params, "last_error");
	return error ? error : "";
}

} // namespace

// Walks the registered kinds from index 0 until the enumeration ends, on every call. The
// comparison is exact and case-sensitive.
bool HasEncoderType(const char *id)
{
	const char *type;
	for (size_t i = 0; vek_enum_encoder_types(i, &type); i++)
		if (strcmp(type, id) == 0)
			return true;
	return false;
}

// Only the virtual camera output is made here. Without the camera, or when its creation fails,
// vcamOutput stays null and the rest of the handler still works; StartVirtualCam then returns
// false.
BasicOutputHandler::BasicOutputHandler(ProgramContext &context, OutputHandlerWindow *window,
				       const OutputHandlerParts &parts)
    : context(context), window(window), serviceStore(parts.service), setup(parts.setup),
      reports(parts.reports)
{
	if (!setup.VirtualCamAvailable())
		return;
	vcamOutput =
	    VEKOutput(vek_output_create("virtualcam_output", "virtualcam_output", nullptr, nullptr),
		      VEKTakeRef());
	if (!vcamOutput)
		return;
	signal_handler_t *sh = vek_output_get_signal_handler(vcamOutput);
	startVirtualCam.Connect(sh, "start", OnVirtualCamStart, this);
	stopVirtualCam.Connect(sh, "stop", OnVirtualCamStop, this);
}

BasicOutputHandler::~BasicOutputHandler()
{
	// Signals go first: each callback gets this object as its data, so none should be connected
	// while the outputs below are released.
	for (VEKSignal *s :
	     {&startRecording, &stopRecording, &recordStopping, &recordFileChanged,
	      &startReplayBuffer, &stopReplayBuffer, &replayBufferStopping, &replayBufferSaved,
	      &startStreaming, &stopStreaming, &streamDelayStarting, &streamStopping,
	      &startVirtualCam, &stopVirtualCam})
		s->Disconnect();
	streamOutputType.clear();
	lastStreamError.clear();
	vcamOutput = nullptr;
	replayOutput = nullptr;
	// Withdrawn before the release that follows, so no other thread can take a reference through a
	// pointer to a destroyed output.
	if (streamOutput)
		WithdrawStream(streamOutput);
	streamOutput = nullptr;
	recordOutput = nullptr;
}

/* Signal callbacks: outputs' threads. */

void BasicOutputHandler::OnRecordStart(void *data, calldata_t *)
{
	auto *self = static_cast<BasicOutputHandler *>(data);
	// Flags are set before the report is posted, so its receiver already finds the recording
	// active. The start and stop callbacks of the other outputs keep the same order.
	self->recordActive = true;
	RecordingActiveFlag.exchange(true);
	PostReport(self, Qt::AutoConnection, &OutputReports::RecordingStart);
}

// Takes the code and error out of params before returning, since the report may run later. The
// pause flag is cleared as well, so a recording stopped while paused does not leave it set for the
// next one.
void BasicOutputHandler::OnRecordStop(void *data, calldata_t *params)
{
	auto *self = static_cast<BasicOutputHandler *>(data);
	int code = (int)calldata_int(params, "code");
	QString error = QT_UTF8(StopError(params));
	self->recordActive = false;
	RecordingActiveFlag.exchange(false);
	RecordingPausedFlag.exchange(false);
	PostReport(self, Qt::AutoConnection, &OutputReports::RecordingStop, code, error);
}

void BasicOutputHandler::OnRecordStopping(void *data, calldata_t *)
{
	PostReport(static_cast<BasicOutputHandler *>(data), Qt::AutoConnection,
		   &OutputReports::RecordStopping);
}

// Moves the recording on to its next file. With "a.mkv" current and "b.mkv" as next_file, the
// report carries "a.mkv" and CurrentRecordingPath returns "b.mkv" from then on. A missing
// next_file leaves the current path empty.
void BasicOutputHandler::OnRecordFileChanged(void *data, calldata_t *params)
{
	auto *self = static_cast<BasicOutputHandler *>(data);
	const char *next = calldata_string(params, "next_file");
	std::string finished;
	{
		std::lock_guard<std::mutex> lock(self->pathMutex);
		finished = std::move(self->currentRecordingPath);
		self->currentRecordingPath = next ? next : "";
	}
	// Posted after the lock is released: a receiver that runs at once may call
	// CurrentRecordingPath, which takes the same non-recursive mutex.
	PostReport(self, Qt::AutoConnection, &OutputReports::RecordingFileChanged,
		   QT_UTF8(finished.c_str()));
}

void BasicOutputHandler::OnReplayStart(void *data, calldata_t *)
{
	auto *self = static_cast<BasicOutputHandler *>(data);
	self->replayActive = true;
	ReplayBufferActiveFlag.exchange(true);
	PostReport(self, Qt::AutoConnection, &OutputReports::ReplayBufferStart);
}

void BasicOutputHandler::OnReplayStop(void *data, calldata_t *params)
{
	auto *self = static_cast<BasicOutputHandler *>(data);
	int code = (int)calldata_int(params, "code");
	self->replayActive = false;
	ReplayBufferActiveFlag.exchange(false);
	PostReport(self, Qt::AutoConnection, &OutputReports::ReplayBufferStop, code);
}

void BasicOutputHandler::OnReplayStopping(void *data, calldata_t *)
{
	PostReport(static_cast<BasicOutputHandler *>(data), Qt::AutoConnection,
		   &OutputReports::ReplayBufferStopping);
}

// Queued even when the signal is raised on the UI thread, so the receiver runs after this callback
// has returned, unlike the other reports.
void BasicOutputHandler::OnReplaySaved(void *data, calldata_t *)
{
	PostReport(static_cast<BasicOutputHandler *>(data), Qt::QueuedConnection,
		   &OutputReports::ReplayBufferSaved);
}

void BasicOutputHandler::OnStreamStart(void *data, calldata_t *)
{
	auto *self = static_cast<BasicOutputHandler *>(data);
	self->streamActive = true;
	StreamingActiveFlag.exchange(true);
	PostReport(self, Qt::AutoConnection, &OutputReports::StreamingStart);
}

void BasicOutputHandler::OnStreamStop(void *data, calldata_t *params)
{
	auto *self = static_cast<BasicOutputHandler *>(data);
	int code = (int)calldata_int(params, "code");
	QString error = QT_UTF8(StopError(params));
	self->streamActive = false;
	self->delayActive = false;
	StreamingActiveFlag.exchange(false);
	PostReport(self, Qt::AutoConnection, &OutputReports::StreamingStop, code, error);
}

// Reports only a delayed start. With a delay of 20 seconds it sets delayActive, which makes
// Active() true before the stream itself runs, and posts 20; with no delay it does nothing and
// OnStreamStart gives the first report.
void BasicOutputHandler::OnStreamStarting(void *data, calldata_t *params)
{
	auto *self = static_cast<BasicOutputHandler *>(data);
	auto *output = static_cast<vek_output_t *>(calldata_ptr(params, "output"));
	int seconds = output ? (int)vek_output_get_active_delay(output) : 0;
	if (!seconds)
		return;
	self->delayActive = true;
	PostReport(self, Qt::AutoConnection, &OutputReports::StreamDelayStarting, seconds);
}

// Chooses the report by the delay: 20 seconds posts StreamDelayStopping with 20, zero or a missing
// output posts StreamStopping. The active flags stay set until OnStreamStop.
void BasicOutputHandler::OnStreamStopping(void *data, calldata_t *params)
{
	auto *self = static_cast<BasicOutputHandler *>(data);
	auto *output = static_cast<vek_output_t *>(calldata_ptr(params, "output"));
	int seconds = output ? (int)vek_output_get_active_delay(output) : 0;
	if (seconds)
		PostReport(self, Qt::AutoConnection, &OutputReports::StreamDelayStopping, seconds);
	else
		PostReport(self, Qt::AutoConnection, &OutputReports::StreamStopping);
}

void BasicOutputHandler::OnVirtualCamStart(void *data, calldata_t *)
{
	auto *self = static_cast<BasicOutputHandler *>(data);
	self->vcamActive = true;
	VirtualCamActiveFlag.exchange(true);
	PostReport(self, Qt::AutoConnection, &OutputReports::OnVirtualCamStart);
}

void BasicOutputHandler::OnVirtualCamStop(void *data, calldata_t *params)
{
	auto *self = static_cast<BasicOutputHandler *>(data);
	int code = (int)calldata_int(params, "code");
	self->vcamActive = false;
	VirtualCamActiveFlag.exchange(false);
	/* The view, its private scene and the output's media belong to the UI
	 * thread: a start there may already have set new media, which this
	 * thread must not clear. They go before the report, so that whoever
	 * hears the stopped event finds the output without its media. */
	InvokeOnUIThread(
	    self->reports, [](OutputReports *) { VEKBasicVCamConfig::StopView(); },
	    Qt::AutoConnection);
	// Uses the same connection type as the teardown above, which keeps the two in order: both run
	// at once or both are queued in sequence.
	PostReport(self, Qt::AutoConnection, &OutputReports::OnVirtualCamStop, code);
}

/* Shared operations: UI thread. */

void BasicOutputHandler::ConnectRecordingSignals(bool fileChanged)
{
	// Needs recordOutput to exist. CreateFileOutputs connects the replay buffer's signals but not
	// these, so the derived handler calls this itself. Without fileChanged, the current path stays
	// as MakeRecordingPath set it.
	signal_handler_t *sh = vek_output_get_signal_handler(recordOutput);
	startRecording.Connect(sh, "start", OnRecordStart, this);
	stopRecording.Connect(sh, "stop", OnRecordStop, this);
	recordStopping.Connect(sh, "stopping", OnRecordStopping, this);
	if (fileChanged)
		recordFileChanged.Connect(sh, "file_changed", OnRecordFileChanged, this);
}

void BasicOutputHandler::ConnectReplaySignals()
{
	signal_handler_t *sh = vek_output_get_signal_handler(replayOutput);
	startReplayBuffer.Connect(sh, "start", OnReplayStart, this);
	stopReplayBuffer.Connect(sh, "stop", OnReplayStop, this);
	replayBufferStopping.Connect(sh, "stopping", OnReplayStopping, this);
	replayBufferSaved.Connect(sh, "saved", OnReplaySaved, this);
}

// Throws the caller's own const char pointer, so catch it by that type and pass text that outlives
// the throw. The replay buffer is made first; if the recording output then fails, replayOutput
// remains set.
void BasicOutputHandler::CreateFileOutputs(bool replayBuffer, const char *recordName,
					   const char *replayError, const char *recordError)
{
	if (replayBuffer) {
		const char *text =
		    config_get_string(context.GetProfileConfig(), "Hotkeys", "ReplayBuffer");
		// The replay buffer receives its saved hotkeys at creation. An absent or empty setting
		// passes null instead of being parsed as JSON.
		VEKData hotkeys(text && *text ? vek_data_create_from_json(text) : nullptr,
				VEKTakeRef());
		replayOutput =
		    VEKOutput(vek_output_create("replay_buffer", TranslateKey("ReplayBuffer"),
						nullptr, hotkeys),
			      VEKTakeRef());
		if (!replayOutput)
			throw replayError;
		ConnectReplaySignals();
	}
	recordOutput = VEKOutput(vek_output_create("ffmpeg_muxer", recordName, nullptr, nullptr),
				 VEKTakeRef());
	if (!recordOutput)
		throw recordError;
}

// The constant false lets a start method show the error and fail in a single return statement. A
// null and an empty error both give the generic text.
bool BasicOutputHandler::ShowStartFailure(const char *titleKey, const char *error) const
{
	QString text = error && *error ? QT_UTF8(error) : QTStr("Output.StartFailedGeneric");
	VEKMessageBox::critical(window->OutputDialogParent(), QTStr(titleKey), text);
	return false;
}

// Takes the video from the view, gives it to the output together with the program's audio, then
// starts. Success here means that the output accepted the start; vcamActive changes only in
// OnVirtualCamStart.
bool BasicOutputHandler::StartVirtualCam()
{
	if (!setup.VirtualCamAvailable() || !vcamOutput)
		return false;
	video_t *video = VEKBasicVCamConfig::StartView();
	if (!video)
		return false;
	vek_output_set_media(vcamOutput, video, vek_get_audio());
	// Outputs are set up again only while nothing runs, so starting the camera during a stream or
	// recording leaves their configuration alone.
	if (!Active())
		SetupOutputs();
	bool started = vek_output_start(vcamOutput);
	// After a normal run OnVirtualCamStop closes the view; a failed start has to undo StartView
	// here.
	if (!started)
		VEKBasicVCamConfig::StopView();
	return started;
}

// Only asks the output to stop, at once when forced. The flags change when its "stop" signal
// reaches OnStreamStop; recording and replay buffer work the same way.
void BasicOutputHandler::StopStreaming(bool force)
{
	(force ? vek_output_force_stop : vek_output_stop)(streamOutput);
}

void BasicOutputHandler::StopRecording(bool force)
{
	(force ? vek_output_force_stop : vek_output_stop)(recordOutput);
}

void BasicOutputHandler::StopReplayBuffer(bool force)
{
	(force ? vek_output_force_stop : vek_output_stop)(replayOutput);
}

// The view is not closed here but in OnVirtualCamStop, once the output has signalled its stop.
void BasicOutputHandler::StopVirtualCam()
{
	if (setup.VirtualCamAvailable())
		vek_output_stop(vcamOutput);
}

// Asks the output itself, while Active() reads the flags the callbacks write, so the two can
// differ briefly around a start or stop.
bool BasicOutputHandler::StreamingActive() const
{
	return vek_output_active(streamOutput);
}

bool BasicOutputHandler::RecordingActive() const
{
	return vek_output_active(recordOutput);
}

bool BasicOutputHandler::ReplayBufferActive() const
{
	return vek_output_active(replayOutput);
}

bool BasicOutputHandler::VirtualCamActive() const
{
	return setup.VirtualCamAvailable() && vek_output_active(vcamOutput);
}

// Returns a copy made while the lock is held, because a file change on the output's thread may
// replace the string at any moment.
std::string BasicOutputHandler::CurrentRecordingPath() const
{
	std::lock_guard<std::mutex> lock(pathMutex);
	return currentRecordingPath;
}

void BasicOutputHandler::SetRecordingPath(const std::string &path)
{
	std::lock_guard<std::mutex> lock(pathMutex);
	currentRecordingPath = path;
}

// Makes the file name and stores it as the current path in one step, so CurrentRecordingPath
// already has it before the recording starts.
std::string BasicOutputHandler::MakeRecordingPath(const char *dir, const char *ext, bool noSpace,
						  bool overwrite, const char *format, bool ffmpeg)
{
	std::string extension = ext ? ext : "";
	// With AutoRemux on, "mp4" becomes "mkv"; another extension such as "mov" stays, and so does
	// "mp4" when ffmpeg is true.
	if (!ffmpeg && config_get_bool(context.GetProfileConfig(), "Video", "AutoRemux") &&
	    extension == "mp4")
		extension = "mkv";
	std::string path = MakeOutputFileName(dir, extension.c_str(), noSpace, overwrite, format,
					      [this] { window->ReportBadOutputPath(); });
	SetRecordingPath(path);
	return path;
}

// Falls back to a new empty object when the path cannot be built, the file cannot be read or its
// text does not parse, so callers need not tell these cases apart. The caller owns the returned
// reference.
vek_data_t *BasicOutputHandler::ReadProfileEncoderJson(const char *file) const
{
	char path[512];
	if (context.GetProfilePath(path, sizeof(path), file) > 0) {
		char *text = os_quick_read_utf8_file(path);
		vek_data_t *data = text ? vek_data_create_from_json(text) : nullptr;
		bfree(text);
		if (data)
			return data;
	}
	return vek_data_create();
}

// Replaces the output only when the service needs another type; otherwise it keeps the output, its
// signals and its audio choice and just assigns the encoders again. substituteSettings and mixer
// matter only when a substitute encoder is created.
bool BasicOutputHandler::SetupStreamOutput(vek_service_t *service, const char *name,
					   vek_encoder_t *videoEncoder, vek_encoder_t *aacEncoder,
					   size_t mixer, vek_data_t *substituteSettings)
{
	// Comes before the service is asked for its output type, so that whatever this call sets up is
	// already in place.
	window->BeforeStreamSetup();

	std::string type = StreamOutputType(service);
	// streamOutputType names the type of the last complete setup. If it holds "rtmp_output" and
	// the service again gives "rtmp_output", this block is skipped.
	if (type != streamOutputType) {
		streamDelayStarting.Disconnect();
		streamStopping.Disconnect();
		startStreaming.Disconnect();
		stopStreaming.Disconnect();

		// This local holds the creation reference and SetStreamOutput takes another, so the output
		// survives when the local goes out of scope.
		VEKOutput created(vek_output_create(type.c_str(), name, nullptr, nullptr),
				  VEKTakeRef());
		SetStreamOutput(created);
		if (!streamOutput) {
			blog(LOG_WARNING, "Creation of stream output type '%s' failed!",
			     type.c_str());
			// StreamOutputType never returns an empty string, so an empty name forces the next
			// call to create the output again. The failures below clear it for the same reason,
			// although the output object is still held then.
			streamOutputType.clear();
			return false;
		}
		signal_handler_t *sh = vek_output_get_signal_handler(streamOutput);
		streamDelayStarting.Connect(sh, "starting", OnStreamStarting, this);
		streamStopping.Connect(sh, "stopping", OnStreamStopping, this);
		startStreaming.Connect(sh, "start", OnStreamStart, this);
		stopStreaming.Connect(sh, "stop", OnStreamStop, this);

		if (vek_output_get_flags(streamOutput) & VEK_OUTPUT_ENCODED) {
			const char *codecs = vek_output_get_supported_audio_codecs(streamOutput);
			if (!codecs || !*codecs) {
				blog(LOG_WARNING, "Failed to load audio codec");
				streamOutputType.clear();
				return false;
			}
			bool aac = false;
			const char *id = ChooseAudioEncoderKind(codecs, aac);
			if (aac) {
				// Only the flag changes; an earlier substitute stays in altAudioEncoder, unused,
				// until another replaces it.
				streamUsesAlt = false;
			} else if (!id) {
				blog(LOG_WARNING, "No audio encoder for the codecs '%s'", codecs);
				streamOutputType.clear();
				return false;
			} else {
				VEKEncoder substitute(vek_audio_encoder_create(id, "alt_audio_enc",
									       substituteSettings,
									       mixer, nullptr),
						      VEKTakeRef());
				// Tested before altAudioEncoder is assigned, so a failed creation leaves the
				// earlier substitute in place.
				if (!substitute) {
					streamOutputType.clear();
					return false;
				}
				vek_encoder_set_audio(substitute, vek_get_audio());
				altAudioEncoder = substitute;
				streamUsesAlt = true;
			}
		}
	}

	streamOutputType = type;
	// Runs for a kept output too, since the caller may have replaced its encoders since the last
	// stream. Audio index 0 is the main track; StartStreamOutput handles index 1.
	vek_output_set_video_encoder(streamOutput, videoEncoder);
	vek_output_set_audio_encoder(streamOutput,
				     streamUsesAlt ? altAudioEncoder.Get() : aacEncoder, 0);
	return true;
}

// Applies the profile's settings anew at every start, because the output object may be kept from
// one stream to the next. Needs a streamOutput made by SetupStreamOutput.
bool BasicOutputHandler::StartStreamOutput(vek_service_t *service, vek_encoder_t *archiveEncoder,
					   const char *archiveName, bool vodTrack)
{
	config_t *config = context.GetProfileConfig();
	bool reconnect = config_get_bool(config, "Output", "Reconnect");
	int retryDelay = (int)config_get_uint(config, "Output", "RetryDelay");
	int maxRetries = (int)config_get_uint(config, "Output", "MaxRetries");
	bool useDelay = config_get_bool(config, "Output", "DelayEnable");
	int delaySec = (int)config_get_int(config, "Output", "DelaySec");
	bool preserveDelay = config_get_bool(config, "Output", "DelayPreserve");
	const char *bindIP = config_get_string(config, "Output", "BindIP");
	bool newSocketLoop = config_get_bool(config, "Output", "NewSocketLoopEnable");
	bool lowLatency = config_get_bool(config, "Output", "LowLatencyEnable");
	bool dynBitrate = config_get_bool(config, "Output", "DynamicBitrate");

	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_string(settings, "bind_ip", bindIP ? bindIP : "");
	vek_data_set_bool(settings, "new_socket_loop_enabled", newSocketLoop);
	vek_data_set_bool(settings, "low_latency_mode_enabled", lowLatency);
	vek_data_set_bool(settings, "dyn_bitrate", dynBitrate);
	vek_output_update(streamOutput, settings);

	// A disabled delay is passed as zero instead of being left out, which also clears one from an
	// earlier start: DelaySec 20 gives 20 with DelayEnable on and 0 with it off. Reconnecting is
	// turned off in the same way, with zero retries.
	vek_output_set_delay(streamOutput, useDelay ? delaySec : 0,
			     preserveDelay ? VEK_OUTPUT_DELAY_PRESERVE : 0);
	vek_output_set_reconnect_settings(streamOutput, reconnect ? maxRetries : 0, retryDelay);

	if (vodTrack) {
		vek_output_set_audio_encoder(streamOutput, archiveEncoder, 1);
	} else {
		// A kept output may still carry the archive track of an earlier stream. It is removed only
		// when its encoder bears archiveName, so a different encoder on index 1 stays.
		vek_encoder_t *track = vek_output_get_audio_encoder(streamOutput, 1);
		if (track && strcmp(vek_encoder_get_name(track), archiveName) == 0)
			vek_output_set_audio_encoder(streamOutput, nullptr, 1);
	}

	if (vek_output_start(streamOutput)) {
		lastStreamError.clear();
		return true;
	}

	const char *error = vek_output_get_last_error(streamOutput);
	bool hasError = error && *error;
	// Copies the text into the handler, where it remains until the next start; a successful start
	// clears it.
	lastStreamError = hasError ? error : "";
	const char *type = vek_service_get_output_type(service);
	blog(LOG_WARNING, "Stream output type '%s' failed to start!%s%s", type ? type : "",
	     hasError ? "  Last Error: " : "", hasError ? error : "");
	return false;
}

/* Tables and helpers. */

const char *GetSimpleEncoderId(const char *name)
{
	static const struct {
		const char *name, *id;
	} fixed[] = {
	    {"x264", "vek_x264"},
	    {"x264_lowcpu", "vek_x264"},
	    {"qsv", "vek_qsv11"},
	    {"amd", "h264_texture_amf"},
	    {"amd_hevc", "h265_texture_amf"},
	    {"nvenc_av1", "zarvik_av1_nvenc"},
	    {"apple_h264", "com.apple.videotoolbox.videoencoder.ave.avc"},
	};
	// Null has to be handled before the strcmp calls below. It gets the same x264 kind as a name
	// that matches nothing.
	if (!name)
		return "vek_x264";
	for (const auto &f : fixed)
		if (strcmp(name, f.name) == 0)
			return f.id;
	// The two NVENC names are not in the table because their kind depends on what is registered:
	// the zarvik kind when present, else the ffmpeg one.
	if (strcmp(name, "nvenc") == 0)
		return HasEncoderType("zarvik_nvenc") ? "zarvik_nvenc" : "ffmpeg_nvenc";
	if (strcmp(name, "nvenc_hevc") == 0)
		return HasEncoderType("zarvik_hevc_nvenc") ? "zarvik_hevc_nvenc"
							   : "ffmpeg_hevc_nvenc";
	return "vek_x264";
}

// Registration order decides between several encoders of one codec. Kinds that report no codec are
// passed over.
const char *FindAudioEncoderFromCodec(const char *codec)
{
	const char *id;
	for (size_t i = 0; vek_enum_encoder_types(i, &id); i++) {
		const char *c = vek_get_encoder_codec(id);
		if (c && strcmp(c, codec) == 0)
			return id;
	}
	return nullptr;
}

// "opus;aac" sets aac and returns null, wherever "aac" stands in the list. "flac;opus" with only
// an Opus encoder registered finds nothing for flac and returns the Opus kind. Null therefore has
// two meanings, and the caller must test aac first.
const char *ChooseAudioEncoderKind(const char *codecs, bool &aac)
{
	std::vector<std::string> list;
	std::stringstream in(codecs ? codecs : "");
	for (std::string codec; std::getline(in, codec, ';');)
		if (!codec.empty())
			list.push_back(codec);
	aac = std::find(list.begin(), list.end(), "aac") != list.end();
	if (aac)
		return nullptr;
	for (const std::string &codec : list)
		if (const char *id = FindAudioEncoderFromCodec(codec.c_str()))
			return id;
	return nullptr;
}

// The service's own type wins, then the start of the URL, compared case-sensitively. The rtmp test
// covers rtmps as well, a missing URL counts as RTMP, and any other scheme, such as srt, goes to
// the MPEG-TS muxer.
std::string StreamOutputType(vek_service_t *service)
{
	const char *type = vek_service_get_output_type(service);
	if (type && *type)
		return type;
	const char *url = vek_service_get_url(service);
	if (!url || !*url)
		return "rtmp_output";
	if (strncmp(url, "ftl", 3) == 0)
		return "ftl_output";
	if (strncmp(url, "rtmp", 4) == 0)
		return "rtmp_output";
	return "ffmpeg_mpegts_muxer";
}

// The bitrate only selects the encoder kind and is not set on the encoder here. A kept encoder
// also keeps the name and mixer it was created with.
bool EnsureAacEncoder(VEKEncoder &slot, std::string &id, int bitrate, const char *name,
		      size_t mixer)
{
	const char *kind = GetAacEncoderForBitrate(bitrate);
	if (!kind) {
		id.clear();
		slot = nullptr;
		return false;
	}
	// Both conditions are needed: a matching id with an empty slot still has to create the
	// encoder.
	if (id == kind && slot)
		return true;
	id = kind;
	slot =
	    VEKEncoder(vek_audio_encoder_create(kind, name, nullptr, mixer, nullptr), VEKTakeRef());
	return slot != nullptr;
}

// vodEnabled is required on both paths. A custom server also needs the program-wide setting and
// ignores catalogueAllowed; a catalogue service needs catalogueAllowed and a matching service
// name.
bool ArchiveTrackWanted(vek_service_t *service, bool vodEnabled, bool catalogueAllowed)
{
	if (strcmp(vek_service_get_type(service), "rtmp_custom") == 0)
		return vodEnabled && config_get_bool(App()->GlobalConfig(), "General",
						     "EnableCustomServerVodTrack");
	VEKData settings(vek_service_get_settings(service), VEKTakeRef());
	return catalogueAllowed && vodEnabled &&
	       IsVodTrackService(vek_data_get_string(settings, "service"));
}

// Ignores case, so "twitch" matches too; a null name gives false.
bool IsVodTrackService(const char *service)
{
	return service && astrcmpi(service, "Twitch") == 0;
}

int ReadTrackNumber(config_t *config, const char *section, const char *key)
{
	// The range is tested on the 64-bit value before narrowing. 4294967298 would become 2 as a
	// 32-bit int and pass; here it reads as 1, as do 0 and 7.
	int64_t track = config_get_int(config, section, key);
	if (track >= 1 && track <= 6)
		return (int)track;
	blog(LOG_WARNING, "[%s] %s outside 1 to 6 reads as 1", section, key);
	return 1;
}

// The four formats left alone are 4:2:0 layouts, two of 8 bits and two of 10. For another, such as
// I444, the encoder is asked to take NV12; the program's own video format does not change.
void PreferEncodableFormat(vek_encoder_t *encoder)
{
	switch (video_output_get_format(vek_get_video())) {
	case VIDEO_FORMAT_I420:
	case VIDEO_FORMAT_NV12:
	case VIDEO_FORMAT_I010:
	case VIDEO_FORMAT_P010:
		return;
	default:
		vek_encoder_set_preferred_video_format(encoder, VIDEO_FORMAT_NV12);
	}
}

// The id is tested for null first because HasEncoderType passes it to strcmp. The caller owns the
// returned encoder.
vek_encoder_t *CreateVideoEncoder(const char *id, const char *name, vek_data_t *settings)
{
	return id && HasEncoderType(id) ? vek_video_encoder_create(id, name, settings, nullptr)
					: nullptr;
}
