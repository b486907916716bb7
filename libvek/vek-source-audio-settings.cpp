/* Per-source audio settings: volume and mute (as timed actions the audio
 * thread applies at their sample), balance, sync offset, mix tracks,
 * monitoring, push-to-mute and push-to-talk, and the audio hotkeys. */

#include "vek-internal.h"
#include "util/atomic.hpp"
#include "util/platform.h"

namespace
{

// Guards the track mask and the push-to log line only; volume, mute, balance and sync offset are
// stored whatever the source's flags are.
bool has_audio(const vek_source_t *source)
{
	return (source->info.output_flags & VEK_SOURCE_AUDIO) != 0;
}

// The other end is apply_volume on the audio thread, which takes the same mutex and looks only at
// the head of the queue, so an action waits behind those queued before it.
void queue_action(vek_source_t *source, const struct audio_action &action)
{
	pthread_mutex_lock(&source->audio_actions_mutex);
	da_push_back(source->audio_actions, &action);
	pthread_mutex_unlock(&source->audio_actions_mutex);
}

/* Raises the source's signal with one extra value in the record and hands
 * the record back for the value to be read. */
void raise_with(vek_source_t *source, const char *signal, calldata_t *data)
{
	// The record stays with the caller, who reads back a value a handler may have replaced and
	// then frees it.
	calldata_set_ptr(data, "source", source);
	signal_handler_signal(source->context.signals, signal, data);
}

/* Audio mutex held. */
void set_push_enabled(vek_source_t *source, bool enabled, bool *field, const char *what,
		      const char *signal)
{
	// Compared before the store below, so that setting the same value again neither logs nor
	// signals.
	const bool changed = *field != enabled;
	if (changed && has_audio(source))
		blog(LOG_INFO, "source '%s' %s %s", source->context.name,
		     enabled ? "enabled" : "disabled", what);
	/* the audio thread reads it without the mutex */
	atomic_of(*field).store(enabled);
	if (!changed)
		return;

	calldata_t data;
	calldata_init(&data);
	calldata_set_bool(&data, "enabled", enabled);
	raise_with(source, signal, &data);
	calldata_free(&data);
}

// Takes the audio mutex itself, unlike set_push_enabled, and signals even when the delay is
// unchanged. The delay is in milliseconds; the audio code multiplies it by 1,000,000. Handlers run
// with the mutex held, and what they write into the record is not read back.
void set_push_delay(vek_source_t *source, uint64_t delay, uint64_t *field, const char *signal)
{
	pthread_mutex_lock(&source->audio_mutex);
	atomic_of(*field).store(delay);
	calldata_t data;
	calldata_init(&data);
	calldata_set_int(&data, "delay", (long long)delay);
	raise_with(source, signal, &data);
	calldata_free(&data);
	pthread_mutex_unlock(&source->audio_mutex);
}

// The reference is read only once the mutex is held, and the caller gets a copy that later changes
// cannot touch.
template <typename T> T read_locked(vek_source_t *source, const T &field)
{
	pthread_mutex_lock(&source->audio_mutex);
	const T value = field;
	pthread_mutex_unlock(&source->audio_mutex);
	return value;
}

// A key press is kept twice. The queued action reaches the audio thread's own flag at the right
// sample, while user_field changes at once and is what muted_now reads when blocks are pushed.
void push_key(vek_source_t *source, enum audio_action_type type, bool pressed, bool *user_field)
{
	struct audio_action action = {};
	action.timestamp = os_gettime_ns();
	action.type = type;
	action.set = pressed;
	queue_action(source, action);
	*user_field = pressed;
}

} // namespace

void vek_source_set_volume(vek_source_t *source, float volume)
{
	if (!CORE_PTR_VALID(source))
		return;

	struct audio_action action = {};
	// Taken before the signals go out, so that time spent in handlers does not shift the sample at
	// which the volume changes.
	action.timestamp = os_gettime_ns();
	action.type = AUDIO_ACTION_VOL;

	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "source", source);
	calldata_set_float(&data, "volume", volume);
	signal_handler_signal(source->context.signals, "volume", &data);
	// Private sources are announced on their own signal handler only, not on the global one.
	if (!source->context.private_)
		signal_handler_signal(vek->signals, "source_volume", &data);
	// Handlers may replace the volume in the record. If one turns 1.5 into 1.0, then 1.0 is what
	// gets queued and stored.
	volume = (float)calldata_float(&data, "volume");
	calldata_free(&data);

	action.vol = volume;
	queue_action(source, action);
	// The getter returns this value at once; the volume used for mixing follows when the audio
	// thread reaches the queued action.
	atomic_of(source->user_volume).store(volume);
}

float vek_source_get_volume(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? atomic_of(source->user_volume).load() : 0.0f;
}

