/* The metadata tag read from a real output's encoders, and a whole FLV file
 * made of it and real packets, patched afterwards and read back with
 * libavformat. */

#include "av-test-media.hpp"
#include "flv-mux.h"
#include "rtmp-test-util.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <unistd.h>

namespace
{

/* ---- kinds that only have to exist for objects to be made of them ----- */

const char *kind_name(void *)
{
	// One name serves the encoders and the output; the callback takes no account of its argument.
	return "FLV metadata test";
}

void *kind_create(vek_data_t *, vek_encoder_t *)
{
	// A small allocation gives each object non-null data of its own. kind_destroy deletes it as an
	// int, so a create function paired with it has to return exactly that.
	return new int(0);
}

void *output_create(vek_data_t *, vek_output_t *)
{
	return new int(0);
}

void kind_destroy(void *data)
{
	delete static_cast<int *>(data);
}

bool kind_encode(void *, struct encoder_frame *, struct encoder_packet *, bool *)
{
	// Reports failure without touching the packet. The tests only read the settings and formats of
	// the encoders and take packets from elsewhere.
	return false;
}

size_t kind_frame_size(void *)
{
	return 1024;
}

bool output_start(void *)
{
	// Refuses to start: the metadata is built from an output that is set up but not running.
	return false;
}

void output_stop(void *, uint64_t) {}

void output_packet(void *, struct encoder_packet *) {}

void register_kinds()
{
	struct vek_encoder_info video = {};
	video.id = "flv_test_h264";
	video.type = VEK_ENCODER_VIDEO;
	video.codec = "h264";
	video.get_name = kind_name;
	video.create = kind_create;
	video.destroy = kind_destroy;
	video.encode = kind_encode;
	vek_register_encoder(&video);

	// Copies the callbacks from the video kind, then replaces what differs. The frame size is
	// added only here, as audio encoders work on a fixed number of samples, 1024 for AAC.
	struct vek_encoder_info audio = video;
	audio.id = "flv_test_aac";
	audio.type = VEK_ENCODER_AUDIO;
	audio.codec = "aac";
	audio.get_frame_size = kind_frame_size;
	vek_register_encoder(&audio);

	struct vek_output_info output = {};
	output.id = "flv_test_output";
	// An encoded output takes packets from encoders bound to it. The codec lists below name the
	// same codecs as the two encoder kinds above.
	output.flags = VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_ENCODED;
	output.get_name = kind_name;
	output.create = output_create;
	output.destroy = kind_destroy;
	output.start = output_start;
	output.stop = output_stop;
	output.encoded_packet = output_packet;
	output.encoded_video_codecs = "h264";
	output.encoded_audio_codecs = "aac";
	vek_register_output(&output);
}

/* The audio thread runs on its own; nothing is mixed. */
bool silent_input(void *, uint64_t start_ts, uint64_t, uint64_t *out_ts, uint32_t,
		  audio_output_data *)
{
	*out_ts = start_ts;
	return false;
}

/* An output of the test kind with a video and a first audio encoder bound
 * to real media outputs. */
struct Stream {
	// Null from the start, because open() can return half way and the destructor still runs, with
	// null for whatever was not made.
	video_t *video = nullptr;
	audio_t *audio = nullptr;
	vek_encoder_t *vencoder = nullptr;
	vek_encoder_t *aencoder = nullptr;
	vek_output_t *output = nullptr;

