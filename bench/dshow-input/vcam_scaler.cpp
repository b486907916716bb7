/* The virtual camera's scaler on 120 frames of 1080p NV12 (made once with
 * the ffmpeg program) to 1280 x 720 YUY2 and I420, beside
 * `ffmpeg -vf scale=1280:720:flags=neighbor` to the same formats on the same
 * raw frames in the same run. Reports the CPU time of each and the ratios. */

#include "../process-cpu.hpp"

#include <vcam-queue.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

// Both directions shrink by the same factor, 1.5, so the picture keeps its shape.
constexpr int srcCx = 1920, srcCy = 1080, dstCx = 1280, dstCy = 720, frames = 120;

bool makeFrames(const std::string &path)
{
	const std::string count = std::to_string(frames);
	const char *argv[] = {"ffmpeg",     "-nostdin",    "-y",
			      "-loglevel",  "error",       "-f",
			      "lavfi",      "-i",          "testsrc2=size=1920x1080:rate=30",
			      "-frames:v",  count.c_str(), "-pix_fmt",
			      "nv12",       "-f",          "rawvideo",
			      path.c_str(), nullptr};
	// Making the frames is not part of the comparison; only a negative result, a failed run, is of
	// interest.
	return run_program_cpu_seconds(argv) >= 0;
}

/* CPU seconds of this process to convert every frame. */
double convert(const std::vector<uint8_t> &raw, vcam_scale_target target, uint64_t &check)
{
	// NV12 is a full luma plane followed by interleaved chroma of half that size: 3110400 bytes a
	// frame.
	const size_t in = (size_t)srcCx * srcCy * 3 / 2;
	// Two bytes a pixel is what YUY2 needs, 1843200 bytes; I420 needs 1382400, so the one size
	// holds either target.
	std::vector<uint8_t> out((size_t)dstCx * dstCy * 2);
	vcam_scaler scaler;
	// Set up before the clock starts, so the figure is for conversion alone.
	vcam_scaler_init(&scaler, target, dstCx, dstCy, srcCx, srcCy);
	const double before = self_cpu_seconds();
	// Stops before a partial frame at the end of the data, so the scaler never reads past raw;
	// empty input converts nothing.
	for (size_t at = 0; at + in <= raw.size(); at += in) {
		vcam_scaler_convert(&scaler, out.data(), raw.data() + at);
		// One output byte per frame, at index 614400, feeds the sum that main() prints, so the
		// results are used and the work cannot be dropped as dead.
		check += out[out.size() / 3];
	}
	return self_cpu_seconds() - before;
}

double ffmpegConvert(const std::string &path, const char *pixelFormat)
{
	// Unlike convert(), this figure includes starting the program and reading the raw file.
	const char *argv[] = {"ffmpeg",    "-nostdin",
			      "-loglevel", "error",
			      "-f",        "rawvideo",
			      "-pix_fmt",  "nv12",
			      "-s",        "1920x1080",
			      "-i",        path.c_str(),
			      "-vf",       "scale=1280:720:flags=neighbor",
			      "-pix_fmt",  pixelFormat,
			      "-f",        "null",
			      "-",         nullptr};
	return run_program_cpu_seconds(argv);
}

} // namespace

int main()
{
	char dir[] = "/tmp/vek-bench-vcam-XXXXXX";
	if (!mkdtemp(dir))
		return 1;
	const std::string path = std::string(dir) + "/frames.nv12";
	if (!makeFrames(path)) {
		fprintf(stderr, "ffmpeg could not make the frames\n");
		std::filesystem::remove_all(dir);
		return 1;
	}
	std::ifstream file(path, std::ios::binary);
	const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(file)),
				       std::istreambuf_iterator<char>());
	// Each row pairs a scaler target with ffmpeg's name for the same pixel layout, so both sides
	// write the same format.
	const struct {
		const char *name;
		vcam_scale_target target;
		const char *pixelFormat;
	} cases[] = {{"YUY2", VCAM_SCALE_YUY2, "yuyv422"}, {"I420", VCAM_SCALE_I420, "yuv420p"}};
	int status = 0;
	uint64_t check = 0;
	printf("%d frames of 1920x1080 NV12 to 1280x720\n", frames);
	for (const auto &c : cases) {
		const double ours = convert(raw, c.target, check);
		const double theirs = ffmpegConvert(path, c.pixelFormat);
		if (ours < 0 || theirs <= 0) {
			fprintf(stderr, "%s: a side failed\n", c.name);
			// One failed format does not stop the other; the program still exits with 1.
			status = 1;
			continue;
		}
		printf("%s: vcam_scaler_convert %.3f s CPU, ffmpeg scale neighbor %.3f s CPU, "
		       "ratio (ours / ffmpeg) %.2f\n",
		       c.name, ours, theirs, ours / theirs);
	}
	printf("(checksum %llu)\n", (unsigned long long)check);
	std::filesystem::remove_all(dir);
	return status;
}
