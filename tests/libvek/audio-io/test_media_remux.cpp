/*
 * Encodes small Matroska files with FFmpeg, copies them into other containers through the remux
 * job and inspects the results with ffprobe. Track and make_media produce the input, Progress
 * records and optionally stops the copy, and the MediaRemux fixture gives each test its own
 * temporary directory. A job is created, processed once and destroyed, in that order. The other
 * tests cover cancelling, very short inputs, an output that is really the input, and failing
 * creation.
 */
#include <gtest/gtest.h>

#include <vek.h>

#include "../containers/log_capture.hpp"
#include "ffprobe_util.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace
{

/* One encoder feeding one stream of the file being written. */
struct Track {
	// The context and the frame belong to the track and are freed by close(); the stream belongs
	// to the output context and goes with it.
	AVCodecContext *ctx = nullptr;
	AVStream *stream = nullptr;
	AVFrame *frame = nullptr;
	int64_t next_pts = 0;

	// Must run before the file header is written, because it adds the stream. Returns false when
	// the encoder is missing or something fails; close() can still be called then.
	bool open(AVFormatContext *oc, AVCodecID id)
	{
		const AVCodec *codec = avcodec_find_encoder(id);
		if (!codec)
			return false;
		ctx = avcodec_alloc_context3(codec);
		stream = avformat_new_stream(oc, nullptr);
		if (codec->type == AVMEDIA_TYPE_VIDEO) {
			ctx->width = 160;
			ctx->height = 120;
			ctx->pix_fmt = AV_PIX_FMT_YUV420P;
			ctx->time_base = {1, 25};
			ctx->gop_size = 12;
		} else {
			ctx->sample_rate = 48000;
			ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
			ctx->bit_rate = 128000;
			av_channel_layout_from_mask(&ctx->ch_layout, AV_CH_LAYOUT_STEREO);
			ctx->time_base = {1, 48000};
		}
		// Containers with this flag keep the codec headers once in the file header instead of in
		// the packets. The encoder has to know before it is opened.
		if (oc->oformat->flags & AVFMT_GLOBALHEADER)
			ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
		if (avcodec_open2(ctx, codec, nullptr) < 0)
			return false;
		// Copied after opening, since only then does the context hold the codec headers the muxer
		// needs.
		avcodec_parameters_from_context(stream->codecpar, ctx);
		stream->time_base = ctx->time_base;

		frame = av_frame_alloc();
		if (codec->type == AVMEDIA_TYPE_VIDEO) {
			frame->format = ctx->pix_fmt;
			frame->width = ctx->width;
			frame->height = ctx->height;
		} else {
			frame->format = ctx->sample_fmt;
			// The encoder sets frame_size when it is opened, so it cannot be read any earlier.
			frame->nb_samples = ctx->frame_size;
			frame->sample_rate = ctx->sample_rate;
			av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
		}
		return av_frame_get_buffer(frame, 0) == 0;
	}

	// In seconds, so that tracks with different time bases can be compared: video counts in 1/25
	// s, audio in 1/48000 s.
	double next_time() const { return (double)next_pts * av_q2d(ctx->time_base); }

	void fill()
	{
		// The encoder may still hold a reference to the last picture or block; this gives the
		// frame a buffer of its own before it is overwritten.
		av_frame_make_writable(frame);
		if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
			for (int p = 0; p < 3; p++) {
				// In 4:2:0 video the two chroma planes have half the height, here 60 rows instead
				// of 120.
				const int h = p ? ctx->height / 2 : ctx->height;
				for (int y = 0; y < h; y++)
					for (int x = 0; x < frame->linesize[p]; x++)
						frame->data[p][y * frame->linesize[p] + x] =
						    (uint8_t)(x + y * 2 + next_pts * 3 + p * 50);
			}
		} else {
			for (int c = 0; c < 2; c++) {
				// The phase comes from the running sample number, so the 440 Hz tone continues
				// across frames without a jump. Both channels get the same samples.
				auto *s = (float *)frame->data[c];
				for (int i = 0; i < frame->nb_samples; i++)
					s[i] = (float)(0.3 *
						       std::sin(2 * M_PI * 440.0 *
								(double)(next_pts + i) / 48000.0));
			}
		}
		frame->pts = next_pts;
		// One time base unit is one picture for video but one sample for audio.
		next_pts += ctx->codec_type == AVMEDIA_TYPE_VIDEO ? 1 : frame->nb_samples;
	}

	// Sends one frame and writes whatever packets are ready, which may be none or several. A null
	// frame tells the encoder to give up the packets it still holds.
	void write(AVFormatContext *oc, AVFrame *f, AVPacket *pkt)
	{
		avcodec_send_frame(ctx, f);
		while (avcodec_receive_packet(ctx, pkt) == 0) {
			// Writing the header may have changed the stream's time base. With milliseconds, as in
			// Matroska, picture 3 goes from 3/25 s to 120.
			av_packet_rescale_ts(pkt, ctx->time_base, stream->time_base);
			pkt->stream_index = stream->index;
			av_interleaved_write_frame(oc, pkt);
		}
	}

	void close()
	{
		av_frame_free(&frame);
		avcodec_free_context(&ctx);
	}
};