void vek_source_set_muted(vek_source_t *source, bool muted)
{
	if (!CORE_PTR_VALID(source))
		return;

	struct audio_action action = {};
	action.timestamp = os_gettime_ns();
	action.type = AUDIO_ACTION_MUTE;
	action.set = muted;

	// Stored before the signal, so a handler that asks vek_source_muted already sees the new
	// state. A value a handler writes into the record is not read back here, unlike with the
	// volume.
	atomic_of(source->user_muted).store(muted);
	calldata_t data;
	calldata_init(&data);
	calldata_set_bool(&data, "muted", muted);
	raise_with(source, "mute", &data);
	calldata_free(&data);

	queue_action(source, action);
}

bool vek_source_muted(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) && atomic_of(source->user_muted).load();
}

void vek_source_set_balance_value(vek_source_t *source, float balance)
{
	if (!CORE_PTR_VALID(source))
		return;
	calldata_t data;
	calldata_init(&data);
	calldata_set_float(&data, "balance", balance);
	raise_with(source, "audio_balance", &data);
	// Handlers may adjust the value, and no range is enforced here. 0 is full left, 0.5 the centre
	// and 1 full right; apply_balance picks it up with the next block pushed.
	atomic_of(source->balance).store((float)calldata_float(&data, "balance"));
	calldata_free(&data);
}

float vek_source_get_balance_value(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? atomic_of(source->balance).load() : 0.5f;
}

void vek_source_set_sync_offset(vek_source_t *source, int64_t offset)
{
	if (!CORE_PTR_VALID(source))
		return;
	calldata_t data;
	calldata_init(&data);
	calldata_set_int(&data, "offset", offset);
	raise_with(source, "audio_sync", &data);
	// Nanoseconds, possibly negative. store_audio adds it to the time of each later block; blocks
	// already in the rings are not moved.
	atomic_of(source->sync_offset).store(calldata_int(&data, "offset"));
	calldata_free(&data);
}

int64_t vek_source_get_sync_offset(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? atomic_of(source->sync_offset).load() : 0;
}

// Bit n of the mask routes the source to track n, so 0x5 means tracks 0 and 2. An unchanged mask
// raises no signal.
void vek_source_set_audio_mixers(vek_source_t *source, uint32_t mixers)
{
	if (!CORE_PTR_VALID(source) || !has_audio(source) || source->audio_mixers == mixers)
		return;
	calldata_t data;
	calldata_init(&data);
	calldata_set_int(&data, "mixers", mixers);
	raise_with(source, "audio_mixers", &data);
	// The mask a handler left in the record is the one stored, which may differ from the argument.
	source->audio_mixers = (uint32_t)calldata_int(&data, "mixers");
	calldata_free(&data);
}

uint32_t vek_source_get_audio_mixers(const vek_source_t *source)
{
	if (!CORE_PTR_VALID(source) || !has_audio(source))
		return 0;
	return source->audio_mixers;
}

void vek_source_set_monitoring_type(vek_source_t *source, enum vek_monitoring_type type)
{
	if (!CORE_PTR_VALID(source) || source->monitoring_type == type)
		return;

	calldata_t data;
	calldata_init(&data);
	calldata_set_int(&data, "type", type);
	// Raised before anything changes, so a handler that asks the source still gets the old type.
	raise_with(source, "audio_monitoring", &data);
	calldata_free(&data);

	// The equal case has already returned, so an old type of none means monitoring is being
	// switched on. A change between two types that both monitor keeps the existing monitor.
	const bool was_off = source->monitoring_type == VEK_MONITORING_TYPE_NONE;
	if (was_off) {
		source->monitor = audio_monitor_create(source);
	} else if (type == VEK_MONITORING_TYPE_NONE) {
		audio_monitor_destroy(source->monitor);
		source->monitor = nullptr;
	}
	// store_audio reads this type: with monitor-only set, pushed blocks no longer enter the input
	// rings and the source drops out of the mix.
	source->monitoring_type = type;
}

enum vek_monitoring_type vek_source_get_monitoring_type(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->monitoring_type : VEK_MONITORING_TYPE_NONE;
}

void vek_source_enable_push_to_mute(vek_source_t *source, bool enabled)
{
	if (!CORE_PTR_VALID(source))
		return;
	// set_push_enabled expects this mutex to be held, and its signal is raised inside the lock.
	pthread_mutex_lock(&source->audio_mutex);
	set_push_enabled(source, enabled, &source->push_to_mute_enabled, "push-to-mute",
			 "push_to_mute_changed");
	pthread_mutex_unlock(&source->audio_mutex);
}

bool vek_source_push_to_mute_enabled(vek_source_t *source)
{
	return CORE_PTR_VALID(source) && read_locked(source, source->push_to_mute_enabled);
}

void vek_source_set_push_to_mute_delay(vek_source_t *source, uint64_t delay)
{
	if (CORE_PTR_VALID(source))
		set_push_delay(source, delay, &source->push_to_mute_delay, "push_to_mute_delay");
}

