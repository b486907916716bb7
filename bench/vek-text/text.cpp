/* The rich text source re-rendering a 40-line chat log at 48 px with an
 * outline and a gradient, one update per iteration (the file read, laid out,
 * drawn and uploaded), on the OpenGL back end (llvmpipe) with the graphics
 * thread held. Beside it, ffmpeg's drawtext drawing the same text file with
 * the same font file, size and border onto a 1920x1080 colour input; the
 * same ffmpeg run without drawtext is taken off, so its figure is the
 * drawing alone. Figures are CPU time per frame of the whole process. */

#include "file_loads.hpp"
#include "held-core.hpp"
#include "process-cpu.hpp"
#include "rate-reporter.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr int ffmpeg_frames = 150;
constexpr const char *font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char *chat_file = "/tmp/vek-bench-text-chat.txt";

/* 40 lines: what both sides draw. */
void write_chat_file()
{
	std::ofstream out(chat_file);
	for (int i = 1; i <= 40; i++)
		out << "viewer" << i << ": message number " << i << " in the chat\n";
}

void BM_TextChatLog(benchmark::State &state)
{
	bench::HeldCore core("vek-text", "/tmp/vek-bench-text");
	if (!core.ok) {
		state.SkipWithError("core or module did not start");
		return;
	}
	write_chat_file();
	const std::string json =
	    std::string(
		R"({"font": {"face": "DejaVu Sans", "size": 48}, "read_from_file": true, )"
		R"("chatlog": true, "chatlog_lines": 40, "outline": true, "outline_size": 2, )"
		R"("outline_color": 0, "gradient": true, "gradient_color": 16711680, "file": ")") +
	    chat_file + "\"}";
	vek_data_t *settings = vek_data_create_from_json(json.c_str());
	vek_source_t *source = vek_source_create_private("text_gdiplus_v2", "chat", settings);
	vek_data_release(settings);

	auto tick = [source] {
		vek_enter_graphics();
		vek_source_video_tick(source, 1.0f / 30.0f);
		vek_leave_graphics();
	};
	/* A text this long is read and laid out on the source's workers and
	 * taken in by a later tick: each round waits for its own update, or
	 * only the caller's share would be timed. The update itself is
	 * applied by the tick. */
	tick();
	if (!file_loads::settle(source, tick) || !vek_source_get_width(source) ||
	    !vek_source_get_height(source)) {
		vek_source_release(source);
		state.SkipWithError("the chat log was never drawn");
		return;
	}
	const double cpu_before = self_cpu_seconds();
	for (auto _ : state) {
		vek_source_update(source, nullptr);
		tick();
		if (!file_loads::settle(source, tick)) {
			state.SkipWithError("an update was never taken in");
			break;
		}
	}
	const double cpu = self_cpu_seconds() - cpu_before;
	state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / (double)state.iterations();
	state.counters["width"] = vek_source_get_width(source);
	state.counters["height"] = vek_source_get_height(source);
	vek_source_release(source);
}

BENCHMARK(BM_TextChatLog)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

/* ffmpeg's CPU seconds for ffmpeg_frames frames of a 1920x1080 colour input
 * through the filter (none when empty). Negative when it failed. */
double run_ffmpeg(const std::string &filter)
{
	char input[128];
	snprintf(input, sizeof(input), "color=c=0x203040:s=1920x1080:r=30:d=%.3f",
		 ffmpeg_frames / 30.0);
	const std::string frames = std::to_string(ffmpeg_frames);
	std::vector<const char *> argv = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", input};
	if (!filter.empty()) {
		argv.push_back("-vf");
		argv.push_back(filter.c_str());
	}
	for (const char *arg : {"-frames:v", frames.c_str(), "-f", "null", "-"})
		argv.push_back(arg);
	argv.push_back(nullptr);
	return run_program_cpu_seconds(argv.data());
}

} // namespace

int main(int argc, char **argv)
{
	counter_reporter reporter("cpu_ms_per_frame");
	if (!run_benchmarks(argc, argv, reporter))
		return 1;

	const double chat_ms = reporter.values["BM_TextChatLog/min_time:3.000/real_time"];
	write_chat_file();
	const std::string drawtext = std::string("drawtext=fontfile=") + font_file +
				     ":textfile=" + chat_file +
				     ":fontsize=48:borderw=2:bordercolor=black:fontcolor=white";
	const double with = run_ffmpeg(drawtext), without = run_ffmpeg("");
	remove(chat_file);
	if (chat_ms <= 0 || with <= 0 || without < 0 || with <= without) {
		printf("text chat log against ffmpeg drawtext: no figure (ours %.3f ms, ffmpeg "
		       "%.3f s with drawtext, %.3f s without)\n",
		       chat_ms, with, without);
		return 0;
	}
	const double peer_ms = 1000.0 * (with - without) / ffmpeg_frames;
	printf("40-line chat log at 48 px, outline and gradient: %.2f ms CPU/update, ffmpeg "
	       "drawtext %.2f ms CPU/frame, ratio %.3f\n",
	       chat_ms, peer_ms, chat_ms / peer_ms);
	return 0;
}
