/* Encodes 60 s of 1080p30 H.264 and stereo AAC once, then measures the CPU
 * time of the muxing process writing them to MP4 from records, and of the
 * ffmpeg program remuxing the same packets to MP4 with -c copy. */

#include "mux-records.h"
#include "process-cpu.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Produces one set of encoded packets in memory and has two programs write it to MP4, so the CPU
// times compare muxing without encoding. main() calls encode() first, since the later steps read
// the Encoded it fills. write_nut() stores the packets in a file for run_ffmpeg(), while
// run_mux_process() sends them as records down a pipe to its child's standard input. Both runs
// yield CPU seconds, and main() takes zero or less as failure before it prints the ratio and
// removes the temporary files.
extern char **environ;

namespace
{

constexpr int width = 1920, height = 1080, fps = 30, seconds = 60, rate = 48000;

// Times are in the encoder's time base, 1/30 s for video and 1/48000 s for audio, so they must be
// scaled before the two kinds can be compared.
struct Packet {
	bool video;
	int64_t pts, dts;
	bool key;
	std::vector<uint8_t> data;
};

struct Encoded {
	std::vector<uint8_t> video_header, audio_header;
	int audio_frame_size = 1024;
	std::vector<Packet> packets; /* in decode-time order */
};

// Takes packets until the encoder returns non-zero, which happens both when it wants another frame
// and when a flush has finished, so the same loop serves after a frame and at the end.
void drain(AVCodecContext *ctx, bool video, std::vector<Packet> &out)
{
	AVPacket *pkt = av_packet_alloc();
	while (avcodec_receive_packet(ctx, pkt) == 0) {
		// The bytes are copied because av_packet_unref() gives up the encoder's buffer.
		out.push_back({video, pkt->pts, pkt->dts, (pkt->flags & AV_PKT_FLAG_KEY) != 0,
			       std::vector<uint8_t>(pkt->data, pkt->data + pkt->size)});
		av_packet_unref(pkt);
	}
	av_packet_free(&pkt);
}

bool encode(Encoded &e)
{
	const AVCodec *vc = avcodec_find_encoder_by_name("libx264");
	const AVCodec *ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
	if (!vc || !ac)
		return false;
	AVCodecContext *v = avcodec_alloc_context3(vc);
	v->width = width;
	v->height = height;
	v->time_base = {1, fps};
	v->framerate = {fps, 1};
	v->pix_fmt = AV_PIX_FMT_YUV420P;
	v->gop_size = 2 * fps;
	v->max_b_frames = 0;
	v->bit_rate = 6000000;
	// Puts the parameter sets in extradata, which is read below as the stream header; it has to be
	// set before avcodec_open2().
	v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	av_opt_set(v->priv_data, "preset", "ultrafast", 0);
	AVCodecContext *a = avcodec_alloc_context3(ac);
	a->sample_rate = rate;
	a->sample_fmt = AV_SAMPLE_FMT_FLTP;
	a->bit_rate = 160000;
	a->time_base = {1, rate};
	a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	av_channel_layout_default(&a->ch_layout, 2);
	if (avcodec_open2(v, vc, nullptr) < 0 || avcodec_open2(a, ac, nullptr) < 0)
		return false;
	e.video_header.assign(v->extradata, v->extradata + v->extradata_size);
	e.audio_header.assign(a->extradata, a->extradata + a->extradata_size);
	e.audio_frame_size = a->frame_size;

	std::vector<Packet> vp, ap;
	AVFrame *f = av_frame_alloc();
	f->format = AV_PIX_FMT_YUV420P;
	f->width = width;
	f->height = height;
	av_frame_get_buffer(f, 0);
	for (int i = 0; i < fps * seconds; i++) {
		// The encoder may still hold a reference to the last picture's buffer; drawing into it
		// without this could change a frame already queued.
		av_frame_make_writable(f);
		// Rows are linesize bytes apart, which can exceed the width. The cast wraps the gradient:
		// x + y + 4 * i = 300 is stored as 44.
		for (int y = 0; y < height; y++)
			for (int x = 0; x < width; x++)
				f->data[0][y * f->linesize[0] + x] = (uint8_t)(x + y + 4 * i);
		for (int p = 1; p < 3; p++)
			for (int y = 0; y < height / 2; y++)
				memset(f->data[p] + y * f->linesize[p], 128 + p * 10, width / 2);
		f->pts = i;
		avcodec_send_frame(v, f);
		drain(v, true, vp);
	}
	// A null frame starts the flush, so drain() also gets the packets the encoder was holding
	// back.
	avcodec_send_frame(v, nullptr);
	drain(v, true, vp);
	av_frame_free(&f);

	AVFrame *af = av_frame_alloc();
	af->format = AV_SAMPLE_FMT_FLTP;
	af->nb_samples = a->frame_size;
	av_channel_layout_copy(&af->ch_layout, &a->ch_layout);
	af->sample_rate = rate;
	av_frame_get_buffer(af, 0);
	// Steps by whole encoder frames: with 1024 samples, 2880000 / 1024 = 2812.5, so 2813 frames
	// are sent and the last runs 512 samples past the minute.
	for (int64_t s = 0; s < (int64_t)rate * seconds; s += a->frame_size) {
		av_frame_make_writable(af);
		for (int c = 0; c < 2; c++) {
			float *d = (float *)af->data[c];
			for (int n = 0; n < a->frame_size; n++)
				d[n] = 0.3f *
				       (float)std::sin(2.0 * M_PI * 440.0 * (double)(s + n) / rate);
		}
		af->pts = s;
		avcodec_send_frame(a, af);
		drain(a, false, ap);
	}
	avcodec_send_frame(a, nullptr);
	drain(a, false, ap);
	av_frame_free(&af);
	avcodec_free_context(&v);
	avcodec_free_context(&a);

	/* interleave by decode time */
	size_t i = 0, j = 0;
	while (i < vp.size() || j < ap.size()) {
		// Compares dts / fps with dts / rate by cross-multiplying, which avoids rounding. Video
		// dts 1 gives 48000, between audio dts 1024 (30720) and 2048 (61440), so it goes between
		// them. Video wins a tie, and once one list is used up the other supplies the rest.
		const bool take_video =
		    j >= ap.size() ||
		    (i < vp.size() && vp[i].dts * rate <= ap[j].dts * (int64_t)fps);
		e.packets.push_back(take_video ? vp[i++] : ap[j++]);
	}
	return true;
}

bool write_nut(const Encoded &e, const std::string &path)
{
	AVFormatContext *oc = nullptr;
	if (avformat_alloc_output_context2(&oc, nullptr, "nut", path.c_str()) < 0)
		return false;
	// Video is added first and so becomes stream 0, audio stream 1; the packet loop relies on
	// these indexes.
	AVStream *vs = avformat_new_stream(oc, nullptr);
	vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
	vs->codecpar->codec_id = AV_CODEC_ID_H264;
	vs->codecpar->width = width;
	vs->codecpar->height = height;
	vs->time_base = {1, fps};
	AVStream *as = avformat_new_stream(oc, nullptr);
	as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
	as->codecpar->codec_id = AV_CODEC_ID_AAC;
	as->codecpar->sample_rate = rate;
	av_channel_layout_default(&as->codecpar->ch_layout, 2);
	as->time_base = {1, rate};
	for (auto [st, h] : {std::pair{vs, &e.video_header}, std::pair{as, &e.audio_header}}) {
		// Must come from FFmpeg's allocator, as avformat_free_context() frees it. The zeroed
		// padding is for readers that run past the end of the data.
		st->codecpar->extradata =
		    (uint8_t *)av_mallocz(h->size() + AV_INPUT_BUFFER_PADDING_SIZE);
		memcpy(st->codecpar->extradata, h->data(), h->size());
		st->codecpar->extradata_size = (int)h->size();
	}
	if (avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
	    avformat_write_header(oc, nullptr) < 0)
		return false;
	AVPacket *pkt = av_packet_alloc();
	for (const Packet &p : e.packets) {
		av_new_packet(pkt, (int)p.data.size());
		memcpy(pkt->data, p.data.data(), p.data.size());
		pkt->stream_index = p.video ? 0 : 1;
		pkt->pts = p.pts;
		pkt->dts = p.dts;
		if (p.key)
			pkt->flags |= AV_PKT_FLAG_KEY;
		// avformat_write_header() may replace the requested time bases, so the times are converted
		// to what the streams hold now.
		av_packet_rescale_ts(pkt, p.video ? AVRational{1, fps} : AVRational{1, rate},
				     p.video ? vs->time_base : as->time_base);
		// Takes over the packet's buffer and leaves pkt blank, so it can be filled again and no
		// key flag carries over.
		av_interleaved_write_frame(oc, pkt);
	}
	av_packet_free(&pkt);
	av_write_trailer(oc);
	avio_closep(&oc->pb);
	avformat_free_context(oc);
	return true;
}

// A write to a pipe may accept part of the data, so it continues from where the last one stopped.
// An error ends it without a report to the caller.
void write_all(int fd, const uint8_t *data, size_t size)
{
	while (size) {
		ssize_t n = write(fd, data, size);
		if (n <= 0)
			return;
		data += n;
		size -= (size_t)n;
	}
}

void write_record(int fd, const Packet &p, uint32_t type)
{
	uint8_t header[MUX_RECORD_HEADER_SIZE];
	mux_record_encode_header(header, p.pts, p.dts, (uint32_t)p.data.size(), 0, type, p.key);
	write_all(fd, header, sizeof(header));
	write_all(fd, p.data.data(), p.data.size());
}

// Returns the child's CPU seconds, or -1 if it could not be started or did not exit with status 0.
double run_mux_process(const Encoded &e, const std::string &out)
{
	const std::string fs = std::to_string(e.audio_frame_size);
	std::vector<std::string> args = {VEK_MUX_EXE,
					 out,
					 "1",
					 "1",
					 "h264",
					 "6000",
					 std::to_string(width),
					 std::to_string(height),
					 "1",
					 "1",
					 "1",
					 "1",
					 "0",
					 std::to_string(fps),
					 "1",
					 "aac",
					 "Track1",
					 "160",
					 std::to_string(rate),
					 fs,
					 "2",
					 "",
					 ""};
	// These pointers refer to the strings in args, which must not be changed or resized until the
	// spawn is done.
	std::vector<char *> argv;
	for (std::string &s : args)
		argv.push_back(s.data());
	argv.push_back(nullptr);

	int fds[2];
	if (pipe(fds) != 0)
		return -1;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
	// If the child kept its copy of the write end, it would never see end of input on its own
	// stdin.
	posix_spawn_file_actions_addclose(&actions, fds[1]);
	pid_t pid;
	if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
		return -1;
	posix_spawn_file_actions_destroy(&actions);
	close(fds[0]);

	// The stream headers travel as ordinary records of their stream's type, ahead of the first
	// packet.
	write_record(fds[1], {true, 0, 0, false, e.video_header}, MUX_RECORD_VIDEO);
	write_record(fds[1], {false, 0, 0, false, e.audio_header}, MUX_RECORD_AUDIO);
	for (const Packet &p : e.packets)
		write_record(fds[1], p, p.video ? MUX_RECORD_VIDEO : MUX_RECORD_AUDIO);
	// Closing the parent's write end gives the child end of input; waiting first could block for
	// good on a child that is still reading.
	close(fds[1]);

	int status = 0;
	struct rusage ru = {};
	// wait4() gives the resource usage of this one child, so encoding and record writing in the
	// parent are not counted.
	wait4(pid, &status, 0, &ru);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? cpu_seconds(ru) : -1;
}

double run_ffmpeg(const std::string &in, const std::string &out)
{
	const char *argv[] = {"ffmpeg",   "-v", "error", "-y",        "-i",
			      in.c_str(), "-c", "copy",  out.c_str(), nullptr};
	return run_program_cpu_seconds(argv);
}

} // namespace