	// Opens the media outputs first, then creates the encoders and the output, and binds them
	// last. The arguments and the two bitrates are what the metadata tests expect to find again:
	// 30000 / 1001 as the frame rate, 6000 and 160 as the data rates. Returns false at the first
	// step that fails.
	bool open(speaker_layout speakers, uint32_t width = 1280, uint32_t height = 720,
		  uint32_t fps_num = 30000, uint32_t fps_den = 1001, uint32_t sample_rate = 48000)
	{
		video_output_info vi = {};
		vi.name = "flv test video";
		vi.format = VIDEO_FORMAT_NV12;
		vi.fps_num = fps_num;
		vi.fps_den = fps_den;
		vi.width = width;
		vi.height = height;
		vi.cache_size = 2;
		vi.colorspace = VIDEO_CS_709;
		vi.range = VIDEO_RANGE_PARTIAL;
		if (video_output_open(&video, &vi) != VIDEO_OUTPUT_SUCCESS)
			return false;

		audio_output_info ai = {};
		ai.name = "flv test audio";
		ai.samples_per_sec = sample_rate;
		ai.format = AUDIO_FORMAT_FLOAT_PLANAR;
		ai.speakers = speakers;
		ai.input_callback = silent_input;
		if (audio_output_open(&audio, &ai) != AUDIO_OUTPUT_SUCCESS)
			return false;

		vek_data_t *vs = vek_data_create_from_json("{\"bitrate\": 6000}");
		vencoder = vek_video_encoder_create("flv_test_h264", "video", vs, nullptr);
		// The settings are released right after the encoder has been created from them; the local
		// reference is not needed further.
		vek_data_release(vs);
		vek_data_t *as = vek_data_create_from_json("{\"bitrate\": 160}");
		aencoder = vek_audio_encoder_create("flv_test_aac", "audio", as, 0, nullptr);
		vek_data_release(as);
		output = vek_output_create("flv_test_output", "flv test output", nullptr, nullptr);
		if (!vencoder || !aencoder || !output)
			return false;

		vek_encoder_set_video(vencoder, video);
		vek_encoder_set_audio(aencoder, audio);
		vek_output_set_video_encoder(output, vencoder);
		// The last argument is the index of the audio track: the first one.
		vek_output_set_audio_encoder(output, aencoder, 0);
		return true;
	}

