/* The playback engine driven directly on clips made by the ffmpeg tool:
 * timestamps, speed, end of input, looping, pause, paused seeks, formats and
 * a network input. Waits are bounded; nothing asserts on wall time except
 * the one-sided pause bound. */

#include "media_clips.hpp"
#include "media.h"

#include <util/platform.h>

#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>

extern char **environ;

using namespace media_clips;

namespace
{

struct VFrame {
	uint64_t ts;
	uint32_t width, height;
	video_format format;
	int luma;
	uint64_t arrived;
};

struct AFrame {
	uint64_t ts;
	uint32_t frames, rate;
	audio_format format;
};

/* What the engine hands over, kept under a lock for the test thread. */
struct Recorder {
	std::mutex mutex;
	std::condition_variable cv;
	std::vector<VFrame> video, preload, seek;
	std::vector<AFrame> audio;
	int stops = 0;
	/* Runs on the engine thread after each picture is kept, unlocked. */
	std::function<void(const VFrame &)> after_video;

	template <class Pred> bool wait(Pred pred, int seconds = 30)
	{
		std::unique_lock<std::mutex> lock(mutex);
		return cv.wait_for(lock, std::chrono::seconds(seconds), pred);
	}
	template <class F> auto with(F f)
	{
		std::lock_guard<std::mutex> lock(mutex);
		return f();
	}
};

volatile uint32_t luma_sink;

/* Reads every row of the luma plane, so a picture handed on with the wrong
 * size is caught under the address checker. */
VFrame capture(const vek_source_frame *f)
{
	uint32_t bpp = (f->format == VIDEO_FORMAT_I010 || f->format == VIDEO_FORMAT_I210 ||
			f->format == VIDEO_FORMAT_I412 || f->format == VIDEO_FORMAT_P010)
			   ? 2
			   : (f->format == VIDEO_FORMAT_BGRA ? 4 : 1);
	uint32_t sum = 0;
	for (uint32_t y = 0; y < f->height; y++)
		for (uint32_t x = 0; x < f->width * bpp; x++)
			sum += f->data[0][(size_t)y * f->linesize[0] + x];
	luma_sink = sum;
	return VFrame{f->timestamp,
		      f->width,
		      f->height,
		      f->format,
		      centre_luma(f->data[0], f->linesize[0], f->width, f->height, f->format),
		      os_gettime_ns()};
}

void on_video(void *o, vek_source_frame *f)
{
	auto *r = static_cast<Recorder *>(o);
	VFrame v = capture(f);
	r->with([&] { r->video.push_back(v); });
	if (r->after_video)
		r->after_video(v);
	r->cv.notify_all();
}

void on_preload(void *o, vek_source_frame *f)
{
	auto *r = static_cast<Recorder *>(o);
	VFrame v = capture(f);
	r->with([&] { r->preload.push_back(v); });
	r->cv.notify_all();
}

void on_seek(void *o, vek_source_frame *f)
{
	auto *r = static_cast<Recorder *>(o);
	VFrame v = capture(f);
	r->with([&] { r->seek.push_back(v); });
	r->cv.notify_all();
}

void on_audio(void *o, vek_source_audio *a)
{
	auto *r = static_cast<Recorder *>(o);
	r->with([&] {
		r->audio.push_back({a->timestamp, a->frames, a->samples_per_sec, a->format});
	});
	r->cv.notify_all();
}

void on_stop(void *o)
{
	auto *r = static_cast<Recorder *>(o);
	r->with([&] { r->stops++; });
	r->cv.notify_all();
}

/* One engine with its recorder; closed before the recorder goes. */
struct Engine {
	Recorder rec;
	std::unique_ptr<mp_media_t> media{new mp_media_t()};

	Engine(const std::string &path, int speed = 100, bool seekable = true)
	{
		mp_media_desc desc = {};
		desc.opaque = &rec;
		desc.v_cb = on_video;
		desc.v_preload_cb = on_preload;
		desc.v_seek_cb = on_seek;
		desc.a_cb = on_audio;
		desc.stop_cb = on_stop;
		desc.path = path.c_str();
		desc.speed = speed;
		desc.is_local_file = seekable;
		desc.buffering = 2 << 20;
		EXPECT_TRUE(mp_media_open(media.get(), &desc));
	}
	~Engine() { mp_media_close(media.get()); }
	mp_media_t *m() { return media.get(); }
};

int frame_index(const VFrame &f)
{
	return (f.luma + 4) / 8;
}

struct SpeedCase {
	int speed;
	bool seekable;
	int played_at;
};

} // namespace

/* Video and audio timestamps advance by their (speed-scaled) durations; the
 * audio rate handed on carries the speed; bad speeds and network inputs play
 * at 100. */