int main()
{
	Encoded e;
	if (!encode(e)) {
		fprintf(stderr, "encoding failed\n");
		return 1;
	}
	const std::string dir = "/tmp/vek-bench-ffmpeg-mux-" + std::to_string(getpid());
	mkdir(dir.c_str(), 0700);
	const std::string nut = dir + "/in.nut";
	if (!write_nut(e, nut)) {
		fprintf(stderr, "writing the input file failed\n");
		return 1;
	}
	const double mux = run_mux_process(e, dir + "/records.mp4");
	const double ffmpeg = run_ffmpeg(nut, dir + "/copy.mp4");
	printf("60 s of 1080p30 H.264 + AAC to MP4 (%zu packets)\n", e.packets.size());
	printf("vek-ffmpeg-mux from records: %.3f s CPU\n", mux);
	printf("ffmpeg -c copy:              %.3f s CPU\n", ffmpeg);
	if (mux > 0 && ffmpeg > 0)
		printf("ratio (mux / ffmpeg):        %.2f\n", mux / ffmpeg);
	// The files go first because rmdir() removes a directory only when it is empty.
	for (const char *f : {"/in.nut", "/records.mp4", "/copy.mp4"})
		unlink((dir + f).c_str());
	rmdir(dir.c_str());
	return mux > 0 && ffmpeg > 0 ? 0 : 1;
}
