/*
 * Opens the current profile's basic.ini and fills in what the rest of the program reads from it.
 * InitBasicConfig finds the file through GetProfilePath, opens it and gives it a name, then has
 * InitBasicConfigDefaults rewrite old keys, set defaults and store the video sizes.
 * InitEncoderDefaults is a separate step, as its choice depends on the encoders available. The two
 * frame-rate methods need the opened configuration, and the repair belongs before the reading,
 * because the getter checks nothing.
 */
#include "output/profile-manager.hpp"
#include "platform.hpp"
#include "main-window/profile-rates.hpp"
#include "main-window/browser-docks.hpp"
#include "output/profile-upgrades.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/user-dirs.hpp"
#include "vek-app.hpp"

#include <util/platform.h>
#include <vek.h>

#include <QGuiApplication>
#include <QScreen>

#include <cstring>
#include <string>

using namespace std;

static const char *const init_basic_config_name = "VEKBasic::InitBasicConfig";

int ProfileManager::GetProfilePath(char *path, size_t size, const char *file)
{
	// ProfileDir is the folder's name and can differ from the display name, which is kept under
	// Profile.
	const char *profile = config_get_string(App()->GlobalConfig(), "Basic", "ProfileDir");
	if (!profile || !path)
		return -1;

	char profilesPath[512];
	int ret = GetConfigPath(profilesPath, sizeof(profilesPath), "Devud/basic/profiles");
	if (ret < 1)
		return ret;

	// A null or empty file asks for the profile folder itself, without a trailing slash. snprintf
	// returns the full length it wanted, so with a size of 512 a length of 511 fits and 512 is
	// refused.
	int len = (file && *file) ? snprintf(path, size, "%s/%s/%s", profilesPath, profile, file)
				  : snprintf(path, size, "%s/%s", profilesPath, profile);
	/* A cut path names another file: no path at all. */
	return (len < 0 || (size_t)len >= size) ? -1 : len;
}

bool ProfileManager::InitBasicConfig()
{
	ProfileScope scope(init_basic_config_name);

	char profilePath[512];
	if (GetProfilePath(profilePath, sizeof(profilePath), "") <= 0) {
		ShowErrorBox(nullptr, "Failed to get profile path");
		return false;
	}
	if (os_mkdir(profilePath) == -1) {
		ShowErrorBox(nullptr, "Failed to create profile path");
		return false;
	}
	char iniPath[512];
	if (GetProfilePath(iniPath, sizeof(iniPath), "basic.ini") <= 0) {
		ShowErrorBox(nullptr, "Failed to get basic.ini path");
		return false;
	}

	// Closed only once both paths are known, so a path failure leaves the earlier configuration
	// open. The pointer is cleared at once: if the open fails, no later use or close meets the
	// freed one.
	config_close(profileConfig);
	profileConfig = nullptr;
	int code = config_open(&profileConfig, iniPath, CONFIG_OPEN_ALWAYS);
	if (code != CONFIG_SUCCESS) {
		ShowErrorBox(nullptr, "Failed to open basic.ini: %d", code);
		return false;
	}

	// EnumProfiles shows this name and falls back to the folder's name, so a file without one gets
	// the display name saved right away.
	if (!config_get_string(profileConfig, "General", "Name")) {
		const char *name = config_get_string(App()->GlobalConfig(), "Basic", "Profile");
		config_set_string(profileConfig, "General", "Name", name);
		config_save_safe(profileConfig, "tmp", nullptr);
	}
	return InitBasicConfigDefaults();
}

/* A track number of 1 to 6 as its bit; anything else is the first track. */
static uint64_t TrackMask(int64_t track)
{
	// Track 3 gives 1 << 2 = 4 and track 6 gives 32, while 0, 7 and negative numbers give 1.
	return (track >= 1 && track <= 6) ? 1ull << (track - 1) : 1;
}

