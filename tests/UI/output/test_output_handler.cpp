/* The output handler on the real main window and core: recordings read
 * back with ffprobe, streams to nginx on loopback, the replay buffer, the
 * tables the handler reads the profile with, and its failures. */

#include "output_fixture.hpp"
#include "../../vek-outputs/rtmp-servers.hpp"

#include <vek-frontend-api.h>
#include <vek-module.h>

#include <util/platform.h>

#include <thread>

namespace
{

using namespace output_test;

// A null encoder reads as the empty string, so a table can expect "" for "no encoder in this slot"
// and a failed lookup shows up as a mismatch instead of a crash in the string comparison.
const char *EncoderName(vek_encoder_t *encoder)
{
	return encoder ? vek_encoder_get_name(encoder) : "";
}

// Reads one number from the live settings of an encoder found by name. A missing encoder gives -1,
// which none of the tables expects, so a wrong name fails the comparison by itself.
long long EncoderInt(const char *name, const char *key)
{
	// The lookup hands out a reference, so both it and the settings reference below are given back
	// before the value is returned.
	vek_encoder_t *encoder = vek_get_encoder_by_name(name);
	if (!encoder)
		return -1;
	vek_data_t *settings = vek_encoder_get_settings(encoder);
	long long value = vek_data_get_int(settings, key);
	vek_data_release(settings);
	vek_encoder_release(encoder);
	return value;
}

// Builds a service from string settings; an empty list gives a service with no server at all,
// which the output type test uses. The caller owns the returned reference and must release it.
vek_service_t *MakeService(const char *kind,
			   std::initializer_list<std::pair<const char *, const char *>> values)
{
	vek_data_t *settings = vek_data_create();
	for (const auto &[key, value] : values)
		vek_data_set_string(settings, key, value);
	vek_service_t *service = vek_service_create(kind, "output test", settings, nullptr);
	vek_data_release(settings);
	return service;
}

// With quality "Stream" the recording has no encoder of its own: it shares "simple_video_stream",
// so the 800 kb/s set here are the stream's. The test then follows one recording from start to
// stop and checks the flags, the container and the picture.
TEST_F(OutputTest, SimpleStreamQualityRecordsTheProgramToMkv)
{
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()},
			 {"SimpleOutput", "RecQuality", "Stream"},
			 {"SimpleOutput", "StreamEncoder", "x264"},
			 {"SimpleOutput", "VBitrate", "800"}});
	BasicOutputHandler *handler = Handler();
	ASSERT_TRUE(handler->StartRecording());
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
	EXPECT_TRUE(RecordingActiveFlag);
	EXPECT_STREQ(EncoderName(vek_output_get_video_encoder(handler->recordOutput)),
		     "simple_video_stream");
	// At 30 frames a second 60 frames are two seconds, which leaves a picture at 1.0 s for the
	// check further down.
	ASSERT_TRUE(WaitFrames(handler->recordOutput, 60));
	handler->StopRecording();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
	EXPECT_FALSE(RecordingActiveFlag);
	EXPECT_FALSE(handler->Active());

	std::string file = handler->CurrentRecordingPath();
	EXPECT_EQ(file.substr(file.size() - 4), ".mkv");
	EXPECT_EQ(Streams(file), "h264,video,320,180\naac,audio\n");
	/* The muxer drops what the encoder delivered past the stop, which the
	 * output has already counted. */
	int frames = VideoFrames(file);
	// The lower bound is what was waited for, the upper one what the output counted; an exact
	// number would depend on where the stop falls.
	EXPECT_GE(frames, 60);
	EXPECT_LE(frames, vek_output_get_total_frames(handler->recordOutput));
	std::string rgb = Picture(file, 1.0, 320, 180);
	ASSERT_FALSE(rgb.empty());
	// The program shows a green block in the top left corner on red. One point inside and one far
	// outside tell a right picture from a flipped, shifted or wrongly coloured one.
	EXPECT_TRUE(Near(rgb, 320, 20, 10, 0, 255, 0)) << "the block in the top left corner";
	EXPECT_TRUE(Near(rgb, 320, 300, 170, 255, 0, 0)) << "the frame elsewhere";
}

// Any quality but "Stream" leaves the stream's encoders alone: "HQ" records with a separate x264
// and AAC pair, and "Lossless" goes through the FFmpeg output with no shared encoder.
TEST_F(OutputTest, SimpleQualityPresetsUseTheirOwnEncodersOrLosslessAvi)
{
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()},
			 {"SimpleOutput", "RecQuality", "HQ"},
			 {"SimpleOutput", "RecEncoder", "x264"},
			 {"SimpleOutput", "RecRB", "true"}});
	BasicOutputHandler *handler = Handler();
	EXPECT_NE(handler->replayOutput, nullptr);
	ASSERT_TRUE(handler->StartRecording());
	EXPECT_STREQ(EncoderName(vek_output_get_video_encoder(handler->recordOutput)),
		     "simple_video_recording");
	EXPECT_STREQ(EncoderName(vek_output_get_audio_encoder(handler->recordOutput, 0)),
		     "simple_aac_recording");
	// The quality value depends on the picture size: "HQ" is 16 at 1920x1080, as the table in
	// SimpleEncoderIdsAndQualityValues has it, and 8 less at this small size.
	EXPECT_EQ(EncoderInt("simple_video_recording", "crf"), 8) << "HQ at 320x180";
	ASSERT_TRUE(WaitFrames(handler->recordOutput, 30));
	handler->StopRecording();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
	EXPECT_EQ(Streams(handler->CurrentRecordingPath()), "h264,video,320,180\naac,audio\n");

	// The first recording left its own started and stopped events behind; without clearing them
	// the waits below would be met by those at once.
	events.clear();
	Reset("Simple", {{"SimpleOutput", "RecQuality", "Lossless"}});
	// The handler is fetched again after Reset, since a pointer from before may belong to a
	// handler that has been replaced.
	handler = Handler();
	EXPECT_EQ(handler->replayOutput, nullptr);
	EXPECT_STREQ(vek_output_get_id(handler->recordOutput), "ffmpeg_output");
	ASSERT_TRUE(handler->StartRecording());
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
	ASSERT_TRUE(WaitFrames(handler->recordOutput, 30));
	handler->StopRecording();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
	std::string file = handler->CurrentRecordingPath();
	EXPECT_EQ(file.substr(file.size() - 4), ".avi");
	EXPECT_EQ(Streams(file), "utvideo,video,320,180\npcm_s16le,audio\n");
}

