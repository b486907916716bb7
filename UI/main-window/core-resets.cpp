#include "main-window/main-window.hpp"
#include "output/stats-panel.hpp"
#include "output/output-handler.hpp"
#include "scene-editing/projector.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "main-window/main-window-form.hpp"
#include "main-window/profile-rates.hpp"
#include "dialogs/source-select.hpp"
#include "settings/auth-base.hpp"
#include "vek-app.hpp"

#include <util/dstr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace std;

static const char *const reset_video_name = "VEKBasic::ResetVideo";
static const char *const opengl_module = "libvek-opengl";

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

int VEKBasic::ResetVideo()
{
	if (AnyOutputActive())
		return VEK_VIDEO_CURRENTLY_ACTIVE;

	ProfileScope scope(reset_video_name);

	vek_video_info ovi = {};
	ovi.graphics_module = App()->GetRenderModule();
	profiles.RepairProfileFrameRate();
	profiles.GetProfileFrameRate(ovi.fps_num, ovi.fps_den);
	ovi.base_width = (uint32_t)config_get_uint(GetProfileConfig(), "Video", "BaseCX");
	ovi.base_height = (uint32_t)config_get_uint(GetProfileConfig(), "Video", "BaseCY");
	ovi.output_width = (uint32_t)config_get_uint(GetProfileConfig(), "Video", "OutputCX");
	ovi.output_height = (uint32_t)config_get_uint(GetProfileConfig(), "Video", "OutputCY");
	ovi.output_format =
	    OutputFormat(config_get_string(GetProfileConfig(), "Video", "ColorFormat"));
	ovi.colorspace = ColorSpace(config_get_string(GetProfileConfig(), "Video", "ColorSpace"));
	ovi.range =
	    astrcmpi(config_get_string(GetProfileConfig(), "Video", "ColorRange"), "Full") == 0
		? VIDEO_RANGE_FULL
		: VIDEO_RANGE_PARTIAL;
	ovi.adapter = (uint32_t)config_get_uint(App()->GlobalConfig(), "Video", "AdapterIdx");
	ovi.gpu_conversion = true;
	ovi.scale_type = ScaleType(config_get_string(GetProfileConfig(), "Video", "ScaleType"));

	if (ovi.base_width < 8 || ovi.base_height < 8) {
		ovi.base_width = 1920;
		ovi.base_height = 1080;
		config_set_uint(GetProfileConfig(), "Video", "BaseCX", 1920);
		config_set_uint(GetProfileConfig(), "Video", "BaseCY", 1080);
	}
	if (ovi.output_width < 8 || ovi.output_height < 8) {
		ovi.output_width = ovi.base_width;
		ovi.output_height = ovi.base_height;
		config_set_uint(GetProfileConfig(), "Video", "OutputCX", ovi.base_width);
		config_set_uint(GetProfileConfig(), "Video", "OutputCY", ovi.base_height);
	}

	int ret = vek_reset_video(&ovi);
	if (ret == VEK_VIDEO_CURRENTLY_ACTIVE) {
		blog(LOG_WARNING, "Tried to reset when already active");
		return ret;
	}
	if (ret == VEK_VIDEO_SUCCESS) {
		mainPreview->ResizePreview(ovi.base_width, ovi.base_height);
		studio->ResizeProgram(ovi.base_width, ovi.base_height);
	} else if (astrcmpi(ovi.graphics_module, opengl_module) != 0) {
		blog(LOG_WARNING,
		     "Failed to initialize vek video (%d) with graphics_module='%s', retrying "
		     "with graphics_module='%s'",
		     ret, ovi.graphics_module, opengl_module);
		ovi.graphics_module = opengl_module;
		ret = vek_reset_video(&ovi);
	}
	if (ret != VEK_VIDEO_SUCCESS)
		return ret;

	vek_set_video_levels(
	    (float)config_get_uint(GetProfileConfig(), "Video", "SdrWhiteLevel"),
	    (float)config_get_uint(GetProfileConfig(), "Video", "HdrNominalPeakLevel"));
	VEKBasicStats::ResetFrameBaselines();
	VEKProjector::UpdateMultiviewProjectors();
	return VEK_VIDEO_SUCCESS;
}

void VEKBasic::ResetAudioDevice(const char *sourceId, const char *deviceId, const char *deviceDesc,
				int channel)
{
	bool disable = deviceId && strcmp(deviceId, "disabled") == 0;
	vek_source_t *source = vek_get_output_source(channel);

	if (source) {
		if (disable) {
			vek_set_output_source(channel, nullptr);
		} else {
			vek_data_t *settings = vek_source_get_settings(source);
			const char *current = vek_data_get_string(settings, "device_id");
			if (strcmp(current, deviceId ? deviceId : "") != 0) {
				vek_data_set_string(settings, "device_id", deviceId);
				vek_source_update(source, settings);
			}
			vek_data_release(settings);
		}
	} else if (!disable) {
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

void VEKBasic::BeforeStreamSetup()
{
	if (auth)
		auth->BeforeStreamSetup();
}

void VEKBasic::QueueWarning(const QString &title, const QString &text)
{
	QMetaObject::invokeMethod(
	    this, [this, title, text] { VEKMessageBox::warning(this, title, text); },
	    Qt::QueuedConnection);
}

void AddPluginSearchPaths()
{
	const char *binPath = getenv("VEK_PLUGINS_PATH");
	const char *dataPath = getenv("VEK_PLUGINS_DATA_PATH");
	if (binPath && *binPath && dataPath && *dataPath) {
		string data = string(dataPath) + "/%module%";
		vek_add_module_path(binPath, data.c_str());
	}

	char base[512];
	if (GetProgramDataPath(base, sizeof(base), "Devud/plugins/%module%") > 0) {
		string bin = string(base) + "/bin/64bit";
		string data = string(base) + "/data";
		vek_add_module_path(bin.c_str(), data.c_str());
	}
}
