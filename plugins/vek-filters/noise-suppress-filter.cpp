/* Noise suppression in 10 ms segments with Speex, RNNoise or the NVIDIA
 * effects. Create, update, destroy and the sheet run on the caller's
 * thread, filter_audio on the audio thread, the NVIDIA initialisation on a
 * thread of the filter.
 *
 * `lock` guards the values and the working set; filter_audio holds it for
 * its block. Update builds a new working set unlocked, swaps it in under
 * the lock and frees the old one after unlocking, so the audio thread never
 * sees a set being freed.
 *
 * The NVIDIA effects are made and changed under `nvafx_mutex` (taken before
 * the runtime's creation lock and before `lock`). The audio thread runs them
 * without that mutex while `effects_ready` is set: whoever destroys them
 * clears it first and then waits for the block in progress by taking and
 * releasing `lock`. */

#include "audio-filters.hpp"
#include "filter-common.hpp"
#include "noise-suppress.hpp"

#include <media-io/audio-resampler.h>
#include <util/darray.h>
#include <util/dstr.h>
#include <util/ring-buffer.h>

#include <speex/speex_preprocess.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace filters
{

namespace
{

constexpr size_t max_channels = MAX_AUDIO_CHANNELS;
constexpr size_t rnnoise_frames = 480;
constexpr uint64_t latency_ns = 10000000;

void *rnnoise_library = nullptr;
rnnoise_api rnnoise_bound = {};
bool rnnoise_loaded = false;

} // namespace

const rnnoise_api *rnnoise(void)
{
	return rnnoise_loaded ? &rnnoise_bound : nullptr;
}

void load_rnnoise(void)
{
	rnnoise_library = dlopen("librnnoise.so.0", RTLD_NOW | RTLD_LOCAL);
	if (rnnoise_library) {
		rnnoise_bound.create = reinterpret_cast<decltype(rnnoise_bound.create)>(
		    dlsym(rnnoise_library, "rnnoise_create"));
		rnnoise_bound.process_frame =
		    reinterpret_cast<decltype(rnnoise_bound.process_frame)>(
			dlsym(rnnoise_library, "rnnoise_process_frame"));
		rnnoise_bound.destroy = reinterpret_cast<decltype(rnnoise_bound.destroy)>(
		    dlsym(rnnoise_library, "rnnoise_destroy"));
		rnnoise_loaded =
		    rnnoise_bound.create && rnnoise_bound.process_frame && rnnoise_bound.destroy;
	}
	if (!rnnoise_loaded)
		blog(LOG_INFO, "[noise suppress]: RNNoise disabled, librnnoise.so.0 not found");
}

void unload_rnnoise(void)
{
	if (rnnoise_library)
		dlclose(rnnoise_library);
	rnnoise_library = nullptr;
	rnnoise_bound = {};
	rnnoise_loaded = false;
}

namespace
{

bool is_nvafx_method(const char *method)
{
	return strcmp(method, "denoiser") == 0 || strcmp(method, "dereverb") == 0 ||
	       strcmp(method, "dereverb_denoiser") == 0;
}

/* The layouts' values are their channel counts, but for 7. */
enum speaker_layout layout_of(size_t channels)
{
	return channels >= 1 && channels <= 8 && channels != 7 ? (enum speaker_layout)channels
							       : SPEAKERS_UNKNOWN;
}

/* Everything one set-up makes; freed as a whole by its destructor. */
struct working_set {
	size_t frames = 0, channels = 0;
	std::vector<float> copy_buffers;
	std::vector<int16_t> speex_segments;
	std::vector<float> rnnoise_segments, nvafx_segments;
	SpeexPreprocessState *speex_states[max_channels] = {};
	DenoiseState *rnnoise_states[max_channels] = {};
	audio_resampler_t *rnnoise_resampler = nullptr, *rnnoise_resampler_back = nullptr;
	audio_resampler_t *nvafx_resampler = nullptr, *nvafx_resampler_back = nullptr;

	working_set(uint32_t rate, size_t channel_count)
	{
		frames = rate / 100;
		channels = std::min(channel_count, max_channels);
		copy_buffers.resize(channels * frames);
		speex_segments.resize(channels * frames);
		rnnoise_segments.resize(channels * rnnoise_frames);
		nvafx_segments.resize(channels * rnnoise_frames);
		const rnnoise_api *rnn = rnnoise();
		for (size_t ch = 0; ch < channels; ch++) {
			speex_states[ch] = speex_preprocess_state_init((int)frames, (int)rate);
			if (rnn)
				rnnoise_states[ch] = rnn->create(nullptr);
		}
		if (rate == 48000)
			return;
		const resample_info here = {rate, AUDIO_FORMAT_FLOAT_PLANAR, layout_of(channels)};
		const resample_info there = {48000, AUDIO_FORMAT_FLOAT_PLANAR, layout_of(channels)};
		rnnoise_resampler = audio_resampler_create(&there, &here);
		rnnoise_resampler_back = audio_resampler_create(&here, &there);
		nvafx_resampler = audio_resampler_create(&there, &here);
		nvafx_resampler_back = audio_resampler_create(&here, &there);
	}
	~working_set()
	{
		const rnnoise_api *rnn = rnnoise();
		for (size_t ch = 0; ch < channels; ch++) {
			if (speex_states[ch])
				speex_preprocess_state_destroy(speex_states[ch]);
			if (rnn && rnnoise_states[ch])
				rnn->destroy(rnnoise_states[ch]);
		}
		audio_resampler_destroy(rnnoise_resampler);
		audio_resampler_destroy(rnnoise_resampler_back);
		audio_resampler_destroy(nvafx_resampler);
		audio_resampler_destroy(nvafx_resampler_back);
	}
	working_set(const working_set &) = delete;
	working_set &operator=(const working_set &) = delete;

	float *copy(size_t ch) { return copy_buffers.data() + ch * frames; }
	int16_t *speex(size_t ch) { return speex_segments.data() + ch * frames; }
	float *rnn(size_t ch) { return rnnoise_segments.data() + ch * rnnoise_frames; }
	float *nv(size_t ch) { return nvafx_segments.data() + ch * rnnoise_frames; }
};

struct info_record {
	uint32_t frames;
	uint64_t timestamp;
};

struct ns_filter {
	vek_source_t *context = nullptr;
	std::string sdk_path; /* empty when not found */
	bool nvafx_enabled = false;

	/* guards everything below but the thread handle */
	std::mutex lock;
	int32_t suppress_level = 0;
	uint64_t last_timestamp = 0;
	size_t frames = 0, channels = 0;
	bool use_rnnoise = false, use_nvafx = false, mono_source = false;
	bool nvafx_loading = false, nvafx_ready = false, nvafx_failed = false;
	std::unique_ptr<working_set> set;
	struct ring_buffer info_buffer = {};
	struct ring_buffer input_buffers[max_channels] = {};
	struct ring_buffer output_buffers[max_channels] = {};
	struct audio_data output_audio = {};
	std::vector<float> output_data;

	/* guards the effects and what they were made with; the audio thread
	 * reads the effects and their shape while `effects_ready` is set */
	std::mutex nvafx_mutex;
	std::string effect_name;
	float intensity_set = 0.0f;
	nvafx_handle effects[max_channels] = {};
	size_t effect_count = 0;
	unsigned block_size = 0, nvafx_channels = 0;
	std::atomic<bool> effects_ready{false};

	/* started by update once, joined by destroy before anything is freed */
	std::thread nvafx_thread;
};

const char *model_file(const std::string &effect)
{
	if (effect == "dereverb")
		return "/models/dereverb_48k.trtpkg";
	if (effect == "dereverb_denoiser")
		return "/models/dereverb_denoiser_48k.trtpkg";
	return "/models/denoiser_48k.trtpkg";
}

/* Waits for the block filter_audio may be running with the effects. */
void wait_for_block(ns_filter *ns)
{
	std::lock_guard guard(ns->lock);
}

/* Caller holds nvafx_mutex; the effects are not ready. Returns false when
 * one failed to be destroyed; the handles are forgotten either way. */
bool destroy_effects(ns_filter *ns, const char *failure)
{
	bool ok = true;
	for (size_t ch = 0; ch < ns->effect_count; ch++) {
		if (ns->effects[ch] && nvafx()->destroy_effect(ns->effects[ch])) {
			blog(LOG_ERROR, failure, vek_source_get_name(ns->context));
			ok = false;
		}
		ns->effects[ch] = nullptr;
	}
	ns->effect_count = 0;
	return ok;
}

/* Makes one effect per channel, restoring the thread's CUDA context after
 * each. Caller holds nvafx_mutex; the effects are made only when none
 * exist. Failures are logged; the ones made stay for destroy. */
bool create_effects(ns_filter *ns, size_t channels)
{
	if (ns->effects[0])
		return true;
	const nvafx_api *nv = nvafx();
	const char *name = vek_source_get_name(ns->context);
	if (!is_nvafx_method(ns->effect_name.c_str()))
		ns->effect_name = "denoiser";
	const std::string model = ns->sdk_path + model_file(ns->effect_name);
	for (size_t ch = 0; ch < channels; ch++) {
		void *before = nullptr, *after = nullptr;
		if (nv->ctx_get_current(&before))
			return false;
		int status = nv->create_effect(ns->effect_name.c_str(), &ns->effects[ch]);
		if (status) {
			blog(LOG_ERROR, "[noise suppress: '%s'] %s FX creation failed, error %i",
			     name, ns->effect_name.c_str(), status);
			return false;
		}
		ns->effect_count = ch + 1;
		if (nv->ctx_get_current(&after))
			return false;
		if (after != before && nv->ctx_pop_current(nullptr))
			return false;
		nvafx_handle effect = ns->effects[ch];
		if ((status = nv->set_u32(effect, "input_sample_rate", 48000))) {
			blog(
			    LOG_ERROR,
			    "[noise suppress: '%s'] NvAFX_SetU32(Sample Rate: %u) failed, error %i",
			    name, 48000u, status);
			return false;
		}
		if ((status = nv->set_float(effect, "intensity_ratio", ns->intensity_set))) {
			blog(LOG_ERROR,
			     "[noise suppress: '%s'] NvAFX_SetFloat(Intensity Ratio: %f) failed, "
			     "error %i",
			     name, ns->intensity_set, status);
			return false;
		}
		if ((status = nv->set_string(effect, "model_path", model.c_str()))) {
			blog(LOG_ERROR, "[noise suppress: '%s'] NvAFX_SetString() failed, error %i",
			     name, status);
			return false;
		}
		if ((status = nv->load(effect))) {
			blog(LOG_ERROR, "[noise suppress: '%s'] NvAFX_Load() failed with error %i",
			     name, status);
			return false;
		}
	}
	/* only once every channel has its effect may the audio thread run them */
	ns->effects_ready = true;
	return true;
}

/* Reads the frame shape the runtime reports; the filter is written for one
 * channel of 480 samples per effect. Caller holds nvafx_mutex. */
bool check_shape(ns_filter *ns)
{
	const char *name = vek_source_get_name(ns->context);
	unsigned value = 0;
	int status = nvafx()->get_u32(ns->effects[0], "num_input_channels", &value);
	if (status) {
		blog(LOG_ERROR,
		     "[noise suppress: '%s'] NvAFX_GetU32() failed to get the number of channels, "
		     "error %i",
		     name, status);
		return false;
	}
	if (value != 1) {
		blog(LOG_ERROR,
		     "[noise suppress: '%s'] The number of channels is not 1 in the sdk any more "
		     "==> update code",
		     name);
		return false;
	}
	ns->nvafx_channels = value;
	status = nvafx()->get_u32(ns->effects[0], "num_input_samples_per_frame", &value);
	if (status) {
		blog(LOG_ERROR,
		     "[noise suppress: '%s'] NvAFX_GetU32() failed to get the number of samples "
		     "per frame, error %i",
		     name, status);
		return false;
	}
	if (value != rnnoise_frames) {
		blog(LOG_ERROR,
		     "[noise suppress: '%s'] The number of samples per frame has changed from 480 "
		     "(= 10 ms) ==> update code",
		     name);
		return false;
	}
	ns->block_size = value;
	return true;
}

/* A failure while making or configuring the effects hands the filter to
 * Speex for good. */
void fall_back_to_speex(ns_filter *ns)
{
	std::lock_guard guard(ns->lock);
	ns->use_nvafx = false;
	ns->nvafx_failed = true;
}

const char *ns_name(void *)
{
	return filters_module_text("NoiseSuppress");
}

void nvafx_init_thread(ns_filter *ns, size_t channels)
{
	std::lock_guard effects_guard(ns->nvafx_mutex);
	std::lock_guard init_guard(nvafx_init_mutex());
	const bool made = create_effects(ns, channels);
	/* the shape's verdict is logged and acted on in one hold of the lock,
	 * so the block after the line already runs Speex */
	std::lock_guard guard(ns->lock);
	if (!made || !check_shape(ns)) {
		/* nvafx_loading stays set: the filter never tries again */
		ns->use_nvafx = false;
		ns->nvafx_failed = true;
		return;
	}
	ns->nvafx_ready = true;
	ns->nvafx_loading = false;
}

/* A change of intensity or effect while the effects exist; runs on the
 * updating thread. */
void change_effects(ns_filter *ns, const std::string &method, float intensity)
{
	const char *name = vek_source_get_name(ns->context);
	std::lock_guard effects_guard(ns->nvafx_mutex);
	if (method == ns->effect_name) {
		if (intensity == ns->intensity_set)
			return;
		ns->intensity_set = intensity;
		for (size_t ch = 0; ch < ns->effect_count; ch++) {
			const int status =
			    nvafx()->set_float(ns->effects[ch], "intensity_ratio", intensity);
			if (status) {
				blog(LOG_ERROR,
				     "[noise suppress: '%s'] NvAFX_SetFloat(Intensity Ratio: %f) "
				     "failed, error %i",
				     name, intensity, status);
				fall_back_to_speex(ns);
			}
		}
		return;
	}
	ns->effect_name = method;
	ns->intensity_set = intensity;
	ns->effects_ready = false;
	wait_for_block(ns);
	if (!destroy_effects(ns, "[noise suppress: '%s'] FX failed to be destroyed.")) {
		fall_back_to_speex(ns);
		return;
	}
	size_t channels;
	{
		std::lock_guard guard(ns->lock);
		channels = ns->channels;
	}
	if (!create_effects(ns, channels))
		fall_back_to_speex(ns);
}

void ns_update(void *data, vek_data_t *settings)
{
	auto *ns = static_cast<ns_filter *>(data);
	audio_t *audio = vek_get_audio();
	const uint32_t rate = audio_output_get_sample_rate(audio);
	const size_t channels = audio_output_get_channels(audio);
	const std::string method = vek_data_get_string(settings, "method");
	const auto level = (int32_t)setting_int(settings, "suppress_level", -60, 0);
	const auto intensity = (float)setting_double(settings, "intensity", 0.0, 1.0);
	const bool rnnoise_request = method == "rnnoise";
	const bool nvafx_request = is_nvafx_method(method.c_str());

	std::unique_lock guard(ns->lock);
	/* Effects that exist follow a change of NVIDIA method or intensity;
	 * other methods leave them as they are, for when one is chosen again. */
	const bool change = ns->nvafx_ready && nvafx_request && !ns->nvafx_failed;
	const bool set_up = ns->set && ns->set->speex_states[0] && ns->frames == rate / 100 &&
			    ns->channels == std::min(channels, max_channels);
	guard.unlock();
	if (change)
		change_effects(ns, method, intensity);

	if (!set_up) {
		auto fresh = std::make_unique<working_set>(rate, channels);
		guard.lock();
		ns->frames = fresh->frames;
		ns->channels = fresh->channels;
		std::swap(ns->set, fresh);
		guard.unlock();
		/* the replaced set, if any, is freed here, out of the audio
		 * thread's reach */
	}

	guard.lock();
	ns->suppress_level = level;
	ns->use_rnnoise = rnnoise_request;
	/* with no runtime or a failed initialisation Speex runs instead */
	ns->use_nvafx = ns->nvafx_enabled && nvafx_request && nvafx() && !ns->nvafx_failed;
	const bool start_nvafx = ns->use_nvafx && !ns->nvafx_ready && !ns->nvafx_loading;
	if (start_nvafx)
		ns->nvafx_loading = true;
	const size_t effect_channels = ns->channels;
	guard.unlock();

	if (start_nvafx) {
		{
			std::lock_guard effects_guard(ns->nvafx_mutex);
			ns->effect_name = method;
			ns->intensity_set = intensity;
		}
		/* a thread that already ended has published its result */
		if (ns->nvafx_thread.joinable())
			ns->nvafx_thread.join();
		ns->nvafx_thread = std::thread(nvafx_init_thread, ns, effect_channels);
	}
}

void *ns_create(vek_data_t *settings, vek_source_t *source)
{
	auto *ns = new ns_filter{};
	ns->context = source;
	const char *name = vek_source_get_name(source);
	const char *sdk = getenv("NVAFX_SDK_DIR");
	const size_t length = sdk ? strlen(sdk) : 0;
	if (length >= 1 && length <= 258) {
		ns->sdk_path = sdk;
		ns->nvafx_enabled = true;
		blog(LOG_INFO, "[noise suppress: '%s'] NVAFX SDK redist path was found here %s",
		     name, sdk);
	} else {
		blog(LOG_ERROR, "[noise suppress: '%s'] NVAFX redist is not installed.", name);
	}
	ns_update(ns, settings);
	return ns;
}

void ns_destroy(void *data)
{
	auto *ns = static_cast<ns_filter *>(data);
	/* the initialisation thread takes the lock to publish its result: wait
	 * for it before anything is freed */
	if (ns->nvafx_thread.joinable())
		ns->nvafx_thread.join();
	if (ns->effects[0]) {
		ns->effects_ready = false;
		destroy_effects(ns, "[noise suppress: '%s'] NvAFX_Release() failed");
	}
	ring_buffer_free(&ns->info_buffer);
	for (size_t ch = 0; ch < max_channels; ch++) {
		ring_buffer_free(&ns->input_buffers[ch]);
		ring_buffer_free(&ns->output_buffers[ch]);
	}
	delete ns;
}

/* Caller holds ns->lock. */
void run_speex(ns_filter *ns)
{
	working_set &set = *ns->set;
	for (size_t ch = 0; ch < ns->channels; ch++) {
		speex_preprocess_ctl(set.speex_states[ch], SPEEX_PREPROCESS_SET_NOISE_SUPPRESS,
				     &ns->suppress_level);
		const float *in = set.copy(ch);
		int16_t *segment = set.speex(ch);
		for (size_t i = 0; i < ns->frames; i++)
			segment[i] = (int16_t)(std::clamp(in[i], -1.0f, 1.0f) * 32767.0f);
		speex_preprocess_run(set.speex_states[ch], segment);
		float *out = set.copy(ch);
		for (size_t i = 0; i < ns->frames; i++)
			out[i] = (float)segment[i] * (1.0f / 32768.0f);
	}
}

/* The last `want` samples of each channel of a resampler's output into
 * `dst` (stride `want`), zeros in front when fewer came out. */
void take_last(float *dst, size_t want, uint8_t *const out[], uint32_t out_frames, size_t channels)
{
	const size_t have = std::min<size_t>(out_frames, want);
	for (size_t ch = 0; ch < channels; ch++) {
		float *plane = dst + ch * want;
		std::fill(plane, plane + (want - have), 0.0f);
		if (have)
			memcpy(plane + (want - have),
			       reinterpret_cast<const float *>(out[ch]) + (out_frames - have),
			       have * sizeof(float));
	}
}

/* The segment in copy_buffers as 480 samples per channel at 48 kHz into
 * `segments`, through `resampler` unless the rate already is 48 kHz. Caller
 * holds ns->lock. */
void to_48k(ns_filter *ns, audio_resampler_t *resampler, std::vector<float> &segments)
{
	working_set &set = *ns->set;
	if (!resampler) {
		std::copy(set.copy_buffers.begin(), set.copy_buffers.end(), segments.begin());
		return;
	}
	const uint8_t *in[MAX_AV_PLANES] = {};
	for (size_t ch = 0; ch < ns->channels; ch++)
		in[ch] = reinterpret_cast<const uint8_t *>(set.copy(ch));
	uint8_t *out[MAX_AV_PLANES] = {};
	uint32_t out_frames = 0;
	uint64_t offset = 0;
	audio_resampler_resample(resampler, out, &out_frames, &offset, in, (uint32_t)ns->frames);
	take_last(segments.data(), rnnoise_frames, out, out_frames, ns->channels);
}

/* The way back from to_48k. Caller holds ns->lock. */
void from_48k(ns_filter *ns, audio_resampler_t *resampler, std::vector<float> &segments)
{
	working_set &set = *ns->set;
	if (!resampler) {
		std::copy(segments.begin(), segments.end(), set.copy_buffers.begin());
		return;
	}
	const uint8_t *in[MAX_AV_PLANES] = {};
	for (size_t ch = 0; ch < ns->channels; ch++)
		in[ch] = reinterpret_cast<const uint8_t *>(segments.data() + ch * rnnoise_frames);
	uint8_t *out[MAX_AV_PLANES] = {};
	uint32_t out_frames = 0;
	uint64_t offset = 0;
	audio_resampler_resample(resampler, out, &out_frames, &offset, in,
				 (uint32_t)rnnoise_frames);
	take_last(set.copy_buffers.data(), ns->frames, out, out_frames, ns->channels);
}

/* Caller holds ns->lock. */
void run_rnnoise(ns_filter *ns)
{
	working_set &set = *ns->set;
	const rnnoise_api *rnn = rnnoise();
	to_48k(ns, set.rnnoise_resampler, set.rnnoise_segments);
	for (float &v : set.rnnoise_segments)
		v *= 32768.0f;
	for (size_t ch = 0; ch < ns->channels; ch++)
		rnn->process_frame(set.rnnoise_states[ch], set.rnn(ch), set.rnn(ch));
	for (float &v : set.rnnoise_segments)
		v *= 1.0f / 32768.0f;
	from_48k(ns, set.rnnoise_resampler_back, set.rnnoise_segments);
}

/* Caller holds ns->lock. Until the effects are ready the segment passes as
 * it is. */
void run_nvafx(ns_filter *ns)
{
	const nvafx_api *nv = nvafx();
	if (!nv || !ns->nvafx_ready)
		return;
	working_set &set = *ns->set;
	to_48k(ns, set.nvafx_resampler, set.nvafx_segments);
	if (ns->effects_ready) {
		const size_t runs = ns->mono_source ? 1 : std::min(ns->channels, ns->effect_count);
		for (size_t ch = 0; ch < runs; ch++) {
			const float *in = set.nv(ch);
			float *out = set.nv(ch);
			const int status =
			    nv->run(ns->effects[ch], &in, &out, ns->block_size, ns->nvafx_channels);
			if (status == 1) {
				blog(
				    LOG_DEBUG,
				    "[noise suppress: '%s'] NvAFX_Run() failed, error "
				    "NVAFX_STATUS_FAILED.\n"
				    "This can occur when changing the FX and is not consequential.",
				    vek_source_get_name(ns->context));
				ns->effects_ready = false;
				break;
			}
			if (status)
				blog(LOG_ERROR,
				     "[noise suppress: '%s'] NvAFX_Run() failed, error %i.\n",
				     vek_source_get_name(ns->context), status);
		}
	}
	if (ns->mono_source)
		std::copy(set.nv(0), set.nv(0) + rnnoise_frames, set.nv(1));
	from_48k(ns, set.nvafx_resampler_back, set.nvafx_segments);
}

/* Caller holds ns->lock. */
void process_segment(ns_filter *ns)
{
	working_set &set = *ns->set;
	const size_t bytes = ns->frames * sizeof(float);
	for (size_t ch = 0; ch < ns->channels; ch++)
		ring_buffer_pop_front(&ns->input_buffers[ch], set.copy(ch), bytes);

	if (ns->use_rnnoise && rnnoise() && set.rnnoise_states[0]) {
		run_rnnoise(ns);
	} else if (ns->use_nvafx) {
		run_nvafx(ns);
	} else {
		run_speex(ns);
	}

	for (size_t ch = 0; ch < ns->channels; ch++)
		ring_buffer_push_back(&ns->output_buffers[ch], set.copy(ch), bytes);
}

void empty_rings(ns_filter *ns)
{
	ring_buffer_pop_front(&ns->info_buffer, nullptr, ns->info_buffer.size);
	for (size_t ch = 0; ch < max_channels; ch++) {
		ring_buffer_pop_front(&ns->input_buffers[ch], nullptr, ns->input_buffers[ch].size);
		ring_buffer_pop_front(&ns->output_buffers[ch], nullptr,
				      ns->output_buffers[ch].size);
	}
}

struct audio_data *ns_filter_audio(void *data, struct audio_data *audio)
{
	auto *ns = static_cast<ns_filter *>(data);
	vek_source_t *parent = vek_filter_get_parent(ns->context);
	const enum speaker_layout layout =
	    parent ? vek_source_get_speaker_layout(parent) : SPEAKERS_UNKNOWN;

	std::lock_guard guard(ns->lock);
	ns->mono_source = layout == SPEAKERS_MONO && ns->channels == 2;
	if (!ns->set || !ns->set->speex_states[0])
		return audio;

	const uint64_t ts = audio->timestamp;
	if (ns->last_timestamp) {
		const uint64_t gap =
		    ts > ns->last_timestamp ? ts - ns->last_timestamp : ns->last_timestamp - ts;
		if (gap > 1000000000ULL)
			empty_rings(ns);
	}
	ns->last_timestamp = ts;

	const info_record record = {audio->frames, ts};
	ring_buffer_push_back(&ns->info_buffer, &record, sizeof(record));
	const size_t bytes = (size_t)audio->frames * sizeof(float);
	for (size_t ch = 0; ch < ns->channels; ch++) {
		silence_non_finite(reinterpret_cast<float *>(audio->data[ch]), audio->frames);
		if (audio->data[ch])
			ring_buffer_push_back(&ns->input_buffers[ch], audio->data[ch], bytes);
		else
			ring_buffer_push_back_zero(&ns->input_buffers[ch], bytes);
	}

	while (ns->input_buffers[0].size >= ns->frames * sizeof(float))
		process_segment(ns);

	info_record oldest;
	ring_buffer_peek_front(&ns->info_buffer, &oldest, sizeof(oldest));
	const size_t out_bytes = (size_t)oldest.frames * sizeof(float);
	if (ns->output_buffers[0].size < out_bytes)
		return nullptr;

	ring_buffer_pop_front(&ns->info_buffer, nullptr, sizeof(oldest));
	ns->output_data.resize(ns->channels * oldest.frames);
	ns->output_audio = {};
	for (size_t ch = 0; ch < ns->channels; ch++) {
		float *plane = ns->output_data.data() + ch * oldest.frames;
		ring_buffer_pop_front(&ns->output_buffers[ch], plane, out_bytes);
		ns->output_audio.data[ch] = reinterpret_cast<uint8_t *>(plane);
	}
	ns->output_audio.frames = oldest.frames;
	ns->output_audio.timestamp = oldest.timestamp - latency_ns;
	return &ns->output_audio;
}

void ns_defaults(vek_data_t *settings, const char *method)
{
	vek_data_set_default_int(settings, "suppress_level", -30);
	vek_data_set_default_string(settings, "method", method);
	vek_data_set_default_double(settings, "intensity", 1.0);
}

void ns_defaults_v1(vek_data_t *settings)
{
	ns_defaults(settings, "speex");
}

void ns_defaults_v2(vek_data_t *settings)
{
	ns_defaults(settings, "rnnoise");
}

bool ns_method_modified(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	const char *method = vek_data_get_string(settings, "method");
	vek_property_set_visible(vek_properties_get(props, "suppress_level"),
				 strcmp(method, "speex") == 0);
	vek_property_set_visible(vek_properties_get(props, "intensity"), is_nvafx_method(method));
	return true;
}

vek_properties_t *ns_properties(void *data)
{
	auto *ns = static_cast<ns_filter *>(data);
	vek_properties_t *props = vek_properties_create();
	vek_property_t *method = add_text_list(props, "method", "NoiseSuppress.Method");
	vek_property_list_add_string(method, filters_module_text("NoiseSuppress.Method.Speex"),
				     "speex");
	vek_property_list_add_string(method, filters_module_text("NoiseSuppress.Method.RNNoise"),
				     "rnnoise");
	if (!rnnoise())
		vek_property_list_item_disable(method, 1, true);
	if (ns && ns->nvafx_enabled) {
		vek_property_list_add_string(
		    method, filters_module_text("NoiseSuppress.Method.Nvafx.Denoiser"), "denoiser");
		vek_property_list_add_string(
		    method, filters_module_text("NoiseSuppress.Method.Nvafx.Dereverb"), "dereverb");
		vek_property_list_add_string(
		    method, filters_module_text("NoiseSuppress.Method.Nvafx.DenoiserPlusDereverb"),
		    "dereverb_denoiser");
		if (!nvafx())
			for (size_t i = 2; i <= 4; i++)
				vek_property_list_item_disable(method, i, true);
	}
	vek_property_set_modified_callback(method, ns_method_modified);

	add_int_slider(props, "suppress_level", "NoiseSuppress.SuppressLevel", -60, 0, 1, " dB");
	vek_properties_add_float_slider(
	    props, "intensity", filters_module_text("NoiseSuppress.Intensity"), 0.0, 1.0, 0.01);
	return props;
}

struct vek_source_info ns_info(uint32_t version, uint32_t flags, void (*defaults)(vek_data_t *))
{
	struct vek_source_info info = {};
	info.id = "noise_suppress_filter";
	info.version = version;
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = flags;
	info.get_name = ns_name;
	info.create = ns_create;
	info.destroy = ns_destroy;
	info.update = ns_update;
	info.filter_audio = ns_filter_audio;
	info.get_defaults = defaults;
	info.get_properties = ns_properties;
	return info;
}

} // namespace

struct vek_source_info noise_suppress_filter_v1_info()
{
	return ns_info(0, VEK_SOURCE_AUDIO | VEK_SOURCE_CAP_DISABLED, ns_defaults_v1);
}

struct vek_source_info noise_suppress_filter_v2_info()
{
	return ns_info(2, VEK_SOURCE_AUDIO, ns_defaults_v2);
}

} // namespace filters
