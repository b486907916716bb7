/* Stands in for the NVIDIA audio-effects runtime with its 19 entry points.
 * The three effects scale the samples by a factor of their own (denoiser
 * 0.5, dereverb 0.25, dereverb_denoiser 0.125) so a test sees which model
 * ran. Tests fail any call with a chosen status, change the reported frame
 * shape, have effect creation switch the thread's CUDA context, and read
 * the calls with their parameters. Effects may be set from one thread
 * while another runs them, as the runtime allows. */

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

struct effect {
	std::string name;
	float factor;
	std::atomic<float> intensity{1.0f};
	std::atomic<bool> loaded{false};
	std::string model_path;
};

std::mutex state_mutex;
/* guarded by state_mutex */
std::string fail_entry;
int fail_status = 0;
unsigned report_channels = 1, report_samples = 480;
bool switch_context = false;
std::string calls;
int live = 0;
std::vector<std::unique_ptr<effect>> undestroyed;

int enter(const char *entry, const std::string &detail = "")
{
	std::lock_guard guard(state_mutex);
	calls += entry;
	if (!detail.empty())
		calls += " " + detail;
	calls += '\n';
	return fail_entry == entry ? fail_status : 0;
}

/* as the CUDA runtime does when the effect gets a context of its own */
void make_context_current(void)
{
	void *cuda = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
	if (!cuda)
		return;
	auto push = reinterpret_cast<void (*)(void)>(dlsym(cuda, "cuda_double_push_new"));
	if (push)
		push();
	dlclose(cuda);
}

constexpr int status_invalid = -4;
constexpr int status_failed = 1;

} // namespace

DOUBLE_EXPORT int NvAFX_GetEffectList(int *count, const char ***names)
{
	static const char *list[] = {"denoiser", "dereverb", "dereverb_denoiser"};
	if (const int status = enter("NvAFX_GetEffectList"))
		return status;
	*count = 3;
	*names = list;
	return 0;
}

DOUBLE_EXPORT int NvAFX_CreateEffect(const char *name, void **handle)
{
	if (const int status = enter("NvAFX_CreateEffect", name))
		return status;
	float factor = 0.0f;
	if (strcmp(name, "denoiser") == 0)
		factor = 0.5f;
	else if (strcmp(name, "dereverb") == 0)
		factor = 0.25f;
	else if (strcmp(name, "dereverb_denoiser") == 0)
		factor = 0.125f;
	else
		return status_invalid;
	bool context;
	{
		std::lock_guard guard(state_mutex);
		live++;
		context = switch_context;
	}
	if (context)
		make_context_current();
	auto *e = new effect;
	e->name = name;
	e->factor = factor;
	*handle = e;
	return 0;
}

DOUBLE_EXPORT int NvAFX_CreateChainedEffect(const char *name, void **handle)
{
	(void)name;
	(void)handle;
	const int status = enter("NvAFX_CreateChainedEffect");
	return status ? status : status_invalid;
}

DOUBLE_EXPORT int NvAFX_DestroyEffect(void *handle)
{
	auto *e = static_cast<effect *>(handle);
	if (const int status = enter("NvAFX_DestroyEffect", e->name)) {
		/* kept, as a runtime that failed to free it would; gone at unload */
		std::lock_guard guard(state_mutex);
		undestroyed.emplace_back(e);
		return status;
	}
	delete e;
	std::lock_guard guard(state_mutex);
	live--;
	return 0;
}

DOUBLE_EXPORT int NvAFX_SetU32(void *handle, const char *param, unsigned value)
{
	(void)handle;
	return enter("NvAFX_SetU32", std::string(param) + " " + std::to_string(value));
}

DOUBLE_EXPORT int NvAFX_SetU32List(void *, const char *, unsigned *, unsigned)
{
	return enter("NvAFX_SetU32List");
}

DOUBLE_EXPORT int NvAFX_SetString(void *handle, const char *param, const char *value)
{
	if (const int status = enter("NvAFX_SetString", std::string(param) + " " + value))
		return status;
	if (strcmp(param, "model_path") == 0)
		static_cast<effect *>(handle)->model_path = value;
	return 0;
}

