/*
 * Turns the stored video and audio settings into calls to the core. The video and audio resets
 * read the current profile, replace values that cannot run, write those repairs back into the
 * profile's configuration and then reset the core. Video is left alone while outputs are active,
 * and a failed start is tried once more with OpenGL. The device functions work apart from the
 * resets: one fills, changes or empties a single output channel, the other passes on the
 * monitoring device.
 */
#include "main-window/core-resets.hpp"
#include "output/output-setup.hpp"
#include "main-window/program-context.hpp"
#include "output/profile-manager.hpp"
#include "scene-editing/main-preview.hpp"
#include "scene-editing/studio-mode.hpp"
#include "dialogs/source-select.hpp"
#include "main-window/profile-rates.hpp"
#include "output/stats-panel.hpp"
#include "scene-editing/projector.hpp"
#include "vek-app.hpp"

#include <util/dstr.h>

#include <cstring>

static const char *const reset_video_name = "VEKBasic::ResetVideo";
static const char *const reset_audio_name = "VEKBasic::ResetAudio";
static const char *const opengl_module = "libvek-opengl";

// Case is ignored, so "nv12" gives NV12. A name outside the table gives RGBA.
static video_format OutputFormat(const char *name)
{
	const struct {
		const char *name;
		video_format format;
	} formats[] = {{"I420", VIDEO_FORMAT_I420},
		       {"NV12", VIDEO_FORMAT_NV12},
		       {"I444", VIDEO_FORMAT_I444},
		       {"I010", VIDEO_FORMAT_I010},
		       {"P010", VIDEO_FORMAT_P010}};
	for (const auto &f : formats)
		if (astrcmpi(name, f.name) == 0)
			return f.format;
	return VIDEO_FORMAT_RGBA;
}

// Unlike the format names, these must match in case: "2100pq" is not found and gives sRGB, as do
// null and unknown names.
static video_colorspace ColorSpace(const char *name)
{
	const struct {
		const char *name;
		video_colorspace space;
	} spaces[] = {{"601", VIDEO_CS_601},
		      {"709", VIDEO_CS_709},
		      {"2100PQ", VIDEO_CS_2100_PQ},
		      {"2100HLG", VIDEO_CS_2100_HLG}};
	for (const auto &s : spaces)
		if (name && strcmp(name, s.name) == 0)
			return s.space;
	return VIDEO_CS_SRGB;
}

// Bicubic is the answer for its own name and for unknown ones.
static vek_scale_type ScaleType(const char *name)
{
	if (astrcmpi(name, "bilinear") == 0)
		return VEK_SCALE_BILINEAR;
	if (astrcmpi(name, "lanczos") == 0)
		return VEK_SCALE_LANCZOS;
	if (astrcmpi(name, "area") == 0)
		return VEK_SCALE_AREA;
	return VEK_SCALE_BICUBIC;
}

int CoreResets::ResetVideo()
{
	// Refused before the configuration is read or repaired. The core can still give the same
	// answer below, and that one is logged.
	if (outputs.Active())
		return VEK_VIDEO_CURRENTLY_ACTIVE;

	ProfileScope scope(reset_video_name);
	config_t *profile = context.GetProfileConfig();

	vek_video_info ovi = {};
	ovi.graphics_module = App()->GetRenderModule();
	// The repair comes before the read, so the rate handed to the core is the repaired one.
	profiles.RepairProfileFrameRate();
	profiles.GetProfileFrameRate(ovi.fps_num, ovi.fps_den);
	ovi.base_width = (uint32_t)config_get_uint(profile, "Video", "BaseCX");
	ovi.base_height = (uint32_t)config_get_uint(profile, "Video", "BaseCY");
	ovi.output_width = (uint32_t)config_get_uint(profile, "Video", "OutputCX");
	ovi.output_height = (uint32_t)config_get_uint(profile, "Video", "OutputCY");
	ovi.output_format = OutputFormat(config_get_string(profile, "Video", "ColorFormat"));
	ovi.colorspace = ColorSpace(config_get_string(profile, "Video", "ColorSpace"));
	ovi.range = astrcmpi(config_get_string(profile, "Video", "ColorRange"), "Full") == 0
			? VIDEO_RANGE_FULL
			: VIDEO_RANGE_PARTIAL;
	// The adapter comes from the global configuration, so switching profiles does not change it.
	ovi.adapter = (uint32_t)config_get_uint(App()->GlobalConfig(), "Video", "AdapterIdx");
	ovi.gpu_conversion = true;
	ovi.scale_type = ScaleType(config_get_string(profile, "Video", "ScaleType"));

	// One bad side replaces both: 1920x4 becomes 1920x1080. The base size is settled first because
	// a bad output size takes it over, so an output of 0x0 then becomes 1920x1080 as well.
	if (ovi.base_width < 8 || ovi.base_height < 8) {
		ovi.base_width = 1920;
		ovi.base_height = 1080;
		config_set_uint(profile, "Video", "BaseCX", 1920);
		config_set_uint(profile, "Video", "BaseCY", 1080);
	}
	if (ovi.output_width < 8 || ovi.output_height < 8) {
		ovi.output_width = ovi.base_width;
		ovi.output_height = ovi.base_height;
		config_set_uint(profile, "Video", "OutputCX", ovi.base_width);
		config_set_uint(profile, "Video", "OutputCY", ovi.base_height);
	}

	int ret = vek_reset_video(&ovi);
	if (ret == VEK_VIDEO_CURRENTLY_ACTIVE) {
		blog(LOG_WARNING, "Tried to reset when already active");
		return ret;
	}
	if (ret == VEK_VIDEO_SUCCESS) {
		// The preview and studio parts may not exist yet, hence the checks.
		if (parts.preview)
			parts.preview->ResizePreview(ovi.base_width, ovi.base_height);
		if (parts.studio)
			parts.studio->ResizeProgram(ovi.base_width, ovi.base_height);
	} else if (astrcmpi(ovi.graphics_module, opengl_module) != 0) {
		blog(LOG_WARNING,
		     "Failed to initialize vek video (%d) with graphics_module='%s', retrying "
		     "with graphics_module='%s'",
		     ret, ovi.graphics_module, opengl_module);
		// Reached after a failure other than "currently active", and only if OpenGL was not the
		// module just tried. The second result is final.
		ovi.graphics_module = opengl_module;
		ret = vek_reset_video(&ovi);
	}
	if (ret != VEK_VIDEO_SUCCESS)
		return ret;

	vek_set_video_levels((float)config_get_uint(profile, "Video", "SdrWhiteLevel"),
			     (float)config_get_uint(profile, "Video", "HdrNominalPeakLevel"));
	VEKBasicStats::ResetFrameBaselines();
	VEKProjector::UpdateMultiviewProjectors();
	return VEK_VIDEO_SUCCESS;
}

