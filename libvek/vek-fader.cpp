/* Volume faders: a slider position (deflection 0..1) mapped to decibels
 * along one of three curves, kept in step with the attached source's volume
 * in both directions. */

#include "vek-internal.h"
#include "vek-audio-controls.h"

#include <cmath>

struct fader_cb {
	vek_fader_changed_t callback;
	void *param;
};

// Two locks split the state: mutex guards source, cur_db and ignore_next_signal, callback_mutex
// guards the callback list. No function here holds both at once. The curve pointers, type and
// limits are written only in vek_fader_create, so vek_fader_set_deflection can read def_to_db
// without locking.
struct vek_fader {
	pthread_mutex_t mutex;
	float (*def_to_db)(const float def);
	float (*db_to_def)(const float db);
	vek_source_t *source;
	enum vek_fader_type type;
	// The limits bind only vek_fader_set_db. A level that comes from the source, on attach or by
	// signal, is stored as it is.
	float max_db;
	float min_db;
	float cur_db;
	bool ignore_next_signal;

	pthread_mutex_t callback_mutex;
	DARRAY(struct fader_cb) callbacks;
};

namespace
{

// The multiplier is the cube of the deflection: 0.5 gives 0.125, about -18.06 dB. The end points
// return early, so full deflection is exactly 0 dB and zero is silence.
float cubic_def_to_db(const float def)
{
	if (def == 1.0f)
		return 0.0f;
	if (def <= 0.0f)
		return -INFINITY;
	return vek_mul_to_db(def * def * def);
}

float cubic_db_to_def(const float db)
{
	if (db == 0.0f)
		return 1.0f;
	if (db == -INFINITY)
		return 0.0f;
	return cbrtf(vek_db_to_mul(db));
}

// Piecewise linear, with joints at 0.75 (-9 dB), 0.5 (-20), 0.3 (-30), 0.15 (-40), 0.075 (-50) and
// 0.025 (-60). For example 0.6 gives (0.6 - 0.75) * 44 - 9 = -15.6 dB. A changed joint must be
// changed in iec_db_to_def too.
float iec_def_to_db(const float def)
{
	if (def == 1.0f)
		return 0.0f;
	if (def <= 0.0f)
		return -INFINITY;

	if (def >= 0.75f)
		return (def - 1.0f) * 4.0f * 9.0f;
	if (def >= 0.5f)
		return (def - 0.75f) * 4.0f * 11.0f - 9.0f;
	if (def >= 0.3f)
		return (def - 0.5f) / 0.2f * 10.0f - 20.0f;
	if (def >= 0.15f)
		return (def - 0.3f) / 0.15f * 10.0f - 30.0f;
	if (def >= 0.075f)
		return (def - 0.15f) / 0.075f * 10.0f - 40.0f;
	if (def >= 0.025f)
		return (def - 0.075f) / 0.05f * 10.0f - 50.0f;
	// The steepest piece: 0.0125 gives -0.5 * 90 - 60 = -105 dB.
	if (def >= 0.001f)
		return (def - 0.025f) / 0.025f * 90.0f - 60.0f;
	return -INFINITY;
}

// Solves each linear piece of iec_def_to_db for the deflection: -15.6 dB gives 4.4 / 11 * 0.25 +
// 0.5 = 0.6. The tests run from loud to quiet, so each one needs only its lower bound.
float iec_db_to_def(const float db)
{
	if (db == 0.0f)
		return 1.0f;
	if (db == -INFINITY)
		return 0.0f;

	if (db >= -9.0f)
		return (db + 9.0f) / 9.0f * 0.25f + 0.75f;
	if (db >= -20.0f)
		return (db + 20.0f) / 11.0f * 0.25f + 0.5f;
	if (db >= -30.0f)
		return (db + 30.0f) / 10.0f * 0.2f + 0.3f;
	if (db >= -40.0f)
		return (db + 40.0f) / 10.0f * 0.15f + 0.15f;
	if (db >= -50.0f)
		return (db + 50.0f) / 10.0f * 0.075f + 0.075f;
	if (db >= -60.0f)
		return (db + 60.0f) / 10.0f * 0.05f + 0.025f;
	if (db >= -114.0f)
		return (db + 150.0f) / 90.0f * 0.025f;
	return 0.0f;
}

/* log10(102) and log10(17) */
constexpr float log_offset_db = 6.0f;
constexpr float log_range_db = 96.0f;
// log_a and log_b are the logarithms of range plus offset (96 + 6 = 102) and of that sum over the
// offset (102 / 6 = 17). They and the 17.0f in log_def_to_db must follow when either constant
// changes.
constexpr float log_a = 2.0086002f;
constexpr float log_b = 1.2304490f;

// The offset makes the curve meet both ends: near 0 it approaches -102 + 6 = -96 dB, and at 1 it
// reaches -102 / 17 + 6 = 0 dB. Halfway, 0.5 gives about -18.7 dB.
float log_def_to_db(const float def)
{
	if (def >= 1.0f)
		return 0.0f;
	if (def <= 0.0f)
		return -INFINITY;
	return -(log_range_db + log_offset_db) * powf(17.0f, -def) + log_offset_db;
}

float log_db_to_def(const float db)
{
	if (db >= 0.0f)
		return 1.0f;
	// This also catches -INFINITY, the stored form of silence.
	if (db <= -log_range_db)
		return 0.0f;
	return (log_a - log10f(log_offset_db - db)) / log_b;
}

// Carries a volume change made elsewhere into cur_db and on to the callbacks. An echo of the
// fader's own change ends early, so callbacks do not hear of vek_fader_set_db.
void fader_source_volume_changed(void *vptr, calldata_t *data)
{
	auto *fader = static_cast<vek_fader_t *>(vptr);

	pthread_mutex_lock(&fader->mutex);
	if (fader->ignore_next_signal) {
		/* the change came from this fader */
		fader->ignore_next_signal = false;
		pthread_mutex_unlock(&fader->mutex);
		return;
	}
	const float db = vek_mul_to_db((float)calldata_float(data, "volume"));
	fader->cur_db = db;
	// Released before the callbacks run, so a callback can call the getters, which take this
	// mutex.
	pthread_mutex_unlock(&fader->mutex);

	pthread_mutex_lock(&fader->callback_mutex);
	// The callback added last runs first. callback_mutex is held throughout and is not recursive,
	// so a callback must not add or remove callbacks on the same fader.
	for (size_t i = fader->callbacks.num; i > 0; i--) {
		const struct fader_cb &cb = fader->callbacks.array[i - 1];
		cb.callback(cb.param, db);
	}
	pthread_mutex_unlock(&fader->callback_mutex);
}

void fader_source_destroyed(void *vptr, calldata_t *)
{
	vek_fader_detach_source(static_cast<vek_fader_t *>(vptr));
}

} // namespace

