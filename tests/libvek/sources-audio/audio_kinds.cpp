/*
 * Registers the four source kinds that the audio tests create by id. Each is built by kind(),
 * which starts from a zeroed info, so audio_render stays null unless it is set afterwards. The
 * composite kinds fill their blocks from two shared globals, which a test sets before it runs a
 * tick.
 */
#include "audio_test.hpp"

namespace audio_test
{

float composite_value = 0.25f;
uint64_t composite_ts = 0;

namespace
{

// Sources of all four kinds share this address as their data, so destroying one frees nothing.
int instance;

const char *kind_name(void *)
{
	return "audio test";
}

void *kind_create(vek_data_t *, vek_source_t *)
{
	return &instance;
}

void kind_destroy(void *) {}

bool composite_render(void *, uint64_t *ts_out, struct vek_source_audio_mix *mix, uint32_t mixers,
		      size_t channels, size_t)
{
	for (size_t m = 0; m < MAX_AUDIO_MIXES; m++) {
		// With mixers 5, tracks 0 and 2 are written.
		if (!(mixers & (1u << m)))
			continue;
		for (size_t ch = 0; ch < channels; ch++)
			for (size_t i = 0; i < AUDIO_OUTPUT_FRAMES; i++)
				mix->output[m].data[ch][i] = composite_value;
	}
	*ts_out = composite_ts;
	return true;
}

struct vek_source_info kind(const char *id, uint32_t flags)
{
	struct vek_source_info info = {};
	info.id = id;
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = flags;
	info.get_name = kind_name;
	info.create = kind_create;
	info.destroy = kind_destroy;
	return info;
}

} // namespace

void register_audio_kinds()
{
	struct vek_source_info info = kind("audio_input", VEK_SOURCE_AUDIO);
	vek_register_source(&info);
	info = kind("audio_submix", VEK_SOURCE_AUDIO | VEK_SOURCE_SUBMIX);
	vek_register_source(&info);
	info = kind("audio_composite", VEK_SOURCE_AUDIO);
	info.audio_render = composite_render;
	vek_register_source(&info);
	info = kind("composite", VEK_SOURCE_COMPOSITE);
	info.audio_render = composite_render;
	vek_register_source(&info);
}

} // namespace audio_test
