#pragma once

/* Shared by the parts of the AAC encoder module: the bound functions of the
 * converter library, the per-attempt log buffer and the encoder record. */

#include <audio-converter.h>
#include <vek-module.h>
#include <vek.h>

#include <mutex>
#include <string>
#include <vector>

/* The nine functions of the converter library, null while it is not
 * loaded. Written only at module load and unload. */
struct ca_functions {
	AudioConverterNew_t AudioConverterNew;
	AudioConverterDispose_t AudioConverterDispose;
	AudioConverterReset_t AudioConverterReset;
	AudioConverterGetProperty_t AudioConverterGetProperty;
	AudioConverterGetPropertyInfo_t AudioConverterGetPropertyInfo;
	AudioConverterSetProperty_t AudioConverterSetProperty;
	AudioConverterFillComplexBuffer_t AudioConverterFillComplexBuffer;
	AudioFormatGetProperty_t AudioFormatGetProperty;
	AudioFormatGetPropertyInfo_t AudioFormatGetPropertyInfo;
};
extern ca_functions ca;

bool load_core_audio_toolbox();
void unload_core_audio_toolbox();

struct ca_encoder {
	vek_encoder_t *encoder = nullptr;
	const char *format_name = "AAC";
	uint32_t format_id = 0;
	const std::vector<uint32_t> *allowed_formats = nullptr;
	ac_converter_ref converter = nullptr;

	uint32_t output_buffer_size = 0;
	std::vector<uint8_t> output_buffer;
	uint32_t out_frames_per_packet = 0;
	uint32_t in_packets = 0;
	uint32_t in_frame_size = 0;
	uint32_t in_bytes_required = 0;

	/* PCM not yet handed to the converter */
	std::vector<uint8_t> input_buffer;
	/* what the latest input callback handed over */
	std::vector<uint8_t> encode_buffer;
	/* packets produced, and the input frames they stand for */
	uint64_t packets_out = 0;
	uint64_t total_samples = 0;
	uint64_t samples_per_second = 0;
	uint64_t out_samples_per_second = 0;
	/* Read once, at the first ask, under the lock: outputs on several
	 * threads ask for it, and the buffer stays put once filled. */
	std::mutex extra_data_mutex;
	std::vector<uint8_t> extra_data;
	uint64_t channels = 0;
};

extern const std::vector<uint32_t> ca_he_formats;
extern const std::vector<uint32_t> ca_lc_formats;

/* Messages of one attempt, logged as one line after the outcome. */
void ca_log(const ca_encoder *ca_enc, std::string &buffer, const char *format, ...)
    PRINTFATTR(3, 4);

/* ":\n" and the buffer without its last newline, or two empty texts. */
struct ca_log_tail {
	std::string separator;
	std::string text;
	explicit ca_log_tail(const std::string &buffer);
};

/* The ranges of "aebr" of a converter; empty after logging a failure. */
std::vector<ac_value_range> ca_read_bitrates(const ca_encoder *ca_enc, ac_converter_ref converter,
					     std::string &log);

/* Completes an output description with "fmti"; the status. */
ac_status ca_format_info(ac_stream_description *desc);

ac_stream_description ca_pcm_description(double rate, uint32_t channels);

uint32_t ca_default_bitrate();
vek_properties_t *aac_properties(void *data);

#define CA_BLOG(level, format, ...)                                                                \
	blog(level, "[CoreAudio %s: '%s']: " format, ca_enc->format_name,                          \
	     vek_encoder_get_name(ca_enc->encoder), ##__VA_ARGS__)
#define CA_LOG_ENCODER(format_name, encoder, level, format, ...)                                   \
	blog(level, "[CoreAudio %s: '%s']: " format, format_name, vek_encoder_get_name(encoder),   \
	     ##__VA_ARGS__)
#define CA_CO_LOG(level, format, ...) blog(level, "[CoreAudio encoder]: " format, ##__VA_ARGS__)