/* Writes a file of the given length with MPEG-4 video and, optionally, AAC
 * audio; the container follows the file name. */
bool make_media(const std::string &path, double seconds, bool audio)
{
	AVFormatContext *oc = nullptr;
	if (avformat_alloc_output_context2(&oc, nullptr, nullptr, path.c_str()) < 0)
		return false;

	// Sized once and never grown, so the pointers to its elements taken below stay valid.
	std::vector<Track> tracks(audio ? 2 : 1);
	bool ok = tracks[0].open(oc, AV_CODEC_ID_MPEG4);
	if (audio)
		ok = ok && tracks[1].open(oc, AV_CODEC_ID_AAC);
	// Each step runs only if the ones before it succeeded, and the file has to be open before the
	// header is written.
	ok = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
	ok = ok && avformat_write_header(oc, nullptr) >= 0;

	AVPacket *pkt = av_packet_alloc();
	// Always encodes the track that is furthest behind, which keeps the streams interleaved. Video
	// goes first at 0 and moves to 0.04 s; audio then takes two blocks of 1024 samples to reach
	// 0.043 s, and video is next again. A track is finished once its next time reaches the wanted
	// length.
	while (ok) {
		Track *next = nullptr;
		for (Track &t : tracks)
			if (t.next_time() < seconds && (!next || t.next_time() < next->next_time()))
				next = &t;
		if (!next)
			break;
		next->fill();
		next->write(oc, next->frame, pkt);
	}
	if (ok) {
		// The encoders are drained before the trailer, or the last packets would be lacking in the
		// file.
		for (Track &t : tracks)
			t.write(oc, nullptr, pkt);
		ok = av_write_trailer(oc) == 0;
	}
	av_packet_free(&pkt);
	for (Track &t : tracks)
		t.close();
	avio_closep(&oc->pb);
	avformat_free_context(oc);
	return ok;
}

using media_probe::all;

/* Streams' codecs and the container's format and duration. */
std::multimap<std::string, std::string> ffprobe(const std::string &path)
{
	return media_probe::ffprobe(
	    path, {"-show_entries", "stream=codec_type,codec_name:format=format_name,duration"});
}

// Returns the whole file byte for byte, or an empty string if it cannot be opened.
std::string read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Progress {
	std::vector<float> reports;
	int stop_at = -1; /* report index that answers false */

	static bool callback(void *data, float percent)
	{
		auto *p = static_cast<Progress *>(data);
		p->reports.push_back(percent);
		// Compares the index of the report just stored. The default of -1 matches no index, so the
		// copy runs to its end.
		return (int)p->reports.size() - 1 != p->stop_at;
	}
};

