/*
 * Loads the filters module on top of the audio core and drives filters directly, without the
 * core's mixing. A test creates a filter from JSON, may change its settings, then passes planes
 * through the filter's own callback. The fixture keeps each created filter and releases it at
 * teardown. A change of rate has to come before any source is made.
 */
#include "audio_filters_test.hpp"

#include <vek-module.h>

namespace audio_filters_test
{

void AudioFilters::SetUp()
{
	AudioCore::SetUp();
	// A failed ASSERT in the base only returns from the base, so it has to be checked here before
	// going on.
	if (HasFatalFailure())
		return;
	const std::string rundir = VEK_TEST_RUNDIR;
	ASSERT_EQ(vek_open_module(&module, (rundir + "/vek-plugins/vek-filters.so").c_str(),
				  (rundir + "/data/vek-plugins/vek-filters").c_str()),
		  MODULE_OPEN_SUCCESS);
	ASSERT_TRUE(vek_init_module(module));
}

void AudioFilters::TearDown()
{
	// The filters go first, while the core they live in is still up.
	for (vek_source_t *f : filters)
		vek_source_release(f);
	AudioCore::TearDown();
}

bool AudioFilters::reset_rate(uint32_t samples_per_sec)
{
	if (!clocks.empty())
		clocks.back()->release();
	// Clocks are appended, not replaced, so the previous one still exists while the audio is being
	// reset.
	clocks.push_back(std::make_unique<audio_test::HeldClock>());
	struct vek_audio_info2 oai = {};
	oai.samples_per_sec = samples_per_sec;
	oai.speakers = SPEAKERS_STEREO;
	return vek_reset_audio_with_clock(&oai, clocks.back()->clock());
}

vek_source_t *AudioFilters::filter(const char *id, const std::string &json, vek_source_t *parent)
{
	vek_data_t *settings = vek_data_create_from_json(json.c_str());
	vek_source_t *f = vek_source_create(id, id, settings, nullptr);
	vek_data_release(settings);
	EXPECT_NE(f, nullptr);
	if (!f)
		return nullptr;
	filters.push_back(f);
	if (parent)
		vek_source_filter_add(parent, f);
	return f;
}

void update(vek_source_t *filter, const std::string &json)
{
	vek_data_t *settings = vek_data_create_from_json(json.c_str());
	vek_source_update(filter, settings);
	vek_data_release(settings);
}

struct audio_data *run(vek_source_t *filter, Planes &planes, uint32_t frames, uint64_t ts)
{
	struct audio_data block = {};
	for (size_t ch = 0; ch < planes.size() && ch < MAX_AV_PLANES; ch++)
		block.data[ch] =
		    planes[ch].empty() ? nullptr : reinterpret_cast<uint8_t *>(planes[ch].data());
	block.frames = frames;
	block.timestamp = ts;
	// The callback may return the very block it was given, so the block must outlive this call;
	// the next run on the same thread overwrites it.
	static thread_local struct audio_data last;
	last = block;
	return filter->info.filter_audio(filter->context.data, &last);
}

} // namespace audio_filters_test
