/* The command line of the muxing process. It reaches the process through
 * the Windows quoting rules (os_process_pipe_create splits it that way), so
 * every token is quoted to arrive unchanged. */

#include "ffmpeg-mux-shared.h"

#include <util/dstr.h>
#include <util/platform.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>

/* Doubles the quotes (or puts a backslash before them) and doubles the
 * backslashes that precede a quote or the closing quote, which the rules
 * would otherwise eat. */
static std::string quote_token(const std::string &text, bool backslash_quotes)
{
	std::string out = "\"";
	size_t slashes = 0;
	for (char c : text) {
		if (c == '\\') {
			slashes++;
			continue;
		}
		if (c == '"') {
			out.append(slashes * 2, '\\');
			out += backslash_quotes ? "\\\"" : "\"\"";
		} else {
			out.append(slashes, '\\');
			out += c;
		}
		slashes = 0;
	}
	out.append(slashes * 2, '\\');
	out += '"';
	return out;
}

std::string mux_build_command_line(const mux_line_params &p)
{
	std::string line = "\"" + p.executable + "\" ";
	line += quote_token(p.target, false) + " ";
	line += std::string(p.has_video ? "1" : "0") + " ";
	line += std::to_string(p.audio.size()) + " ";

	char buf[512];
	if (p.has_video) {
		const mux_line_video &v = p.video;
		int codes[3];
		mux_color_codes(v.colorspace, codes);
		int max_luminance = 0;
		if (v.colorspace == VIDEO_CS_2100_PQ)
			max_luminance = (int)v.hdr_peak;
		else if (v.colorspace == VIDEO_CS_2100_HLG)
			max_luminance = 1000;
		line += v.codec + " ";
		snprintf(buf, sizeof(buf), "%" PRId64 " %u %u %d %d %d %d %d %u %u ", v.bitrate,
			 v.width, v.height, codes[0], codes[1], codes[2], v.full_range ? 2 : 1,
			 max_luminance, v.fps_num, v.fps_den);
		line += buf;
	}

	if (!p.audio.empty()) {
		line += "aac ";
		for (const mux_line_audio &a : p.audio) {
			line += quote_token(a.name, false) + " ";
			snprintf(buf, sizeof(buf), "%" PRId64 " %u %zu %zu ", a.bitrate,
				 a.sample_rate, a.frame_size, a.channels);
			line += buf;
		}
	}

	line += "\"\" ";
	line += quote_token(p.muxer_settings, true) + " ";
	return line;
}

static std::mutex exe_mutex;
static std::string exe_override;

void vek_ffmpeg_set_mux_executable(const char *path)
{
	std::lock_guard lock(exe_mutex);
	exe_override = path ? path : "";
}

std::string mux_executable_path()
{
	{
		std::lock_guard lock(exe_mutex);
		if (!exe_override.empty())
			return exe_override;
	}
	/* <root>/vek-plugins/vek-ffmpeg.so -> <root>/bin/vek-ffmpeg-mux */
	Dl_info info = {};
	if (!dladdr((void *)&mux_executable_path, &info) || !info.dli_fname)
		return "vek-ffmpeg-mux";
	std::string module = info.dli_fname;
	size_t slash = module.rfind('/');
	std::string dir = slash == std::string::npos ? "." : module.substr(0, slash);
	return dir + "/../bin/vek-ffmpeg-mux";
}