class MediaRemux : public ::testing::Test
{
      protected:
	static void SetUpTestSuite() { av_log_set_level(AV_LOG_QUIET); }

	void SetUp() override
	{
		// A writable array, because mkdtemp replaces the X characters in place.
		char tmpl[] = "/tmp/vek-remux-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override { fs::remove_all(dir); }

	std::string path(const char *name) const { return dir + "/" + name; }

	/* the input as written, 3 s of video and audio unless said otherwise */
	std::string input(double seconds = 3.0, bool audio = true)
	{
		const std::string in = path("in.mkv");
		EXPECT_TRUE(make_media(in, seconds, audio));
		return in;
	}

	std::string dir;
};

TEST_F(MediaRemux, MkvToMp4KeepsStreamsAndDuration)
{
	const std::string in = input();
	const std::string out = path("out.mp4");

	media_remux_job_t job = nullptr;
	ASSERT_TRUE(media_remux_job_create(&job, in.c_str(), out.c_str()));
	Progress progress;
	EXPECT_TRUE(media_remux_job_process(job, Progress::callback, &progress));
	media_remux_job_destroy(job);

	/* 0 first, 100 last, and one report for every twelfth packet between */
	ASSERT_GE(progress.reports.size(), 4u);
	EXPECT_EQ(progress.reports.front(), 0.0f);
	EXPECT_EQ(progress.reports.back(), 100.0f);
	// Leaves out the first and last reports, which are fixed. Three seconds give 75 pictures and
	// about 141 audio blocks, so there are well over the four reports demanded above.
	for (size_t i = 1; i + 1 < progress.reports.size(); i++) {
		EXPECT_GT(progress.reports[i], 0.0f);
		EXPECT_LE(progress.reports[i], 100.0f);
		EXPECT_GE(progress.reports[i], progress.reports[i - 1]);
	}

	const auto src = ffprobe(in);
	const auto dst = ffprobe(out);
	EXPECT_EQ(all(dst, "codec_type"), (std::vector<std::string>{"video", "audio"}));
	EXPECT_EQ(all(dst, "codec_name"), all(src, "codec_name"));
	EXPECT_EQ(all(dst, "codec_name"), (std::vector<std::string>{"mpeg4", "aac"}));
	// ffprobe names the whole family of related formats in one string, so mp4 is searched for
	// within it.
	EXPECT_NE(all(dst, "format_name")[0].find("mp4"), std::string::npos);
	const double in_duration = std::stod(all(src, "duration")[0]);
	const double out_duration = std::stod(all(dst, "duration")[0]);
	EXPECT_NEAR(in_duration, 3.0, 0.1);
	EXPECT_NEAR(out_duration, in_duration, 0.05);
}

TEST_F(MediaRemux, CancelledCopyFailsAndLeavesNoOutput)
{
	const std::string in = input();
	const std::string out = path("out.mp4");

	media_remux_job_t job = nullptr;
	ASSERT_TRUE(media_remux_job_create(&job, in.c_str(), out.c_str()));
	// Creating the job already creates the output file, so a cancelled copy has something to
	// remove.
	EXPECT_TRUE(fs::exists(out));

	Progress progress;
	progress.stop_at = 1; /* the first report after 0 percent */
	EXPECT_FALSE(media_remux_job_process(job, Progress::callback, &progress));
	media_remux_job_destroy(job);

	EXPECT_EQ(progress.reports.size(), 3u); /* 0, the refused one, 100 */
	// Looked at only after the job is destroyed, so either process or destroy may do the removing.
	EXPECT_FALSE(fs::exists(out));
	EXPECT_TRUE(fs::exists(in));
}

TEST_F(MediaRemux, FewerThanTwelvePacketsReportOnlyStartAndEnd)
{
	// Pictures start every 0.04 s: the eighth at 0.28 s is still below 0.3, a ninth at 0.32 is
	// not.
	const std::string in = input(0.3, false); /* 8 video frames */
	const std::string out = path("out.mov");

	media_remux_job_t job = nullptr;
	ASSERT_TRUE(media_remux_job_create(&job, in.c_str(), out.c_str()));
	Progress progress;
	EXPECT_TRUE(media_remux_job_process(job, Progress::callback, &progress));
	media_remux_job_destroy(job);
	EXPECT_EQ(progress.reports, (std::vector<float>{0.0f, 100.0f}));

	/* no callback at all is fine too */
	const std::string again = path("again.mp4");
	ASSERT_TRUE(media_remux_job_create(&job, in.c_str(), again.c_str()));
	EXPECT_TRUE(media_remux_job_process(job, nullptr, nullptr));
	media_remux_job_destroy(job);
	EXPECT_EQ(all(ffprobe(again), "codec_name"), (std::vector<std::string>{"mpeg4"}));
}

// The output must be recognised as the input by the file it leads to and not by its spelling,
// since opening it for writing would destroy the source.
TEST_F(MediaRemux, RefusesTheInputUnderAnotherName)
{
	const std::string in = input(1.0, false);
	const std::string before = read_file(in);

	fs::create_symlink(in, path("link.mkv"));
	fs::create_hard_link(in, path("hard.mkv"));
	const std::string relative = fs::relative(in, fs::current_path()).string();

	struct Case {
		const char *name;
		std::string out;
	} cases[] = {
	    {"same text", in},
	    {"symbolic link", path("link.mkv")},
	    {"hard link", path("hard.mkv")},
	    {"relative path", relative},
	    {"dot segments", dir + "/./sub/../in.mkv"},
	};
	// Needed for the last case: a path through sub/.. resolves only if sub exists.
	fs::create_directory(path("sub"));
	for (const Case &c : cases) {
		LogCapture log;
		// A non-null start value, never dereferenced, so that the null check proves a failed
		// create resets the handle.
		media_remux_job_t job = (media_remux_job_t)1;
		EXPECT_FALSE(media_remux_job_create(&job, in.c_str(), c.out.c_str())) << c.name;
		EXPECT_EQ(job, nullptr) << c.name;
		// Compared as a bool so that a mismatch does not print two binary files.
		EXPECT_TRUE(read_file(in) == before) << c.name << ": the input changed";
	}
}

TEST_F(MediaRemux, FailuresAreLoggedAndLeaveNoJob)
{
	const std::string text = path("notes.txt");
	// The temporary stream closes at the end of the statement, so the text is on disk before the
	// cases run.
	std::ofstream(text) << "not media at all\n";

	struct Case {
		const char *name;
		std::string in, out, log;
	} cases[] = {
	    {"missing input", path("missing.mkv"), path("out.mp4"), ""},
	    {"not media", text, path("out.mp4"),
	     "100:media_remux: Could not open input file '" + text + "';"},
	    {"unknown container", "", path("out.unknown-extension"),
	     "100:media_remux: Could not create output context;"},
	    {"unwritable output", "", path("no/such/dir/out.mp4"),
	     "100:media_remux: Failed to open output file '" + path("no/such/dir/out.mp4") + "';"},
	};
	const std::string in = input(0.5, false);
	for (Case &c : cases) {
		// An empty input in the table stands for the valid file, which is made only after the
		// table.
		if (c.in.empty())
			c.in = in;
		LogCapture log;
		media_remux_job_t job = (media_remux_job_t)1;
		EXPECT_FALSE(media_remux_job_create(&job, c.in.c_str(), c.out.c_str())) << c.name;
		EXPECT_EQ(job, nullptr) << c.name;
		// The whole captured log is compared, so an extra line fails too. A missing input is
		// refused without any line.
		EXPECT_EQ(log.lines, c.log) << c.name;
	}

	EXPECT_FALSE(media_remux_job_create(nullptr, in.c_str(), path("x.mp4").c_str()));
	EXPECT_FALSE(media_remux_job_process(nullptr, nullptr, nullptr));
	media_remux_job_destroy(nullptr);
}

} // namespace
