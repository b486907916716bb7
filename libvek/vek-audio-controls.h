/*
 * Declares a C interface to two handle types whose structs stay undefined here, so callers hold
 * them by pointer and reach them through these functions. A fader's level can be set and read in
 * three units, decibels, slider deflection and linear multiplier, while a meter reports through
 * callbacks. Both follow the same path: create with a fader type, attach a source, add callbacks,
 * then detach and destroy.
 */
#pragma once

/* Volume faders and meters that a mixer binds to a source: a fader maps a
 * slider position to decibels and keeps the source's volume in step both
 * ways; a meter measures every block the source delivers. */

#include "util/c99defs.h"
#include "vek-source.h"
#include "media-io/audio-io.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The values are written out, so a number kept elsewhere holds its meaning when an entry is added. */
enum vek_fader_type {
	VEK_FADER_CUBIC = 0,
	VEK_FADER_IEC = 1,
	VEK_FADER_LOG = 2,
};

enum vek_peak_meter_type {
	VEK_PEAK_METER_SAMPLE = 0,
	VEK_PEAK_METER_TRUE = 1,
};

typedef struct vek_fader vek_fader_t;
typedef struct vek_volmeter vek_volmeter_t;

typedef void (*vek_fader_changed_t)(void *param, float db);
/* As parameters the three arrays are plain pointers; the compiler does not check the bracketed
   size, so a receiver must keep its index below MAX_AUDIO_CHANNELS. */
typedef void (*vek_volmeter_updated_t)(void *param, const float magnitude[MAX_AUDIO_CHANNELS],
				       const float peak[MAX_AUDIO_CHANNELS],
				       const float input_peak[MAX_AUDIO_CHANNELS]);

/* Decibels are logarithmic: 0 dB is a multiplier of 1.0 and about -6 dB is 0.5, while silence, a
   multiplier of 0, has no finite decibel value. */
EXPORT float vek_db_to_mul(float db);
EXPORT float vek_mul_to_db(float mul);

EXPORT vek_fader_t *vek_fader_create(enum vek_fader_type type);
EXPORT void vek_fader_destroy(vek_fader_t *fader);
EXPORT bool vek_fader_set_db(vek_fader_t *fader, const float db);
EXPORT float vek_fader_get_db(vek_fader_t *fader);
EXPORT bool vek_fader_set_deflection(vek_fader_t *fader, const float def);
EXPORT float vek_fader_get_deflection(vek_fader_t *fader);
EXPORT bool vek_fader_set_mul(vek_fader_t *fader, const float mul);
EXPORT float vek_fader_get_mul(vek_fader_t *fader);
EXPORT bool vek_fader_attach_source(vek_fader_t *fader, vek_source_t *source);
EXPORT void vek_fader_detach_source(vek_fader_t *fader);
EXPORT void vek_fader_add_callback(vek_fader_t *fader, vek_fader_changed_t callback, void *param);
EXPORT void vek_fader_remove_callback(vek_fader_t *fader, vek_fader_changed_t callback,
				      void *param);

EXPORT vek_volmeter_t *vek_volmeter_create(enum vek_fader_type type);
EXPORT void vek_volmeter_destroy(vek_volmeter_t *volmeter);
EXPORT bool vek_volmeter_attach_source(vek_volmeter_t *volmeter, vek_source_t *source);
EXPORT void vek_volmeter_detach_source(vek_volmeter_t *volmeter);
EXPORT void vek_volmeter_set_peak_meter_type(vek_volmeter_t *volmeter,
					     enum vek_peak_meter_type peak_meter_type);
EXPORT void vek_volmeter_set_update_interval(vek_volmeter_t *volmeter, const unsigned int ms);
EXPORT unsigned int vek_volmeter_get_update_interval(vek_volmeter_t *volmeter);
EXPORT int vek_volmeter_get_nr_channels(vek_volmeter_t *volmeter);
EXPORT void vek_volmeter_add_callback(vek_volmeter_t *volmeter, vek_volmeter_updated_t callback,
				      void *param);
EXPORT void vek_volmeter_remove_callback(vek_volmeter_t *volmeter, vek_volmeter_updated_t callback,
					 void *param);

#ifdef __cplusplus
}
#endif