/* "RecTracks" 5 gives tracks 1 and 3 in order; "keyint_sec" 1 in the
 * recording encoder's file a key frame every 30 frames; FLV with "FLVTrack"
 * 3 carries track 3 alone. */
TEST_F(OutputTest, AdvancedRecordingTracksAndEncoderFile)
{
	// The stream is a temporary, so the file is written and closed at the end of this statement,
	// before Reset makes a handler that reads it.
	std::ofstream(Profile("recordEncoder.json"))
	    << R"({"rate_control": "CBR", "bitrate": 800, "keyint_sec": 1})";
	// Each audio track carries its own tone, 440 Hz on track 1 and 1000 Hz on track 3, so the
	// frequency found in a file tells which track went into it. The FLV row asks for track 1 in
	// "RecTracks" and still expects 1000 Hz, because "FLVTrack" decides there.
	const struct {
		const char *format, *tracks, *flvTrack;
		std::vector<int> tones;
		std::string streams;
	} cases[] = {
	    {"mkv", "5", "1", {440, 1000}, "h264,video,320,180\naac,audio\naac,audio\n"},
	    {"flv", "1", "3", {1000}, "h264,video,320,180\naac,audio\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.format);
		events.clear();
		Reset("Advanced", {{"AdvOut", "RecFilePath", out->path.c_str()},
				   {"AdvOut", "RecEncoder", "vek_x264"},
				   {"AdvOut", "RecFormat", c.format},
				   {"AdvOut", "RecTracks", c.tracks},
				   {"AdvOut", "FLVTrack", c.flvTrack}});
		BasicOutputHandler *handler = Handler();
		ASSERT_TRUE(handler->StartRecording());
		// The key frame check reads frames 0 to 60, so at least 61 must reach the file; 65 leaves
		// a few to spare for what is dropped at the stop.
		ASSERT_TRUE(WaitFrames(handler->recordOutput, 65));
		handler->StopRecording();
		ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
		std::string file = handler->CurrentRecordingPath();
		EXPECT_EQ(Streams(file), c.streams);
		// A tenth either way is wide enough for a measured frequency and still keeps the two tones
		// well apart.
		for (size_t i = 0; i < c.tones.size(); i++)
			EXPECT_NEAR(ToneFrequency(file, (int)i), c.tones[i], c.tones[i] * 0.1)
			    << "audio stream " << i;
		std::string keys = KeyFrames(file);
		ASSERT_GE(keys.size(), 61u);
		// Frames 0, 30 and 60 must be key frames and the ones between must not. The second half
		// matters as well: an encoder that ignored the file could put key frames elsewhere.
		for (size_t i = 0; i < 61; i++)
			EXPECT_EQ(keys[i], i % 30 == 0 ? '1' : '0') << "frame " << i;
	}
	// The profile outlives this test, and a leftover encoder file would change the settings of
	// later recordings.
	fs::remove(Profile("recordEncoder.json"));
}

// Splitting by time is set up but not waited for: the test checks the limits given to the output,
// then asks for a split by hand through the output's own procedure.
TEST_F(OutputTest, AdvancedSplitFileReportsTheFinishedFile)
{
	Reset("Advanced", {{"AdvOut", "RecFilePath", out->path.c_str()},
			   {"AdvOut", "RecSplitFile", "true"},
			   {"AdvOut", "RecSplitFileType", "Time"},
			   {"AdvOut", "RecSplitFileTime", "15"}});
	BasicOutputHandler *handler = Handler();
	ASSERT_TRUE(handler->StartRecording());
	vek_data_t *settings = vek_output_get_settings(handler->recordOutput);
	EXPECT_TRUE(vek_data_get_bool(settings, "split_file"));
	// The profile holds minutes and the output takes seconds: 15 times 60 is 900. The size limit
	// stays 0 because the type is "Time".
	EXPECT_EQ(vek_data_get_int(settings, "max_time_sec"), 900);
	EXPECT_EQ(vek_data_get_int(settings, "max_size_mb"), 0);
	EXPECT_STREQ(vek_data_get_string(settings, "directory"), out->path.c_str());
	vek_data_release(settings);
	// The path is kept before the split, because afterwards CurrentRecordingPath() names the new
	// file and the report has to name this one.
	std::string first = handler->CurrentRecordingPath();

	ASSERT_TRUE(WaitFrames(handler->recordOutput, 30));
	calldata_t cd = {};
	ASSERT_TRUE(proc_handler_call(vek_output_get_proc_handler(handler->recordOutput),
				      "split_file", &cd));
	calldata_free(&cd);
	ASSERT_TRUE(WaitSavedTo(first));
	EXPECT_NE(handler->CurrentRecordingPath(), first);
	// The second file needs content of its own, or the stream check at the end would have nothing
	// to find in it.
	ASSERT_TRUE(WaitFrames(handler->recordOutput, 60));
	handler->StopRecording();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
	std::vector<std::string> files = FilesIn(out->path);
	// Exactly two files: the one closed by the split and the one closed by the stop. Both must
	// hold video and audio, so the split may not lose a stream.
	ASSERT_EQ(files.size(), 2u);
	for (const std::string &file : files)
		EXPECT_EQ(Streams(file), "h264,video,320,180\naac,audio\n") << file;
}

/* The same through the front-end API, as a plug-in drives it: no split
 * while paused (pausing needs the recording's own encoder). */
TEST_F(OutputTest, FrontendApiSplitsTheRecordingUnlessPaused)
{
	// "RecEncoder" names an encoder of its own instead of sharing the stream's, which is what
	// makes the pause below possible.
	Reset("Advanced", {{"AdvOut", "RecFilePath", out->path.c_str()},
			   {"AdvOut", "RecSplitFile", "true"},
			   {"AdvOut", "RecSplitFileType", "Manual"},
			   {"AdvOut", "RecEncoder", "vek_x264"}});
	// With no recording running there is nothing to split, and the call reports that instead of
	// failing later.
	EXPECT_FALSE(vek_frontend_recording_split_file());
	vek_frontend_recording_start();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
	ASSERT_TRUE(vek_frontend_recording_active());
	BasicOutputHandler *handler = Handler();
	std::string first = handler->CurrentRecordingPath();
	ASSERT_TRUE(WaitFrames(handler->recordOutput, 30));

	vek_frontend_recording_pause(true);
	ASSERT_TRUE(vek_frontend_recording_paused());
	// A refused split must leave no trace; the count of two files at the end would show a third
	// one if this call had taken effect after the pause.
	EXPECT_FALSE(vek_frontend_recording_split_file());
	vek_frontend_recording_pause(false);
	ASSERT_FALSE(vek_frontend_recording_paused());

	EXPECT_TRUE(vek_frontend_recording_split_file());
	ASSERT_TRUE(WaitSavedTo(first));
	ASSERT_TRUE(WaitFrames(handler->recordOutput, 60));
	vek_frontend_recording_stop();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
	EXPECT_FALSE(vek_frontend_recording_active());
	std::vector<std::string> files = FilesIn(out->path);
	ASSERT_EQ(files.size(), 2u);
	for (const std::string &file : files)
		EXPECT_EQ(Streams(file), "h264,video,320,180\naac,audio\n") << file;
}

// The same FFmpeg recording goes once to a Matroska file and once as FLV to a URL, where nginx
// records it. "FFOutputToFile" alone decides which of the two targets counts, as both are set in
// each round.
TEST_F(OutputTest, AdvancedFFmpegOutputToFileAndToNginx)
{
	rtmp_servers::nginx_rtmp nginx;
	TempDir recorded;
	ASSERT_TRUE(nginx.start(false, recorded.path.string()));
	std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx.port) + "/live/ff";
	const struct {
		const char *toFile, *format, *ext;
	} cases[] = {{"true", "matroska", "mkv"}, {"false", "flv", ""}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.format);
		events.clear();
		Reset("Advanced", {{"AdvOut", "RecType", "FFmpeg"},
				   {"AdvOut", "FFOutputToFile", c.toFile},
				   {"AdvOut", "FFFilePath", out->path.c_str()},
				   {"AdvOut", "FFExtension", c.ext},
				   {"AdvOut", "FFURL", url.c_str()},
				   {"AdvOut", "FFFormat", c.format},
				   {"AdvOut", "FFVEncoder", "libx264"},
				   {"AdvOut", "FFAEncoder", "aac"},
				   {"AdvOut", "FFVBitrate", "800"}});
		BasicOutputHandler *handler = Handler();
		// The custom FFmpeg output has no replay buffer beside it, so the handler must not make
		// one.
		ASSERT_EQ(handler->replayOutput, nullptr);
		ASSERT_TRUE(handler->StartRecording());
		ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED));
		ASSERT_TRUE(WaitFrames(handler->recordOutput, 45));
		handler->StopRecording();
		ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED));
	}
	// One file only: the second round had the same "FFFilePath" but wrote to the URL, so nothing
	// of it may land in this directory.
	std::vector<std::string> files = FilesIn(out->path);
	ASSERT_EQ(files.size(), 1u);
	EXPECT_EQ(files[0].substr(files[0].size() - 4), ".mkv");
	EXPECT_EQ(Streams(files[0]), "h264,video,320,180\naac,audio\n");
	fs::path flv = recorded.path / "ff.flv";
	// nginx writes its recording in another process, and it may not be readable yet when the stop
	// event comes. Polling until ffprobe finds streams avoids a fixed sleep.
	ASSERT_TRUE(QTest::qWaitFor([&] { return !Streams(flv.string()).empty(); }, 20000));
	// Sorting the lines makes the comparison independent of the order in which the streams appear
	// in nginx's file.
	EXPECT_EQ(Sorted(Streams(flv.string())), "aac,audio\nh264,video,320,180\n");
}

