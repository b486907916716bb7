/* A 60 s 1080p30 H.264 + AC-3 transport stream (made once with the ffmpeg
 * program) pushed through the capture runtime's MPEG-2 demultiplexer to two
 * sinks, beside `ffmpeg -i in.ts -map 0 -c copy -f null -` on the same file
 * in the same run. Reports the CPU time of each, their ratio, and the
 * packets each side delivered. */

#include "../process-cpu.hpp"
#include "test-sink.hpp"

#include <dshow-encoded.hpp>
#include <dshow-pins.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace DShow;
using namespace dshow_test;

namespace
{

// The same two numbers go to the ffmpeg program through -streamid and to MapDemuxPid below; if
// they disagreed, the pins would be mapped to packets the stream does not carry.
constexpr ULONG videoPid = 0x1011, audioPid = 0x1100;
// 64 whole transport packets of 188 bytes, 12032 bytes, so each sample begins on a packet
// boundary.
constexpr size_t chunk = 188 * 64;

bool makeStream(const std::string &path)
{
	const std::string video = std::to_string(videoPid), audio = std::to_string(audioPid);
	const char *argv[] = {"ffmpeg",
			      "-nostdin",
			      "-y",
			      "-loglevel",
			      "error",
			      "-f",
			      "lavfi",
			      "-i",
			      "testsrc2=size=1920x1080:rate=30",
			      "-f",
			      "lavfi",
			      "-i",
			      "sine=frequency=440:sample_rate=48000",
			      "-t",
			      "60",
			      "-c:v",
			      "libx264",
			      "-preset",
			      "ultrafast",
			      "-b:v",
			      "6M",
			      "-g",
			      "60",
			      "-c:a",
			      "ac3",
			      "-ac",
			      "2",
			      "-streamid",
			      ("0:" + video).c_str(),
			      "-streamid",
			      ("1:" + audio).c_str(),
			      "-f",
			      "mpegts",
			      path.c_str(),
			      nullptr};
	// Only the sign matters here: a negative figure means the program failed, and the time spent
	// encoding is dropped.
	return run_program_cpu_seconds(argv) >= 0;
}

/* CPU seconds of this process to demultiplex `stream`, and the samples. */
double demultiplex(const std::vector<uint8_t> &stream, size_t &videoSamples, size_t &audioSamples)
{
	CgPtr<IBaseFilter> demuxer;
	if (FAILED(CoCreateInstance(CLSID_MPEG2Demultiplexer, nullptr, CLSCTX_INPROC_SERVER,
				    IID_IBaseFilter, (void **)demuxer.out())))
		return -1;
	AM_MEDIA_TYPE video{}, audio{};
	// The && leaves the audio type zeroed when the video pin fails. Both types are freed before
	// the result is looked at, so neither path leaks a format block.
	const bool pins =
	    CreateDemuxVideoPin(demuxer.get(), video, 1920, 1080, 333333, FormatCode::H264) &&
	    CreateDemuxAudioPin(demuxer.get(), audio, 48000, 16, 2, AudioFormatCode::Ac3);
	MediaTypeFree(video);
	MediaTypeFree(audio);
	if (!pins)
		return -1;
	// sinks[i] and routes[i] belong together: 0 is video, 1 is audio. The sample counts and the
	// disconnecting at the end rely on that order.
	CgPtr<TestSink> sinks[2] = {CgPtr<TestSink>(new TestSink), CgPtr<TestSink>(new TestSink)};
	const struct {
		const wchar_t *name;
		ULONG pid;
	} routes[] = {{L"Demuxer Video Pin", videoPid}, {L"Demuxer Audio Pin", audioPid}};
	for (int i = 0; i < 2; i++) {
		sinks[i]->checkBytes = false;
		CgPtr<IPin> pin(FindPinByName(demuxer.get(), PINDIR_OUTPUT, routes[i].name));
		if (!pin || FAILED(MapDemuxPid(pin.get(), routes[i].pid)) ||
		    FAILED(pin->Connect(static_cast<IPin *>(sinks[i].get()), nullptr)))
			return -1;
	}
	CgPtr<IPin> input(FindPinByName(demuxer.get(), PINDIR_INPUT, nullptr));
	CgPtr<IMemInputPin> feed = input.query<IMemInputPin>(IID_IMemInputPin);
	CgPtr<IMemAllocator> pool;
	if (!feed || FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
					     IID_IMemAllocator, (void **)pool.out())))
		return -1;
	// Four buffers of one chunk each, with no alignment or prefix asked for. The pool has to be
	// committed before GetBuffer hands anything out, and GetBuffer waits while all four are in
	// use.
	ALLOCATOR_PROPERTIES request{4, (LONG)chunk, 1, 0}, actual{};
	pool->SetProperties(&request, &actual);
	pool->Commit();

	// The graph is built and the stream is already in memory, so the figure covers running and
	// feeding only. The ffmpeg program's figure is for its whole process, start-up and file
	// reading included.
	const double before = self_cpu_seconds();
	demuxer->Run(0);
	for (size_t at = 0; at < stream.size(); at += chunk) {
		IMediaSample *raw = nullptr;
		if (FAILED(pool->GetBuffer(&raw, nullptr, nullptr, 0)))
			return -1;
		// Holds the reference GetBuffer gave and drops it at the end of each pass; otherwise the
		// pool of four would run dry on the fifth.
		CgPtr<IMediaSample> sample(raw);
		BYTE *data = nullptr;
		sample->GetPointer(&data);
		// The last chunk may be short: a stream of 30000 bytes goes in as 12032, 12032 and 5936.
		const size_t n = std::min(stream.size() - at, chunk);
		memcpy(data, stream.data() + at, n);
		// A reused buffer still holds older bytes past n, so the length tells the demultiplexer
		// where the valid data ends.
		sample->SetActualDataLength((LONG)n);
		feed->Receive(sample.get());
	}
	input->EndOfStream();
	// No sink reaches SIZE_MAX samples, so the wait cannot be met by a count and endOfStream()
	// alone decides when to leave. Both sinks must have seen the end before the CPU time is read,
	// or late deliveries would be missed.
	for (auto &sink : sinks)
		while (!sink->endOfStream())
			sink->waitFor(SIZE_MAX);
	const double spent = self_cpu_seconds() - before;
	demuxer->Stop();
	videoSamples = sinks[0]->taken().size();
	audioSamples = sinks[1]->taken().size();
	// Disconnect acts on one end only, so the output pin and its sink are each told. Connected
	// pins hold references to each other, which would otherwise keep both alive.
	for (int i = 0; i < 2; i++) {
		CgPtr<IPin> pin(FindPinByName(demuxer.get(), PINDIR_OUTPUT, routes[i].name));
		pin->Disconnect();
		sinks[i]->Disconnect();
	}
	return spent;
}

} // namespace

