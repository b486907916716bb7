/* The simple kind: one video and one audio bitrate for the stream, and a
 * recording either on the stream's encoders or on constant-quality encoders
 * of its own ("Lossless": an FFmpeg output). UI thread. */

#include "output/output-handler.hpp"
#include "output/service-store.hpp"
#include "main-window/program-context.hpp"
#include "output/audio-encoders.hpp"
#include "output/file-names.hpp"
#include "vek-app.hpp"

#include <util/dstr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

bool ListsItem(vek_encoder_t *encoder, const char *property, const char *item)
{
	vek_properties_t *props = vek_encoder_properties(encoder);
	// An encoder without the property leaves p null, which ends the loop before its first pass and
	// gives false. The search also stops at the first match.
	vek_property_t *p = props ? vek_properties_get(props, property) : nullptr;
	bool found = false;
	for (size_t i = 0; p && !found && i < vek_property_list_item_count(p); i++) {
		const char *text = vek_property_list_item_string(p, i);
		found = text && strcmp(text, item) == 0;
	}
	vek_properties_destroy(props);
	return found;
}

// RecQuality selects one of three recording setups. "Stream" shares the stream's two encoders and
// leaves both usesQualityPreset and losslessRecording false. "Lossless" sets both and has no
// recording encoders. Any other value sets only usesQualityPreset and creates a video and an audio
// encoder for the recording. ApplyRecordingQuality makes this choice once, during construction,
// and the later methods branch on the two flags.
struct SimpleOutput : BasicOutputHandler {
	VEKEncoder streamAudioEncoder;
	VEKEncoder streamVideoEncoder;
	VEKEncoder recordAudioEncoder;
	VEKEncoder archiveAudioEncoder;
	VEKEncoder recordVideoEncoder;
	std::string recordAudioId, streamAudioId, archiveAudioId;
	std::string recordEncoderName;
	std::string recordQuality;
	bool usesQualityPreset = false;
	bool losslessRecording = false;
	bool lowCpuPreset = false;

	SimpleOutput(ProgramContext &context, OutputHandlerWindow *window,
		     const OutputHandlerParts &parts);
	~SimpleOutput() override;

	config_t *Config() const { return context.GetProfileConfig(); }
	int StreamAudioBitrate() const;
	void ApplyRecordingQuality();
	void PrepareRecording();
	void TuneRecordingEncoder();
	bool WriteRecordingSettings(bool replayBuffer);

	bool SetupStreaming(vek_service_t *service) override;
	bool StartStreaming(vek_service_t *service) override;
	bool StartRecording() override;
	bool StartReplayBuffer() override;
	void Update() override;
	void SetupOutputs() override;
};

SimpleOutput::SimpleOutput(ProgramContext &context, OutputHandlerWindow *window,
			   const OutputHandlerParts &parts)
    : BasicOutputHandler(context, window, parts)
{
	const char *encoder = config_get_string(Config(), "SimpleOutput", "StreamEncoder");
	streamVideoEncoder = VEKEncoder(
	    CreateVideoEncoder(GetSimpleEncoderId(encoder), "simple_video_stream", nullptr),
	    VEKTakeRef());
	if (!streamVideoEncoder)
		throw "Failed to create video streaming encoder (simple output)";
	if (!EnsureAacEncoder(streamAudioEncoder, streamAudioId, StreamAudioBitrate(), "simple_aac",
			      0))
		throw "Failed to create aac streaming encoder (simple output)";
	// The archive encoder takes audio track index 1, the second track, while the stream and the
	// recording use index 0.
	if (!EnsureAacEncoder(archiveAudioEncoder, archiveAudioId, StreamAudioBitrate(),
			      "simple_archive_aac", 1))
		throw "Failed to create aac arhive encoder (simple output)";

	// Needs the stream's encoders, which "Stream" quality borrows, and has to set
	// losslessRecording before the test below. A lossless recording has its output already and
	// gets no file or replay outputs.
	ApplyRecordingQuality();

	if (!losslessRecording)
		CreateFileOutputs(config_get_bool(Config(), "SimpleOutput", "RecRB"),
				  "simple_file_output",
				  "Failed to create replay buffer output (simple output)",
				  "Failed to create recording output (simple output)");
	ConnectRecordingSignals(false);
}