// One output serves three setups in a row: twice for the same service and once for another service
// of the same type. In between the stream runs for real, and at the end a refused connection must
// be reported without a "started" event.
TEST_F(OutputTest, StreamToNginxKeepsTheOutputForTheSameType)
{
	rtmp_servers::nginx_rtmp nginx;
	TempDir recorded;
	ASSERT_TRUE(nginx.start(false, recorded.path.string()));
	std::string server = "rtmp://127.0.0.1:" + std::to_string(nginx.port) + "/live";
	// The test holds this reference for its whole length, since the service is used again after it
	// has been set on the main window.
	vek_service_t *service =
	    MakeService("rtmp_custom", {{"server", server.c_str()}, {"key", "program"}});
	main->Service().SetService(service);
	Reset("Simple", {{"SimpleOutput", "VBitrate", "800"}});
	BasicOutputHandler *handler = Handler();

	ASSERT_TRUE(handler->SetupStreaming(service));
	// The pointer is kept to compare identity: an output of the right id but newly created would
	// fail the checks below.
	vek_output_t *first = handler->streamOutput;
	EXPECT_STREQ(vek_output_get_id(first), "rtmp_output");
	ASSERT_TRUE(handler->SetupStreaming(service));
	EXPECT_EQ(handler->streamOutput, first);
	EXPECT_STREQ(EncoderName(vek_output_get_audio_encoder(first, 0)), "simple_aac");

	ASSERT_TRUE(handler->StartStreaming(service));
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STARTED));
	EXPECT_TRUE(StreamingActiveFlag);
	ASSERT_TRUE(WaitFrames(first, 45));
	handler->StopStreaming();
	// The order matters here: "stopping" is waited for first and "stopped" after it, and the
	// active flag is read only once both have come.
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STOPPING));
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STOPPED));
	/* Without a delay "starting" posts nothing: no delay menu came. */
	EXPECT_EQ(main->Outputs().StreamDelayMenu(), nullptr);
	EXPECT_FALSE(StreamingActiveFlag);
	fs::path flv = recorded.path / "program.flv";
	ASSERT_TRUE(QTest::qWaitFor([&] { return !Streams(flv.string()).empty(); }, 20000));
	EXPECT_EQ(Sorted(Streams(flv.string())), "aac,audio\nh264,video,320,180\n");

	/* Nothing listens here. */
	events.clear();
	std::string refused =
	    "rtmp://127.0.0.1:" + std::to_string(rtmp_servers::free_port()) + "/live";
	vek_service_t *closed =
	    MakeService("rtmp_custom", {{"server", refused.c_str()}, {"key", "program"}});
	main->Service().SetService(closed);
	ASSERT_TRUE(handler->SetupStreaming(closed));
	// The service has changed but its type has not, so the output from the first setup must still
	// be in use.
	EXPECT_EQ(handler->streamOutput, first);
	MessageBoxes boxes;
	// The result is not checked because the refusal may come later, from the connection attempt;
	// the stopped event and the message box are what count.
	handler->StartStreaming(closed);
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STOPPED));
	ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, 30000));
	EXPECT_TRUE(boxes.texts[0].startsWith(QTStr("Output.ConnectFail.ConnectFailed")))
	    << boxes.texts[0].toStdString();
	// The events were cleared after the successful stream, so any start counted here would belong
	// to the refused one.
	EXPECT_EQ(Seen(VEK_FRONTEND_EVENT_STREAMING_STARTED), 0);
	vek_service_release(closed);
	vek_service_release(service);
}

