#pragma once

/* A running core with video and audio reset, the x264, AAC, service and
 * output modules loaded from the runnable tree, and an RTMP output fed by
 * real encoders. */

#include "../../libvek/core/core_test.hpp"
#include "../../libvek/audio-io/ffprobe_util.hpp"
#include "../../libvek/video/video_test.hpp"
#include "../rtmp-servers.hpp"
#include "../../support/held_resolver.hpp"

#include <media-io/audio-io.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace rtmp_pipeline
{

inline std::string rundir(const std::string &relative)
{
	return std::string(VEK_TEST_RUNDIR) + "/" + relative;
}

inline bool load_module(const char *name)
{
	const std::string bin = rundir("vek-plugins/") + name + ".so";
	const std::string data = rundir("data/vek-plugins/") + name;
	vek_module_t *module = nullptr;
	return vek_open_module(&module, bin.c_str(), data.c_str()) == MODULE_OPEN_SUCCESS &&
	       vek_init_module(module);
}

/* The codes of the output's "stop" signals and its reconnect signals. */
struct Signals {
	std::mutex mutex;
	std::condition_variable changed;
	std::vector<int> stops;
	int reconnects = 0;
	int reconnect_successes = 0;

	static void on_stop(void *param, calldata_t *cd)
	{
		auto *self = static_cast<Signals *>(param);
		std::lock_guard lock(self->mutex);
		self->stops.push_back((int)calldata_int(cd, "code"));
		self->changed.notify_all();
	}
	static void on_reconnect(void *param, calldata_t *)
	{
		auto *self = static_cast<Signals *>(param);
		std::lock_guard lock(self->mutex);
		self->reconnects++;
		self->changed.notify_all();
	}
	static void on_reconnect_success(void *param, calldata_t *)
	{
		auto *self = static_cast<Signals *>(param);
		std::lock_guard lock(self->mutex);
		self->reconnect_successes++;
		self->changed.notify_all();
	}

	/* Waits for a condition; bounded so that a hang fails instead. */
	template <typename F> bool wait(F done)
	{
		std::unique_lock lock(mutex);
		return changed.wait_for(lock, std::chrono::seconds(60),
					[&] { return done(*this); });
	}
};

/* The program's audio mix is not rendered by the core yet: a real-time audio
 * output of the test's own renders a 440 Hz tone into every mix. */
inline bool render_tone(void *, uint64_t start_ts, uint64_t, uint64_t *out_ts, uint32_t mixers,
			struct audio_output_data *mixes)
{
	static uint64_t frame = 0;
	for (uint32_t m = 0; m < MAX_AUDIO_MIXES; m++) {
		if (!(mixers & (1u << m)))
			continue;
		for (size_t i = 0; i < AUDIO_OUTPUT_FRAMES; i++) {
			const float v =
			    0.2f * (float)sin(2.0 * M_PI * 440.0 * (double)(frame + i) / 48000.0);
			mixes[m].data[0][i] = v;
			mixes[m].data[1][i] = v;
		}
	}
	frame += AUDIO_OUTPUT_FRAMES;
	*out_ts = start_ts;
	return true;
}

class Pipeline : public ::testing::Test
{
      protected:
	std::string config;
	vek_encoder_t *video_encoder = nullptr;
	vek_encoder_t *audio_encoder = nullptr;
	std::vector<vek_encoder_t *> extra_audio;
	vek_service_t *service = nullptr;
	vek_output_t *output = nullptr;
	Signals signals;
	audio_t *tone = nullptr;
	/* loaded from the runnable tree at set-up */
	std::vector<const char *> modules = {"vek-x264", "aac-coreaudio", "stream-services",
					     "vek-outputs"};

	void SetUp() override
	{
		config = rtmp_servers::make_temp_dir("vek-rtmp-output");
		ASSERT_TRUE(vek_startup("en-US", config.c_str(), nullptr));
		struct vek_video_info ovi =
		    video_test::video_info("libvek-opengl", 320, 180, 320, 180);
		ovi.gpu_conversion = false;
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		struct audio_output_info ai = {};
		ai.name = "test tone";
		ai.samples_per_sec = 48000;
		ai.format = AUDIO_FORMAT_FLOAT_PLANAR;
		ai.speakers = SPEAKERS_STEREO;
		ai.input_callback = render_tone;
		ASSERT_EQ(audio_output_open(&tone, &ai), AUDIO_OUTPUT_SUCCESS);
		for (const char *m : modules)
			ASSERT_TRUE(load_module(m)) << m;
	}

	void TearDown() override
	{
		if (output) {
			vek_output_stop(output);
			vek_output_release(output);
		}
		vek_service_release(service);
		vek_encoder_release(video_encoder);
		vek_encoder_release(audio_encoder);
		for (vek_encoder_t *e : extra_audio)
			vek_encoder_release(e);
		audio_output_close(tone);
		vek_shutdown();
		rtmp_servers::remove_dir(config);
	}

	void make_encoders(int video_kbps = 800)
	{
		const std::string json = "{\"bitrate\": " + std::to_string(video_kbps) +
					 ", \"rate_control\": \"CBR\", \"keyint_sec\": 1, "
					 "\"preset\": \"ultrafast\"}";
		vek_data_t *vs = vek_data_create_from_json(json.c_str());
		video_encoder = vek_video_encoder_create("vek_x264", "test x264", vs, nullptr);
		vek_data_release(vs);
		vek_encoder_set_video(video_encoder, vek_get_video());
		audio_encoder = audio("test aac", 0);
	}

	vek_encoder_t *audio(const char *name, size_t mixer)
	{
		vek_data_t *as = vek_data_create_from_json(R"({"bitrate": 128})");
		vek_encoder_t *e =
		    vek_audio_encoder_create("CoreAudio_AAC", name, as, mixer, nullptr);
		vek_data_release(as);
		vek_encoder_set_audio(e, tone);
		return e;
	}

	/* An rtmp_output on an rtmp_custom service for url and key. */
	void make_output(const std::string &url, const char *key, const char *settings_json = "{}")
	{
		vek_data_t *ss = vek_data_create();
		vek_data_set_string(ss, "server", url.c_str());
		vek_data_set_string(ss, "key", key);
		service = vek_service_create("rtmp_custom", "test service", ss, nullptr);
		vek_data_release(ss);

		vek_data_t *os = vek_data_create_from_json(settings_json);
		output = vek_output_create("rtmp_output", "test stream", os, nullptr);
		vek_data_release(os);
		ASSERT_NE(output, nullptr);
		vek_output_set_video_encoder(output, video_encoder);
		vek_output_set_audio_encoder(output, audio_encoder, 0);
		vek_output_set_service(output, service);
		/* a test that wants the core's reconnect asks for it */
		vek_output_set_reconnect_settings(output, 0, 0);

		signal_handler_t *sh = vek_output_get_signal_handler(output);
		signal_handler_connect(sh, "stop", Signals::on_stop, &signals);
		signal_handler_connect(sh, "reconnect", Signals::on_reconnect, &signals);
		signal_handler_connect(sh, "reconnect_success", Signals::on_reconnect_success,
				       &signals);
	}

	/* Waits until the output counted at least frames video frames. */
	bool wait_frames(int frames)
	{
		for (int i = 0; i < 3000; i++) {
			if (vek_output_get_total_frames(output) >= frames)
				return true;
			usleep(10000);
		}
		return false;
	}

	bool wait_stopped()
	{
		return signals.wait([](Signals &s) { return !s.stops.empty(); });
	}

	/* Stops the output, or destroys it (output is then null), on a thread of
	 * its own while the resolver holds a name look-up. True when the call
	 * returned while the look-up was still held (and a stop was reported). */
	bool end_during_lookup(held_resolver &resolver, bool destroy)
	{
		vek_output_t *ending = output;
		if (destroy)
			output = nullptr;
		const bool in_time = resolver.returns_while_held([ending, destroy] {
			if (destroy)
				vek_output_release(ending);
			else
				vek_output_stop(ending);
		});
		return in_time && (destroy || wait_stopped());
	}

	/* Destroys the output (a null one was destroyed already) and its
	 * service, and forgets its stops: the next case starts afresh. */
	void release_output()
	{
		vek_output_release(output);
		output = nullptr;
		vek_service_release(service);
		service = nullptr;
		std::lock_guard lock(signals.mutex);
		signals.stops.clear();
	}
};

/* What ffprobe reads of a recording. */
struct Recording {
	std::vector<std::string> codecs;
	int video_frames = 0;
	double duration = 0.0;
	double first_video_pts = -1.0;
};

inline Recording probe(const std::string &path)
{
	Recording r;
	for (const auto &s : media_probe::ffprobe_sections(
		 path, {"-count_frames", "-show_entries",
			"stream=codec_type,codec_name,nb_read_frames:format=duration:"
			"packet=codec_type,pts_time"})) {
		const auto value = [&s](const char *key) {
			const auto it = s.values.find(key);
			return it == s.values.end() ? std::string("N/A") : it->second;
		};
		if (s.name == "stream") {
			r.codecs.push_back(value("codec_name"));
			const std::string n = value("nb_read_frames");
			if (value("codec_type") == "video" && n != "N/A" && r.video_frames == 0)
				r.video_frames = std::stoi(n);
		} else if (s.name == "format") {
			const std::string d = value("duration");
			if (d != "N/A")
				r.duration = std::stod(d);
		} else if (s.name == "packet" && value("codec_type") == "video" &&
			   r.first_video_pts < 0) {
			const std::string p = value("pts_time");
			if (p != "N/A")
				r.first_video_pts = std::stod(p);
		}
	}
	std::sort(r.codecs.begin(), r.codecs.end());
	return r;
}

} // namespace rtmp_pipeline