SimpleOutput::~SimpleOutput()
{
	// With "Stream" quality the recording handles refer to the stream's encoders, so both sets
	// have to be cleared before this handler has let go of them.
	streamAudioEncoder = nullptr;
	streamVideoEncoder = nullptr;
	recordAudioEncoder = nullptr;
	archiveAudioEncoder = nullptr;
	recordVideoEncoder = nullptr;
}

int SimpleOutput::StreamAudioBitrate() const
{
	return FindClosestAudioBitrate((int)config_get_uint(Config(), "SimpleOutput", "ABitrate"));
}

void SimpleOutput::ApplyRecordingQuality()
{
	const char *quality = config_get_string(Config(), "SimpleOutput", "RecQuality");
	const char *encoder = config_get_string(Config(), "SimpleOutput", "RecEncoder");
	recordQuality = quality ? quality : "";
	recordEncoderName = encoder ? encoder : "";
	losslessRecording = false;

	if (recordQuality == "Stream") {
		// These are second handles to the same encoders, not new ones, so whatever Update sets for
		// the stream applies to the recording as well.
		recordVideoEncoder = streamVideoEncoder;
		recordAudioEncoder = streamAudioEncoder;
		usesQualityPreset = false;
		return;
	}
	if (recordQuality == "Lossless") {
		recordOutput = VEKOutput(
		    vek_output_create("ffmpeg_output", "simple_ffmpeg_output", nullptr, nullptr),
		    VEKTakeRef());
		if (!recordOutput)
			throw "Failed to create recording FFmpeg output (simple output)";
		vek_output_set_mixers(recordOutput, 1);
		VEKData settings(vek_data_create(), VEKTakeRef());
		// Ut Video and PCM both keep the picture and sound without loss, and AVI holds the two.
		vek_data_set_string(settings, "format_name", "avi");
		vek_data_set_string(settings, "video_encoder", "utvideo");
		vek_data_set_string(settings, "audio_encoder", "pcm_s16le");
		vek_output_update(recordOutput, settings);
		// True although no encoder preset is used: SetupOutputs returns early when this is false
		// and would then not connect the lossless output to video and audio.
		usesQualityPreset = true;
		losslessRecording = true;
		return;
	}

	// The low-CPU choice is x264 as well, but it gets the "ultrafast" preset and a quality value
	// two steps lower in the functions below.
	lowCpuPreset = recordEncoderName == "x264_lowcpu";
	recordVideoEncoder =
	    VEKEncoder(CreateVideoEncoder(GetSimpleEncoderId(recordEncoderName.c_str()),
					  "simple_video_recording", nullptr),
		       VEKTakeRef());
	if (!recordVideoEncoder)
		throw "Failed to create video recording encoder (simple output)";
	usesQualityPreset = true;
	// The recording's own audio has a fixed bitrate of 192, whatever the stream uses.
	// TuneRecordingEncoder sets the same number again, so change both together.
	if (!EnsureAacEncoder(recordAudioEncoder, recordAudioId, 192, "simple_aac_recording", 0))
		throw "Failed to create aac recording encoder (simple output)";
}