/* Keys of older versions, rewritten; true when any applied. */
static bool UpgradeOldKeys(config_t *config)
{
	bool changed = false;
	config_t *global = App()->GlobalConfig();

	// Only user values count here, as a default says nothing about the profile's age. FFAudioTrack
	// stays in the file, so Pre22.1Settings marks the change as done; without it, the next load
	// would overwrite an FFAudioMixes chosen since. Track 3 becomes the mask 4.
	if (config_has_user_value(config, "AdvOut", "FFAudioTrack") &&
	    !config_has_user_value(config, "AdvOut", "Pre22.1Settings")) {
		int64_t track = config_get_int(config, "AdvOut", "FFAudioTrack");
		config_set_int(config, "AdvOut", "FFAudioMixes", (int64_t)TrackMask(track));
		config_set_bool(config, "AdvOut", "Pre22.1Settings", true);
		changed = true;
	}
	// Here the old key is removed, so no marker is needed. A profile that already has RecTracks
	// keeps it, and its RecTrackIndex is left alone.
	if (config_has_user_value(config, "AdvOut", "RecTrackIndex") &&
	    !config_has_user_value(config, "AdvOut", "RecTracks")) {
		int64_t track = config_get_int(config, "AdvOut", "RecTrackIndex");
		config_set_uint(config, "AdvOut", "RecTracks", TrackMask(track));
		config_remove_value(config, "AdvOut", "RecTrackIndex");
		changed = true;
	}
	if (config_get_bool(global, "General", "Pre24.1Defaults") &&
	    !config_has_user_value(config, "Twitch", "AddonChoice")) {
		config_set_int(config, "Twitch", "AddonChoice", 3);
		changed = true;
	}
	// The meaning is turned round: EnforceBitrate true becomes IgnoreRecommended false. The old
	// key stays, and MovedOldEnforce keeps the step from running again even if IgnoreRecommended
	// is later removed.
	if (config_has_user_value(config, "SimpleOutput", "EnforceBitrate") &&
	    !config_has_user_value(config, "Stream1", "IgnoreRecommended") &&
	    !config_has_user_value(config, "Stream1", "MovedOldEnforce")) {
		bool enforce = config_get_bool(config, "SimpleOutput", "EnforceBitrate");
		config_set_bool(config, "Stream1", "IgnoreRecommended", !enforce);
		config_set_bool(config, "Stream1", "MovedOldEnforce", true);
		changed = true;
	}
	// A stored delay of 0 or less is raised to 1; a missing one is left to the default of 2.
	if (config_has_user_value(config, "Output", "RetryDelay") &&
	    config_get_int(config, "Output", "RetryDelay") < 1) {
		config_set_uint(config, "Output", "RetryDelay", 1);
		changed = true;
	}
	return changed;
}

/* Divides the base size by the first factor that brings it to 1280x720
 * pixels or fewer; the last factor's result when none does. */
static void ScaledOutputSize(uint32_t baseCX, uint32_t baseCY, uint32_t &cx, uint32_t &cy)
{
	static const double factors[] = {1.0, 1.25, 4.0 / 3.0, 1.5,  5.0 / 3.0, 1.75,
					 2.0, 2.25, 2.5,       2.75, 3.0};
	cx = baseCX;
	cy = baseCY;
	// Each factor divides the base, not the last result. 1920x1080 is over 921600 pixels; 1.25
	// gives 1536x864, 4/3 gives 1440x810, and 1.5 gives 1280x720, which is exactly 921600 and ends
	// the loop. 7680x4320 runs out of factors at 2560x1440.
	for (double factor : factors) {
		if (cx * cy <= 921600)
			break;
		cx = (uint32_t)(baseCX / factor);
		cy = (uint32_t)(baseCY / factor);
	}
}

static void WriteSizeWhenMissing(config_t *config, const char *keyX, const char *keyY, uint32_t cx,
				 uint32_t cy)
{
	config_set_default_uint(config, "Video", keyX, cx);
	config_set_default_uint(config, "Video", keyY, cy);
	// Width and height are kept as a pair: if only one is stored, both are overwritten. Writing
	// them as user values fixes the size in the file; as mere defaults they would follow whatever
	// screen is in use at the next start.
	if (!config_has_user_value(config, "Video", keyX) ||
	    !config_has_user_value(config, "Video", keyY)) {
		config_set_uint(config, "Video", keyX, cx);
		config_set_uint(config, "Video", keyY, cy);
		config_save_safe(config, "tmp", nullptr);
	}
}

