#pragma once

/* The record that describes a kind of output. Registered by copy with the
 * size the module was built with; slots keep their byte offsets. */

#include "util/c99defs.h"
#include "vek-data.h"
#include "vek-properties.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vek_output;
typedef struct vek_output vek_output_t;

struct video_data;
struct audio_data;
struct encoder_packet;

#define VEK_OUTPUT_VIDEO (1 << 0)
#define VEK_OUTPUT_AUDIO (1 << 1)
#define VEK_OUTPUT_ENCODED (1 << 2)
#define VEK_OUTPUT_SERVICE (1 << 3)
#define VEK_OUTPUT_MULTI_TRACK (1 << 4)
#define VEK_OUTPUT_CAN_PAUSE (1 << 5)

/* 336 bytes: forty-two 8-byte slots. */
struct vek_output_info {
	const char *id;

	uint32_t flags;

	const char *(*get_name)(void *type_data);

	void *(*create)(vek_data_t *settings, vek_output_t *output);
	void (*destroy)(void *data);

	bool (*start)(void *data);
	/* ts is the stop time in nanoseconds, 0 for now */
	void (*stop)(void *data, uint64_t ts);

	void (*raw_video)(void *data, struct video_data *frame);
	void (*raw_audio)(void *data, struct audio_data *frames);

	/* a null packet reports an encoder error */
	void (*encoded_packet)(void *data, struct encoder_packet *packet);

	void (*update)(void *data, vek_data_t *settings);
	void (*get_defaults)(vek_data_t *settings);
	/* data is null when the sheet is asked for by kind */
	vek_properties_t *(*get_properties)(void *data);

	void *reserved1;

	void (*get_stats)(void *data);
	const char *(*get_stats_list)(void *data);
	uint64_t (*get_total_bytes)(void *data);
	int (*get_dropped_frames)(void *data);

	/* real-time transport statistics */
	uint64_t (*get_transport_bytes_sent)(void *data);
	uint64_t (*get_transport_bytes_received)(void *data);
	uint64_t (*get_video_packets_sent)(void *data);
	uint64_t (*get_video_bytes_sent)(void *data);
	uint64_t (*get_video_fir_count)(void *data);
	int (*get_video_pli_count)(void *data);
	uint64_t (*get_video_nack_count)(void *data);
	uint64_t (*get_video_qp_sum)(void *data);
	uint64_t (*get_audio_packets_sent)(void *data);
	uint64_t (*get_audio_bytes_sent)(void *data);
	uint32_t (*get_track_audio_level)(void *data);
	uint32_t (*get_track_total_audio_energy)(void *data);
	uint32_t (*get_track_total_samples_duration)(void *data);
	int (*get_track_frame_width)(void *data);
	int (*get_track_frame_height)(void *data);
	uint64_t (*get_track_frames_sent)(void *data);
	uint64_t (*get_track_huge_frames_sent)(void *data);

	void *type_data;
	void (*free_type_data)(void *type_data);

	float (*get_congestion)(void *data);
	int (*get_connect_time_ms)(void *data);

	const char *encoded_video_codecs;
	const char *encoded_audio_codecs;

	void (*raw_audio2)(void *data, size_t idx, struct audio_data *frames);
};

#define VEK_OUTPUT_INFO_SIZE 336

#ifdef __cplusplus
static_assert(sizeof(struct vek_output_info) == VEK_OUTPUT_INFO_SIZE, "vek_output_info layout");
#else
_Static_assert(sizeof(struct vek_output_info) == VEK_OUTPUT_INFO_SIZE, "vek_output_info layout");
#endif

EXPORT void vek_register_output_s(const struct vek_output_info *info, size_t size);

#define vek_register_output(info) vek_register_output_s(info, sizeof(struct vek_output_info))

#ifdef __cplusplus
}
#endif