TEST(MediaEngine, TimestampsFollowDurationsAtEachSpeed)
{
	const SpeedCase cases[] = {
	    {100, true, 100}, {50, true, 50}, {0, true, 100}, {300, true, 100}, {50, false, 100},
	};
	const std::string path = basic_clip();
	for (const SpeedCase &c : cases) {
		SCOPED_TRACE(c.speed);
		Engine e(path, c.speed, c.seekable);
		mp_media_play(e.m(), false, false);
		ASSERT_TRUE(e.rec.wait([&] { return e.rec.stops > 0; }));
		std::lock_guard<std::mutex> lock(e.rec.mutex);
		EXPECT_EQ(e.rec.stops, 1);
		ASSERT_GE(e.rec.video.size(), 14u);
		const int64_t frame_ns = 1000000000LL / 30 * 100 / c.played_at;
		for (size_t i = 1; i < e.rec.video.size(); i++)
			EXPECT_NEAR((int64_t)(e.rec.video[i].ts - e.rec.video[i - 1].ts), frame_ns,
				    2000)
			    << i;
		ASSERT_GE(e.rec.audio.size(), 10u);
		for (size_t i = 1; i < e.rec.audio.size(); i++) {
			const AFrame &prev = e.rec.audio[i - 1];
			EXPECT_EQ(prev.rate, 48000u * c.played_at / 100);
			EXPECT_NEAR((int64_t)(e.rec.audio[i].ts - prev.ts),
				    (int64_t)prev.frames * 1000000000LL / prev.rate, 2000)
			    << i;
		}
	}
}

/* Without looping the end rewinds, tells the owner once and leaves the
 * engine inactive with the first picture preloaded; the next play starts at
 * frame 0. With looping, timestamps keep rising across the wrap. */
TEST(MediaEngine, EndRewindsAndLoopingContinues)
{
	const std::string path = luma_clip();
	{
		Engine e(path, 200);
		ASSERT_TRUE(e.rec.wait([&] { return !e.rec.preload.empty(); }));
		mp_media_play(e.m(), false, false);
		ASSERT_TRUE(e.rec.wait([&] { return e.rec.stops == 1; }));
		size_t first_run = e.rec.with([&] { return e.rec.video.size(); });
		mp_media_play(e.m(), false, false);
		ASSERT_TRUE(e.rec.wait([&] { return e.rec.stops == 2; }));

		std::lock_guard<std::mutex> lock(e.rec.mutex);
		ASSERT_EQ(first_run, 20u);
		ASSERT_EQ(e.rec.video.size(), 40u);
		for (size_t i = 0; i < 40; i++)
			EXPECT_EQ(frame_index(e.rec.video[i]), (int)(i % 20)) << i;
		/* Each rewind preloads frame 0 again. */
		ASSERT_EQ(e.rec.preload.size(), 3u);
		EXPECT_EQ(frame_index(e.rec.preload.back()), 0);
	}
	{
		Engine e(path, 200);
		mp_media_play(e.m(), true, false);
		ASSERT_TRUE(e.rec.wait([&] { return e.rec.video.size() >= 45; }));
		mp_media_stop(e.m());
		ASSERT_TRUE(e.rec.wait([&] { return e.rec.stops == 1; }));
		std::lock_guard<std::mutex> lock(e.rec.mutex);
		for (size_t i = 1; i < 45; i++) {
			EXPECT_EQ(frame_index(e.rec.video[i]), (int)(i % 20)) << i;
			EXPECT_NEAR((int64_t)(e.rec.video[i].ts - e.rec.video[i - 1].ts), 50000000,
				    2000)
			    << i;
		}
	}
}

/* Pausing freezes the clock; the picture after resume is the next one and
 * its timestamp advances by no more than the time that passed. */
TEST(MediaEngine, PauseResumeContinuesWithoutGap)
{
	Engine e(luma_clip());
	mp_media_play(e.m(), false, false);
	ASSERT_TRUE(e.rec.wait([&] { return e.rec.video.size() >= 13; }));
	mp_media_set_paused(e.m(), true);
	os_sleep_ms(300);
	size_t paused_at = e.rec.with([&] { return e.rec.video.size(); });
	mp_media_set_paused(e.m(), false);
	ASSERT_TRUE(e.rec.wait([&] { return e.rec.video.size() >= paused_at + 3; }));

	std::lock_guard<std::mutex> lock(e.rec.mutex);
	for (size_t i = 1; i < e.rec.video.size(); i++) {
		EXPECT_EQ(frame_index(e.rec.video[i]), (int)i) << i;
		EXPECT_GT(e.rec.video[i].ts, e.rec.video[i - 1].ts) << i;
	}
	const VFrame &before = e.rec.video[paused_at - 1], &after = e.rec.video[paused_at];
	EXPECT_LE(after.ts - before.ts, after.arrived - before.arrived + 200000000ULL);
}