void SimpleOutput::Update()
{
	config_t *config = Config();
	int videoBitrate = (int)config_get_uint(config, "SimpleOutput", "VBitrate");
	int audioBitrate = StreamAudioBitrate();
	bool advanced = config_get_bool(config, "SimpleOutput", "UseAdvanced");
	bool ignoreRecommended = config_get_bool(config, "Stream1", "IgnoreRecommended");
	const char *custom = config_get_string(config, "SimpleOutput", "x264Settings");
	const char *encoder = config_get_string(config, "SimpleOutput", "StreamEncoder");
	std::string name = encoder ? encoder : "";

	// Each encoder family keeps its preset under its own profile key, so switching encoders does
	// not carry over a preset name the new one may not know. Other names, including x264, use
	// "Preset".
	const char *presetKey = "Preset";
	if (name == "qsv")
		presetKey = "QSVPreset";
	else if (name == "amd" || name == "amd_hevc")
		presetKey = "AMDPreset";
	else if (name == "nvenc" || name == "nvenc_hevc" || name == "nvenc_av1")
		presetKey = "NVENCPreset2";
	const char *preset = config_get_string(config, "SimpleOutput", presetKey);

	VEKData video(vek_data_create(), VEKTakeRef());
	VEKData audio(vek_data_create(), VEKTakeRef());
	// The NVENC encoders take their preset under the setting name "preset2"; the others use
	// "preset".
	vek_data_set_string(video, strcmp(presetKey, "NVENCPreset2") == 0 ? "preset2" : "preset",
			    preset ? preset : "");
	vek_data_set_string(video, "rate_control", "CBR");
	vek_data_set_int(video, "bitrate", videoBitrate);
	if (advanced)
		vek_data_set_string(video, "x264opts", custom ? custom : "");
	vek_data_set_string(audio, "rate_control", "CBR");
	vek_data_set_int(audio, "bitrate", audioBitrate);

	// The service may change both objects. When its recommendations are ignored, only the two
	// bitrates are put back, and its other changes stay.
	vek_service_apply_encoder_settings(serviceStore.GetService(), video, audio);
	if (ignoreRecommended) {
		vek_data_set_int(video, "bitrate", videoBitrate);
		vek_data_set_int(audio, "bitrate", audioBitrate);
	}

	PreferEncodableFormat(streamVideoEncoder);

	vek_encoder_update(streamVideoEncoder, video);
	vek_encoder_update(streamAudioEncoder, audio);
	// The archive track gets the same audio settings as the stream, including what the service
	// changed.
	vek_encoder_update(archiveAudioEncoder, audio);
}

void SimpleOutput::SetupOutputs()
{
	Update();
	vek_encoder_set_video(streamVideoEncoder, vek_get_video());
	vek_encoder_set_audio(streamAudioEncoder, vek_get_audio());
	vek_encoder_set_audio(archiveAudioEncoder, vek_get_audio());
	// With "Stream" quality the recording has no encoders of its own, and the shared ones were
	// connected just above.
	if (!usesQualityPreset)
		return;
	if (losslessRecording) {
		// A lossless recording has no encoder objects, so its output is connected to the video and
		// audio directly.
		vek_output_set_media(recordOutput, vek_get_video(), vek_get_audio());
	} else {
		vek_encoder_set_video(recordVideoEncoder, vek_get_video());
		vek_encoder_set_audio(recordAudioEncoder, vek_get_audio());
	}
}

bool SimpleOutput::SetupStreaming(vek_service_t *service)
{
	if (!Active())
		SetupOutputs();
	// Holds the profile's bitrate without the service's changes, whereas the advanced kind passes
	// its stream encoder's current settings here.
	VEKData substitute(vek_data_create(), VEKTakeRef());
	vek_data_set_int(substitute, "bitrate", StreamAudioBitrate());
	if (!SetupStreamOutput(service, "simple_stream", streamVideoEncoder, streamAudioEncoder, 0,
			       substitute))
		return false;
	// Follows SetupStreamOutput because streamOutput has to be in place first. StartStreaming in
	// this kind does not set the service on the output itself.
	vek_output_set_service(streamOutput, service);
	return true;
}

bool SimpleOutput::StartStreaming(vek_service_t *service)
{
	config_t *config = Config();
	bool vod =
	    ArchiveTrackWanted(service, config_get_bool(config, "SimpleOutput", "VodTrackEnabled"),
			       config_get_bool(config, "SimpleOutput", "UseAdvanced"));
	return StartStreamOutput(service, archiveAudioEncoder, "simple_archive_aac", vod);
}