uint64_t vek_source_get_push_to_mute_delay(vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? read_locked(source, source->push_to_mute_delay) : 0;
}

void vek_source_enable_push_to_talk(vek_source_t *source, bool enabled)
{
	if (!CORE_PTR_VALID(source))
		return;
	pthread_mutex_lock(&source->audio_mutex);
	set_push_enabled(source, enabled, &source->push_to_talk_enabled, "push-to-talk",
			 "push_to_talk_changed");
	pthread_mutex_unlock(&source->audio_mutex);
}

bool vek_source_push_to_talk_enabled(vek_source_t *source)
{
	return CORE_PTR_VALID(source) && read_locked(source, source->push_to_talk_enabled);
}

void vek_source_set_push_to_talk_delay(vek_source_t *source, uint64_t delay)
{
	if (CORE_PTR_VALID(source))
		set_push_delay(source, delay, &source->push_to_talk_delay, "push_to_talk_delay");
}

uint64_t vek_source_get_push_to_talk_delay(vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? read_locked(source, source->push_to_talk_delay) : 0;
}

void vek_source_set_audio_active(vek_source_t *source, bool active)
{
	if (!CORE_PTR_VALID(source))
		return;
	// The exchange stores and compares in one step, so when two threads set the same state, only
	// one of them sees a change and signals it.
	if (atomic_of(source->audio_active).exchange(active) == active)
		return;

	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "source", source);
	// One record serves both signals, so a value written by a global handler is visible to the
	// source's own handlers.
	if (!source->context.private_)
		signal_handler_signal(vek->signals,
				      active ? "source_audio_activate" : "source_audio_deactivate",
				      &data);
	signal_handler_signal(source->context.signals,
			      active ? "audio_activate" : "audio_deactivate", &data);
	calldata_free(&data);
}

bool vek_source_audio_active(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) && atomic_of(source->audio_active).load();
}

bool vek_source_audio_pending(const vek_source_t *source)
{
	// A null source, or one that is neither an audio nor a composite source, counts as pending: it
	// has no block to offer.
	if (!CORE_PTR_VALID(source))
		return true;
	if (!(source->info.output_flags & (VEK_SOURCE_AUDIO | VEK_SOURCE_COMPOSITE)))
		return true;
	return source->audio_pending;
}

uint64_t vek_source_get_audio_timestamp(const vek_source_t *source)
{
	if (!CORE_PTR_VALID(source))
		return 0;
	/* the source's own thread re-bases it when its blocks jump */
	auto *mutex = const_cast<pthread_mutex_t *>(&source->audio_buf_mutex);
	pthread_mutex_lock(mutex);
	// 0 means there is no time base yet, or that the last composite render failed.
	const uint64_t ts = source->audio_ts;
	pthread_mutex_unlock(mutex);
	return ts;
}

void vek_source_get_audio_mix(const vek_source_t *source, struct vek_source_audio_mix *audio)
{
	if (!CORE_PTR_VALID(source))
		return;
	if (!audio) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "audio");
		return;
	}
	// Hands out pointers and not copies: the next audio tick overwrites the samples, and the
	// pointers are null while the source has no output buffers.
	for (size_t mix = 0; mix < MAX_AUDIO_MIXES; mix++)
		for (size_t ch = 0; ch < MAX_AUDIO_CHANNELS; ch++)
			audio->output[mix].data[ch] = source->audio_output_buf[mix][ch];
}

enum speaker_layout vek_source_get_speaker_layout(vek_source_t *source)
{
	// This is the layout of the last pushed block, noted by update_resampler, and not the layout
	// of the core's output.
	return CORE_PTR_VALID(source) ? source->sample_info.speakers : SPEAKERS_UNKNOWN;
}

/* ------------------------------------------------------------------------- */
/* Audio hotkeys; hotkey thread */

void source_push_to_mute_hotkey(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	auto *source = static_cast<vek_source_t *>(data);
	push_key(source, AUDIO_ACTION_PTM, pressed, &source->user_push_to_mute_pressed);
}

void source_push_to_talk_hotkey(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	auto *source = static_cast<vek_source_t *>(data);
	push_key(source, AUDIO_ACTION_PTT, pressed, &source->user_push_to_talk_pressed);
}

bool source_mute_hotkey(void *data, vek_hotkey_pair_id, vek_hotkey_t *, bool pressed)
{
	auto *source = static_cast<vek_source_t *>(data);
	// Returns true only when the press changed the state. A release, or a press while already
	// muted, does nothing and returns false; the unmute hotkey mirrors this.
	if (!pressed || vek_source_muted(source))
		return false;
	vek_source_set_muted(source, true);
	return true;
}

bool source_unmute_hotkey(void *data, vek_hotkey_pair_id, vek_hotkey_t *, bool pressed)
{
	auto *source = static_cast<vek_source_t *>(data);
	if (!pressed || !vek_source_muted(source))
		return false;
	vek_source_set_muted(source, false);
	return true;
}