/* A seek while paused hands over exactly one picture, the one at the
 * position, through the seek callback; nothing plays meanwhile. */
TEST(MediaEngine, PausedSeekDeliversOneFrame)
{
	Engine e(luma_clip());
	mp_media_play(e.m(), false, false);
	ASSERT_TRUE(e.rec.wait([&] { return e.rec.video.size() >= 2; }));
	mp_media_set_paused(e.m(), true);
	size_t played = e.rec.with([&] { return e.rec.video.size(); });

	mp_media_seek(e.m(), 1000);
	ASSERT_TRUE(e.rec.wait([&] { return e.rec.seek.size() == 1; }));
	mp_media_seek(e.m(), 500);
	ASSERT_TRUE(e.rec.wait([&] { return e.rec.seek.size() == 2; }));

	std::lock_guard<std::mutex> lock(e.rec.mutex);
	EXPECT_EQ(frame_index(e.rec.seek[0]), 10);
	EXPECT_EQ(frame_index(e.rec.seek[1]), 5);
	EXPECT_EQ(e.rec.video.size(), played);
}

/* A pause given while the engine rewinds, at the end of a looping run or
 * right after a restart, holds: nothing more plays, and a seek then is a
 * paused seek with its one picture. */
TEST(MediaEngine, APauseDuringARewindHolds)
{
	struct PauseCase {
		const char *what;
		int at_frame;
		bool restart;
	};
	const PauseCase cases[] = {
	    {"at the end of a looping run", 19, false},
	    {"right after a restart", 5, true},
	};
	for (const PauseCase &c : cases) {
		SCOPED_TRACE(c.what);
		std::atomic<bool> given{false};
		Engine e(luma_clip(), 200);
		e.rec.after_video = [&](const VFrame &f) {
			if (given || frame_index(f) != c.at_frame)
				return;
			given = true;
			if (c.restart)
				mp_media_play(e.m(), true, false);
			mp_media_set_paused(e.m(), true);
		};
		mp_media_play(e.m(), true, false);
		ASSERT_TRUE(e.rec.wait([&] { return given.load(); }));
		/* A seek that comes with a restart still pending goes with it, so
		 * one without an answer is asked again; playing, none is answered. */
		bool answered = false;
		for (int i = 0; i < 15 && !answered; i++) {
			mp_media_seek(e.m(), 500);
			answered = e.rec.wait([&] { return !e.rec.seek.empty(); }, 2);
		}
		ASSERT_TRUE(answered);

		std::lock_guard<std::mutex> lock(e.rec.mutex);
		EXPECT_EQ(frame_index(e.rec.seek.back()), 5);
		EXPECT_EQ(e.rec.video.size(), (size_t)c.at_frame + 1);
	}
}

struct FormatCase {
	const char *name;
	std::vector<std::string> args;
	video_format expected;
	bool audio_dropped;
};

/* Pictures arrive in the core format of the table, scaled where the core has
 * none; a clip whose audio is in doubles still plays its video. */
TEST(MediaEngine, FormatsArriveAsTheCoreReadsThem)
{
	const std::string luma = "nullsrc=s=64x48:r=10:d=0.5,geq=lum=128:cb=128:cr=128";
	const FormatCase cases[] = {
	    {"alpha.webm",
	     {"-f", "lavfi", "-i", "color=c=white@0.5:s=64x48:r=10:d=0.5,format=yuva420p", "-c:v",
	      "libvpx-vp9", "-auto-alt-ref", "0", "{}"},
	     VIDEO_FORMAT_I40A,
	     false},
	    {"p422-10.mkv",
	     {"-f", "lavfi", "-i", luma, "-pix_fmt", "yuv422p10le", "-c:v", "ffv1", "{}"},
	     VIDEO_FORMAT_I210,
	     false},
	    {"p422-12.mkv",
	     {"-f", "lavfi", "-i", luma, "-pix_fmt", "yuv422p12le", "-c:v", "ffv1", "{}"},
	     VIDEO_FORMAT_I422,
	     false},
	    {"double-audio.mkv",
	     {"-f", "lavfi", "-i", luma + ",format=yuv420p", "-f", "lavfi", "-i",
	      "sine=frequency=1000:sample_rate=48000:d=0.5", "-c:v", "ffv1", "-c:a", "pcm_f64le",
	      "{}"},
	     VIDEO_FORMAT_I420,
	     true},
	};
	for (const FormatCase &c : cases) {
		SCOPED_TRACE(c.name);
		Engine e(clip(c.name, c.args), 200);
		mp_media_play(e.m(), false, false);
		ASSERT_TRUE(e.rec.wait([&] { return e.rec.stops > 0; }));
		std::lock_guard<std::mutex> lock(e.rec.mutex);
		ASSERT_EQ(e.rec.video.size(), 5u);
		for (const VFrame &f : e.rec.video) {
			EXPECT_EQ(f.format, c.expected);
			EXPECT_EQ(f.width, 64u);
			if (c.expected != VIDEO_FORMAT_I40A) {
				EXPECT_NEAR(f.luma, 128, 2);
			}
		}
		if (c.audio_dropped) {
			EXPECT_TRUE(e.rec.audio.empty());
		}
	}
}