int main()
{
	char dir[] = "/tmp/vek-bench-demux-XXXXXX";
	if (!mkdtemp(dir))
		return 1;
	const std::string path = std::string(dir) + "/in.ts";
	printf("making a 60 s 1080p30 transport stream...\n");
	if (!makeStream(path)) {
		fprintf(stderr, "ffmpeg could not make the stream\n");
		std::filesystem::remove_all(dir);
		return 1;
	}
	std::ifstream in(path, std::ios::binary);
	// Read whole before demultiplex() starts its clock, so file reading stays out of our figure.
	const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)),
					  std::istreambuf_iterator<char>());

	size_t videoSamples = 0, audioSamples = 0;
	const double ours = demultiplex(stream, videoSamples, audioSamples);
	// -map 0 takes every stream and -c copy passes packets on without decoding, which leaves work
	// comparable to the demultiplexer's.
	const char *argv[] = {"ffmpeg",     "-nostdin", "-loglevel", "error", "-i",
			      path.c_str(), "-map",     "0",         "-c",    "copy",
			      "-f",         "null",     "-",         nullptr};
	const double theirs = run_program_cpu_seconds(argv);
	std::filesystem::remove_all(dir);
	// Zero is refused for the ffmpeg program as well as a negative figure, since it is the divisor
	// of the ratio.
	if (ours < 0 || theirs <= 0) {
		fprintf(stderr, "a side failed (demultiplexer %.3f s, ffmpeg %.3f s)\n", ours,
			theirs);
		return 1;
	}
	printf("stream: %.1f MB\n", stream.size() / 1e6);
	printf("demultiplexer: %.3f s CPU (%zu video, %zu audio samples)\n", ours, videoSamples,
	       audioSamples);
	printf("ffmpeg -c copy -f null: %.3f s CPU\n", theirs);
	printf("ratio (demultiplexer / ffmpeg): %.2f\n", ours / theirs);
	return 0;
}
