/*
 * Builds a table from AAC bitrate to encoder kind and answers lookups against it. The first lookup
 * runs the fill through a once flag, and later ones read the finished map. The fill asks an
 * encoder's properties for its bitrate choices and writes the encoder's id under them, so where
 * two encoders share a bitrate the later one stands. The order is therefore the ranking:
 * ffmpeg_aac first, then enumerated AAC encoders outside the fixed list, then the rest of that
 * list. An encoder that cannot be read is logged and skipped.
 */
#include "output/audio-encoders.hpp"
#include "vek-app.hpp"
#include "main-window/main-window-base.hpp"

#include <vek.h>
#include <util/dstr.h>

#include <cstring>
#include <mutex>

using namespace std;

/* Probed whatever registers them, in this order; later ones win a bitrate. */
static const char *const listed_aac_encoders[] = {"ffmpeg_aac", "mf_aac", "libfdk_aac",
						  "CoreAudio_AAC"};

static map<int, string> bitrate_map;
static once_flag bitrate_map_once;

// Turns a null name into an empty one, because the result goes straight into %s in the log lines.
static const char *display_name(const char *id)
{
	const char *name = vek_encoder_get_display_name(id);
	return name ? name : "";
}

static bool is_aac(const char *id)
{
	const char *codec = vek_get_encoder_codec(id);
	return codec && strcmp(codec, "AAC") == 0;
}

static bool is_listed(const char *id)
{
	for (const char *listed : listed_aac_encoders)
		if (strcmp(id, listed) == 0)
			return true;
	return false;
}

/* Encoders whose bitrate choices depend on the sample rate show the ones
 * for the profile's rate. */
static void apply_profile_sample_rate(vek_property_t *prop, const char *id)
{
	// The defaults are a reference owned here, so the way out without a main window has to release
	// them too.
	vek_data_t *settings = vek_encoder_defaults(id);
	if (!settings) {
		blog(LOG_ERROR,
		     "Failed to get defaults for encoder '%s' (%s) while populating bitrate map",
		     display_name(id), id);
		return;
	}

	VEKMainWindow *main = App() ? App()->MainWindow() : nullptr;
	if (!main) {
		blog(LOG_ERROR, "Failed to get main window while populating bitrate map");
		vek_data_release(settings);
		return;
	}

	config_t *config = main->GetProfileConfig();
	// Only the sample rate departs from the encoder's defaults.
	vek_data_set_int(settings, "samplerate",
			 (long long)config_get_uint(config, "Audio", "SampleRate"));
	vek_property_modified(prop, settings);
	vek_data_release(settings);
}

static void add_list_bitrates(vek_property_t *prop, const char *id)
{
	enum vek_combo_format format = vek_property_list_format(prop);
	if (format != VEK_COMBO_FORMAT_INT) {
		blog(LOG_ERROR,
		     "Encoder '%s' (%s) returned bitrate VEK_PROPERTY_LIST property of unhandled "
		     "format %d",
		     display_name(id), id, (int)format);
		return;
	}

	size_t count = vek_property_list_item_count(prop);
	for (size_t i = 0; i < count; i++) {
		// Choices the encoder marks as disabled are not offered, so they must not displace an
		// earlier encoder's entry.
		if (vek_property_list_item_disabled(prop, i))
			continue;
		bitrate_map[(int)vek_property_list_item_int(prop, i)] = id;
	}
}

static void add_int_bitrates(vek_property_t *prop, const char *id)
{
	int step = vek_property_int_step(prop);
	// A step of 0 would keep the loop below from ending, and a negative one would walk away from
	// the maximum.
	if (step <= 0) {
		blog(LOG_ERROR, "Encoder '%s' (%s) returned bitrate property with step %d",
		     display_name(id), id, step);
		return;
	}

	/* 64 bits, so that a maximum near INT_MAX cannot wrap. */
	long long max = vek_property_int_max(prop);
	// From 64 to 320 in steps of 32 this stores 64, 96, 128 and so on up to 320; with a maximum of
	// 100 it stops after 96.
	for (long long v = vek_property_int_min(prop); v <= max; v += step)
		bitrate_map[(int)v] = id;
}

