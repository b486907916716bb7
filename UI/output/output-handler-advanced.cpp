/* The advanced kind: encoder kinds and settings from the profile's two
 * encoder files, six audio tracks with an AAC encoder each, the stream's and
 * the archive's track, a standard or FFmpeg recording, file splitting and
 * rescaling. UI thread. */

#include "output/output-handler.hpp"
#include "output/service-store.hpp"
#include "main-window/program-context.hpp"
#include "output/audio-encoders.hpp"
#include "output/file-names.hpp"
#include "vek-app.hpp"

#include <util/dstr.h>

#include <cstdio>
#include <cstring>

namespace
{

// Profile keys count tracks from 1 to 6, while the arrays, the mask bits and the encoders' track
// index count from 0, hence the i + 1 and track - 1 conversions below.
constexpr int TrackCount = 6;

/* "WxH" of a scale key when its switch is on, else 0 x 0 (no scaling). */
void ReadScaleSize(config_t *config, const char *onKey, const char *sizeKey, uint32_t &cx,
		   uint32_t &cy)
{
	cx = cy = 0;
	const char *text = config_get_string(config, "AdvOut", sizeKey);
	if (!config_get_bool(config, "AdvOut", onKey) || !text || !*text)
		return;
	// Parsed into locals so that text with a single number, such as "1280", leaves both sizes at 0
	// instead of setting only the width.
	unsigned w, h;
	if (sscanf(text, "%ux%u", &w, &h) == 2)
		cx = w, cy = h;
}

/* The offered bitrate closest to the track's "Track<N>Bitrate". */
int TrackBitrate(config_t *config, int track)
{
	// The track is one-based here, so a caller looping over the arrays passes i + 1; track 1 reads
	// "Track1Bitrate".
	char key[32];
	snprintf(key, sizeof(key), "Track%dBitrate", track);
	return FindClosestAudioBitrate((int)config_get_uint(config, "AdvOut", key));
}

// Tells rate controls that aim at a bitrate from those that aim at a quality; null and names such
// as "CRF" or "CQP" give false. StartReplayBuffer uses the answer to decide whether the buffer
// needs a size limit.
bool IsBitrateRateControl(const char *rc)
{
	return rc &&
	       (astrcmpi(rc, "CBR") == 0 || astrcmpi(rc, "VBR") == 0 || astrcmpi(rc, "ABR") == 0);
}

// The four flags are set in the constructor alone, so another recording type or recording encoder
// in the profile takes effect only with a new handler. Bitrates, track choices and file settings
// are read from the profile again when a stream or recording is prepared. The stream and archive
// have audio encoders apart from the six track encoders, so that a service's audio limits do not
// reach the recorded tracks.
struct AdvancedOutput : BasicOutputHandler {
	VEKEncoder streamAudioEncoder;
	VEKEncoder archiveAudioEncoder;
	VEKEncoder trackAudioEncoders[TrackCount];
	VEKEncoder streamVideoEncoder;
	VEKEncoder recordVideoEncoder;
	bool ffmpegRecording = false;
	// False together with ffmpegRecording means that the FFmpeg output writes to the address in
	// "FFURL", and StartRecording then builds no file name.
	bool ffmpegToFile = false;
	bool recordUsesStreamEncoder = false;
	bool bitrateRateControl = false;
	std::string trackAudioIds[TrackCount];

	AdvancedOutput(ProgramContext &context, OutputHandlerWindow *window,
		       const OutputHandlerParts &parts);
	~AdvancedOutput() override;

	config_t *Config() const { return context.GetProfileConfig(); }
	void ApplyStreamEncoderSettings();
	void ApplyAudioTrackSettings();
	void WriteRecordingSettings();
	void WriteFFmpegSettings();
	void PrepareRecording();
	/* Directory, extension, naming, no-space and overwrite of the
	 * recording's files. */
	struct FileSettings {
		// The strings are the pointers that config_get_string returned, not copies, so use them
		// before the profile's config is changed.
		const char *dir, *ext, *format;
		bool noSpace, overwrite;
	};
	FileSettings ReadFileSettings() const;