/* Both modes: a replay buffer of 3 s saved after about 5 s. */
TEST_F(OutputTest, ReplayBufferSavesTheLastSeconds)
{
	for (const char *mode : {"Simple", "Advanced"}) {
		SCOPED_TRACE(mode);
		events.clear();
		TempDir saves;
		// The settings of both modes go in together; each mode reads its own section, so the loop
		// body needs no case distinction. A directory per round keeps the saves apart.
		Reset(mode, {{"SimpleOutput", "FilePath", saves.path.c_str()},
			     {"SimpleOutput", "RecRB", "true"},
			     {"SimpleOutput", "RecRBTime", "3"},
			     {"AdvOut", "RecFilePath", saves.path.c_str()},
			     {"AdvOut", "RecRB", "true"},
			     {"AdvOut", "RecRBTime", "3"}});
		BasicOutputHandler *handler = Handler();
		ASSERT_NE(handler->replayOutput, nullptr);
		ASSERT_TRUE(handler->StartReplayBuffer());
		ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_STARTED));
		EXPECT_TRUE(ReplayBufferActiveFlag);
		// 150 frames at 30 a second are about five seconds, more than the three the buffer keeps,
		// so old packets have to be dropped before the save.
		ASSERT_TRUE(WaitFrames(handler->replayOutput, 150));
		calldata_t cd = {};
		proc_handler_t *ph = vek_output_get_proc_handler(handler->replayOutput);
		ASSERT_TRUE(proc_handler_call(ph, "save", &cd));
		// "save" only asks for the file; its path may be read once the saved event has come.
		ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_SAVED));
		ASSERT_TRUE(proc_handler_call(ph, "get_last_replay", &cd));
		// The path is copied into a string before calldata_free() releases the storage it came
		// from. The check for null is needed because a std::string cannot be made from a null
		// pointer.
		std::string file = calldata_string(&cd, "path") ? calldata_string(&cd, "path") : "";
		calldata_free(&cd);
		handler->StopReplayBuffer();
		ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_STOPPED));
		EXPECT_FALSE(ReplayBufferActiveFlag);

		std::string name = fs::path(file).filename().string();
		EXPECT_EQ(name.substr(0, 7), "Replay ") << name;
		EXPECT_EQ(fs::path(file).extension(), ".mkv");
		vek_encoder_t *video = vek_output_get_video_encoder(handler->replayOutput);
		vek_data_t *settings = vek_encoder_get_settings(video);
		long long keyint = vek_data_get_int(settings, "keyint_sec");
		vek_data_release(settings);
		// A file has to begin with a key frame, so it may be longer than 3 s by up to one key
		// frame interval. With "keyint_sec" 2 the limit is 5 s; with 0 the encoder decides, taken
		// here as x264's default of 250 frames, 250 / 30 or about 8.3 s, which gives about 11.3 s.
		double limit = 3.0 + (keyint ? keyint : 250 / 30.0);
		double length = Duration(file);
		EXPECT_GT(length, 0.0);
		EXPECT_LE(length, limit);
	}
}

// For a custom server the start of the URL picks the output. A service without a server gets the
// RTMP output, "rtmps" counts as RTMP, and upper case "RTMP" does not match and ends at the
// MPEG-TS muxer like other unknown schemes.
TEST_F(OutputTest, StreamOutputTypeFollowsTheService)
{
	const struct {
		const char *server, *type;
	} cases[] = {
	    {"rtmps://a.example/app", "rtmp_output"},
	    {"ftl://a.example", "ftl_output"},
	    {"srt://a.example:9000", "ffmpeg_mpegts_muxer"},
	    {"udp://a.example:9000", "ffmpeg_mpegts_muxer"},
	    {nullptr, "rtmp_output"},
	    {"RTMP://a.example/app", "ffmpeg_mpegts_muxer"},
	};
	for (const auto &c : cases) {
		vek_service_t *service = c.server
					     ? MakeService("rtmp_custom", {{"server", c.server}})
					     : MakeService("rtmp_custom", {});
		EXPECT_EQ(StreamOutputType(service), c.type) << (c.server ? c.server : "none");
		vek_service_release(service);
	}
	// Here no URL is given: the type comes from the named service itself.
	vek_service_t *harbor = MakeService("rtmp_common", {{"service", "Harbor Cast"}});
	EXPECT_EQ(StreamOutputType(harbor), "ftl_output");
	vek_service_release(harbor);
}

/* FTL takes opus only: its stream gets a substitute encoder, and a later
 * RTMP stream the AAC encoder again. */