/* A stream that changes size half-way is scaled at each size and handed on
 * at the size it was scaled to. */
TEST(MediaEngine, SizeChangeRebuildsTheScaler)
{
	const std::string a =
	    clip("size-a.ts", {"-f", "lavfi", "-i", "color=c=0x404040:s=96x64:r=10:d=0.5", "-c:v",
			       "libx264", "-bf", "0", "-pix_fmt", "yuv444p10le", "{}"});
	const std::string b =
	    clip("size-b.ts", {"-f", "lavfi", "-i", "color=c=0xc0c0c0:s=320x240:r=10:d=0.5", "-c:v",
			       "libx264", "-bf", "0", "-pix_fmt", "yuv444p10le", "{}"});
	const std::string list = clip_dir() + "/size-change.txt";
	{
		FILE *out = fopen(list.c_str(), "w");
		ASSERT_TRUE(out);
		fprintf(out, "file '%s'\nfile '%s'\n", a.c_str(), b.c_str());
		fclose(out);
	}
	const std::string joined =
	    clip("size-change.ts", {"-f", "concat", "-safe", "0", "-i", list, "-c", "copy", "{}"});

	Engine e(joined, 200);
	mp_media_play(e.m(), false, false);
	ASSERT_TRUE(e.rec.wait([&] { return e.rec.stops > 0; }));
	std::lock_guard<std::mutex> lock(e.rec.mutex);
	ASSERT_FALSE(e.rec.video.empty());
	EXPECT_EQ(e.rec.video.front().width, 96u);
	EXPECT_EQ(e.rec.video.back().width, 320u);
	for (const VFrame &f : e.rec.video) {
		EXPECT_EQ(f.format, VIDEO_FORMAT_I444);
		EXPECT_NEAR(f.luma, f.width == 96 ? 64 : 182, 12) << f.width;
	}
}

/* Stopping and closing while the engine waits on a network input that sends
 * nothing returns through the interrupt callback. */
TEST(MediaEngine, CloseDuringBlockedNetworkReadReturns)
{
	int sock = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
	socklen_t len = sizeof(addr);
	getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len);
	const int port = ntohs(addr.sin_port);
	close(sock);

	auto e = std::make_unique<Engine>("udp://127.0.0.1:" + std::to_string(port), 100, false);
	mp_media_play(e->m(), false, false);
	os_sleep_ms(100);
	mp_media_stop(e->m());
	Recorder &rec = e->rec;
	ASSERT_TRUE(rec.wait([&] { return rec.stops == 1; }));
	e.reset();
}

/* A network input joined in the middle of a group of pictures shows nothing
 * until the next keyframe: the sender loops the luma clip with a keyframe at
 * frame 0 of each pass only. */
TEST(MediaEngine, NetworkInputWaitsForAKeyframe)
{
	int sock = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
	socklen_t len = sizeof(addr);
	getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len);
	const std::string url = "udp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
	close(sock);

	const std::string clip_path = luma_clip();
	std::vector<std::string> args = {
	    "ffmpeg", "-nostdin", "-loglevel", "error", "-re",     "-stream_loop", "-1",
	    "-i",     clip_path,  "-an",       "-c:v",  "libx264", "-preset",      "ultrafast",
	    "-qp",    "0",        "-bf",       "0",     "-g",      "20",           "-sc_threshold",
	    "0",      "-f",       "mpegts",    url};
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	pid_t pid;
	ASSERT_EQ(posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ), 0);
	/* Well into the first group before the engine listens. */
	os_sleep_ms(700);
	{
		Engine e(url, 100, false);
		mp_media_play(e.m(), false, false);
		EXPECT_TRUE(e.rec.wait([&] { return e.rec.video.size() >= 5; }));
		std::lock_guard<std::mutex> lock(e.rec.mutex);
		ASSERT_GE(e.rec.video.size(), 5u);
		EXPECT_EQ(frame_index(e.rec.video[0]), 0);
		for (size_t i = 1; i < 5; i++)
			EXPECT_EQ(frame_index(e.rec.video[i]), (int)i);
	}
	kill(pid, SIGTERM);
	waitpid(pid, nullptr, 0);
}