	bool SetupStreaming(vek_service_t *service) override;
	bool StartStreaming(vek_service_t *service) override;
	bool StartRecording() override;
	bool StartReplayBuffer() override;
	void Update() override;
	void SetupOutputs() override;
};

AdvancedOutput::AdvancedOutput(ProgramContext &context, OutputHandlerWindow *window,
			       const OutputHandlerParts &parts)
    : BasicOutputHandler(context, window, parts)
{
	config_t *config = Config();
	const char *recType = config_get_string(config, "AdvOut", "RecType");
	const char *streamEncoder = config_get_string(config, "AdvOut", "Encoder");
	const char *recordEncoder = config_get_string(config, "AdvOut", "RecEncoder");
	ffmpegRecording = recType && astrcmpi(recType, "FFmpeg") == 0;
	ffmpegToFile = ffmpegRecording && config_get_bool(config, "AdvOut", "FFOutputToFile");
	// "none" as the recording encoder means that the recording shares the stream's video encoder.
	// No recording encoder is created then, and recordVideoEncoder stays empty.
	recordUsesStreamEncoder = recordEncoder && astrcmpi(recordEncoder, "none") == 0;

	VEKData streamSettings(ReadProfileEncoderJson("streamEncoder.json"), VEKTakeRef());
	VEKData recordSettings(ReadProfileEncoderJson("recordEncoder.json"), VEKTakeRef());

	if (ffmpegRecording) {
		recordOutput = VEKOutput(
		    vek_output_create("ffmpeg_output", "adv_ffmpeg_output", nullptr, nullptr),
		    VEKTakeRef());
		// The constructor reports failure by throwing a string literal, to be caught as const char
		// *. The destructor's body does not run in that case; the members built so far and the
		// base class clean up after themselves.
		if (!recordOutput)
			throw "Failed to create recording FFmpeg output (advanced output)";
	} else {
		CreateFileOutputs(config_get_bool(config, "AdvOut", "RecRB"), "adv_file_output",
				  "Failed to create replay buffer output (advanced output)",
				  "Failed to create recording output (advanced output)");
		if (!recordUsesStreamEncoder) {
			recordVideoEncoder =
			    VEKEncoder(CreateVideoEncoder(recordEncoder, "advanced_video_recording",
							  recordSettings),
				       VEKTakeRef());
			if (!recordVideoEncoder)
				throw "Failed to create recording video encoder (advanced output)";
		}
	}

	streamVideoEncoder =
	    VEKEncoder(CreateVideoEncoder(streamEncoder, "advanced_video_stream", streamSettings),
		       VEKTakeRef());
	if (!streamVideoEncoder)
		throw "Failed to create streaming video encoder (advanced output)";

	// Looks at the settings of the encoder that will really feed the recording, which is the
	// stream's own when the two are shared.
	bitrateRateControl = IsBitrateRateControl(vek_data_get_string(
	    recordUsesStreamEncoder ? streamSettings : recordSettings, "rate_control"));

	for (int i = 0; i < TrackCount; i++) {
		char name[32];
		snprintf(name, sizeof(name), "adv_aac%d", i);
		if (!EnsureAacEncoder(trackAudioEncoders[i], trackAudioIds[i],
				      TrackBitrate(config, i + 1), name, i))
			throw "Failed to create audio encoder (advanced output)";
	}

	/* Empty ids: new encoders whatever the track encoders' kinds. */
	int streamTrack = ReadTrackNumber(config, "AdvOut", "TrackIndex");
	int vodTrack = ReadTrackNumber(config, "AdvOut", "VodTrackIndex");
	std::string streamId, archiveId;
	// The last argument is the zero-based track index, so TrackIndex 1 gives 0. A track encoder
	// may read the same track, but this one can take different settings.
	if (!EnsureAacEncoder(streamAudioEncoder, streamId, TrackBitrate(config, streamTrack),
			      "adv_stream_aac", streamTrack - 1))
		throw "Failed to create streaming audio encoder (advanced output)";
	if (!EnsureAacEncoder(archiveAudioEncoder, archiveId, TrackBitrate(config, vodTrack),
			      "adv_archive_aac", vodTrack - 1))
		throw "Failed to create archive audio encoder (advanced output)";

	ConnectRecordingSignals(true);
}

AdvancedOutput::~AdvancedOutput()
{
	// Lets go of the encoders while the base class and the outputs it holds still exist, since a
	// derived destructor's body runs before the base is torn down.
	streamAudioEncoder = nullptr;
	archiveAudioEncoder = nullptr;
	for (VEKEncoder &encoder : trackAudioEncoders)
		encoder = nullptr;
	streamVideoEncoder = nullptr;
	recordVideoEncoder = nullptr;
}

void AdvancedOutput::ApplyStreamEncoderSettings()
{
	config_t *config = Config();
	bool applyService = config_get_bool(config, "AdvOut", "ApplyServiceSettings");
	bool ignoreRecommended = config_get_bool(config, "Stream1", "IgnoreRecommended");
	bool dynBitrate = config_get_bool(config, "Output", "DynamicBitrate");
	const char *encoder = config_get_string(config, "AdvOut", "Encoder");

	// Settings are layered from weakest to strongest: the encoder's defaults, the profile's file,
	// then the service. Starting from the defaults gives a value to each key that the file leaves
	// out.
	VEKData settings(vek_encoder_get_defaults(streamVideoEncoder), VEKTakeRef());
	if (!settings)
		settings = VEKData(vek_data_create(), VEKTakeRef());
	VEKData file(ReadProfileEncoderJson("streamEncoder.json"), VEKTakeRef());
	vek_data_apply(settings, file);

	if (applyService) {
		// Both values are read before the service can overwrite them, because they are needed for
		// the comparison and the restore below.
		long long bitrate = vek_data_get_int(settings, "bitrate");
		long long keyint = vek_data_get_int(settings, "keyint_sec");
		vek_service_apply_encoder_settings(serviceStore.GetService(), settings, nullptr);
		if (ignoreRecommended)
			vek_data_set_int(settings, "bitrate", bitrate);
		// The shorter keyframe interval wins. With 1 in the profile and 2 from the service, 1 is
		// put back; with 4 and 2, the service's 2 stays. A profile value of 0 is not put back, so
		// the service's choice stands.
		if (keyint && keyint < vek_data_get_int(settings, "keyint_sec"))
			vek_data_set_int(settings, "keyint_sec", keyint);
	}
	// Comes after the file and the service so that neither can turn lookahead back on while
	// dynamic bitrate is in use with this encoder.
	if (dynBitrate && encoder && astrcmpi(encoder, "zarvik_nvenc") == 0)
		vek_data_set_bool(settings, "lookahead", false);

	PreferEncodableFormat(streamVideoEncoder);
	vek_encoder_update(streamVideoEncoder, settings);
}

void AdvancedOutput::ApplyAudioTrackSettings()
{
	config_t *config = Config();
	bool applyService = config_get_bool(config, "AdvOut", "ApplyServiceSettings");
	bool ignoreRecommended = config_get_bool(config, "Stream1", "IgnoreRecommended");
	int streamTrack = ReadTrackNumber(config, "AdvOut", "TrackIndex");
	int vodTrack = ReadTrackNumber(config, "AdvOut", "VodTrackIndex");

	// The first loop fills one settings object per track from the profile and names the encoders;
	// the second hands them out. A track without a name in the profile gets "Track" and its
	// number, such as "Track3".
	VEKData settings[TrackCount];
	for (int i = 0; i < TrackCount; i++) {
		char key[32];
		settings[i] = VEKData(vek_data_create(), VEKTakeRef());
		vek_data_set_int(settings[i], "bitrate", TrackBitrate(config, i + 1));
		snprintf(key, sizeof(key), "Track%dName", i + 1);
		const char *name = config_get_string(config, "AdvOut", key);
		std::string fallback = "Track" + std::to_string(i + 1);
		vek_encoder_set_name(trackAudioEncoders[i],
				     name && *name ? name : fallback.c_str());
	}

	for (int i = 0; i < TrackCount; i++) {
		int track = i + 1;
		// Runs before the service changes settings[i], so the encoder used for recording is given
		// the profile's bitrate. Moved below the service call, it would be given the service's
		// limits.
		vek_encoder_update(trackAudioEncoders[i], settings[i]);
		if (track != streamTrack && track != vodTrack)
			continue;
		if (applyService) {
			long long bitrate = vek_data_get_int(settings[i], "bitrate");
			vek_service_apply_encoder_settings(serviceStore.GetService(), nullptr,
							   settings[i]);
			if (ignoreRecommended)
				vek_data_set_int(settings[i], "bitrate", bitrate);
		}
		// Two separate tests, not an else: when the stream and the archive use the same track,
		// both encoders need the settings.
		if (track == streamTrack)
			vek_encoder_update(streamAudioEncoder, settings[i]);
		if (track == vodTrack)
			vek_encoder_update(archiveAudioEncoder, settings[i]);
	}
}

void AdvancedOutput::Update()
{
	ApplyStreamEncoderSettings();
	// In the two excluded cases recordVideoEncoder is empty, as the recording either borrows the
	// stream's encoder or leaves encoding to the FFmpeg output.
	if (!recordUsesStreamEncoder && !ffmpegRecording) {
		VEKData settings(ReadProfileEncoderJson("recordEncoder.json"), VEKTakeRef());
		vek_encoder_update(recordVideoEncoder, settings);
	}
	ApplyAudioTrackSettings();
}

void AdvancedOutput::SetupOutputs()
{
	config_t *config = Config();
	// Ties the encoders to the current video and audio. SetupStreaming and PrepareRecording come
	// here only while nothing is active, so a running output does not have its encoders rebound.
	vek_encoder_set_video(streamVideoEncoder, vek_get_video());
	if (recordVideoEncoder)
		vek_encoder_set_video(recordVideoEncoder, vek_get_video());
	for (VEKEncoder &encoder : trackAudioEncoders)
		vek_encoder_set_audio(encoder, vek_get_audio());
	vek_encoder_set_audio(streamAudioEncoder, vek_get_audio());
	vek_encoder_set_audio(archiveAudioEncoder, vek_get_audio());

	uint32_t cx, cy;
	ReadScaleSize(config, "Rescale", "RescaleRes", cx, cy);
	if (streamOutput && !streamUsesAlt)
		vek_output_set_audio_encoder(streamOutput, streamAudioEncoder, 0);
	// With rescaling off the size is 0 x 0, which also clears a scaled size left from an earlier
	// setup.
	vek_encoder_set_scaled_size(streamVideoEncoder, cx, cy);
	vek_encoder_set_video(streamVideoEncoder, vek_get_video());

	vek_service_t *service = serviceStore.GetService();
	// For a custom server the service's settings are applied even with ApplyServiceSettings off.
	// They go into a fresh object, so the update carries just the keys the service writes and none
	// of the profile's.
	if (strcmp(vek_service_get_type(service), "rtmp_custom") == 0) {
		VEKData settings(vek_data_create(), VEKTakeRef());
		vek_service_apply_encoder_settings(service, settings, nullptr);
		vek_encoder_update(streamVideoEncoder, settings);
	}

	if (ffmpegRecording)
		WriteFFmpegSettings();
	else
		WriteRecordingSettings();
}

void AdvancedOutput::WriteRecordingSettings()
{
	config_t *config = Config();
	const char *path = config_get_string(config, "AdvOut", "RecFilePath");
	const char *muxer = config_get_string(config, "AdvOut", "RecMuxerCustom");
	const char *format = config_get_string(config, "AdvOut", "RecFormat");
	bool flv = format && strcmp(format, "flv") == 0;

	// The replay buffer records with the same encoders as the file. Either entry can be null, for
	// instance when there is no replay buffer, hence the test in each loop.
	vek_output_t *outputs[] = {recordOutput, replayOutput};
	vek_encoder_t *video = streamVideoEncoder;
	if (!recordUsesStreamEncoder) {
		uint32_t cx, cy;
		ReadScaleSize(config, "RecRescale", "RecRescaleRes", cx, cy);
		vek_encoder_set_scaled_size(recordVideoEncoder, cx, cy);
		vek_encoder_set_video(recordVideoEncoder, vek_get_video());
		video = recordVideoEncoder;
	}
	for (vek_output_t *output : outputs)
		if (output)
			vek_output_set_video_encoder(output, video);

	if (flv) {
		// FLV gets a single audio encoder. FLVTrack 0 means the stream's track: with TrackIndex 2
		// the recording uses trackAudioEncoders[1].
		int track = config_get_int(config, "AdvOut", "FLVTrack")
				? ReadTrackNumber(config, "AdvOut", "FLVTrack")
				: ReadTrackNumber(config, "AdvOut", "TrackIndex");
		for (vek_output_t *output : outputs)
			if (output)
				vek_output_set_audio_encoder(output, trackAudioEncoders[track - 1],
							     0);
	} else {
		uint64_t mask = config_get_uint(config, "AdvOut", "RecTracks");
		// An empty selection would leave the recording without sound, so the stream's track stands
		// in: TrackIndex 3 gives the mask 4, which is bit 2.
		if (!mask)
			mask = 1ull << (ReadTrackNumber(config, "AdvOut", "TrackIndex") - 1);
		// Counts the output's audio slots, which are filled without gaps. Mask 5 selects tracks 1
		// and 3, and they land in slots 0 and 1.
		size_t idx = 0;
		for (int i = 0; i < TrackCount; i++) {
			if (!(mask & (1ull << i)))
				continue;
			for (vek_output_t *output : outputs)
				if (output)
					vek_output_set_audio_encoder(output, trackAudioEncoders[i],
								     idx);
			idx++;
		}
	}

	VEKData settings(vek_data_create(), VEKTakeRef());
	// This is the recording folder from the profile. StartRecording later writes the full file
	// path under the same key, just before the output starts.
	vek_data_set_string(settings, "path", path ? path : "");
	vek_data_set_string(settings, "muxer_settings", muxer ? muxer : "");
	for (vek_output_t *output : outputs)
		if (output)
			vek_output_update(output, settings);
}

void AdvancedOutput::WriteFFmpegSettings()
{
	config_t *config = Config();
	// Each row maps a profile key in "AdvOut" to the FFmpeg output's setting name. Text and
	// numbers are kept in separate tables because they are read and stored with different calls; a
	// missing text is passed as an empty string.
	static const struct {
		const char *key, *setting;
	} texts[] = {
	    {"FFURL", "url"},
	    {"FFFormat", "format_name"},
	    {"FFFormatMimeType", "format_mime_type"},
	    {"FFMCustom", "muxer_settings"},
	    {"FFVEncoder", "video_encoder"},
	    {"FFVCustom", "video_settings"},
	    {"FFAEncoder", "audio_encoder"},
	    {"FFACustom", "audio_settings"},
	};
	static const struct {
		const char *key, *setting;
	} numbers[] = {
	    {"FFVGOPSize", "gop_size"},           {"FFVBitrate", "video_bitrate"},
	    {"FFVEncoderId", "video_encoder_id"}, {"FFABitrate", "audio_bitrate"},
	    {"FFAEncoderId", "audio_encoder_id"},
	};

	VEKData settings(vek_data_create(), VEKTakeRef());
	for (const auto &t : texts) {
		const char *value = config_get_string(config, "AdvOut", t.key);
		vek_data_set_string(settings, t.setting, value ? value : "");
	}
	for (const auto &n : numbers)
		vek_data_set_int(settings, n.setting, config_get_int(config, "AdvOut", n.key));

	const char *scale = config_get_string(config, "AdvOut", "FFRescaleRes");
	int cx = 0, cy = 0;
	// The scale keys are written only when both numbers parse and neither is zero, so "1280x0"
	// leaves the size unscaled.
	if (config_get_bool(config, "AdvOut", "FFRescale") && scale &&
	    sscanf(scale, "%dx%d", &cx, &cy) == 2 && cx && cy) {
		vek_data_set_int(settings, "scale_width", cx);
		vek_data_set_int(settings, "scale_height", cy);
	}

	vek_output_set_mixers(recordOutput,
			      (size_t)config_get_int(config, "AdvOut", "FFAudioMixes"));
	// This output takes the video and audio themselves instead of encoder objects, since the
	// encoders are chosen by name in the settings.
	vek_output_set_media(recordOutput, vek_get_video(), vek_get_audio());
	vek_output_update(recordOutput, settings);
}

bool AdvancedOutput::SetupStreaming(vek_service_t *service)
{
	int streamTrack = ReadTrackNumber(Config(), "AdvOut", "TrackIndex");
	// A running file recording that shares the stream's encoder keeps its settings; changing them
	// now would alter the file being written.
	if (!recordUsesStreamEncoder || (!ffmpegRecording && !RecordingActive()))
		ApplyStreamEncoderSettings();
	ApplyAudioTrackSettings();
	if (!Active())
		SetupOutputs();
	// Read after ApplyAudioTrackSettings, so it holds the bitrate that was just given to the
	// stream's audio encoder.
	VEKData substitute(vek_encoder_get_settings(streamAudioEncoder), VEKTakeRef());
	return SetupStreamOutput(service, "adv_stream", streamVideoEncoder, streamAudioEncoder,
				 streamTrack - 1, substitute);
}

bool AdvancedOutput::StartStreaming(vek_service_t *service)
{
	config_t *config = Config();
	vek_output_set_service(streamOutput, service);
	bool vod =
	    ArchiveTrackWanted(service, config_get_bool(config, "AdvOut", "VodTrackEnabled"), true);
	// An archive track equal to the stream's track would only repeat the same sound, so it is
	// dropped: TrackIndex 1 with VodTrackIndex 1 streams one track.
	vod = vod && ReadTrackNumber(config, "AdvOut", "TrackIndex") !=
			 ReadTrackNumber(config, "AdvOut", "VodTrackIndex");
	return StartStreamOutput(service, archiveAudioEncoder, "adv_archive_aac", vod);
}

void AdvancedOutput::PrepareRecording()
{
	// Common to recordings and the replay buffer. When the recording shares the stream's encoder,
	// a live stream must keep its settings, so they are refreshed only while no stream runs.
	if (recordUsesStreamEncoder) {
		if (!StreamingActive())
			ApplyStreamEncoderSettings();
	} else if (!ffmpegRecording) {
		VEKData settings(ReadProfileEncoderJson("recordEncoder.json"), VEKTakeRef());
		vek_encoder_update(recordVideoEncoder, settings);
	}
	ApplyAudioTrackSettings();
	if (!Active())
		SetupOutputs();
}

AdvancedOutput::FileSettings AdvancedOutput::ReadFileSettings() const
{
	config_t *config = Config();
	FileSettings f;
	// The FFmpeg keys apply only when FFmpeg writes a file. The naming format and the overwrite
	// switch come from the "Output" section for both kinds.
	f.dir = config_get_string(config, "AdvOut", ffmpegToFile ? "FFFilePath" : "RecFilePath");
	f.ext = config_get_string(config, "AdvOut", ffmpegToFile ? "FFExtension" : "RecFormat");
	f.format = config_get_string(config, "Output", "FilenameFormatting");
	f.noSpace = config_get_bool(
	    config, "AdvOut", ffmpegToFile ? "FFFileNameWithoutSpace" : "RecFileNameWithoutSpace");
	f.overwrite = config_get_bool(config, "Output", "OverwriteIfExists");
	return f;
}

bool AdvancedOutput::StartRecording()
{
	config_t *config = Config();
	PrepareRecording();

	// An FFmpeg recording to an address skips this block, so the "url" set by WriteFFmpegSettings
	// stays in force.
	if (!ffmpegRecording || ffmpegToFile) {
		FileSettings f = ReadFileSettings();
		bool split = config_get_bool(config, "AdvOut", "RecSplitFile");
		std::string file =
		    MakeRecordingPath(f.dir, f.ext, f.noSpace, f.overwrite, f.format, ffmpegToFile);
		VEKData settings(vek_data_create(), VEKTakeRef());
		// The FFmpeg output takes its target from "url" even when that is a file path; the file
		// output reads "path".
		vek_data_set_string(settings, ffmpegToFile ? "url" : "path", file.c_str());
		if (split) {
			const char *type = config_get_string(config, "AdvOut", "RecSplitFileType");
			bool byTime = type && astrcmpi(type, "Time") == 0;
			bool bySize = type && astrcmpi(type, "Size") == 0;
			// With splitting on, the output also gets the parts of the name, because the path
			// above names only the first file and later ones need names of their own.
			vek_data_set_string(settings, "directory", f.dir);
			vek_data_set_string(settings, "format", f.format);
			vek_data_set_string(settings, "extension", f.ext);
			vek_data_set_bool(settings, "allow_spaces", !f.noSpace);
			vek_data_set_bool(settings, "allow_overwrite", f.overwrite);
			vek_data_set_bool(settings, "split_file", true);
			// The profile holds minutes and the output expects seconds, so 15 becomes 900. Only
			// the limit matching the split type is set; the other is 0.
			vek_data_set_int(
			    settings, "max_time_sec",
			    byTime ? config_get_int(config, "AdvOut", "RecSplitFileTime") * 60 : 0);
			vek_data_set_int(
			    settings, "max_size_mb",
			    bySize ? config_get_int(config, "AdvOut", "RecSplitFileSize") : 0);
		}
		vek_output_update(recordOutput, settings);
	}

	if (vek_output_start(recordOutput))
		return true;
	return ShowStartFailure("Output.StartRecordingFailed",
				vek_output_get_last_error(recordOutput));
}

bool AdvancedOutput::StartReplayBuffer()
{
	config_t *config = Config();
	PrepareRecording();

	if (!ffmpegRecording || ffmpegToFile) {
		FileSettings f = ReadFileSettings();
		// Prefix and suffix are read from the "SimpleOutput" section in this kind too, so both
		// kinds share one pair of values.
		const char *prefix = config_get_string(config, "SimpleOutput", "RecRBPrefix");
		const char *suffix = config_get_string(config, "SimpleOutput", "RecRBSuffix");
		std::string format = BuildFileNameFormat(f.format, prefix, suffix);
		MakeOutputFileName(f.dir, f.ext, f.noSpace, f.overwrite, format.c_str(),
				   [this] { window->ReportBadOutputPath(); });
		VEKData settings(vek_data_create(), VEKTakeRef());
		vek_data_set_string(settings, "directory", f.dir);
		vek_data_set_string(settings, "format", format.c_str());
		vek_data_set_string(settings, "extension", f.ext);
		vek_data_set_bool(settings, "allow_spaces", !f.noSpace);
		vek_data_set_int(settings, "max_time_sec",
				 config_get_int(config, "AdvOut", "RecRBTime"));
		// With a bitrate-based rate control the duration already bounds the buffer's size, so no
		// size is given. With a quality-based one the size depends on the picture, and RecRBSize
		// limits it.
		vek_data_set_int(
		    settings, "max_size_mb",
		    bitrateRateControl ? 0 : config_get_int(config, "AdvOut", "RecRBSize"));
		vek_output_update(replayOutput, settings);
	}

	if (vek_output_start(replayOutput))
		return true;
	return ShowStartFailure("Output.StartReplayFailed",
				vek_output_get_last_error(replayOutput));
}

} // namespace

BasicOutputHandler *CreateAdvancedOutputHandler(ProgramContext &context,
						OutputHandlerWindow *window,
						const OutputHandlerParts &parts)
{
	// The caller owns the returned handler. A failed setup leaves here as the constructor's const
	// char * exception, not as a null result.
	return new AdvancedOutput(context, window, parts);
}
