/* Loading the converter library and the helpers every attempt shares. */

#include "ca-internal.h"
#include "ca-names.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <new>

// Binds the converter library's functions into one shared table and holds the helpers that encoder
// and list code call through it. Loading opens the library and fills the table slot by slot; a
// missing symbol undoes the whole load, so a successful load leaves no null slot. The format and
// bitrate helpers call straight through the table without checking it, so they may run only
// between a successful load and the unload. Messages of an attempt gather in a caller's string,
// which the tail type shapes for the final log line.
ca_functions ca = {};

// Formats are tried in this order. The extern declarations in the header give these const vectors
// external linkage, and encoders keep pointers to them.
const std::vector<uint32_t> ca_he_formats = {static_cast<uint32_t>(AC_FORMAT_AAC_HE_V2),
					     static_cast<uint32_t>(AC_FORMAT_AAC_HE),
					     static_cast<uint32_t>(AC_FORMAT_AAC)};
const std::vector<uint32_t> ca_lc_formats = {static_cast<uint32_t>(AC_FORMAT_AAC)};

namespace
{

void *library = nullptr;

/* The library lives in the runnable tree's lib/ folder, beside the folder
 * of this module. */
std::string library_path()
{
	Dl_info info = {};
	// The function's own address identifies the module it was linked into. A module at
	// /a/plugins/m.so gives /a/plugins/../lib/ plus the library's file name; when the lookup
	// fails, the bare file name leaves the search to the loader.
	if (!dladdr(reinterpret_cast<void *>(&library_path), &info) || !info.dli_fname)
		return AC_LIBRARY_FILE;
	std::string path = info.dli_fname;
	const size_t slash = path.rfind('/');
	path = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
	return path + "/../lib/" AC_LIBRARY_FILE;
}

template <typename T> bool bind(T &slot, const char *name)
{
	slot = reinterpret_cast<T>(os_dlsym(library, name));
	if (slot)
		return true;
	const unsigned long err = static_cast<unsigned long>(errno);
	CA_CO_LOG(LOG_ERROR, "Couldn't load %s from %s: %lu (0x%lx)", name, AC_LIBRARY_FILE, err,
		  err);
	return false;
}

} // namespace

void unload_core_audio_toolbox()
{
	// The table is cleared before the library closes, so no slot is left pointing into unmapped
	// code.
	ca = {};
	os_dlclose(library);
	library = nullptr;
}

/* Module load, on the thread that loads modules. */
bool load_core_audio_toolbox()
{
	library = os_dlopen(library_path().c_str());
	if (!library)
		return false;

	// The && chain stops at the first missing symbol, so just that one is logged. Slots bound
	// before it are already set, which is why a failure goes through the full unload.
	const bool bound =
	    bind(ca.AudioConverterNew, "AudioConverterNew") &&
	    bind(ca.AudioConverterDispose, "AudioConverterDispose") &&
	    bind(ca.AudioConverterReset, "AudioConverterReset") &&
	    bind(ca.AudioConverterGetProperty, "AudioConverterGetProperty") &&
	    bind(ca.AudioConverterGetPropertyInfo, "AudioConverterGetPropertyInfo") &&
	    bind(ca.AudioConverterSetProperty, "AudioConverterSetProperty") &&
	    bind(ca.AudioConverterFillComplexBuffer, "AudioConverterFillComplexBuffer") &&
	    bind(ca.AudioFormatGetProperty, "AudioFormatGetProperty") &&
	    bind(ca.AudioFormatGetPropertyInfo, "AudioFormatGetPropertyInfo");
	if (!bound)
		unload_core_audio_toolbox();
	return bound;
}

/* ------------------------------------------------------------------------- */