bool ProfileManager::InitBasicConfigDefaults()
{
	QScreen *primary = QGuiApplication::primaryScreen();
	if (!primary) {
		ShowErrorBox(nullptr, "There appears to be no monitors.  Er, this "
				      "technically shouldn't be possible.");
		return false;
	}

	config_t *global = App()->GlobalConfig();
	QSize screen = primary->size();
	double ratio = window->ProfilePixelRatio();
	// Qt gives the screen size in device-independent pixels, so 1280x720 with a ratio of 1.5
	// counts as 1920x1080. Fractions are cut off.
	uint32_t cx = (uint32_t)(screen.width() * ratio);
	uint32_t cy = (uint32_t)(screen.height() * ratio);
	// 2073600 is 1920x1080. A 2560x1440 screen has 3686400 pixels and so starts at 1920x1080
	// unless Pre19Defaults is set. The screen's shape is not kept: 2560x1080 becomes 1920x1080 as
	// well.
	if (!config_get_bool(global, "General", "Pre19Defaults") && cx * cy > 2073600) {
		cx = 1920;
		cy = 1080;
	}

	if (UpgradeOldKeys(profileConfig))
		config_save_safe(profileConfig, "tmp", nullptr);

	string videos = GetUserVideosPath();
	const char *videosPath = videos.c_str();

	// Defaults answer for keys the user has not stored and do not count as user values, which is
	// how UpgradeOldKeys and WriteSizeWhenMissing tell the two apart.
	config_set_default_string(profileConfig, "Output", "Mode", "Simple");
	config_set_default_bool(profileConfig, "Stream1", "IgnoreRecommended", false);

	config_set_default_string(profileConfig, "SimpleOutput", "FilePath", videosPath);
	config_set_default_string(profileConfig, "SimpleOutput", "RecFormat", "mkv");
	config_set_default_uint(profileConfig, "SimpleOutput", "VBitrate", 2500);
	config_set_default_uint(profileConfig, "SimpleOutput", "ABitrate", 160);
	config_set_default_bool(profileConfig, "SimpleOutput", "UseAdvanced", false);
	config_set_default_string(profileConfig, "SimpleOutput", "Preset", "veryfast");
	config_set_default_string(profileConfig, "SimpleOutput", "NVENCPreset2", "p6");
	config_set_default_string(profileConfig, "SimpleOutput", "RecQuality", "Stream");
	config_set_default_bool(profileConfig, "SimpleOutput", "RecRB", false);
	config_set_default_int(profileConfig, "SimpleOutput", "RecRBTime", 20);
	config_set_default_int(profileConfig, "SimpleOutput", "RecRBSize", 512);
	config_set_default_string(profileConfig, "SimpleOutput", "RecRBPrefix", "Replay");

	config_set_default_bool(profileConfig, "AdvOut", "ApplyServiceSettings", true);
	config_set_default_bool(profileConfig, "AdvOut", "UseRescale", false);
	config_set_default_uint(profileConfig, "AdvOut", "TrackIndex", 1);
	config_set_default_uint(profileConfig, "AdvOut", "VodTrackIndex", 2);
	config_set_default_string(profileConfig, "AdvOut", "Encoder", "vek_x264");
	config_set_default_string(profileConfig, "AdvOut", "RecType", "Standard");
	config_set_default_string(profileConfig, "AdvOut", "RecFilePath", videosPath);
	config_set_default_string(profileConfig, "AdvOut", "RecFormat", "mkv");
	config_set_default_bool(profileConfig, "AdvOut", "RecUseRescale", false);
	config_set_default_uint(profileConfig, "AdvOut", "RecTracks", 1);
	config_set_default_string(profileConfig, "AdvOut", "RecEncoder", "none");
	config_set_default_uint(profileConfig, "AdvOut", "FLVTrack", 1);
	config_set_default_bool(profileConfig, "AdvOut", "FFOutputToFile", true);
	config_set_default_string(profileConfig, "AdvOut", "FFFilePath", videosPath);
	config_set_default_string(profileConfig, "AdvOut", "FFExtension", "mp4");
	config_set_default_uint(profileConfig, "AdvOut", "FFVBitrate", 2500);
	config_set_default_uint(profileConfig, "AdvOut", "FFVGOPSize", 250);
	config_set_default_bool(profileConfig, "AdvOut", "FFUseRescale", false);
	config_set_default_bool(profileConfig, "AdvOut", "FFIgnoreCompat", false);
	config_set_default_uint(profileConfig, "AdvOut", "FFABitrate", 160);
	config_set_default_uint(profileConfig, "AdvOut", "FFAudioMixes", 1);
	// Makes Track1Bitrate to Track6Bitrate, the same range of 1 to 6 that TrackMask accepts.
	for (int i = 1; i <= 6; i++) {
		char key[32];
		snprintf(key, sizeof(key), "Track%dBitrate", i);
		config_set_default_uint(profileConfig, "AdvOut", key, 160);
	}
	config_set_default_uint(profileConfig, "AdvOut", "RecSplitFileTime", 15);
	config_set_default_uint(profileConfig, "AdvOut", "RecSplitFileSize", 2048);
	config_set_default_bool(profileConfig, "AdvOut", "RecRB", false);
	config_set_default_uint(profileConfig, "AdvOut", "RecRBTime", 20);
	config_set_default_int(profileConfig, "AdvOut", "RecRBSize", 512);

	WriteSizeWhenMissing(profileConfig, "BaseCX", "BaseCY", cx, cy);

	config_set_default_string(profileConfig, "Output", "FilenameFormatting",
				  "%CCYY-%MM-%DD %hh-%mm-%ss");
	config_set_default_bool(profileConfig, "Output", "DelayEnable", false);
	config_set_default_uint(profileConfig, "Output", "DelaySec", 20);
	config_set_default_bool(profileConfig, "Output", "DelayPreserve", true);
	config_set_default_bool(profileConfig, "Output", "Reconnect", true);
	config_set_default_uint(profileConfig, "Output", "RetryDelay", 2);
	config_set_default_uint(profileConfig, "Output", "MaxRetries", 25);
	config_set_default_string(profileConfig, "Output", "BindIP", "default");
	config_set_default_bool(profileConfig, "Output", "NewSocketLoopEnable", false);
	config_set_default_bool(profileConfig, "Output", "LowLatencyEnable", false);

	uint32_t outputCX, outputCY;
	ScaledOutputSize(cx, cy, outputCX, outputCY);
	WriteSizeWhenMissing(profileConfig, "OutputCX", "OutputCY", outputCX, outputCY);

	// FPSType 0 makes GetProfileFrameRate look up FPSCommon; FPSInt serves type 1, FPSNum and
	// FPSDen serve type 2. All three ways start at 30 fps.
	config_set_default_uint(profileConfig, "Video", "FPSType", 0);
	config_set_default_string(profileConfig, "Video", "FPSCommon", "30");
	config_set_default_uint(profileConfig, "Video", "FPSInt", 30);
	config_set_default_uint(profileConfig, "Video", "FPSNum", 30);
	config_set_default_uint(profileConfig, "Video", "FPSDen", 1);
	config_set_default_string(profileConfig, "Video", "ScaleType", "bicubic");
	config_set_default_string(profileConfig, "Video", "ColorFormat", "NV12");
	config_set_default_string(profileConfig, "Video", "ColorSpace", "709");
	config_set_default_string(profileConfig, "Video", "ColorRange", "Partial");
	config_set_default_uint(profileConfig, "Video", "SdrWhiteLevel", 300);
	config_set_default_uint(profileConfig, "Video", "HdrNominalPeakLevel", 1000);

	config_set_default_string(profileConfig, "Audio", "MonitoringDeviceId", "default");
	config_set_default_string(
	    profileConfig, "Audio", "MonitoringDeviceName",
	    TranslateKey("Basic.Settings.Advanced.Audio.MonitoringDevice.Default"));
	config_set_default_uint(profileConfig, "Audio", "SampleRate", 48000);
	config_set_default_string(profileConfig, "Audio", "ChannelSetup", "Stereo");
	config_set_default_double(profileConfig, "Audio", "MeterDecayRate", 23.53);
	config_set_default_uint(profileConfig, "Audio", "PeakMeterType", 0);

	if (parts.browsers)
		parts.browsers->EnsurePanelCookieId();
	return true;
}