TEST_F(OutputTest, SubstituteAudioEncoderOnlyForOutputsWithoutAac)
{
	for (const char *mode : {"Simple", "Advanced"}) {
		SCOPED_TRACE(mode);
		Reset(mode);
		BasicOutputHandler *handler = Handler();
		// The order of the two setups is the point: FTL first, so that the RTMP setup after it has
		// a substitute encoder to get rid of. Neither stream is started, so nothing needs to
		// listen at these addresses.
		vek_service_t *harbor = MakeService("rtmp_common", {{"service", "Harbor Cast"}});
		vek_service_t *custom =
		    MakeService("rtmp_custom", {{"server", "rtmp://127.0.0.1:1/live"}});
		ASSERT_TRUE(handler->SetupStreaming(harbor));
		EXPECT_STREQ(vek_output_get_id(handler->streamOutput), "ftl_output");
		vek_encoder_t *audio = vek_output_get_audio_encoder(handler->streamOutput, 0);
		EXPECT_STREQ(EncoderName(audio), "alt_audio_enc");
		EXPECT_STREQ(audio ? vek_encoder_get_id(audio) : "", "ffmpeg_opus");

		ASSERT_TRUE(handler->SetupStreaming(custom));
		EXPECT_STREQ(vek_output_get_id(handler->streamOutput), "rtmp_output");
		audio = vek_output_get_audio_encoder(handler->streamOutput, 0);
		EXPECT_STREQ(audio ? vek_encoder_get_codec(audio) : "", "AAC");
		EXPECT_STRNE(EncoderName(audio), "alt_audio_enc");
		vek_service_release(harbor);
		vek_service_release(custom);
	}

	// "aac" anywhere in the list means no substitute, whatever its place. Without it the first
	// codec with a known encoder is taken: "none;opus" skips "none" and gives opus. "none" alone
	// gives no kind and no AAC, which is the failing case.
	const struct {
		const char *codecs, *kind;
		bool aac;
	} lists[] = {
	    {"aac", nullptr, true},         {"aac;opus", nullptr, true},
	    {"opus;aac", nullptr, true},    {"none;opus", "ffmpeg_opus", false},
	    {"opus", "ffmpeg_opus", false}, {"none", nullptr, false},
	};
	for (const auto &l : lists) {
		// Starting from the opposite value shows that the function sets the flag itself; one it
		// left untouched would fail the check.
		bool aac = !l.aac;
		EXPECT_STREQ(ChooseAudioEncoderKind(l.codecs, aac), l.kind) << l.codecs;
		EXPECT_EQ(aac, l.aac) << l.codecs;
	}
}

/* A service whose output takes only a codec no encoder kind has. */
struct CodeclessKinds {
	static const char *Name(void *) { return "Codecless"; }
	// Any pointer other than null counts as a created instance. It is never followed: the
	// callbacks here ignore their data argument.
	static void *CreateService(vek_data_t *, vek_service_t *) { return (void *)1; }
	static void *CreateOutput(vek_data_t *, vek_output_t *) { return (void *)1; }
	static void Destroy(void *) {}
	static const char *OutputType(void *) { return "codecless_output"; }
	// Setup is as far as this output is meant to get, so a start is refused.
	static bool Start(void *) { return false; }
	static void Stop(void *, uint64_t) {}
	static void Packet(void *, encoder_packet *) {}
	static void Register()
	{
		// The last argument is the codec list of the output. "none" has no encoder, as the list in
		// the test before shows, so choosing a substitute must fail.
		RegisterStreamKinds<CodeclessKinds>("codecless_service", "codecless_output", "none");
	}
};

/* A failed substitute leaves the AAC encoder for the next stream. */
TEST_F(OutputTest, FailedSubstituteKeepsTheAacEncoder)
{
	CodeclessKinds::Register();
	vek_service_t *codecless =
	    vek_service_create("codecless_service", "none", nullptr, nullptr);
	vek_service_t *custom = MakeService("rtmp_custom", {{"server", "rtmp://127.0.0.1:1/live"}});
	for (const char *mode : {"Simple", "Advanced"}) {
		SCOPED_TRACE(mode);
		Reset(mode);
		// The setup must fail for want of an audio encoder, and the same handler must then still
		// be able to set up an RTMP stream with AAC.
		EXPECT_FALSE(Handler()->SetupStreaming(codecless));
		ASSERT_TRUE(Handler()->SetupStreaming(custom));
		vek_encoder_t *audio = vek_output_get_audio_encoder(Handler()->streamOutput, 0);
		EXPECT_STREQ(audio ? vek_encoder_get_codec(audio) : "", "AAC");
	}
	vek_service_release(codecless);
	vek_service_release(custom);
}

TEST_F(OutputTest, SimpleEncoderIdsAndQualityValues)
{
	// The profile's short names against the encoder ids. Several names may share an id, and a name
	// not known as such, the empty one included, ends at x264.
	const struct {
		const char *name, *id;
	} ids[] = {
	    {"x264", "vek_x264"},
	    {"x264_lowcpu", "vek_x264"},
	    {"qsv", "vek_qsv11"},
	    {"amd", "h264_texture_amf"},
	    {"amd_hevc", "h265_texture_amf"},
	    {"nvenc", "ffmpeg_nvenc"},
	    {"nvenc_hevc", "ffmpeg_hevc_nvenc"},
	    {"nvenc_av1", "zarvik_av1_nvenc"},
	    {"apple_h264", "com.apple.videotoolbox.videoencoder.ave.avc"},
	    {"X264", "vek_x264"},
	    {"", "vek_x264"},
	};
	for (const auto &i : ids)
		EXPECT_STREQ(GetSimpleEncoderId(i.name), i.id) << i.name;

	// Each row gives the quality value worked out from preset, size and low CPU use, then the
	// settings written from it. "HQ" drops from 16 at 1920x1080 to 14 at 1280x720; "Small" drops
	// from 23 to 19 when the size and "x264_lowcpu" both count. The "icq" column matters to "qsv",
	// which otherwise writes the value to all three of "qpi", "qpp" and "qpb". "apple_h264" does
	// not take the value as it is: 16 becomes a "quality" of 70.
	const struct {
		const char *name, *quality;
		uint32_t cx, cy;
		bool icq;
		int value;
		std::vector<std::pair<const char *, const char *>> texts;
		std::vector<std::pair<const char *, int>> numbers;
	} rows[] = {
	    {"x264",
	     "HQ",
	     1280,
	     720,
	     false,
	     14,
	     {{"rate_control", "CRF"}, {"preset", "veryfast"}, {"profile", "high"}},
	     {{"crf", 14}}},
	    {"x264", "Small", 1920, 1080, false, 23, {{"preset", "veryfast"}}, {{"crf", 23}}},
	    {"x264_lowcpu",
	     "Small",
	     1280,
	     720,
	     false,
	     19,
	     {{"preset", "ultrafast"}},
	     {{"crf", 19}}},
	    {"qsv",
	     "Small",
	     1920,
	     1080,
	     true,
	     23,
	     {{"rate_control", "ICQ"}},
	     {{"icq_quality", 23}}},
	    {"qsv",
	     "Small",
	     1920,
	     1080,
	     false,
	     23,
	     {{"rate_control", "CQP"}},
	     {{"qpi", 23}, {"qpp", 23}, {"qpb", 23}}},
	    {"amd",
	     "HQ",
	     1920,
	     1080,
	     false,
	     16,
	     {{"rate_control", "CQP"}, {"preset", "quality"}},
	     {{"cqp", 16}}},
	    {"nvenc", "HQ", 1920, 1080, false, 16, {{"profile", "high"}}, {{"cqp", 16}}},
	    {"nvenc_av1", "HQ", 1920, 1080, false, 16, {{"profile", "main"}}, {{"cqp", 16}}},
	    {"apple_h264",
	     "HQ",
	     1920,
	     1080,
	     false,
	     16,
	     {{"rate_control", "CRF"}},
	     {{"quality", 70}}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.name) + " " + r.quality);
		bool lowCpu = strcmp(r.name, "x264_lowcpu") == 0;
		int value = RecordingQualityValue(r.quality, lowCpu, r.cx, r.cy);
		EXPECT_EQ(value, r.value);
		// The settings start empty, so a key the function forgets reads as "" or 0 and fails the
		// row.
		vek_data_t *settings = vek_data_create();
		RecordingQualitySettings(settings, r.name, r.quality, lowCpu, value, r.icq);
		for (const auto &[key, text] : r.texts)
			EXPECT_STREQ(vek_data_get_string(settings, key), text) << key;
		for (const auto &[key, number] : r.numbers)
			EXPECT_EQ(vek_data_get_int(settings, key), number) << key;
		vek_data_release(settings);
	}
}

