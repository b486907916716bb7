/* The muxing process's command line, its arrival through the process
 * layer, and the masking of secrets. */

#include "outputs/common/ffmpeg-mux-shared.h"
#include "shared/ffmpeg-secrets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace
{

mux_line_params base_params()
{
	mux_line_params p;
	p.executable = "/opt/vek/bin/vek-ffmpeg-mux";
	p.target = "/rec/out.mp4";
	p.has_video = true;
	p.video.codec = "h264";
	p.video.bitrate = 2500;
	p.video.width = 1280;
	p.video.height = 720;
	p.video.colorspace = VIDEO_CS_709;
	p.video.fps_num = 30;
	p.video.fps_den = 1;
	mux_line_audio a;
	a.name = "Track1";
	a.bitrate = 160;
	a.sample_rate = 48000;
	a.frame_size = 1024;
	a.channels = 2;
	p.audio = {a, a};
	p.audio[1].name = "Track2";
	p.audio[1].bitrate = 96;
	return p;
}

TEST(MuxLine, TracksAndColours)
{
	struct line_case {
		const char *what;
		std::function<void(mux_line_params &)> edit;
		const char *expected_tail; /* after the executable token */
	};
	const line_case cases[] = {
	    {"video and two audio tracks", [](auto &) {},
	     "\"/rec/out.mp4\" 1 2 h264 2500 1280 720 1 1 1 1 0 30 1 aac \"Track1\" 160 48000 "
	     "1024 2 \"Track2\" 96 48000 1024 2 \"\" \"\" "},
	    {"audio only", [](auto &p) { p.has_video = false; },
	     "\"/rec/out.mp4\" 0 2 aac \"Track1\" 160 48000 1024 2 \"Track2\" 96 48000 1024 2 "
	     "\"\" \"\" "},
	    {"video only", [](auto &p) { p.audio.clear(); },
	     "\"/rec/out.mp4\" 1 0 h264 2500 1280 720 1 1 1 1 0 30 1 \"\" \"\" "},
	    {"default space",
	     [](auto &p) { p.audio.clear(), p.video.colorspace = VIDEO_CS_DEFAULT; },
	     "\"/rec/out.mp4\" 1 0 h264 2500 1280 720 1 1 1 1 0 30 1 \"\" \"\" "},
	    {"601 full range",
	     [](auto &p) {
		     p.audio.clear(), p.video.colorspace = VIDEO_CS_601, p.video.full_range = true;
	     },
	     "\"/rec/out.mp4\" 1 0 h264 2500 1280 720 6 6 6 2 0 30 1 \"\" \"\" "},
	    {"sRGB", [](auto &p) { p.audio.clear(), p.video.colorspace = VIDEO_CS_SRGB; },
	     "\"/rec/out.mp4\" 1 0 h264 2500 1280 720 1 13 1 1 0 30 1 \"\" \"\" "},
	    {"PQ with its peak",
	     [](auto &p) {
		     p.audio.clear(), p.video.colorspace = VIDEO_CS_2100_PQ,
				      p.video.hdr_peak = 1000.9f, p.video.codec = "hevc";
	     },
	     "\"/rec/out.mp4\" 1 0 hevc 2500 1280 720 9 16 9 1 1000 30 1 \"\" \"\" "},
	    {"HLG at 1000",
	     [](auto &p) {
		     p.audio.clear(), p.video.colorspace = VIDEO_CS_2100_HLG,
				      p.video.hdr_peak = 400.0f;
	     },
	     "\"/rec/out.mp4\" 1 0 h264 2500 1280 720 9 18 9 1 1000 30 1 \"\" \"\" "},
	    {"unknown space",
	     [](auto &p) {
		     p.audio.clear(), p.video.colorspace = 42, p.video.fps_num = 30000,
				      p.video.fps_den = 1001;
	     },
	     "\"/rec/out.mp4\" 1 0 h264 2500 1280 720 2 2 2 1 0 30000 1001 \"\" \"\" "},
	};
	for (const auto &c : cases) {
		mux_line_params p = base_params();
		c.edit(p);
		EXPECT_EQ(mux_build_command_line(p),
			  "\"/opt/vek/bin/vek-ffmpeg-mux\" " + std::string(c.expected_tail))
		    << c.what;
	}
}

/* Started through the real process layer, every token arrives as it was. */
TEST(MuxLine, TokensArriveUnchanged)
{
	const std::string dump = ::testing::TempDir() + "argv-" + std::to_string(getpid());
	setenv("ARGV_DUMP_FILE", dump.c_str(), 1);

	mux_line_params p = base_params();
	p.executable = ARGV_DUMP_EXE;
	p.target = "C:\\dir with space\\say \"hi\"\\ end\\";
	p.audio[0].name = "a \"quoted\\\" name\\";
	p.audio[1].name = "\\\\\"\"";
	p.muxer_settings = "movflags=faststart title=\"a \\\"b\\\" c\\\" x=y\\";

	os_process_pipe_t *pipe = os_process_pipe_create(mux_build_command_line(p).c_str(), "w");
	ASSERT_NE(pipe, nullptr);
	EXPECT_EQ(os_process_pipe_destroy(pipe), 0);

	std::ifstream in(dump, std::ios::binary);
	std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	std::vector<std::string> args;
	std::string cur;
	for (char c : all) {
		if (c) {
			cur += c;
		} else {
			args.push_back(cur);
			cur.clear();
		}
	}
	unlink(dump.c_str());

	ASSERT_EQ(args.size(), 27u);
	EXPECT_EQ(args[0], p.target);
	EXPECT_EQ(args[15], p.audio[0].name);
	EXPECT_EQ(args[20], p.audio[1].name);
	EXPECT_EQ(args[25], "");
	EXPECT_EQ(args[26], p.muxer_settings);
	EXPECT_EQ(args[1], "1");
	EXPECT_EQ(args[14], "aac");
}

TEST(MuxSecrets, MaskedParts)
{
	struct mask_case {
		const char *in;
		const char *key;
		const char *expected;
	};
	const mask_case cases[] = {
	    {"srt://host:9000?passphrase=abc123&latency=20", "",
	     "srt://host:9000?passphrase=********&latency=20"},
	    {"rist://1.2.3.4:5?SECRET=xyz&bandwidth=1", "",
	     "rist://1.2.3.4:5?SECRET=********&bandwidth=1"},
	    {"Couldn't open 'http://user:pw@host/x?Password=p2'", "",
	     "Couldn't open 'http://user:********@host/x?Password=********'"},
	    {"rtmp://live.example.com/app/key-123 failed", "",
	     "rtmp://live.example.com/app/******** failed"},
	    {"rtmps://h:443/app", "", "rtmps://h:443/app"},
	    {"target https://h/live/SEKRIT/index.m3u8", "SEKRIT",
	     "target https://h/live/********/index.m3u8"},
	    {"mypassword=kept notsecret=kept", "", "mypassword=kept notsecret=kept"},
	    {"/rec/2024 file.mp4", "", "/rec/2024 file.mp4"},
	    /* SRT ingests take the stream key in the stream id */
	    {"srt://in.example:9000?streamid=#!::r=live/key-9,m=publish&latency=2000", "",
	     "srt://in.example:9000?streamid=********&latency=2000"},
	    {"Connection to srt://h:1?mode=caller&streamid=%23%21%3A%3Ar%3Dk1 failed", "",
	     "Connection to srt://h:1?mode=caller&streamid=******** failed"},
	    {"srt://h:1?passphrase=ab#cd&pbkeylen=16", "", "srt://h:1?passphrase=********&pbkeylen=16"},
	    /* RIST: the pre-shared secret and the SRP credentials */
	    {"rist://@127.0.0.1:5000?secret=s#1&aes-type=128&username=u1&password=p1", "",
	     "rist://@127.0.0.1:5000?secret=********&aes-type=128&username=********&password=********"},
	    {"failed to parse the url 'rist://h:1?srp-password=x'", "",
	     "failed to parse the url 'rist://h:1?srp-password=********'"},
	    {"stream-id=12 mystreamid=kept", "", "stream-id=12 mystreamid=kept"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ffmpeg_mask_secrets(c.in, c.key), c.expected) << c.in;
}

} // namespace

/* The shared code linked into this program looks its texts up here. */
const char *ffmpeg_module_text(const char *key)
{
	return key;
}
