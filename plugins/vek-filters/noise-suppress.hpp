#pragma once

/* What the noise suppression filter shares with the RNNoise loader and the
 * NVIDIA audio-effects runtime. */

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

/* Whether the NVIDIA audio-effects runtime loaded. Any thread. */
bool nvafx_available(void);

/* Per-filter NVIDIA hooks. init runs on the filter's initialisation
 * thread and reports whether the effects are ready; process runs on the
 * audio thread under the filter's lock and leaves the segment as it is
 * when it cannot run; release frees what init made. */
struct nvafx_effects;
bool nvafx_init_effects(nvafx_effects **effects, const char *effect_name, float intensity);
void nvafx_process(nvafx_effects *effects, float *const planes[], size_t channels, size_t frames);
void nvafx_release_effects(nvafx_effects *effects);

} // namespace filters