/* Harbor Cast allows 4000 kb/s video, 128 kb/s audio and a key frame every
 * 4 s. */
TEST_F(OutputTest, AdvancedServiceRecommendations)
{
	// These are the user's own stream settings: 8000 kb/s lies above what the service allows,
	// while the key frame interval of 2 s lies below its limit.
	std::ofstream(Profile("streamEncoder.json"))
	    << R"({"rate_control": "CBR", "bitrate": 8000, "keyint_sec": 2})";
	vek_service_t *harbor = MakeService("rtmp_common", {{"service", "Harbor Cast"}});
	main->Service().SetService(harbor);
	// The limits apply only when "ApplyServiceSettings" is true and "IgnoreRecommended" is false;
	// then 8000 becomes 4000 for video and 320 becomes 128 for the stream's audio. In the other
	// two rows the user's values stay.
	const struct {
		const char *apply, *ignore;
		long long bitrate, streamAudio;
	} cases[] = {
	    {"true", "false", 4000, 128},
	    {"true", "true", 8000, 320},
	    {"false", "false", 8000, 320},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.apply) + " " + c.ignore);
		Reset("advanced", {{"AdvOut", "ApplyServiceSettings", c.apply},
				   {"Stream1", "IgnoreRecommended", c.ignore},
				   {"AdvOut", "Track1Bitrate", "320"},
				   {"AdvOut", "Track2Name", "Commentary"}});
		ASSERT_TRUE(Handler()->SetupStreaming(harbor));
		EXPECT_EQ(EncoderInt("advanced_video_stream", "bitrate"), c.bitrate);
		// An interval of 2 s is within the allowed 4 s, so it stays in each row: the service's
		// value is an upper limit, not a replacement.
		EXPECT_EQ(EncoderInt("advanced_video_stream", "keyint_sec"), 2);
		// The recording's track keeps its 320 kb/s even where the stream is limited, as the stream
		// has an audio encoder of its own, "adv_stream_aac".
		EXPECT_EQ(EncoderInt("Track1", "bitrate"), 320);
		EXPECT_EQ(EncoderInt("adv_stream_aac", "bitrate"), c.streamAudio);
		// A track name from the profile becomes the encoder's name, while the unnamed track above
		// is found as "Track1".
		vek_encoder_t *named = vek_get_encoder_by_name("Commentary");
		EXPECT_NE(named, nullptr);
		vek_encoder_release(named);
	}
	fs::remove(Profile("streamEncoder.json"));
	vek_service_release(harbor);
}

/* Track numbers and masks of the recording; "RecTracks" 0 stands for the
 * stream's track alone. */
TEST_F(OutputTest, RecordingTracksFromTheProfile)
{
	// "RecTracks" is a bit mask: 5 is binary 101, so tracks 1 and 3, the encoders 0 and 2. With
	// mask 0 the stream's "TrackIndex" is used, and 9 is out of range and falls back to the first
	// track. FLV ignores the mask: "FLVTrack" 3 gives encoder 2, 0 stands for "TrackIndex", and 7
	// falls back to the first track, not to "TrackIndex" 2.
	const struct {
		const char *format, *tracks, *flvTrack, *trackIndex;
		std::vector<const char *> encoders;
	} cases[] = {
	    {"mkv", "5", "1", "1", {"adv_aac0", "adv_aac2"}},
	    {"mkv", "0", "1", "3", {"adv_aac2"}},
	    {"mkv", "0", "1", "9", {"adv_aac0"}},
	    {"flv", "5", "3", "1", {"adv_aac2"}},
	    {"flv", "5", "0", "2", {"adv_aac1"}},
	    {"flv", "5", "7", "2", {"adv_aac0"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.format) + " " + c.tracks + " " + c.flvTrack + " " +
			     c.trackIndex);
		Reset("Advanced", {{"AdvOut", "RecFormat", c.format},
				   {"AdvOut", "RecTracks", c.tracks},
				   {"AdvOut", "FLVTrack", c.flvTrack},
				   {"AdvOut", "TrackIndex", c.trackIndex}});
		// The tracks are put on the output by this call, so they can be read without starting a
		// recording.
		Handler()->SetupOutputs();
		// All six slots are checked, not just the expected ones, so that an encoder left over from
		// the round before is noticed. Tracks fill the slots from 0 without gaps.
		for (size_t i = 0; i < 6; i++)
			EXPECT_STREQ(
			    EncoderName(vek_output_get_audio_encoder(Handler()->recordOutput, i)),
			    i < c.encoders.size() ? c.encoders[i] : "")
			    << "audio track " << i;
	}
}

/* Stand-ins for hardware encoder kinds absent here; their instances never
 * start, and the core keeps the settings each is given. */