	~Stream()
	{
		// Users go before what they use: the output, then the encoders bound to it, then the audio
		// and video the encoders read from.
		vek_output_release(output);
		vek_encoder_release(vencoder);
		vek_encoder_release(aencoder);
		audio_output_close(audio);
		video_output_close(video);
	}
};

struct FLVMetadata : ::testing::Test {
	void SetUp() override
	{
		// Each test has a core of its own, so the kinds are registered again after every start. A
		// Stream is a local of the test body and is gone before TearDown shuts the core down.
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-flv-metadata-test", nullptr));
		register_kinds();
	}
	void TearDown() override { vek_shutdown(); }
};

/* The body decoded with our AMF reader: "@setDataFrame", "onMetaData" and
 * the entries of the ECMA array in order. */
struct decoded_metadata {
	std::string first, second;
	int array_type = -1;
	// The pointers lead into obj, so they are valid only while this struct lives, and it is passed
	// by reference instead of being copied: its destructor frees obj.
	std::vector<std::pair<std::string, const AMFObjectProperty *>> entries;
	AMFObject obj = {};
	~decoded_metadata() { AMF_FreeObject(&obj); }
};

// Returns void because the ASSERT macros leave a function with a plain return. After a failed one
// the caller goes on with d only partly filled.
void decode_metadata(const char *data, size_t size, decoded_metadata &d)
{
	// The whole body must be consumed: bytes left over after the array would be a failure.
	ASSERT_EQ(AMF_DecodeObject(&d.obj, data, (int)size, 0), (int)size);
	ASSERT_EQ(d.obj.count, 3);
	AMFText t;
	AMFProp_GetString(&d.obj.props[0], &t);
	d.first = str_of(t);
	AMFProp_GetString(&d.obj.props[1], &t);
	d.second = str_of(t);
	d.array_type = d.obj.props[2].type;
	const AMFObject &array = d.obj.props[2].value.object;
	// A vector keeps the order in which the entries were written, which a map would lose.
	for (int i = 0; i < array.count; i++)
		d.entries.emplace_back(str_of(array.props[i].name), &array.props[i]);
}

TEST_F(FLVMetadata, TwentyEntriesFromTheEncoders)
{
	Stream s;
	ASSERT_TRUE(s.open(SPEAKERS_STEREO));

	uint8_t *body;
	size_t size;
	ASSERT_TRUE(flv_build_metadata(s.output, &body, &size));
	// A copy, so that the buffer can be freed at once. It is declared before d and so outlives
	// everything decoded from it.
	const std::string bytes_of_body((const char *)body, size);
	bfree(body);
	ASSERT_LE(size, (size_t)FLV_METADATA_MAX);
	/* the count written before the entries, and the end marker after */
	EXPECT_EQ(bytes_of_body.substr(29, 5), bytes({0x08, 0, 0, 0, 20}));
	// The empty name and the end marker have to be the last three bytes.
	EXPECT_EQ(bytes_of_body.substr(size - 3), amf_end());

	decoded_metadata d;
	decode_metadata(bytes_of_body.data(), size, d);
	EXPECT_EQ(d.first, "@setDataFrame");
	EXPECT_EQ(d.second, "onMetaData");
	EXPECT_EQ(d.array_type, AMF_ECMA_ARRAY);

	const std::string encoder_text =
	    std::string("vek-output module (libvek version ") + vek_get_version_string() + ")";
	// In the order in which the entries must appear. The numbers come from the defaults of
	// Stream::open and its two bitrates; duration and fileSize are 0 until the file is patched.
	// Booleans are compared through the number member, as 0 or 1.
	const struct {
		const char *key;
		int type;
		double number;
	} expected[] = {
	    {"duration", AMF_NUMBER, 0},
	    {"fileSize", AMF_NUMBER, 0},
	    {"width", AMF_NUMBER, 1280},
	    {"height", AMF_NUMBER, 720},
	    {"videocodecid", AMF_NUMBER, 7},
	    {"videodatarate", AMF_NUMBER, 6000},
	    {"framerate", AMF_NUMBER, 30000.0 / 1001.0},
	    {"audiocodecid", AMF_NUMBER, 10},
	    {"audiodatarate", AMF_NUMBER, 160},
	    {"audiosamplerate", AMF_NUMBER, 48000},
	    {"audiosamplesize", AMF_NUMBER, 16},
	    {"audiochannels", AMF_NUMBER, 2},
	    {"stereo", AMF_BOOLEAN, 1},
	    {"2.1", AMF_BOOLEAN, 0},
	    {"3.1", AMF_BOOLEAN, 0},
	    {"4.0", AMF_BOOLEAN, 0},
	    {"4.1", AMF_BOOLEAN, 0},
	    {"5.1", AMF_BOOLEAN, 0},
	    {"7.1", AMF_BOOLEAN, 0},
	    {"encoder", AMF_STRING, 0},
	};
	// Has to hold before the loop indexes both lists.
	ASSERT_EQ(d.entries.size(), std::size(expected));
	for (size_t i = 0; i < std::size(expected); i++) {
		SCOPED_TRACE(expected[i].key);
		EXPECT_EQ(d.entries[i].first, expected[i].key);
		const AMFObjectProperty *p = d.entries[i].second;
		// Checked before the value is read, as the type decides which member of it counts.
		ASSERT_EQ(p->type, expected[i].type);
		if (p->type == AMF_STRING)
			EXPECT_EQ(str_of(p->value.text), encoder_text);
		else
			EXPECT_DOUBLE_EQ(p->value.number, expected[i].number);
	}
}

TEST_F(FLVMetadata, ChannelLayoutFlags)
{
	/* "3.1" and "4.0" are both true for four channels */
	const struct {
		speaker_layout speakers;
		int channels;
		// The flags that must be true; any of the seven that is missing here must be false. Mono
		// therefore expects none of them.
		std::vector<std::string> set;
	} cases[] = {
	    {SPEAKERS_MONO, 1, {}},         {SPEAKERS_STEREO, 2, {"stereo"}},
	    {SPEAKERS_2POINT1, 3, {"2.1"}}, {SPEAKERS_4POINT0, 4, {"3.1", "4.0"}},
	    {SPEAKERS_4POINT1, 5, {"4.1"}}, {SPEAKERS_5POINT1, 6, {"5.1"}},
	    {SPEAKERS_7POINT1, 8, {"7.1"}},
	};
	const char *flags[] = {"stereo", "2.1", "3.1", "4.0", "4.1", "5.1", "7.1"};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.channels);
		// Opened anew for each layout and closed at the end of the round, before the next one uses
		// the same names.
		Stream s;
		ASSERT_TRUE(s.open(c.speakers));
		uint8_t *body;
		size_t size;
		ASSERT_TRUE(flv_build_metadata(s.output, &body, &size));
		decoded_metadata d;
		decode_metadata((const char *)body, size, d);
		// Order does not matter in this test, so the entries are looked up by key; at() throws
		// when one is absent, which fails the test.
		std::map<std::string, const AMFObjectProperty *> by_key(d.entries.begin(),
									d.entries.end());
		EXPECT_EQ(by_key.at("audiochannels")->value.number, c.channels);
		for (const char *flag : flags) {
			const bool want =
			    std::find(c.set.begin(), c.set.end(), flag) != c.set.end();
			EXPECT_EQ(by_key.at(flag)->value.number != 0, want) << flag;
		}
		bfree(body);
	}
}

