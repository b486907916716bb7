/* Stands in for the RNNoise library with its three functions: each frame of
 * 480 samples comes back scaled by a fixed gain, and the calls are recorded
 * for the tests, which read them through rnnoise_double_calls. */

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

constexpr int frame_size = 480;
constexpr float gain = 0.5f;

struct call {
	float min, max;
};

std::mutex calls_mutex;
std::vector<call> calls;
int live_states = 0;

} // namespace

struct DenoiseState {
	int frames_seen;
};

DOUBLE_EXPORT DenoiseState *rnnoise_create(void *)
{
	std::lock_guard guard(calls_mutex);
	live_states++;
	return new DenoiseState{0};
}

DOUBLE_EXPORT float rnnoise_process_frame(DenoiseState *state, float *out, const float *in)
{
	const auto range = std::minmax_element(in, in + frame_size);
	call c = {*range.first, *range.second};
	for (int i = 0; i < frame_size; i++)
		out[i] = in[i] * gain;
	state->frames_seen++;
	std::lock_guard guard(calls_mutex);
	calls.push_back(c);
	return 0.0f;
}

DOUBLE_EXPORT void rnnoise_destroy(DenoiseState *state)
{
	std::lock_guard guard(calls_mutex);
	live_states--;
	delete state;
}

/* Copies up to `capacity` recorded ranges (min, max pairs) and forgets
 * them; returns how many there were. `live` gets the states not yet
 * destroyed. */
DOUBLE_EXPORT size_t rnnoise_double_calls(float *ranges, size_t capacity, int *live)
{
	std::lock_guard guard(calls_mutex);
	const size_t n = calls.size();
	for (size_t i = 0; i < std::min(n, capacity); i++) {
		ranges[2 * i] = calls[i].min;
		ranges[2 * i + 1] = calls[i].max;
	}
	calls.clear();
	*live = live_states;
	return n;
}