DOUBLE_EXPORT int NvAFX_SetStringList(void *, const char *, const char **, unsigned)
{
	return enter("NvAFX_SetStringList");
}

DOUBLE_EXPORT int NvAFX_SetFloat(void *handle, const char *param, float value)
{
	char text[32];
	snprintf(text, sizeof(text), "%g", value);
	if (const int status = enter("NvAFX_SetFloat", std::string(param) + " " + text))
		return status;
	if (strcmp(param, "intensity_ratio") == 0)
		static_cast<effect *>(handle)->intensity = value;
	return 0;
}

DOUBLE_EXPORT int NvAFX_SetFloatList(void *, const char *, float *, unsigned)
{
	return enter("NvAFX_SetFloatList");
}

DOUBLE_EXPORT int NvAFX_GetU32(void *, const char *param, unsigned *value)
{
	if (const int status = enter("NvAFX_GetU32", param))
		return status;
	std::lock_guard guard(state_mutex);
	if (strcmp(param, "num_input_channels") == 0)
		*value = report_channels;
	else if (strcmp(param, "num_input_samples_per_frame") == 0)
		*value = report_samples;
	else
		return status_invalid;
	return 0;
}

DOUBLE_EXPORT int NvAFX_GetString(void *, const char *, char *, int)
{
	return enter("NvAFX_GetString");
}

DOUBLE_EXPORT int NvAFX_GetStringList(void *, const char *, char **, int *, unsigned)
{
	return enter("NvAFX_GetStringList");
}

DOUBLE_EXPORT int NvAFX_GetFloat(void *, const char *, float *)
{
	return enter("NvAFX_GetFloat");
}

DOUBLE_EXPORT int NvAFX_GetFloatList(void *, const char *, float *, unsigned)
{
	return enter("NvAFX_GetFloatList");
}

DOUBLE_EXPORT int NvAFX_Load(void *handle)
{
	auto *e = static_cast<effect *>(handle);
	if (const int status = enter("NvAFX_Load", e->model_path))
		return status;
	e->loaded = true;
	return 0;
}

DOUBLE_EXPORT int NvAFX_GetSupportedDevices(void *, int *, int *)
{
	return enter("NvAFX_GetSupportedDevices");
}

/* Not recorded: it runs a hundred times a second. */
DOUBLE_EXPORT int NvAFX_Run(void *handle, const float **input, float **output, unsigned samples,
			    unsigned channels)
{
	auto *e = static_cast<effect *>(handle);
	{
		std::lock_guard guard(state_mutex);
		if (fail_entry == "NvAFX_Run")
			return fail_status;
		if (samples != report_samples || channels != report_channels)
			return status_invalid;
	}
	if (!e->loaded)
		return status_failed;
	for (unsigned ch = 0; ch < channels; ch++)
		for (unsigned i = 0; i < samples; i++)
			output[ch][i] = input[ch][i] * e->factor;
	return 0;
}

DOUBLE_EXPORT int NvAFX_Reset(void *)
{
	return enter("NvAFX_Reset");
}

/* Every later call of `entry` returns `status` (null clears); effects
 * report `channels` and `samples` per frame; creation makes a new CUDA
 * context current when `context` is set. Forgets the recorded calls. */
DOUBLE_EXPORT void nvafx_double_set(const char *entry, int status, unsigned channels,
				    unsigned samples, int context)
{
	std::lock_guard guard(state_mutex);
	fail_entry = entry ? entry : "";
	fail_status = status;
	report_channels = channels;
	report_samples = samples;
	switch_context = context != 0;
	calls.clear();
}

/* The calls since the last set or read, a line each with its parameters,
 * into `out` (cut to `capacity`, terminated); forgets them. Returns the
 * effects not yet destroyed. */
DOUBLE_EXPORT int nvafx_double_calls(char *out, size_t capacity)
{
	std::lock_guard guard(state_mutex);
	snprintf(out, capacity, "%s", calls.c_str());
	calls.clear();
	return live;
}