bool offerIcq = false;
struct HardwareKind {
	// The type data is the id the kind was registered with, so one set of callbacks serves all
	// three kinds.
	static const char *Name(void *type) { return static_cast<const char *>(type); }
	// Returning null makes the start of a recording fail, after the handler has already written
	// its settings to the encoder.
	static void *Create(vek_data_t *, vek_encoder_t *) { return nullptr; }
	static void Destroy(void *) {}
	static bool Encode(void *, encoder_frame *, encoder_packet *, bool *) { return false; }
	// Offers the rate controls a handler can look up. The list is built anew on each call, so a
	// change of offerIcq shows at the next query without registering the kind again.
	static vek_properties_t *Properties(void *, void *)
	{
		vek_properties_t *props = vek_properties_create();
		vek_property_t *rc = vek_properties_add_list(
		    props, "rate_control", "Rate", VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
		for (const char *item : {"CBR", "CQP"})
			vek_property_list_add_string(rc, item, item);
		if (offerIcq)
			vek_property_list_add_string(rc, "ICQ", "ICQ");
		return props;
	}
	static void Register()
	{
		// The kinds must be registered once per process only; on a later call the loop ends before
		// its first registration.
		static bool done = false;
		for (const char *id : {"vek_qsv11", "h264_texture_amf", "ffmpeg_nvenc"}) {
			if (done)
				break;
			vek_encoder_info info = {};
			info.id = id;
			info.type = VEK_ENCODER_VIDEO;
			info.codec = "h264";
			info.get_name = Name;
			info.create = Create;
			info.destroy = Destroy;
			info.encode = Encode;
			info.get_properties2 = Properties;
			// The cast is needed because type data is not const. The ids are string literals, so
			// they outlive the registration, and Name() only reads them.
			info.type_data = const_cast<char *>(id);
			vek_register_encoder(&info);
		}
		done = true;
	}
};

/* At 320x180 "Small" gives 23 less 8. */
TEST_F(OutputTest, QualityPresetsTuneHardwareKinds)
{
	HardwareKind::Register();
	const struct {
		const char *encoder;
		bool icq;
		std::vector<std::pair<const char *, const char *>> texts;
		std::vector<std::pair<const char *, int>> numbers;
	} cases[] = {
	    {"qsv", true, {{"rate_control", "ICQ"}, {"profile", "high"}}, {{"icq_quality", 15}}},
	    {"qsv", false, {{"rate_control", "CQP"}}, {{"qpi", 15}, {"qpp", 15}, {"qpb", 15}}},
	    {"amd", false, {{"rate_control", "CQP"}, {"preset", "quality"}}, {{"cqp", 15}}},
	    {"nvenc", false, {{"rate_control", "CQP"}, {"profile", "high"}}, {{"cqp", 15}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.encoder) + (c.icq ? " with ICQ" : ""));
		// Set before the handler is rebuilt and the recording started, so that the properties are
		// already right whenever they are asked for.
		offerIcq = c.icq;
		MessageBoxes boxes;
		Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()},
				 {"SimpleOutput", "RecQuality", "Small"},
				 {"SimpleOutput", "RecEncoder", c.encoder}});
		// The start has to fail, since no instance can be created, but the settings checked below
		// were given to the encoder before that.
		EXPECT_FALSE(Handler()->StartRecording());
		EXPECT_EQ(boxes.titles, QStringList{QTStr("Output.StartRecordingFailed")});
		// The encoder is looked up by name because the failed start leaves it in the core; the
		// reference is released at the end of the round.
		vek_encoder_t *encoder = vek_get_encoder_by_name("simple_video_recording");
		ASSERT_NE(encoder, nullptr);
		EXPECT_STREQ(vek_encoder_get_id(encoder), GetSimpleEncoderId(c.encoder));
		vek_data_t *settings = vek_encoder_get_settings(encoder);
		for (const auto &[key, text] : c.texts)
			EXPECT_STREQ(vek_data_get_string(settings, key), text) << key;
		for (const auto &[key, number] : c.numbers)
			EXPECT_EQ(vek_data_get_int(settings, key), number) << key;
		vek_data_release(settings);
		vek_encoder_release(encoder);
	}
	// The flag is shared by the whole program, so it goes back to its first value for tests that
	// run later.
	offerIcq = false;
}

/* Which streams carry the archive track, on a port where nothing listens. */
TEST_F(OutputTest, ArchiveTrackRules)
{
	std::string refused =
	    "rtmp://127.0.0.1:" + std::to_string(rtmp_servers::free_port()) + "/live";
	// For a custom server both switches must be on, the global one and the profile's
	// "VodTrackEnabled"; either one off leaves the second audio slot empty. In advanced mode
	// streaming track 2 gives no archive track even with both on.
	const struct {
		const char *mode, *global, *vod, *trackIndex, *archive;
	} cases[] = {
	    {"Simple", "true", "true", "1", "simple_archive_aac"},
	    {"Simple", "false", "true", "1", ""},
	    {"Simple", "true", "false", "1", ""},
	    {"Advanced", "true", "true", "1", "adv_archive_aac"},
	    {"Advanced", "true", "true", "2", ""},
	};
	config_t *global = App()->GlobalConfig();
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.mode) + " " + c.global + " " + c.vod + " " +
			     c.trackIndex);
		events.clear();
		config_set_string(global, "General", "EnableCustomServerVodTrack", c.global);
		vek_service_t *service =
		    MakeService("rtmp_custom", {{"server", refused.c_str()}, {"key", "program"}});
		main->Service().SetService(service);
		// "VodTrackEnabled" is written for both modes, and each row's mode reads its own.
		Reset(c.mode, {{"SimpleOutput", "VodTrackEnabled", c.vod},
			       {"AdvOut", "VodTrackEnabled", c.vod},
			       {"AdvOut", "TrackIndex", c.trackIndex}});
		ASSERT_TRUE(Handler()->SetupStreaming(service));
		// The connection is bound to be refused, so the result is ignored; what matters is which
		// encoders the output was given. Slot 1 is the second audio track, after the program's own
		// in slot 0.
		Handler()->StartStreaming(service);
		EXPECT_STREQ(EncoderName(vek_output_get_audio_encoder(Handler()->streamOutput, 1)),
			     c.archive);
		// The attempt may still be running on the output's side. The next round replaces the
		// service and the handler, so both kinds of activity have to be over first.
		ASSERT_TRUE(QTest::qWaitFor(
		    [] { return !Handler()->Active() && !Handler()->StreamingActive(); }, 30000));
		vek_service_release(service);
	}
	// Removing the value brings the default back, where writing "false" would leave an entry in
	// the global configuration.
	config_remove_value(global, "General", "EnableCustomServerVodTrack");
}