// -20 dB gives 0.1. Infinities and NaN give 0, so silence stored as -INFINITY becomes a multiplier
// of 0.
float vek_db_to_mul(float db)
{
	return std::isfinite(db) ? powf(10.0f, db / 20.0f) : 0.0f;
}

float vek_mul_to_db(float mul)
{
	return mul == 0.0f ? -INFINITY : 20.0f * log10f(mul);
}

vek_fader_t *vek_fader_create(enum vek_fader_type type)
{
	// The cast turns a negative value into a large one, so this single test refuses both ends.
	if ((unsigned)type > VEK_FADER_LOG)
		return nullptr;

	auto *fader = static_cast<vek_fader_t *>(bmalloc(sizeof(vek_fader_t)));
	// Zeroing leaves no source, an empty callback list and cur_db at 0 dB, which is full
	// deflection.
	memset(fader, 0, sizeof(*fader));
	if (pthread_mutex_init(&fader->mutex, nullptr) != 0) {
		bfree(fader);
		return nullptr;
	}
	if (pthread_mutex_init(&fader->callback_mutex, nullptr) != 0) {
		pthread_mutex_destroy(&fader->mutex);
		bfree(fader);
		return nullptr;
	}

	switch (type) {
	case VEK_FADER_CUBIC:
		fader->def_to_db = cubic_def_to_db;
		fader->db_to_def = cubic_db_to_def;
		fader->min_db = -INFINITY;
		break;
	case VEK_FADER_IEC:
		fader->def_to_db = iec_def_to_db;
		fader->db_to_def = iec_db_to_def;
		fader->min_db = -INFINITY;
		break;
	case VEK_FADER_LOG:
		fader->def_to_db = log_def_to_db;
		fader->db_to_def = log_db_to_def;
		fader->min_db = -log_range_db;
		break;
	}
	fader->max_db = 0.0f;
	fader->type = type;
	return fader;
}

void vek_fader_destroy(vek_fader_t *fader)
{
	if (!fader)
		return;
	// Detaching comes first, so that the source's signals are disconnected before the memory they
	// point to is freed.
	vek_fader_detach_source(fader);
	da_free(fader->callbacks);
	pthread_mutex_destroy(&fader->callback_mutex);
	pthread_mutex_destroy(&fader->mutex);
	bfree(fader);
}

