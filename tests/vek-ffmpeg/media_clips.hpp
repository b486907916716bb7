#pragma once

/* Small clips made with the ffmpeg tool, once per test process, and a reader
 * of what a delivered picture shows. */

#include "../libvek/audio-io/ffprobe_util.hpp"

#include <media-io/video-io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace media_clips
{

inline const std::string &clip_dir()
{
	static const std::string dir = [] {
		char templ[] = "/tmp/vek-media-clips-XXXXXX";
		const char *made = mkdtemp(templ);
		if (!made)
			return std::string("/tmp");
		static const std::string kept(made);
		atexit([] { std::filesystem::remove_all(kept); });
		return kept;
	}();
	return dir;
}

/* Runs ffmpeg with the given arguments after "-y -loglevel error". */
inline bool ffmpeg(const std::vector<std::string> &args)
{
	std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
	argv.insert(argv.end(), args.begin(), args.end());
	int status = 0;
	media_probe::run_program(argv, &status);
	return status == 0;
}

/* The path of a clip, made on first use from the ffmpeg arguments that follow
 * the output name's place ({} marks where the path goes). */
inline std::string clip(const std::string &name, const std::vector<std::string> &args)
{
	static std::mutex mutex;
	static std::map<std::string, std::string> made;
	std::lock_guard<std::mutex> lock(mutex);
	auto it = made.find(name);
	if (it != made.end())
		return it->second;
	std::string path = clip_dir() + "/" + name;
	std::vector<std::string> full;
	for (const std::string &a : args)
		full.push_back(a == "{}" ? path : a);
	EXPECT_TRUE(ffmpeg(full)) << "could not make " << name;
	made[name] = path;
	return path;
}

/* Frame N has luma 8·N (10 fps, intra only, lossless), 1 kHz tone beside. */
inline std::string luma_clip()
{
	return clip("luma.mov",
		    {"-f", "lavfi", "-i",
		     "nullsrc=s=64x48:r=10:d=2,geq=lum='8*N':cb=128:cr=128,format=yuv420p", "-f",
		     "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:d=2", "-c:v", "ffv1",
		     "-g", "1", "-c:a", "pcm_s16le", "{}"});
}

/* testsrc2 at 30 fps with a 1 kHz tone in AAC, half a second. */
inline std::string basic_clip()
{
	return clip("basic.mp4",
		    {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=0.5", "-f", "lavfi", "-i",
		     "sine=frequency=1000:sample_rate=48000:d=0.5", "-c:v", "libx264", "-preset",
		     "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "{}"});
}

/* Luma of the picture's centre as an 8-bit value. */
inline int centre_luma(const uint8_t *plane, uint32_t linesize, uint32_t width, uint32_t height,
		       enum video_format format)
{
	const uint32_t x = width / 2, y = height / 2;
	switch (format) {
	case VIDEO_FORMAT_I010:
	case VIDEO_FORMAT_I210:
	case VIDEO_FORMAT_P010: {
		uint16_t v;
		memcpy(&v, plane + (size_t)y * linesize + x * 2, 2);
		return format == VIDEO_FORMAT_P010 ? v >> 8 : v >> 2;
	}
	case VIDEO_FORMAT_I412:
	case VIDEO_FORMAT_YA2L: {
		uint16_t v;
		memcpy(&v, plane + (size_t)y * linesize + x * 2, 2);
		return v >> 4;
	}
	default:
		return plane[(size_t)y * linesize + x];
	}
}

} // namespace media_clips