static void add_encoder_bitrates(const char *id)
{
	vek_properties_t *props = vek_get_encoder_properties(id);
	if (!props) {
		blog(LOG_ERROR, "Failed to get properties for encoder '%s' (%s)", display_name(id),
		     id);
		return;
	}

	// Comes before the bitrate is read, since reacting to the sample rate can change the bitrate
	// choices.
	vek_property_t *samplerate = vek_properties_get(props, "samplerate");
	if (samplerate)
		apply_profile_sample_rate(samplerate, id);

	vek_property_t *bitrate = vek_properties_get(props, "bitrate");
	enum vek_property_type type =
	    bitrate ? vek_property_get_type(bitrate) : VEK_PROPERTY_INVALID;
	switch (type) {
	case VEK_PROPERTY_INT:
		add_int_bitrates(bitrate, id);
		break;
	case VEK_PROPERTY_LIST:
		add_list_bitrates(bitrate, id);
		break;
	default:
		blog(LOG_ERROR, "Encoder '%s' (%s) returned bitrate property of unhandled type %d",
		     display_name(id), id, (int)type);
	}
	vek_properties_destroy(props);
}

static void fill_bitrate_map()
{
	// Without audio info the channel count is 0, which leaves mf_aac in the running below.
	struct vek_audio_info aoi = {};
	uint32_t channels = vek_get_audio_info(&aoi) ? get_audio_channels(aoi.speakers) : 0;

	add_encoder_bitrates("ffmpeg_aac");

	const char *id;
	for (size_t i = 0; vek_enum_encoder_types(i, &id); i++) {
		// Listed encoders are left for the last loop, or enumeration order would decide their
		// rank.
		if (is_listed(id) || !is_aac(id))
			continue;
		add_encoder_bitrates(id);
	}

	for (const char *listed : listed_aac_encoders) {
		if (strcmp(listed, "ffmpeg_aac") == 0 || !is_aac(listed))
			continue;
		/* That encoder does not encode surround sound. */
		if (strcmp(listed, "mf_aac") == 0 && channels >= 3)
			continue;
		add_encoder_bitrates(listed);
	}

	if (bitrate_map.empty()) {
		blog(LOG_ERROR, "Could not enumerate any AAC encoder bitrates");
		return;
	}

	struct dstr text = {};
	for (const auto &[rate, kind] : bitrate_map)
		dstr_catf(&text, "\n\t%3d kbit/s: '%s' (%s)", rate, display_name(kind.c_str()),
			  kind.c_str());
	blog(LOG_DEBUG, "AAC encoder bitrate mapping:%s", text.text);
	dstr_free(&text);
}

const map<int, string> &GetAacBitrateMap()
{
	call_once(bitrate_map_once, fill_bitrate_map);
	return bitrate_map;
}

const char *GetAacEncoderForBitrate(int bitrate)
{
	const map<int, string> &m = GetAacBitrateMap();
	auto it = m.find(bitrate);
	// The text belongs to the map, which is not changed after the fill, so the pointer stays good
	// for callers that keep it.
	return it == m.end() ? nullptr : it->second.c_str();
}

int FindClosestAudioBitrate(int bitrate)
{
	const map<int, string> &m = GetAacBitrateMap();
	if (m.empty())
		return 192;

	// 10000 and 0 mean "none found yet". With 64, 96, 128 and 160 offered, a request for 100 moves
	// below to 96 and above to 128 and gives 128; a request for 200 finds nothing above and gives
	// 160.
	int above = 10000;
	int below = 0;
	for (const auto &entry : m) {
		int k = entry.first;
		if (k >= above)
			continue;
		if (k == bitrate)
			return k;
		if (below < k && k < bitrate)
			below = k;
		if (bitrate < k)
			above = k;
	}
	if (above != 10000)
		return above;
	return below != 0 ? below : 192;
}