// An empty channel gets a new source, a filled one keeps its source and only changes the device,
// and the id "disabled" empties the channel.
void CoreResets::ResetAudioDevice(const char *sourceId, const char *deviceId,
				  const char *deviceDesc, int channel)
{
	bool disable = deviceId && strcmp(deviceId, "disabled") == 0;
	// The reference obtained here, or by the creation below, is given back by the release at the
	// end. The channel keeps the source through a reference of its own.
	vek_source_t *source = vek_get_output_source(channel);

	if (source) {
		if (disable) {
			vek_set_output_source(channel, nullptr);
		} else {
			vek_data_t *settings = vek_source_get_settings(source);
			const char *current = vek_data_get_string(settings, "device_id");
			// A source already on this device is not updated, which leaves a running capture
			// undisturbed. current points into settings, so settings is released only after the
			// comparison.
			if (strcmp(current, deviceId ? deviceId : "") != 0) {
				vek_data_set_string(settings, "device_id", deviceId);
				vek_source_update(source, settings);
			}
			vek_data_release(settings);
		}
	} else if (!disable) {
		// The name is a core buffer made from the description, numbered in brackets if needed, and
		// is freed once the source is created.
		char *name = GetNewSourceName(deviceDesc, "%s (%d)");
		vek_data_t *settings = vek_data_create();
		vek_data_set_string(settings, "device_id", deviceId);
		source = vek_source_create(sourceId, name, settings, nullptr);
		vek_data_release(settings);
		bfree(name);
		vek_set_output_source(channel, source);
	}
	vek_source_release(source);
}

bool CoreResets::ResetAudio()
{
	ProfileScope scope(reset_audio_name);
	config_t *profile = context.GetProfileConfig();

	vek_audio_info2 ai = {};
	uint64_t rate = config_get_uint(profile, "Audio", "SampleRate");
	// A rate that is not offered is replaced in the profile too, so the next reset starts from
	// 48000.
	if (!SampleRateOffered(rate)) {
		blog(LOG_WARNING, "Profile sample rate %llu Hz cannot run, reset to 48000 Hz",
		     (unsigned long long)rate);
		rate = 48000;
		config_set_uint(profile, "Audio", "SampleRate", rate);
	}
	ai.samples_per_sec = (uint32_t)rate;
	const char *channels = config_get_string(profile, "Audio", "ChannelSetup");
	const struct {
		const char *text;
		speaker_layout layout;
	} layouts[] = {{"Mono", SPEAKERS_MONO},   {"2.1", SPEAKERS_2POINT1},
		       {"4.0", SPEAKERS_4POINT0}, {"4.1", SPEAKERS_4POINT1},
		       {"5.1", SPEAKERS_5POINT1}, {"7.1", SPEAKERS_7POINT1}};
	// Stereo stands for every setup the table does not list, including null.
	ai.speakers = SPEAKERS_STEREO;
	for (const auto &l : layouts)
		if (channels && strcmp(channels, l.text) == 0)
			ai.speakers = l.layout;
	bool lowLatency =
	    config_get_bool(App()->GlobalConfig(), "Audio", "LowLatencyAudioBuffering");
	// Low latency asks for a fixed buffer of at most 20 ms.
	ai.max_buffering_ms = lowLatency ? 20 : 0;
	ai.fixed_buffering = lowLatency;
	return vek_reset_audio2(&ai);
}

void CoreResets::InitAudio()
{
	if (!vek_audio_monitoring_available())
		return;
	config_t *profile = context.GetProfileConfig();
	const char *name = config_get_string(profile, "Audio", "MonitoringDeviceName");
	const char *id = config_get_string(profile, "Audio", "MonitoringDeviceId");
	vek_set_audio_monitoring_device(name, id);
	// Either value may be null, and printing a null pointer with %s is undefined, so empty strings
	// take their place.
	blog(LOG_INFO, "Audio monitoring device:\n\tname: %s\n\tid: %s", name ? name : "",
	     id ? id : "");
}