void ca_log(const ca_encoder *ca_enc, std::string &buffer, const char *format, ...)
{
	char message[4096];
	va_list args;
	va_start(args, format);
	vsnprintf(message, sizeof(message), format, args);
	va_end(args);

	try {
		buffer += message;
		return;
	} catch (const std::bad_alloc &) {
	}

	// A failed append leaves the string as it was, so the earlier entries can still be printed
	// here along with the message that did not fit.
	const bool earlier = !buffer.empty();
	if (ca_enc && earlier)
		CA_BLOG(LOG_ERROR,
			"Could not allocate buffer for logging:\n'%s'\nPrevious log entries:\n%s",
			message, buffer.c_str());
	else if (ca_enc)
		CA_BLOG(LOG_ERROR, "Could not allocate buffer for logging:\n'%s'", message);
	else if (earlier)
		CA_CO_LOG(LOG_ERROR,
			  "Could not allocate buffer for logging:\n'%s'\nPrevious log entries:\n%s",
			  message, buffer.c_str());
	else
		CA_CO_LOG(LOG_ERROR, "Could not allocate buffer for logging:\n'%s'", message);
	// These entries have just been logged; keeping them would repeat them in the attempt's final
	// line.
	buffer.clear();
	buffer.shrink_to_fit();
}

ca_log_tail::ca_log_tail(const std::string &buffer)
{
	if (buffer.empty())
		return;
	separator = ":\n";
	text = buffer;
	if (text.back() == '\n')
		text.pop_back();
}

ac_stream_description ca_pcm_description(double rate, uint32_t channels)
{
	ac_stream_description desc = {};
	desc.sample_rate = rate;
	desc.format_id = static_cast<uint32_t>(AC_FORMAT_LINEAR_PCM);
	desc.format_flags = AC_PCM_FLOAT | AC_PCM_PACKED;
	// One packet is one frame holding a float for each channel: stereo gives 2 * 4 = 8 bytes for
	// both sizes.
	desc.bytes_per_packet = channels * sizeof(float);
	desc.frames_per_packet = 1;
	desc.bytes_per_frame = channels * sizeof(float);
	desc.channels_per_frame = channels;
	desc.bits_per_channel = 32;
	return desc;
}

ac_status ca_format_info(ac_stream_description *desc)
{
	uint32_t size = sizeof(*desc);
	return ca.AudioFormatGetProperty(static_cast<ac_property_id>(AC_FORMAT_PROP_FORMAT_INFO), 0,
					 nullptr, &size, desc);
}

std::vector<ac_value_range> ca_read_bitrates(const ca_encoder *ca_enc, ac_converter_ref converter,
					     std::string &log)
{
	static const char *info_call =
	    "AudioConverterGetPropertyInfo(kAudioConverterApplicableEncodeBitRates)";
	static const char *get_call =
	    "AudioConverterGetProperty(kAudioConverterApplicableEncodeBitRates)";
	const auto id = static_cast<ac_property_id>(AC_PROP_APPLICABLE_BITRATES);

	uint32_t size = 0;
	ac_status status = ca.AudioConverterGetPropertyInfo(converter, id, &size, nullptr);
	if (status != 0) {
		ca_log(ca_enc, log, "%s: %s\n", info_call, ca_error_text(status).c_str());
		return {};
	}
	if (!size) {
		ca_log(ca_enc, log, "%s returned 0 size\n", info_call);
		return {};
	}

	std::vector<ac_value_range> ranges;
	try {
		ranges.resize(size / sizeof(ac_value_range));
	} catch (const std::bad_alloc &) {
		ca_log(ca_enc, log, "Failed to allocate %u bytes for %s\n", size, "bitrates");
		return {};
	}
	size = static_cast<uint32_t>(ranges.size() * sizeof(ac_value_range));
	status = ca.AudioConverterGetProperty(converter, id, &size, ranges.data());
	if (status != 0) {
		ca_log(ca_enc, log, "%s: %s\n", get_call, ca_error_text(status).c_str());
		return {};
	}
	// The call writes back how many bytes it filled, so entries beyond that are dropped rather
	// than read as zero ranges.
	ranges.resize(size / sizeof(ac_value_range));
	return ranges;
}
