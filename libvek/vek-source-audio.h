/*
 * Declares the C-callable interface through which sample blocks enter a source and its audio state
 * is set, read back and tapped. The source handle is the state shared by these calls, and most
 * settings are a setter paired with a getter of the same type. Setters return nothing, so a caller
 * that needs the value in force has to read it back.
 */
#pragma once

/* How sources are heard: blocks that asynchronous kinds push from their own
 * threads, and the per-source audio settings (volume, mute, balance, sync
 * offset, mix tracks, monitoring, push-to-mute and push-to-talk). */

#include "vek-source.h"
#include "media-io/audio-io.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A block of samples a kind hands in. Planar formats use one plane per
 * channel, interleaved formats plane 0 only. */
struct vek_source_audio {
	/* The pointers are to const, so the samples cannot be written through the block. */
	const uint8_t *data[MAX_AV_PLANES];
	/* Counted per channel, not over all channels: 480 frames at 48000 samples per second last 10
	   ms, in mono and stereo alike. */
	uint32_t frames;

	enum speaker_layout speakers;
	enum audio_format format;
	uint32_t samples_per_sec;

	/* Unsigned, so subtracting a later timestamp from an earlier one wraps to a huge value instead
	   of going negative. */
	uint64_t timestamp;
};

/* Returns nothing, so the pushing thread is not told what became of its block. */
EXPORT void vek_source_output_audio(vek_source_t *source, const struct vek_source_audio *audio);

EXPORT void vek_source_set_volume(vek_source_t *source, float volume);
EXPORT float vek_source_get_volume(const vek_source_t *source);
EXPORT void vek_source_set_muted(vek_source_t *source, bool muted);
EXPORT bool vek_source_muted(const vek_source_t *source);
EXPORT void vek_source_set_balance_value(vek_source_t *source, float balance);
EXPORT float vek_source_get_balance_value(const vek_source_t *source);
/* Signed, unlike the push-to-mute and push-to-talk delays, so an offset can go either way from
   zero. */
EXPORT void vek_source_set_sync_offset(vek_source_t *source, int64_t offset);
EXPORT int64_t vek_source_get_sync_offset(const vek_source_t *source);
EXPORT void vek_source_set_audio_mixers(vek_source_t *source, uint32_t mixers);
EXPORT uint32_t vek_source_get_audio_mixers(const vek_source_t *source);
EXPORT void vek_source_set_monitoring_type(vek_source_t *source, enum vek_monitoring_type type);
EXPORT enum vek_monitoring_type vek_source_get_monitoring_type(const vek_source_t *source);

EXPORT void vek_source_enable_push_to_mute(vek_source_t *source, bool enabled);
EXPORT bool vek_source_push_to_mute_enabled(vek_source_t *source);
EXPORT void vek_source_set_push_to_mute_delay(vek_source_t *source, uint64_t delay);
EXPORT uint64_t vek_source_get_push_to_mute_delay(vek_source_t *source);
EXPORT void vek_source_enable_push_to_talk(vek_source_t *source, bool enabled);
EXPORT bool vek_source_push_to_talk_enabled(vek_source_t *source);
EXPORT void vek_source_set_push_to_talk_delay(vek_source_t *source, uint64_t delay);
EXPORT uint64_t vek_source_get_push_to_talk_delay(vek_source_t *source);

EXPORT void vek_source_set_audio_active(vek_source_t *source, bool active);
EXPORT bool vek_source_audio_active(const vek_source_t *source);
EXPORT bool vek_source_audio_pending(const vek_source_t *source);
EXPORT uint64_t vek_source_get_audio_timestamp(const vek_source_t *source);
EXPORT void vek_source_get_audio_mix(const vek_source_t *source,
				     struct vek_source_audio_mix *audio);
EXPORT enum speaker_layout vek_source_get_speaker_layout(vek_source_t *source);

/* No handle comes back: callback and param together are all that a later removal can name, so the
   caller has to keep both. */
EXPORT void vek_source_add_audio_capture_callback(vek_source_t *source,
						  vek_source_audio_capture_t callback, void *param);
EXPORT void vek_source_remove_audio_capture_callback(vek_source_t *source,
						     vek_source_audio_capture_t callback,
						     void *param);

#ifdef __cplusplus
}
#endif
