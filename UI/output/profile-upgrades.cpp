/*
 * Converts settings stored under older keys and preset names to the present ones.
 * UpgradeAllProfiles walks the profile folders and hands each to upgrade_profile, which upgrades
 * basic.ini first and then the two encoder JSON files, picking the preset conversion by the
 * encoder that the ini names. UpgradeSimpleNvencPreset works on an open configuration and shares
 * the same preset table. Upgrades that already ran are recognised by the new key being present or
 * the old one gone, so repeated runs change nothing further.
 */
#include "output/profile-upgrades.hpp"
#include "app-core/user-dirs.hpp"

#include <util/base.h>
#include <util/dstr.h>
#include <util/platform.h>
#include <vek-data.h>

#include <cstring>
#include <string>

using namespace std;

/* The old preset and rate control decide the new preset, tune and multipass
 * mode; the first matching row wins. */
struct NvencPresetRow {
	// When set, the rate control has to be lossless; when clear, the rate control is not looked
	// at. The two lossless rows together match any preset, so they must stay ahead of the others.
	bool lossless;
	const char *notPreset; /* with lossless: the row needs a preset other than this */
	const char *preset;    /* without lossless: the preset the row needs */
	const char *h264;
	const char *hevc;
	const char *tune;
	const char *multipass;
};

static const NvencPresetRow nvenc_preset_rows[] = {
    {true, "mq", nullptr, "p3", "p5", "lossless", "disabled"},
    {true, "hp", nullptr, "p2", "p3", "lossless", "disabled"},
    {false, nullptr, "mq", "p5", "p6", "hq", "qres"},
    {false, nullptr, "hq", "p5", "p6", "hq", "disabled"},
    {false, nullptr, "default", "p3", "p5", "hq", "disabled"},
    {false, nullptr, "hp", "p1", "p1", "hq", "disabled"},
    {false, nullptr, "ll", "p3", "p3", "ll", "disabled"},
    {false, nullptr, "llhq", "p4", "p4", "ll", "disabled"},
    {false, nullptr, "llhp", "p2", "p2", "ll", "disabled"},
};

// Reads preset and rate_control and writes preset2, tune and multipass, leaving the old keys in
// place. Preset "hq" with a rate control other than lossless gives p5 for H.264 or p6 for HEVC,
// tune hq and multipass disabled. A preset that no row knows writes nothing, which callers can
// detect by the missing preset2.
static void convert_nvenc_preset(vek_data_t *settings, bool hevc)
{
	const char *preset = vek_data_get_string(settings, "preset");
	const char *rc = vek_data_get_string(settings, "rate_control");

	// Names such as p5 are already in the new form and are taken over as they are, without tune or
	// multipass. No old name in the table starts with a p.
	if (preset[0] == 'p' || preset[0] == 'P') {
		vek_data_set_string(settings, "preset2", preset);
		return;
	}

	bool lossless = astrcmpi(rc, "lossless") == 0;
	for (const NvencPresetRow &row : nvenc_preset_rows) {
		bool match = row.lossless ? lossless && astrcmpi(preset, row.notPreset) != 0
					  : astrcmpi(preset, row.preset) == 0;
		if (!match)
			continue;
		vek_data_set_string(settings, "preset2", hevc ? row.hevc : row.h264);
		vek_data_set_string(settings, "tune", row.tune);
		vek_data_set_string(settings, "multipass", row.multipass);
		return;
	}
}

void ConvertNvencH264Preset(vek_data_t *settings)
{
	convert_nvenc_preset(settings, false);
}

void ConvertNvencHevcPreset(vek_data_t *settings)
{
	convert_nvenc_preset(settings, true);
}

// Splits a file path stored as FFURL into folder and extension; the file name itself is not kept.
// A value containing "://" is a network address and stays. Returns true only when config was
// changed, so that the caller saves it.
bool UpgradeFFmpegOutputUrl(config_t *config)
{
	if (config_has_user_value(config, "AdvOut", "FFOutputToFile"))
		return false;

	const char *value = config_get_string(config, "AdvOut", "FFURL");
	if (!value || strstr(value, "://"))
		return false;

	/* The dot nearest the start of the file name wins: my.show.mp4 gives
	 * show.mp4. */
	string url = value;
	string folder = url;
	string extension;
	// Runs from the end to the first separator, so dots in folder names do not count.
	// "C:/rec/show.mp4" gives extension "mp4" and folder "C:/rec". Without a dot in the file name
	// nothing is changed.
	for (size_t i = url.size(); i-- > 0;) {
		if (url[i] == '.') {
			extension = url.substr(i + 1);
		} else if (url[i] == '\\' || url[i] == '/') {
			folder = url.substr(0, i);
			break;
		}
	}
	if (extension.empty())
		return false;

	config_remove_value(config, "AdvOut", "FFURL");
	config_set_string(config, "AdvOut", "FFFilePath", folder.c_str());
	config_set_string(config, "AdvOut", "FFExtension", extension.c_str());
	config_set_bool(config, "AdvOut", "FFOutputToFile", true);
	return true;
}