TEST_F(OutputTest, StartFailures)
{
	{
		// The boxes live in a block of their own, so the two titles of this case are not mixed up
		// with those caught further down.
		MessageBoxes boxes;
		// The temporary path lasts until the call to Reset ends, which is as long as its text is
		// needed.
		Reset("Simple", {{"SimpleOutput", "FilePath", (out->path / "missing").c_str()}});
		EXPECT_FALSE(Handler()->StartRecording());
		// Two boxes in this order: first the reason, then the general failure. The missing
		// directory must not be created on the way.
		EXPECT_EQ(boxes.titles, QStringList({QTStr("Output.BadPath.Title"),
						     QTStr("Output.StartRecordingFailed")}));
		EXPECT_FALSE(fs::exists(out->path / "missing"));
		EXPECT_TRUE(FilesIn(out->path).empty());
	}

	/* Encoders this system lacks become x264, on disk too, and the box
	 * comes once the event loop runs. */
	LogCapture log;
	MessageBoxes boxes;
	// The profile is changed by hand here, and the keys are entered in "changed" along with it,
	// because the outputs are reset below without going through Reset().
	config_set_string(Config(), "Output", "Mode", "Advanced");
	for (const char *key : {"Encoder", "RecEncoder"}) {
		config_set_string(Config(), "AdvOut", key, "no_such_encoder");
		changed.emplace_back("AdvOut", key);
	}
	main->OutputsSetup().Clear();
	ASSERT_TRUE(main->ResetOutputs());
	ASSERT_NE(Handler(), nullptr);
	for (const char *name : {"advanced_video_stream", "advanced_video_recording"}) {
		vek_encoder_t *encoder = vek_get_encoder_by_name(name);
		ASSERT_NE(encoder, nullptr) << name;
		EXPECT_STREQ(vek_encoder_get_id(encoder), "vek_x264") << name;
		vek_encoder_release(encoder);
	}
	char ini[512];
	ASSERT_GT(main->GetProfilePath(ini, sizeof(ini), "basic.ini"), 0);
	config_t *saved = nullptr;
	// The profile is opened a second time from disk: the copy in memory would show the new ids
	// even if they had not been saved.
	ASSERT_EQ(config_open(&saved, ini, CONFIG_OPEN_EXISTING), CONFIG_SUCCESS);
	EXPECT_STREQ(config_get_string(saved, "AdvOut", "Encoder"), "vek_x264");
	EXPECT_STREQ(config_get_string(saved, "AdvOut", "RecEncoder"), "vek_x264");
	config_close(saved);
	EXPECT_EQ(log.Count("Encoder 'no_such_encoder' of [AdvOut] RecEncoder is not available: "
			    "x264 takes its place"),
		  1);
	// No box may come from inside ResetOutputs(); it appears only when qWaitFor() runs the event
	// loop.
	EXPECT_TRUE(boxes.titles.isEmpty());
	ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.titles.isEmpty(); }, 30000));
	// One box covers both settings. The name appears twice in its text because each setting adds
	// its own entry, equal or not.
	EXPECT_EQ(boxes.titles, QStringList({QTStr("Basic.Main.EncoderMissing.Title")}));
	EXPECT_EQ(
	    boxes.texts,
	    QStringList(
		{QTStr("Basic.Main.EncoderMissing.Text").arg("no_such_encoder, no_such_encoder")}));
	/* The file goes back as the other cases expect it. */
	config_remove_value(Config(), "Output", "Mode");
	for (const char *key : {"Encoder", "RecEncoder"})
		config_remove_value(Config(), "AdvOut", key);
	config_save_safe(Config(), "tmp", nullptr);
}

// Without a camera kind the handler makes no output and the start is refused; with one registered
// and announced it makes an output that starts and stops like the others.
TEST_F(OutputTest, VirtualCamera)
{
	main->OutputsSetup().SetVirtualCamAvailable(false);
	Reset("Simple");
	EXPECT_EQ(Handler()->vcamOutput, nullptr);
	EXPECT_FALSE(Handler()->StartVirtualCam());
	EXPECT_FALSE(Handler()->VirtualCamActive());

	// The kind must be known and marked available before the outputs are rebuilt, since the camera
	// output is made along with the handler.
	output_test::TestCamera::Register();
	main->OutputsSetup().SetVirtualCamAvailable(true);
	main->OutputsSetup().Clear();
	main->ResetOutputs();
	ASSERT_NE(Handler()->vcamOutput, nullptr);
	ASSERT_TRUE(Handler()->StartVirtualCam());
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_VIRTUALCAM_STARTED));
	EXPECT_TRUE(VirtualCamActiveFlag);
	EXPECT_TRUE(Handler()->VirtualCamActive());
	Handler()->StopVirtualCam();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_VIRTUALCAM_STOPPED));
	EXPECT_FALSE(VirtualCamActiveFlag);
	// After the stop the output may not hold on to a video source, or it would keep using it
	// although the camera is off.
	EXPECT_EQ(vek_output_video(Handler()->vcamOutput), nullptr);
	main->OutputsSetup().SetVirtualCamAvailable(false);
}

TEST_F(OutputTest, EveryReportHasItsSlot)
{
	// Slots called by their text signature are not checked by the compiler, so a renamed slot or
	// changed parameter would show only at run time. The signatures are in Qt's normalized form,
	// without spaces or parameter names.
	const char *reports[] = {
	    "StreamingStart()",
	    "StreamStopping()",
	    "StreamingStop(int,QString)",
	    "StreamDelayStarting(int)",
	    "StreamDelayStopping(int)",
	    "RecordingStart()",
	    "RecordStopping()",
	    "RecordingStop(int,QString)",
	    "RecordingFileChanged(QString)",
	    "ReplayBufferStart()",
	    "ReplayBufferStopping()",
	    "ReplayBufferStop(int)",
	    "ReplayBufferSaved()",
	    "OnVirtualCamStart()",
	    "OnVirtualCamStop(int)",
	};
	// indexOfSlot() gives -1 for an unknown signature, and inherited slots count as well.
	for (const char *slot : reports)
		EXPECT_GE(main->Outputs().metaObject()->indexOfSlot(slot), 0) << slot;
}

} // namespace
