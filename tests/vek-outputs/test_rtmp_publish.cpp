/*
 * Publishes an encoded clip to a local nginx over RTMP, then has ffprobe count what nginx
 * recorded. The encoder's output becomes FLV tags, the session writes them to the stream named
 * muxed, and the resulting muxed.flv must hold as many audio and video packets as the encoder
 * made. The order matters: publish, close the session, stop nginx, probe, and remove the directory
 * last.
 */
#include "av-test-media.hpp"
#include "flv-mux.h"
#include "rtmp-servers.hpp"
#include "rtmp-test-util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace
{

using namespace rtmp_servers;

/* ffprobe's view of a file: codec and frame count per stream, duration. */
struct probe_result {
	std::vector<std::pair<std::string, int>> streams;
	double duration = 0;
};

probe_result probe(const std::string &file, const std::string &dir)
{
	// The text output goes into the caller's directory, so remove_dir clears it too. A failed run
	// returns an empty result, which the caller's check for two streams catches.
	const std::string out = dir + "/probe.txt";
	probe_result r;
	if (!run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
		  "stream=codec_name,nb_read_frames:format=duration", "-of", "compact=p=0:nk=1",
		  file},
		 out))
		return r;
	std::ifstream f(out);
	for (std::string line; std::getline(f, line);) {
		// A stream line looks like h264|60, codec before the bar and frame count after it; the
		// format line is a bare number such as 2.000000.
		const size_t bar = line.find('|');
		if (bar == std::string::npos)
			r.duration = atof(line.c_str());
		else
			r.streams.emplace_back(line.substr(0, bar), atoi(line.c_str() + bar + 1));
	}
	return r;
}

TEST(RTMPPublish, MuxedTagsToNginxRecording)
{
	av_test_media media;
	ASSERT_TRUE(av_test_encode(media, 60));

	const std::string records = make_temp_dir("vek-records");
	nginx_rtmp nginx;
	ASSERT_TRUE(nginx.start(false, records)) << nginx.error_log();

	rtmp_log_capture log;
	const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx.port) + "/live";
	RTMPSession r;
	RTMP_InitSession(&r);
	ASSERT_TRUE(RTMP_ApplyURL(&r, url.c_str()));
	RTMP_EnablePublishing(&r);
	RTMP_AddPublishStream(&r, "muxed");
	r.m_nOutChunkSize = 4096;
	r.m_bUseNagle = true;
	ASSERT_TRUE(RTMP_Connect(&r, nullptr)) << log.all();
	ASSERT_TRUE(RTMP_AwaitPublishStart(&r, 0)) << log.all();
	EXPECT_GT(r.m_streams[0].id, 0);

	for (const std::string &tag : flv_tags(media))
		ASSERT_EQ(RTMP_Write(&r, tag.data(), (int)tag.size(), 0), (int)tag.size());
	RTMP_CloseSession(&r);
	RTMP_TLS_FreeContext(&r);

	/* nginx finishes the recording as it stops */
	stop(nginx.pid, SIGQUIT);
	probe_result pr = probe(records + "/muxed.flv", records);
	remove_dir(records);

	ASSERT_EQ(pr.streams.size(), 2u) << nginx.error_log();
	// Sorting by codec name puts aac before h264, whatever order the file lists them in.
	std::sort(pr.streams.begin(), pr.streams.end());
	EXPECT_EQ(pr.streams[0], std::make_pair(std::string("aac"), (int)media.audio.size()));
	EXPECT_EQ(pr.streams[1], std::make_pair(std::string("h264"), (int)media.video.size()));

	/* the last tag ends the file: video frame 59 at 1967 ms, audio up to
	 * its last 1024-sample packet */
	const double audio_end = (double)media.audio.size() * 1024 / media.sample_rate;
	// With 60 frames at 30 fps this is 2.0 s, while the last frame starts at 1967 ms; the 0.1 s
	// tolerance covers that gap.
	const double video_end = (double)media.video.size() / media.fps;
	EXPECT_NEAR(pr.duration, std::max(audio_end, video_end), 0.1);
}

} // namespace