/* The file's bytes from `offset` on. */
std::string file_bytes(const std::string &path, size_t offset = 0)
{
	std::string s;
	// A file that cannot be opened gives an empty string, which the size check of the caller then
	// reports.
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		return s;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		s.append(buf, n);
	fclose(f);
	// substr throws for a start past the end, so the offset is limited to the size.
	return s.substr(std::min(offset, s.size()));
}

TEST_F(FLVMetadata, PatchedFileReadsBack)
{
	av_test_media media;
	ASSERT_TRUE(av_test_encode(media, 45));
	Stream s;
	// Opened with the size, frame rate and sample rate of the encoded media, so that the metadata
	// agrees with the packets that follow.
	ASSERT_TRUE(s.open(SPEAKERS_STEREO, (uint32_t)media.width, (uint32_t)media.height,
			   (uint32_t)media.fps, 1, (uint32_t)media.sample_rate));

	// An array and not a pointer to a literal, because mkstemp writes the chosen name over the X
	// characters.
	char path[] = "/tmp/vek-flv-file-XXXXXX";
	const int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	// Removes the file when the test ends, also when an ASSERT leaves early. It is declared before
	// the libavformat context, so that one is closed first.
	std::unique_ptr<char, int (*)(const char *)> remove_file(path, unlink);
	FILE *file = fdopen(fd, "w+b");
	ASSERT_NE(file, nullptr);

	uint8_t *buf;
	size_t size;
	flv_metadata_tag(s.output, &buf, &size, true);
	ASSERT_NE(buf, nullptr);
	// With true as the last argument the 9-byte file header and a zero previous tag size come
	// before the tag. The flags 0x05 stand for audio and video. The length 13 is given because the
	// text contains zero bytes.
	EXPECT_EQ(std::string((const char *)buf, 13),
		  std::string("FLV\x01\x05\0\0\0\x09\0\0\0\0", 13));
	fwrite(buf, 1, size, file);
	bfree(buf);
	int64_t last_ms = 0;
	for (const std::string &tag : flv_tags(media)) {
		fwrite(tag.data(), 1, tag.size(), file);
		// A tag stores the low 24 bits of its time at offset 4 and the high 8 bits after them: 00
		// 00 64 01 is 0x01000064 ms. The largest time is kept, as audio and video are mixed and
		// the last tag need not be the latest.
		last_ms = std::max<int64_t>(last_ms, (int64_t)AMF_GetInt24(tag.data() + 4) |
							 ((int64_t)(uint8_t)tag[7] << 24));
	}
	// Taken at the end of the writing, so the position equals the size of the file.
	const long file_size = ftell(file);

	flv_rewrite_file_info(file, (uint64_t)last_ms, file_size);
	/* the position stays at the end for whatever is written next */
	EXPECT_EQ(ftell(file), file_size);
	// Closing flushes what is still buffered; the readers below open the file again by its path.
	fclose(file);

	/* our own reader: still the 20 entries, the first two patched */
	const std::string patched = file_bytes(path);
	// Patching overwrites values in place and must not make the file longer or shorter.
	ASSERT_EQ(patched.size(), (size_t)file_size);
	// The tag starts after the 13 bytes of file header. Its type byte is at 13, the 24-bit body
	// size at 14, and the body at 13 + 11 = 24.
	const size_t body_size = AMF_GetInt24(patched.data() + 14);
	decoded_metadata d;
	decode_metadata(patched.data() + 24, body_size, d);
	ASSERT_EQ(d.entries.size(), 20u);
	EXPECT_EQ(d.entries[0].first, "duration");
	// The patch takes milliseconds, the entry holds seconds: 1500 ms would become 1.5.
	EXPECT_DOUBLE_EQ(d.entries[0].second->value.number, (double)last_ms / 1000.0);
	EXPECT_EQ(d.entries[1].first, "fileSize");
	EXPECT_DOUBLE_EQ(d.entries[1].second->value.number, (double)file_size);
	EXPECT_EQ(d.entries[2].first, "width");

	/* libavformat: the two streams with every packet, the script tag as a
	 * data stream ("@setDataFrame" is not its metadata), the duration of
	 * the packets and the size */
	av_log_set_level(AV_LOG_ERROR);
	AVFormatContext *fmt = nullptr;
	ASSERT_EQ(avformat_open_input(&fmt, path, nullptr, nullptr), 0);
	// Holds the address of the context pointer, which is the form avformat_close_input takes, and
	// closes the input on every way out from here.
	std::unique_ptr<AVFormatContext *, void (*)(AVFormatContext **)> close_fmt(
	    &fmt, avformat_close_input);
	ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
	std::map<AVCodecID, int> packets;
	std::string script;
	AVPacket *pkt = av_packet_alloc();
	while (av_read_frame(fmt, pkt) == 0) {
		const AVCodecParameters *par = fmt->streams[pkt->stream_index]->codecpar;
		// Counted by codec, so that packets lost or added in one stream cannot be hidden by the
		// other.
		packets[par->codec_id]++;
		if (par->codec_type == AVMEDIA_TYPE_DATA)
			script.assign((const char *)pkt->data, (size_t)pkt->size);
		// Each packet read carries a reference to its data, which has to be given back before the
		// next read.
		av_packet_unref(pkt);
	}
	av_packet_free(&pkt);

	ASSERT_EQ(fmt->nb_streams, 3u);
	// The script tag is the one packet without a codec; the counts for H.264 and AAC must equal
	// what was written.
	std::map<AVCodecID, int> expected = {{AV_CODEC_ID_NONE, 1},
					     {AV_CODEC_ID_H264, (int)media.video.size()},
					     {AV_CODEC_ID_AAC, (int)media.audio.size()}};
	EXPECT_EQ(packets, expected);
	// Equal to the body in the finished file, so the reader sees the patched values.
	EXPECT_EQ(script, patched.substr(24, body_size));
	for (unsigned i = 0; i < fmt->nb_streams; i++) {
		const AVCodecParameters *par = fmt->streams[i]->codecpar;
		if (par->codec_id == AV_CODEC_ID_H264) {
			EXPECT_EQ(par->width, media.width);
			EXPECT_EQ(par->height, media.height);
		}
	}
	// Each AAC packet holds 1024 samples, about 21.3 ms at 48000 Hz. The longer stream sets the
	// duration, and 0.05 s of difference is allowed.
	const double audio_end = (double)media.audio.size() * 1024 / media.sample_rate;
	const double video_end = (double)media.video.size() / media.fps;
	EXPECT_NEAR((double)fmt->duration / AV_TIME_BASE, std::max(audio_end, video_end), 0.05);
	EXPECT_EQ(avio_size(fmt->pb), file_size);
}

} // namespace
