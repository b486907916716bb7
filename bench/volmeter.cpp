/* The volume meter on one 1024-frame stereo block at 48 kHz, with the
 * sample and the true peak, as a share of the block's real duration
 * ("share_pct"). The block goes straight to the meter's capture callback. */
#include <benchmark/benchmark.h>

#include <util/platform.h>
#include <vek-internal.h>
#include <vek.h>

#include <cmath>
#include <vector>

namespace
{

// Creates a private audio source, attaches a volume meter to it and calls the meter's entry in the
// source's capture list in a timed loop with a fixed sine block. No audio thread has to deliver
// the block, so the time is that of the callback itself. The benchmark runs once per peak meter
// type and shares one source between the runs.
constexpr uint32_t rate = 48000;

vek_source_t *bench_source()
{
	// The static initialiser runs once, so the library starts and the source type is registered a
	// single time.
	static vek_source_t *source = [] {
		vek_startup("en-US", nullptr, nullptr);
		struct vek_source_info info = {};
		info.id = "bench_meter";
		info.type = VEK_SOURCE_TYPE_INPUT;
		info.output_flags = VEK_SOURCE_AUDIO;
		info.get_name = [](void *) { return "meter"; };
		// The address of a static serves as non-null instance data, which leaves destroy nothing
		// to free.
		info.create = [](vek_data_t *, vek_source_t *) -> void * {
			static int data;
			return &data;
		};
		info.destroy = [](void *) {};
		vek_register_source(&info);
		return vek_source_create_private("bench_meter", "meter", nullptr);
	}();
	return source;
}

void BM_VolmeterBlock(benchmark::State &state)
{
	vek_source_t *source = bench_source();
	vek_volmeter_t *meter = vek_volmeter_create(VEK_FADER_LOG);
	vek_volmeter_set_peak_meter_type(meter, (enum vek_peak_meter_type)state.range(0));
	vek_volmeter_attach_source(meter, source);
	float sink = 0.0f;
	vek_volmeter_add_callback(
	    meter,
	    [](void *param, const float *, const float *peak, const float *) {
		    *static_cast<float *>(param) += peak[0];
	    },
	    &sink);

	std::vector<float> planes[2];
	for (size_t ch = 0; ch < 2; ch++) {
		planes[ch].resize(AUDIO_OUTPUT_FRAMES);
		// A 997 Hz sine has about 48.1 samples per period at 48 kHz, so the sample values shift
		// from one period to the next.
		for (size_t i = 0; i < AUDIO_OUTPUT_FRAMES; i++)
			planes[ch][i] = 0.5f * sinf(2.0f * (float)M_PI * 997.0f * (float)i / rate);
	}
	struct audio_data data = {};
	data.data[0] = reinterpret_cast<uint8_t *>(planes[0].data());
	data.data[1] = reinterpret_cast<uint8_t *>(planes[1].data());
	data.frames = AUDIO_OUTPUT_FRAMES;
	// Entry 0 exists only because the meter was attached above; reading it earlier would find no
	// callback.
	const struct audio_cb_info cb = source->audio_cb_list.array[0];

	const uint64_t began = os_gettime_ns();
	for (auto _ : state) {
		cb.callback(cb.param, source, &data, false);
		benchmark::ClobberMemory();
	}
	const uint64_t elapsed = os_gettime_ns() - began;
	benchmark::DoNotOptimize(sink);

	/* time per block over the block's duration, in percent */
	const double block_ns = (double)AUDIO_OUTPUT_FRAMES * 1e9 / rate;
	// A 1024-frame block lasts about 21.33 ms, so 21.33 us per call gives 0.1 percent. The check
	// avoids dividing by zero iterations.
	if (state.iterations())
		state.counters["share_pct"] =
		    100.0 * (double)elapsed / (double)state.iterations() / block_ns;
	vek_volmeter_destroy(meter);
}

BENCHMARK(BM_VolmeterBlock)
    ->ArgName("true_peak")
    ->Arg(VEK_PEAK_METER_SAMPLE)
    ->Arg(VEK_PEAK_METER_TRUE)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
