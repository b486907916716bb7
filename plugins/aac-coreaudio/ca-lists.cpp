/* The default bitrate and the property sheet's bitrate and sample-rate
 * lists, each found by asking converters what they accept. */

#include "ca-internal.h"
#include "ca-names.h"

#include <algorithm>
#include <mutex>

namespace
{

/* A converter from 44.1 kHz stereo float PCM to the described output. */
ac_converter_ref probe_converter(const ca_encoder *ca_enc, ac_stream_description *out,
				 std::string &log)
{
	// The caller sets just the sample rate, format id and channel count; this call completes the
	// description in place, and the converter is then created from the completed version.
	ac_status status = ca_format_info(out);
	if (status != 0) {
		ca_log(ca_enc, log, "%s: %s\n",
		       "AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, NULL, &size, "
		       "&out)",
		       ca_error_text(status).c_str());
		return nullptr;
	}

	const ac_stream_description in = ca_pcm_description(44100.0, 2);
	ac_converter_ref converter = nullptr;
	status = ca.AudioConverterNew(&in, out, &converter);
	if (status != 0) {
		ca_log(ca_enc, log, "%s: %s\n", "AudioConverterNew(&in, &out, &converter)",
		       ca_error_text(status).c_str());
		return nullptr;
	}
	// A zero status with a null converter is logged as a failure too, so callers need to test just
	// the returned pointer. A non-null result belongs to the caller, who must dispose of it.
	if (!converter)
		ca_log(ca_enc, log, "Could not get converter\n");
	return converter;
}

// In kbit/s, while the search below works in bit/s. This value stands when the search finds
// nothing.
uint32_t default_bitrate = 128;
std::once_flag default_bitrate_once;

void find_default_bitrate()
{
	const uint32_t target = 128000;
	uint32_t best = 128;
	bool found = false;
	std::string log;

	auto consider = [&](uint32_t value) {
		// The subtraction is unsigned, so a value above the target wraps to a huge distance and
		// cannot win. With 64000, 96000 and 160000 the distances are 64000, 32000 and 4294935296,
		// and 96000 is kept. An equal distance does not replace the earlier find.
		if (target - value < target - best) {
			best = value;
			found = true;
			ca_log(nullptr, log, "Found new best match %u\n", value);
		}
	};

	for (uint32_t format : ca_he_formats) {
		ca_log(nullptr, log, "Trying %s (0x%x)\n", ca_format_name(format), format);
		ac_stream_description out = {};
		out.sample_rate = 44100;
		out.format_id = format;
		out.channels_per_frame = 2;
		ac_converter_ref converter = probe_converter(nullptr, &out, log);
		// A format without a converter is passed over, its reason already in the log, and the
		// remaining formats still get their turn.
		if (!converter)
			continue;

		for (const ac_value_range &range : ca_read_bitrates(nullptr, converter, log)) {
			const auto min = static_cast<uint32_t>(range.minimum);
			const auto max = static_cast<uint32_t>(range.maximum);
			consider(min);
			if (max != min) {
				ca_log(nullptr, log, "Got actual bit rate range: %u<->%u\n", min,
				       max);
				consider(max);
			}
		}
		ca.AudioConverterDispose(converter);
	}

	// Built after the last message is added, because the tail copies the log's text.
	const ca_log_tail tail(log);
	if (!found) {
		CA_CO_LOG(LOG_ERROR, "No matching bitrates found for target bitrate %u%s%s",
			  target / 1000, tail.separator.c_str(), tail.text.c_str());
		return;
	}

	default_bitrate = best / 1000;
	if (default_bitrate == target / 1000 && !log.empty())
		CA_CO_LOG(LOG_DEBUG, "Default bitrate matching log for bitrate %u%s%s",
			  target / 1000, tail.separator.c_str(), tail.text.c_str());
	else if (default_bitrate != target / 1000)
		CA_CO_LOG(LOG_INFO,
			  "Default bitrate (%u) isn't supported, returning %u as closest match%s%s",
			  target / 1000, default_bitrate, tail.separator.c_str(),
			  tail.text.c_str());
}

// Printf formats for one kind of value: the first two take one unsigned number, the last takes
// two. They are passed to the logger through variables, so a changed format must keep these
// arguments.
struct range_texts {
	const char *added;
	const char *duplicate;
	const char *range;
};
const range_texts bitrate_texts = {"Adding bitrate %u\n", "Bitrate %u already added\n",
				   "Got actual bitrate range: %u<->%u\n"};
const range_texts sample_rate_texts = {"Adding sample rate %u\n", "Sample rate %u already added\n",
				       "Got actual sample rate range: %u<->%u\n"};

/* Adds each range's minimum, and its maximum when that differs, once. */
void add_ranges(const ca_encoder *ca_enc, std::vector<uint32_t> &values,
		const std::vector<ac_value_range> &ranges, std::string &log,
		const range_texts &texts)
{
	// The values carry over from one format to the next, so duplicates are caught across formats
	// as well as within one. Ranges 8000-8000 and 8000-12000 give 8000 and 12000, with one
	// duplicate message. The linear search keeps the order of discovery; callers sort afterwards.
	auto add = [&](uint32_t value) {
		if (std::find(values.begin(), values.end(), value) != values.end()) {
			ca_log(ca_enc, log, texts.duplicate, value);
			return;
		}
		ca_log(ca_enc, log, texts.added, value);
		values.push_back(value);
	};
	for (const ac_value_range &range : ranges) {
		const auto min = static_cast<uint32_t>(range.minimum);
		const auto max = static_cast<uint32_t>(range.maximum);
		add(min);
		if (max != min) {
			ca_log(ca_enc, log, texts.range, min, max);
			add(max);
		}
	}
}

/* what: "bitrates" or "sample rates"; title: "Bitrate" or "Sample rate" */
void log_enumeration(const ca_encoder *ca_enc, const std::string &log, bool empty, const char *what,
		     const char *title)
{
	const ca_log_tail tail(log);
	// The text is built once here so that both log macros can print it through "%s". A log longer
	// than the buffer is cut off, not overrun.
	char line[8192];
	if (empty)
		snprintf(line, sizeof(line), "Couldn't find available %s%s%s", what,
			 tail.separator.c_str(), tail.text.c_str());
	else
		snprintf(line, sizeof(line), "%s enumeration log%s%s", title,
			 tail.separator.c_str(), tail.text.c_str());
	const int level = empty ? LOG_ERROR : LOG_DEBUG;
	// The first macro reads the encoder's name through the variable ca_enc, so it needs a non-null
	// pointer under exactly that name.
	if (ca_enc)
		CA_BLOG(level, "%s", line);
	else
		CA_CO_LOG(level, "%s", line);
}

/* Fills the "bitrate" list for sample rate S; current is the bitrate in
 * kbit/s that must be offered (disabled when no converter accepts it). */
void ca_list_bitrates(const ca_encoder *ca_enc, vek_property_t *list, double rate, uint32_t current)
{
	// Emptied first because the list is filled again whenever the sample rate changes; otherwise
	// old entries would remain beside the new ones.
	vek_property_list_clear(list);
	std::string log;
	std::vector<uint32_t> values;

	struct vek_audio_info aoi = {};
	// The output is probed with the channel count of the current audio setup, or with stereo when
	// there is none, since the accepted bitrates are asked of a converter for that layout.
	const uint32_t channels = vek_get_audio_info(&aoi) ? get_audio_channels(aoi.speakers) : 2;

	// Without an encoder the longer format list is used, and messages are logged without an
	// encoder name.
	const std::vector<uint32_t> &formats = ca_enc ? *ca_enc->allowed_formats : ca_he_formats;
	for (uint32_t format : formats) {
		ca_log(ca_enc, log, "Trying %s (0x%x) at %g\u00a0hz\n", ca_format_name(format),
		       format, rate);
		ac_stream_description out = {};
		out.sample_rate = rate;
		out.format_id = format;
		out.channels_per_frame = channels;
		ac_converter_ref converter = probe_converter(ca_enc, &out, log);
		if (!converter)
			continue;
		add_ranges(ca_enc, values, ca_read_bitrates(ca_enc, converter, log), log,
			   bitrate_texts);
		ca.AudioConverterDispose(converter);
	}

	log_enumeration(ca_enc, log, values.empty(), "bitrates", "Bitrate");
	// With nothing found, the list stays empty as cleared above, and the current bitrate is not
	// added either.
	if (values.empty())
		return;

	bool added_current = false;
	// Values are in bit/s and the setting in kbit/s, hence the factor of 1000; 0 means there is no
	// current bitrate to keep. If converters offer 64000 and 128000 and the current value is 100,
	// then 100000 is added, sorted between them and shown as a disabled "100".
	if (current && std::find(values.begin(), values.end(), current * 1000) == values.end()) {
		values.push_back(current * 1000);
		added_current = true;
	}
	std::sort(values.begin(), values.end());
	for (uint32_t value : values) {
		const size_t idx = vek_property_list_add_int(
		    list, std::to_string(value / 1000).c_str(), value / 1000);
		if (added_current && value == current * 1000)
			vek_property_list_item_disable(list, idx, true);
	}
}

void ca_list_sample_rates(const ca_encoder *ca_enc, vek_property_t *list)
{
	// The entry with value 0 comes first and is added before any probing, so the list has a choice
	// even when every query fails.
	vek_property_list_add_int(list, vek_module_text("UseInputSampleRate"), 0);
	std::string log;
	std::vector<uint32_t> values;

	const std::vector<uint32_t> &formats = ca_enc ? *ca_enc->allowed_formats : ca_he_formats;
	for (uint32_t format : formats) {
		ca_log(ca_enc, log, "Trying %s (0x%x)\n", ca_format_name(format), format);
		ac_stream_description desc = {};
		// The rates are asked of the format itself, with the description as the specifier, so no
		// converter is created or disposed of here.
		desc.format_id = format;
		const auto id = static_cast<ac_property_id>(AC_FORMAT_PROP_ENCODE_SAMPLE_RATES);
		uint32_t size = 0;
		ac_status status = ca.AudioFormatGetPropertyInfo(id, sizeof(desc), &desc, &size);
		if (status != 0 || !size) {
			ca_log(ca_enc, log, "%s: %s\n",
			       "AudioFormatGetPropertyInfo(kAudioFormatProperty_"
			       "AvailableEncodeSampleRates)",
			       ca_error_text(status).c_str());
			continue;
		}
		std::vector<ac_value_range> ranges(size / sizeof(ac_value_range));
		size = static_cast<uint32_t>(ranges.size() * sizeof(ac_value_range));
		status = ca.AudioFormatGetProperty(id, sizeof(desc), &desc, &size, ranges.data());
		if (status != 0) {
			ca_log(ca_enc, log, "%s: %s\n",
			       "AudioFormatGetProperty(kAudioFormatProperty_"
			       "AvailableEncodeSampleRates)",
			       ca_error_text(status).c_str());
			continue;
		}
		// The second call may report fewer bytes than the first announced; the unfilled entries
		// are cut so that they do not add a rate of 0.
		ranges.resize(size / sizeof(ac_value_range));
		add_ranges(ca_enc, values, ranges, log, sample_rate_texts);
	}

	log_enumeration(ca_enc, log, values.empty(), "sample rates", "Sample rate");
	std::sort(values.begin(), values.end());
	for (uint32_t value : values)
		vek_property_list_add_int(list, std::to_string(value).c_str(), value);
}

bool samplerate_modified(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	vek_property_t *bitrates = vek_properties_get(props, "bitrate");
	if (!bitrates)
		return false;
	const auto rate = static_cast<double>(vek_data_get_int(settings, "samplerate"));
	// A rate of 0 is the "use input" entry and names no real rate, so 44100 is probed in its
	// place. The stored bitrate is passed along so that it stays visible in the rebuilt list.
	ca_list_bitrates(nullptr, bitrates, rate ? rate : 44100.0,
			 static_cast<uint32_t>(vek_data_get_int(settings, "bitrate")));
	// True tells the property view that the properties changed and need to be refreshed.
	return true;
}

} // namespace

uint32_t ca_default_bitrate()
{
	// The search creates several converters, so it runs once, and concurrent callers wait for its
	// result. The library must be loaded before the first call, since the search calls through its
	// function table.
	std::call_once(default_bitrate_once, find_default_bitrate);
	return default_bitrate;
}

vek_properties_t *aac_properties(void *data)
{
	auto *ca_enc = static_cast<const ca_encoder *>(data);
	vek_properties_t *props = vek_properties_create();

	vek_property_t *rates =
	    vek_properties_add_list(props, "samplerate", vek_module_text("OutputSamplerate"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_set_modified_callback(rates, samplerate_modified);

	vek_property_t *bitrates =
	    vek_properties_add_list(props, "bitrate", vek_module_text("Bitrate"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);

	vek_properties_add_bool(props, "allow he-aac", vek_module_text("AllowHEAAC"));

	// Without an encoder both lists are left unfilled here; the bitrate list is then filled when
	// the sample rate callback runs. With one, a current bitrate of 0 means that no disabled entry
	// is added.
	if (ca_enc) {
		ca_list_sample_rates(ca_enc, rates);
		ca_list_bitrates(ca_enc, bitrates, 44100.0, 0);
	}
	return props;
}