void SimpleOutput::TuneRecordingEncoder()
{
	// The quality value depends on the output size from the profile, so it is worked out again
	// each time a recording is prepared and not kept.
	int value = RecordingQualityValue(recordQuality, lowCpuPreset,
					  config_get_uint(Config(), "Video", "OutputCX"),
					  config_get_uint(Config(), "Video", "OutputCY"));
	// Not every Quick Sync encoder offers ICQ, so the encoder's own list of rate controls is
	// asked; without it the settings fall back to CQP.
	bool icq =
	    recordEncoderName == "qsv" && ListsItem(recordVideoEncoder, "rate_control", "ICQ");
	VEKData settings(vek_data_create(), VEKTakeRef());
	RecordingQualitySettings(settings, recordEncoderName, recordQuality, lowCpuPreset, value,
				 icq);
	vek_encoder_update(recordVideoEncoder, settings);

	VEKData audio(vek_data_create(), VEKTakeRef());
	vek_data_set_int(audio, "bitrate", 192);
	vek_data_set_string(audio, "rate_control", "CBR");
	vek_encoder_update(recordAudioEncoder, audio);
}

void SimpleOutput::PrepareRecording()
{
	// The file and the replay buffer share their encoders. If one is already running, they are set
	// up and attached, and changing them would disturb the active output.
	if (replayActive || recordActive)
		return;
	if (usesQualityPreset) {
		if (!losslessRecording)
			TuneRecordingEncoder();
	} else if (!StreamingActive()) {
		// Here the recording uses the stream's encoders, so their settings may be refreshed only
		// while no stream depends on them.
		Update();
	}
	if (!Active())
		SetupOutputs();
	// The lossless output encodes by itself and has no encoders to attach.
	if (!losslessRecording) {
		vek_output_set_video_encoder(recordOutput, recordVideoEncoder);
		vek_output_set_audio_encoder(recordOutput, recordAudioEncoder, 0);
	}
	if (replayOutput) {
		vek_output_set_video_encoder(replayOutput, recordVideoEncoder);
		vek_output_set_audio_encoder(replayOutput, recordAudioEncoder, 0);
	}
}

bool SimpleOutput::WriteRecordingSettings(bool replayBuffer)
{
	config_t *config = Config();
	const char *path = config_get_string(config, "SimpleOutput", "FilePath");
	const char *format = config_get_string(config, "SimpleOutput", "RecFormat");
	const char *muxer = config_get_string(config, "SimpleOutput", "MuxerCustom");
	bool noSpace = config_get_bool(config, "SimpleOutput", "FileNameWithoutSpace");
	const char *naming = config_get_string(config, "Output", "FilenameFormatting");
	bool overwrite = config_get_bool(config, "Output", "OverwriteIfExists");
	const char *prefix = config_get_string(config, "SimpleOutput", "RecRBPrefix");
	const char *suffix = config_get_string(config, "SimpleOutput", "RecRBSuffix");
	int rbTime = (int)config_get_int(config, "SimpleOutput", "RecRBTime");
	int rbSize = (int)config_get_int(config, "SimpleOutput", "RecRBSize");
	// A lossless recording goes into an AVI file whatever recording format the profile names.
	const char *extension = losslessRecording ? "avi" : format;

	VEKData settings(vek_data_create(), VEKTakeRef());
	if (replayBuffer) {
		std::string built = BuildFileNameFormat(naming, prefix, suffix);
		MakeOutputFileName(path, extension, noSpace, overwrite, built.c_str(),
				   [this] { window->ReportBadOutputPath(); });
		vek_data_set_string(settings, "directory", path);
		vek_data_set_string(settings, "format", built.c_str());
		vek_data_set_string(settings, "extension", format);
		vek_data_set_bool(settings, "allow_spaces", !noSpace);
		vek_data_set_int(settings, "max_time_sec", rbTime);
		// On the stream's encoders the bitrate is constant, so the duration alone bounds the
		// buffer. Constant quality has no fixed bitrate, so RecRBSize caps the memory.
		vek_data_set_int(settings, "max_size_mb", usesQualityPreset ? rbSize : 0);
		vek_data_set_string(settings, "muxer_settings", muxer ? muxer : "");
		vek_output_update(replayOutput, settings);
	} else {
		// Without prefix and suffix this call only replaces reserved characters: a format such as
		// "a:b" becomes "a_b".
		std::string built = BuildFileNameFormat(naming, nullptr, nullptr);
		std::string file = MakeRecordingPath(path, extension, noSpace, overwrite,
						     built.c_str(), losslessRecording);
		vek_data_set_string(settings, losslessRecording ? "url" : "path", file.c_str());
		vek_data_set_string(settings, "muxer_settings", muxer ? muxer : "");
		vek_output_update(recordOutput, settings);
	}
	return true;
}