// Moves the reconnect settings of the output mode in use to the shared [Output] section. With Mode
// "Advanced" and RetryDelay 10 in [AdvOut], [Output] RetryDelay becomes 10; any other mode reads
// [SimpleOutput].
bool UpgradeReconnectKeys(config_t *config)
{
	if (!config_has_user_value(config, "Output", "Mode"))
		return false;
	const char *mode = config_get_string(config, "Output", "Mode");
	if (!mode)
		return false;

	const char *from = strcmp(mode, "Advanced") == 0 ? "AdvOut" : "SimpleOutput";
	bool found = false;

	if (config_has_user_value(config, from, "Reconnect")) {
		config_set_bool(config, "Output", "Reconnect",
				config_get_bool(config, from, "Reconnect"));
		found = true;
	}
	for (const char *key : {"RetryDelay", "MaxRetries"}) {
		if (!config_has_user_value(config, from, key))
			continue;
		config_set_uint(config, "Output", key,
				(uint32_t)config_get_uint(config, from, key));
		found = true;
	}
	// Old keys are removed only after something was moved, and then from both sections, so the
	// values of the unused mode are dropped.
	if (!found)
		return false;

	for (const char *section : {"SimpleOutput", "AdvOut"})
		for (const char *key : {"Reconnect", "RetryDelay", "MaxRetries"})
			config_remove_value(config, section, key);
	return true;
}

static bool is_one_of(const char *id, const char *a, const char *b)
{
	return astrcmpi(id, a) == 0 || astrcmpi(id, b) == 0;
}

// Encoders other than the four named have no conversion and their file is not rewritten. An
// existing preset2 is kept, so a later choice by the user is not overwritten.
void UpgradeEncoderJsonPresets(const char *encoderId, const char *path)
{
	void (*convert)(vek_data_t *) = nullptr;
	if (is_one_of(encoderId, "zarvik_nvenc", "ffmpeg_nvenc"))
		convert = ConvertNvencH264Preset;
	else if (is_one_of(encoderId, "zarvik_hevc_nvenc", "ffmpeg_hevc_nvenc"))
		convert = ConvertNvencHevcPreset;

	vek_data_t *data = vek_data_create_from_json_file_safe(path, "bak");
	if (convert && vek_data_has_user_value(data, "preset") &&
	    !vek_data_has_user_value(data, "preset2")) {
		convert(data);
		/* An unknown old preset converts to nothing: the file stays as it is. */
		if (vek_data_has_user_value(data, "preset2"))
			vek_data_save_json_safe(data, path, "tmp", "bak");
	}
	vek_data_release(data);
}

bool UpgradeSimpleNvencPreset(config_t *config)
{
	if (config_has_user_value(config, "SimpleOutput", "NVENCPreset2"))
		return false;
	if (!config_has_user_value(config, "SimpleOutput", "NVENCPreset"))
		return false;

	// A temporary data object lets the shared conversion run on a single ini value. It holds no
	// rate control, so the lossless rows cannot match; "mq" becomes p6 for nvenc_hevc and p5
	// otherwise. Only preset2 is taken back.
	vek_data_t *data = vek_data_create();
	vek_data_set_string(data, "preset",
			    config_get_string(config, "SimpleOutput", "NVENCPreset"));
	const char *encoder = config_get_string(config, "SimpleOutput", "StreamEncoder");
	if (astrcmpi(encoder, "nvenc_hevc") == 0)
		ConvertNvencHevcPreset(data);
	else
		ConvertNvencH264Preset(data);

	config_set_string(config, "SimpleOutput", "NVENCPreset2",
			  vek_data_get_string(data, "preset2"));
	vek_data_release(data);
	return true;
}

/* Longest name appended to a profile's folder below. */
static const size_t longest_file_name = sizeof("/recordEncoder.json") - 1;

// A folder without basic.ini is skipped whole, JSON files included, because the ini names the
// encoders those files belong to.
static void upgrade_profile(const string &folder)
{
	string ini = folder + "/basic.ini";
	config_t *config = nullptr;
	if (config_open(&config, ini.c_str(), CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS)
		return;

	/* A profile needing both gets the second at the next start. */
	if (UpgradeFFmpegOutputUrl(config) || UpgradeReconnectKeys(config))
		config_save_safe(config, "tmp", nullptr);

	UpgradeEncoderJsonPresets(config_get_string(config, "AdvOut", "RecEncoder"),
				  (folder + "/recordEncoder.json").c_str());
	UpgradeEncoderJsonPresets(config_get_string(config, "AdvOut", "Encoder"),
				  (folder + "/streamEncoder.json").c_str());
	config_close(config);
}

void UpgradeAllProfiles()
{
	char path[512];
	if (GetConfigPath(path, sizeof(path), "Devud/basic/profiles") < 1)
		return;
	if (!os_file_exists(path))
		return;
	os_dir_t *dir = os_opendir(path);
	if (!dir)
		return;

	for (struct os_dirent *ent = os_readdir(dir); ent; ent = os_readdir(dir)) {
		if (!ent->directory || strcmp(ent->name, ".") == 0 || strcmp(ent->name, "..") == 0)
			continue;

		// The longest appended name has 19 characters, so a folder path of 492 still fits with its
		// terminator (492 + 19 = 511), while 493 is skipped.
		string folder = string(path) + "/" + ent->name;
		/* The profile's files must fit the same 512-byte paths as everywhere
		 * else in the program. */
		if (folder.size() + longest_file_name >= sizeof(path)) {
			blog(LOG_WARNING, "Profile folder name too long, not upgraded: '%s'",
			     ent->name);
			continue;
		}
		upgrade_profile(folder);
	}
	os_closedir(dir);
}
