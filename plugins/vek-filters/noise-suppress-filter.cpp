/* Noise suppression in 10 ms segments with Speex, RNNoise or the NVIDIA
 * effects. Create, update, destroy and the sheet run on the caller's
 * thread, filter_audio on the audio thread, the NVIDIA initialisation on a
 * thread of the filter.
 *
 * `lock` guards the values and the working set; filter_audio holds it for
 * its block. Update builds a new working set unlocked, swaps it in under
 * the lock and frees the old one after unlocking, so the audio thread never
 * sees a set being freed. */

#include "filter-common.hpp"
#include "noise-suppress.hpp"

#include <media-io/audio-resampler.h>
#include <util/darray.h>
#include <util/dstr.h>
#include <util/ring-buffer.h>

#include <speex/speex_preprocess.h>

#include <dlfcn.h>

#include <algorithm>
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
	float intensity = 0.0f;
	uint64_t last_timestamp = 0;
	size_t frames = 0, channels = 0;
	bool use_rnnoise = false, use_nvafx = false, mono_source = false;
	bool nvafx_loading = false, nvafx_ready = false, nvafx_failed = false;
	std::string effect_name;
	nvafx_effects *effects = nullptr;
	std::unique_ptr<working_set> set;
	struct ring_buffer info_buffer = {};
	struct ring_buffer input_buffers[max_channels] = {};
	struct ring_buffer output_buffers[max_channels] = {};
	struct audio_data output_audio = {};
	std::vector<float> output_data;

	/* started by update once, joined by destroy before anything is freed */
	std::thread nvafx_thread;
};

const char *ns_name(void *)
{
	return filters_module_text("NoiseSuppress");
}

void nvafx_init_thread(ns_filter *ns, std::string effect_name, float intensity)
{
	nvafx_effects *effects = nullptr;
	const bool ready = nvafx_init_effects(&effects, effect_name.c_str(), intensity);
	std::lock_guard guard(ns->lock);
	ns->nvafx_loading = false;
	ns->nvafx_ready = ready;
	ns->effects = effects;
	if (!ready) {
		/* Speex takes over, as for a missing runtime */
		ns->nvafx_failed = true;
		ns->use_nvafx = false;
	}
}

void ns_update(void *data, vek_data_t *settings)
{
	auto *ns = static_cast<ns_filter *>(data);
	audio_t *audio = vek_get_audio();
	const uint32_t rate = audio_output_get_sample_rate(audio);
	const size_t channels = audio_output_get_channels(audio);
	const std::string method = vek_data_get_string(settings, "method");
	const int32_t level = (int32_t)vek_data_get_int(settings, "suppress_level");
	const float intensity = (float)vek_data_get_double(settings, "intensity");
	const bool rnnoise_request = method == "rnnoise";
	const bool nvafx_request = is_nvafx_method(method.c_str());

	std::unique_lock guard(ns->lock);
	ns->suppress_level = level;
	ns->use_rnnoise = rnnoise_request;
	if (!(ns->use_nvafx && ns->nvafx_ready))
		ns->effect_name = method;
	/* with no runtime or a failed initialisation Speex runs instead */
	ns->use_nvafx =
	    ns->nvafx_enabled && nvafx_request && nvafx_available() && !ns->nvafx_failed;
	const bool start_nvafx = ns->use_nvafx && !ns->nvafx_ready && !ns->nvafx_loading;
	if (start_nvafx) {
		ns->intensity = intensity;
		ns->nvafx_loading = true;
	}
	const bool set_up = ns->set && ns->set->speex_states[0] && ns->frames == rate / 100 &&
			    ns->channels == std::min(channels, max_channels);
	guard.unlock();

	if (start_nvafx) {
		/* a thread that already ended has published its result */
		if (ns->nvafx_thread.joinable())
			ns->nvafx_thread.join();
		ns->nvafx_thread =
		    std::thread(nvafx_init_thread, ns, std::string(method), intensity);
	}
	if (set_up)
		return;

	auto fresh = std::make_unique<working_set>(rate, channels);
	guard.lock();
	ns->frames = fresh->frames;
	ns->channels = fresh->channels;
	std::swap(ns->set, fresh);
	guard.unlock();
	/* the replaced set, if any, is freed here, out of the audio thread's
	 * reach */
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
	nvafx_release_effects(ns->effects);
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

/* Caller holds ns->lock. */
void run_rnnoise(ns_filter *ns)
{
	working_set &set = *ns->set;
	const rnnoise_api *rnn = rnnoise();
	if (set.rnnoise_resampler) {
		const uint8_t *in[MAX_AV_PLANES] = {};
		for (size_t ch = 0; ch < ns->channels; ch++)
			in[ch] = reinterpret_cast<const uint8_t *>(set.copy(ch));
		uint8_t *out[MAX_AV_PLANES] = {};
		uint32_t out_frames = 0;
		uint64_t offset = 0;
		audio_resampler_resample(set.rnnoise_resampler, out, &out_frames, &offset, in,
					 (uint32_t)ns->frames);
		take_last(set.rnnoise_segments.data(), rnnoise_frames, out, out_frames,
			  ns->channels);
	} else {
		std::copy(set.copy_buffers.begin(), set.copy_buffers.end(),
			  set.rnnoise_segments.begin());
	}
	for (float &v : set.rnnoise_segments)
		v *= 32768.0f;

	for (size_t ch = 0; ch < ns->channels; ch++)
		rnn->process_frame(set.rnnoise_states[ch], set.rnn(ch), set.rnn(ch));
	for (float &v : set.rnnoise_segments)
		v *= 1.0f / 32768.0f;

	if (set.rnnoise_resampler_back) {
		const uint8_t *in[MAX_AV_PLANES] = {};
		for (size_t ch = 0; ch < ns->channels; ch++)
			in[ch] = reinterpret_cast<const uint8_t *>(set.rnn(ch));
		uint8_t *out[MAX_AV_PLANES] = {};
		uint32_t out_frames = 0;
		uint64_t offset = 0;
		audio_resampler_resample(set.rnnoise_resampler_back, out, &out_frames, &offset, in,
					 (uint32_t)rnnoise_frames);
		take_last(set.copy_buffers.data(), ns->frames, out, out_frames, ns->channels);
	} else {
		std::copy(set.rnnoise_segments.begin(), set.rnnoise_segments.end(),
			  set.copy_buffers.begin());
	}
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
		/* until the effects are ready the segment passes as it is */
		if (ns->nvafx_ready) {
			float *planes[max_channels] = {};
			for (size_t ch = 0; ch < ns->channels; ch++)
				planes[ch] = set.copy(ch);
			nvafx_process(ns->effects, planes, ns->channels, ns->frames);
		}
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
		if (!nvafx_available())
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