void ProfileManager::InitEncoderDefaults()
{
	// nvenc is the default only if its encoder reports a codec and Pre23Defaults is not set. The
	// check sees the encoders registered when it runs, so a call before they are loaded would
	// choose x264.
	bool nvenc = vek_get_encoder_codec("ffmpeg_nvenc") &&
		     !config_get_bool(App()->GlobalConfig(), "General", "Pre23Defaults");
	const char *encoder = nvenc ? "nvenc" : "x264";
	config_set_default_string(profileConfig, "SimpleOutput", "StreamEncoder", encoder);
	config_set_default_string(profileConfig, "SimpleOutput", "RecEncoder", encoder);
	if (UpgradeSimpleNvencPreset(profileConfig))
		config_save_safe(profileConfig, "tmp", nullptr);
}

void ProfileManager::RepairProfileFrameRate()
{
	// Types 1 and 2 hold free numbers; any other type takes its rate from the fixed table in
	// GetProfileFrameRate and needs no repair. The replacement is set in memory and not saved
	// here.
	switch (config_get_uint(profileConfig, "Video", "FPSType")) {
	case 1: {
		uint64_t fps = config_get_uint(profileConfig, "Video", "FPSInt");
		if (FrameRateRunnable(fps, 1))
			return;
		blog(LOG_WARNING, "Profile frame rate %llu fps cannot run, reset to 30 fps",
		     (unsigned long long)fps);
		config_set_uint(profileConfig, "Video", "FPSInt", 30);
		return;
	}
	case 2: {
		uint64_t num = config_get_uint(profileConfig, "Video", "FPSNum");
		uint64_t den = config_get_uint(profileConfig, "Video", "FPSDen");
		if (FrameRateRunnable(num, den))
			return;
		blog(LOG_WARNING, "Profile frame rate %llu/%llu fps cannot run, reset to 30/1 fps",
		     (unsigned long long)num, (unsigned long long)den);
		// Both halves are replaced: a 30 beside the old denominator would be another rate, such as
		// 30/1001.
		config_set_uint(profileConfig, "Video", "FPSNum", 30);
		config_set_uint(profileConfig, "Video", "FPSDen", 1);
		return;
	}
	}
}

