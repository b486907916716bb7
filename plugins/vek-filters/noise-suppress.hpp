#pragma once

/* What the noise suppression filter shares with the RNNoise loader and the
 * NVIDIA audio-effects runtime. */

#include <mutex>

namespace filters
{

/* RNNoise's C interface, bound from "librnnoise.so.0" at module load. */
struct DenoiseState;
struct rnnoise_api {
	DenoiseState *(*create)(void *model);
	float (*process_frame)(DenoiseState *state, float *out, const float *in);
	void (*destroy)(DenoiseState *state);
};
/* Null while the library is missing. Set at load, read anywhere after. */
const rnnoise_api *rnnoise(void);
void load_rnnoise(void);
void unload_rnnoise(void);

/* The NVIDIA audio-effects runtime and the CUDA driver calls it needs,
 * declared from their documented names and parameters. Every call returns
 * a status, 0 on success. */
using nvafx_handle = void *;
struct nvafx_api {
	int (*create_effect)(const char *name, nvafx_handle *handle);
	int (*destroy_effect)(nvafx_handle handle);
	int (*set_u32)(nvafx_handle handle, const char *param, unsigned value);
	int (*set_string)(nvafx_handle handle, const char *param, const char *value);
	int (*set_float)(nvafx_handle handle, const char *param, float value);
	int (*get_u32)(nvafx_handle handle, const char *param, unsigned *value);
	int (*load)(nvafx_handle handle);
	int (*run)(nvafx_handle handle, const float **input, float **output, unsigned samples,
		   unsigned channels);
	int (*ctx_get_current)(void **context);
	int (*ctx_pop_current)(void **context);
};
/* Null unless the runtime bound completely and a test effect was made and
 * destroyed. Set at module load, read on any thread after. */
const nvafx_api *nvafx(void);
/* Serialises effect creation across filters. */
std::mutex &nvafx_init_mutex(void);

} // namespace filters
