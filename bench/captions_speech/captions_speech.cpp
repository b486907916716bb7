/* Ten seconds of espeak-ng speech (16 kHz mono, made once by espeak-ng and
 * the ffmpeg program) pushed through the captions handler into the
 * pocketsphinx recogniser behind it, as fast as it takes it, against
 * pocketsphinx_continuous reading the same WAV with the same model. Both
 * sides load the model. Reports both CPU times, their ratio and the
 * phrases each heard. */

#include "process-cpu.hpp"
#include "captions-handler.hpp"

#include <vek-module.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

/* The module's text table is not loaded here: keys stand for themselves. */
extern "C" const char *vek_module_text(const char *key)
{
	return key;
}

namespace
{

constexpr const char *text =
	"The weather today is cloudy with a chance of rain in the afternoon. "
	"Please remember to bring an umbrella when you leave the house. "
	"Tomorrow will be sunny and warm across most of the country.";

std::vector<float> read_floats(const fs::path &file)
{
	std::ifstream in(file, std::ios::binary | std::ios::ate);
	std::vector<float> samples((size_t)in.tellg() / sizeof(float));
	in.seekg(0);
	in.read(reinterpret_cast<char *>(samples.data()), (std::streamsize)(samples.size() * sizeof(float)));
	return samples;
}

/* Waits until the process has stopped working: the recogniser waits for
 * audio once it has read everything. */
void wait_idle()
{
	double last = self_cpu_seconds();
	for (int i = 0; i < 600; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		double now = self_cpu_seconds();
		if (now - last < 0.01)
			return;
		last = now;
	}
}

} // namespace

int main()
{
	const fs::path dir = fs::temp_directory_path() / "vek-bench-captions-speech";
	fs::create_directories(dir);
	const fs::path wav = dir / "speech.wav";
	const fs::path raw = dir / "speech.f32";
	if (!fs::exists(wav) || !fs::exists(raw)) {
		const fs::path said = dir / "said.wav";
		if (!run_program({"espeak-ng", "-w", said.string(), text}) ||
		    !run_program({"ffmpeg", "-v", "error", "-y", "-i", said.string(), "-af", "apad", "-t", "10", "-ar", "16000",
			  "-ac", "1", "-c:a", "pcm_s16le", wav.string()}) ||
		    !run_program({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-f", "f32le", raw.string()})) {
			fprintf(stderr, "could not make the speech\n");
			return 1;
		}
	}
	const std::vector<float> speech = read_floats(raw);

	if (!vek_startup("en-US", "/tmp/vek-bench-captions-speech-cfg", nullptr))
		return 1;
	struct vek_audio_info ai = {16000, SPEAKERS_MONO};
	if (!vek_reset_audio(&ai)) {
		vek_shutdown();
		return 1;
	}

	std::mutex mutex;
	std::vector<std::string> heard;
	wait_idle();
	const double before = self_cpu_seconds();
	bool ok = true;
	try {
		mssapi_captions captions(
			[&](const std::string &t) {
				std::lock_guard lock(mutex);
				heard.push_back(t);
			},
			"en-US");
		/* Audio before recognition is switched on is dropped. */
		const float quiet[160] = {};
		struct audio_data block = {};
		block.data[0] = reinterpret_cast<uint8_t *>(const_cast<float *>(quiet));
		block.frames = 160;
		while (!captions.started())
			captions.submit_audio(&block);
		for (size_t at = 0; at < speech.size(); at += 1024) {
			block.data[0] = reinterpret_cast<uint8_t *>(const_cast<float *>(speech.data() + at));
			block.frames = (uint32_t)std::min<size_t>(1024, speech.size() - at);
			captions.submit_audio(&block);
		}
		wait_idle();
	} catch (const captions_error &e) {
		fprintf(stderr, "captions failed: %s\n", e.what());
		ok = false;
	}
	const double ours = self_cpu_seconds() - before;
	vek_shutdown();

	const std::string model = VEK_POCKETSPHINX_MODELDIR "/en-us";
	const fs::path hyp = dir / "cli.txt";
	const std::string infile = wav.string();
	const std::string hmm = model + "/en-us", lm = model + "/en-us.lm.bin", dict = model + "/cmudict-en-us.dict";
	const std::string out = hyp.string();
	const char *cli[] = {"sh", "-c",
			     "pocketsphinx_continuous -infile \"$0\" -hmm \"$1\" -lm \"$2\" -dict \"$3\" "
			     "-logfn /dev/null > \"$4\"",
			     infile.c_str(), hmm.c_str(), lm.c_str(), dict.c_str(), out.c_str(), nullptr};
	const double peer = run_program_cpu_seconds(cli);

	printf("handler and recogniser, 10 s of speech: %.2f s CPU, %zu phrases\n", ours, heard.size());
	for (const std::string &t : heard)
		printf("  %s\n", t.c_str());
	printf("pocketsphinx_continuous: %.2f s CPU\n", peer);
	std::ifstream said(hyp);
	for (std::string line; std::getline(said, line);)
		printf("  %s\n", line.c_str());
	if (ok && peer > 0)
		printf("ratio handler/pocketsphinx_continuous: %.2f\n", ours / peer);
	return ok && peer > 0 ? 0 : 1;
}