void ProfileManager::GetProfileFrameRate(uint32_t &num, uint32_t &den) const
{
	// The values are narrowed to 32 bits unchecked, so a bad rate passes through unless
	// RepairProfileFrameRate ran first.
	switch (config_get_uint(profileConfig, "Video", "FPSType")) {
	case 1:
		num = (uint32_t)config_get_uint(profileConfig, "Video", "FPSInt");
		den = 1;
		return;
	case 2:
		num = (uint32_t)config_get_uint(profileConfig, "Video", "FPSNum");
		den = (uint32_t)config_get_uint(profileConfig, "Video", "FPSDen");
		return;
	}

	const char *common = config_get_string(profileConfig, "Video", "FPSCommon");
	// The NTSC rates need a fraction: 24000/1001 is about 23.976 and 60000/1001 about 59.94, which
	// no whole number can express.
	const struct {
		const char *text;
		uint32_t num, den;
	} rates[] = {{"10", 10, 1},     {"20", 20, 1},          {"24 NTSC", 24000, 1001},
		     {"25 PAL", 25, 1}, {"29.97", 30000, 1001}, {"48", 48, 1},
		     {"50 PAL", 50, 1}, {"59.94", 60000, 1001}, {"60", 60, 1}};
	// Serves a missing or unknown text, and also the default "30", which has no row in the table.
	num = 30;
	den = 1;
	for (const auto &r : rates) {
		if (common && strcmp(common, r.text) == 0) {
			num = r.num;
			den = r.den;
		}
	}
}