// Stores the level, then passes it to the attached source. False means a null fader or a level
// that had to be clamped: +3 dB is stored as 0 dB and returns false.
bool vek_fader_set_db(vek_fader_t *fader, const float db)
{
	if (!fader)
		return false;

	pthread_mutex_lock(&fader->mutex);
	bool clamped = false;
	fader->cur_db = db;
	if (fader->cur_db > fader->max_db) {
		fader->cur_db = fader->max_db;
		clamped = true;
	}
	// Only the log fader can get here, as the others have -INFINITY for a minimum. -100 dB becomes
	// full silence instead of stopping at -96 dB.
	if (fader->cur_db < fader->min_db) {
		fader->cur_db = -INFINITY;
		clamped = true;
	}
	const float stored = fader->cur_db;
	vek_source_t *source = fader->source;
	/* Only a volume this fader sets echoes back: with no source, a flag
	 * set here would swallow the first change made elsewhere after
	 * attaching. */
	if (source)
		fader->ignore_next_signal = true;
	// The volume handler locks this mutex, so it must be free before vek_source_set_volume raises
	// the signal.
	pthread_mutex_unlock(&fader->mutex);

	if (source)
		vek_source_set_volume(source, vek_db_to_mul(stored));
	return !clamped;
}

float vek_fader_get_db(vek_fader_t *fader)
{
	if (!fader)
		return 0.0f;
	pthread_mutex_lock(&fader->mutex);
	const float db = fader->cur_db;
	pthread_mutex_unlock(&fader->mutex);
	return db;
}

bool vek_fader_set_deflection(vek_fader_t *fader, const float def)
{
	return fader && vek_fader_set_db(fader, fader->def_to_db(def));
}

// Computed from the stored decibels, as the slider position itself is not kept.
float vek_fader_get_deflection(vek_fader_t *fader)
{
	if (!fader)
		return 0.0f;
	pthread_mutex_lock(&fader->mutex);
	const float def = fader->db_to_def(fader->cur_db);
	pthread_mutex_unlock(&fader->mutex);
	return def;
}

bool vek_fader_set_mul(vek_fader_t *fader, const float mul)
{
	return fader && vek_fader_set_db(fader, vek_mul_to_db(mul));
}

float vek_fader_get_mul(vek_fader_t *fader)
{
	if (!fader)
		return 0.0f;
	pthread_mutex_lock(&fader->mutex);
	const float mul = vek_db_to_mul(fader->cur_db);
	pthread_mutex_unlock(&fader->mutex);
	return mul;
}

bool vek_fader_attach_source(vek_fader_t *fader, vek_source_t *source)
{
	if (!fader || !source)
		return false;

	// A fader follows one source at a time, so the handlers on the former source go first.
	vek_fader_detach_source(fader);

	signal_handler_t *sh = vek_source_get_signal_handler(source);
	signal_handler_connect(sh, "volume", fader_source_volume_changed, fader);
	signal_handler_connect(sh, "destroy", fader_source_destroyed, fader);
	const float volume = vek_source_get_volume(source);

	pthread_mutex_lock(&fader->mutex);
	fader->source = source;
	// The source's volume replaces the fader's level, without a call to the callbacks.
	fader->cur_db = vek_mul_to_db(volume);
	pthread_mutex_unlock(&fader->mutex);
	return true;
}

void vek_fader_detach_source(vek_fader_t *fader)
{
	if (!fader)
		return;

	pthread_mutex_lock(&fader->mutex);
	vek_source_t *source = fader->source;
	// Taking the pointer and clearing it under one lock lets just one of two detaches go on to
	// disconnect; a repeated call does nothing.
	fader->source = nullptr;
	pthread_mutex_unlock(&fader->mutex);
	if (!source)
		return;

	signal_handler_t *sh = vek_source_get_signal_handler(source);
	signal_handler_disconnect(sh, "volume", fader_source_volume_changed, fader);
	signal_handler_disconnect(sh, "destroy", fader_source_destroyed, fader);
}

// The same pair can be added twice and is then called twice.
void vek_fader_add_callback(vek_fader_t *fader, vek_fader_changed_t callback, void *param)
{
	if (!fader) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "fader");
		return;
	}
	const struct fader_cb cb = {callback, param};
	pthread_mutex_lock(&fader->callback_mutex);
	da_push_back(fader->callbacks, &cb);
	pthread_mutex_unlock(&fader->callback_mutex);
}

void vek_fader_remove_callback(vek_fader_t *fader, vek_fader_changed_t callback, void *param)
{
	if (!fader) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "fader");
		return;
	}
	pthread_mutex_lock(&fader->callback_mutex);
	for (size_t i = 0; i < fader->callbacks.num; i++) {
		// Both callback and param must match, and only the first match goes: a pair added twice
		// needs two removals.
		if (fader->callbacks.array[i].callback == callback &&
		    fader->callbacks.array[i].param == param) {
			da_erase(fader->callbacks, i);
			break;
		}
	}
	pthread_mutex_unlock(&fader->callback_mutex);
}