bool SimpleOutput::StartRecording()
{
	// The encoders are configured and attached first, then the output gets its file path, and only
	// then is it started.
	PrepareRecording();
	WriteRecordingSettings(false);
	if (vek_output_start(recordOutput))
		return true;
	return ShowStartFailure("Output.StartRecordingFailed",
				vek_output_get_last_error(recordOutput));
}

bool SimpleOutput::StartReplayBuffer()
{
	PrepareRecording();
	WriteRecordingSettings(true);
	if (vek_output_start(replayOutput))
		return true;
	return ShowStartFailure("Output.StartReplayFailed", nullptr);
}

} // namespace

int RecordingQualityValue(const std::string &quality, bool lowCpu, uint32_t cx, uint32_t cy)
{
	// Lower values mean better quality. The low-CPU preset compresses less well, so it starts two
	// steps lower to make up for that.
	int base = quality == "HQ" ? (lowCpu ? 14 : 16) : (lowCpu ? 21 : 23);
	// Small pictures show artefacts more when enlarged, so the value drops by up to 10 as the
	// diagonal shrinks below 2000 pixels. For 1920x1080 the diagonal is about 2203 and capped, so
	// 23 stays 23. For 1280x720 it is about 1469, the reduction is 2.66, cut to 2, and 23 becomes
	// 21.
	double diagonal = std::sqrt((double)cx * cx + (double)cy * cy);
	return base - (int)((1.0 - std::min(diagonal, 2000.0) / 2000.0) * 10.0);
}

void RecordingQualitySettings(vek_data_t *settings, const std::string &name,
			      const std::string &quality, bool lowCpu, int value, bool icq)
{
	// Compares only the first four characters, so both "x264" and "x264_lowcpu" match. A name that
	// fits no branch leaves the settings as they were.
	if (name.compare(0, 4, "x264") == 0) {
		vek_data_set_int(settings, "crf", value);
		vek_data_set_bool(settings, "use_bufsize", true);
		vek_data_set_string(settings, "rate_control", "CRF");
		vek_data_set_string(settings, "profile", "high");
		vek_data_set_string(settings, "preset", lowCpu ? "ultrafast" : "veryfast");
	} else if (name == "qsv") {
		vek_data_set_string(settings, "profile", "high");
		if (icq) {
			vek_data_set_string(settings, "rate_control", "ICQ");
			vek_data_set_int(settings, "icq_quality", value);
		} else {
			vek_data_set_string(settings, "rate_control", "CQP");
			// One quantizer for I, P and B frames keeps the quality level the same across frame
			// types.
			vek_data_set_int(settings, "qpi", value);
			vek_data_set_int(settings, "qpp", value);
			vek_data_set_int(settings, "qpb", value);
		}
	} else if (name == "amd" || name == "amd_hevc") {
		vek_data_set_string(settings, "rate_control", "CQP");
		vek_data_set_string(settings, "profile", "high");
		vek_data_set_string(settings, "preset", "quality");
		vek_data_set_int(settings, "cqp", value);
	} else if (name == "nvenc" || name == "nvenc_hevc" || name == "nvenc_av1") {
		vek_data_set_string(settings, "rate_control", "CQP");
		// "high" is an H.264 profile; HEVC and AV1 call their usual one "main".
		vek_data_set_string(settings, "profile", name == "nvenc" ? "high" : "main");
		vek_data_set_int(settings, "cqp", value);
	} else if (name == "apple_h264") {
		vek_data_set_string(settings, "rate_control", "CRF");
		vek_data_set_string(settings, "profile", "high");
		// On this scale a higher number means better quality, the reverse of CRF, so the computed
		// value is not used and HQ gets the larger constant.
		vek_data_set_int(settings, "quality", quality == "HQ" ? 70 : 50);
	}
}

BasicOutputHandler *CreateSimpleOutputHandler(ProgramContext &context, OutputHandlerWindow *window,
					      const OutputHandlerParts &parts)
{
	// Ownership passes to the caller, and a setup failure arrives as a thrown const char *.
	return new SimpleOutput(context, window, parts);
}
