#include "main-window/core-source-signals.hpp"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"

#include <QObject>
#include <QThread>

static const char *const init_callbacks_name = "VEKBasic::InitVEKCallbacks";

/* A new reference to the source of a core signal, for a queued call. */
static VEKSource SignalSource(calldata_t *params)
{
	return VEKSource((vek_source_t *)calldata_ptr(params, "source"));
}

template <typename F> void CoreSourceSignals::Queue(F call, Qt::ConnectionType conn)
{
	/* Queued on the window's object, not on this one: a call posted just
	 * before the disconnect still runs while the window lives. */
	InvokeOnUIThread(
	    ui, [target = parts, call = std::move(call)](QObject *) { call(target); }, conn);
}

CoreSourceSignals::CoreSourceSignals(const Parts &parts, QObject *ui) : parts(parts), ui(ui)
{
	ProfileScope scope(init_callbacks_name);

	signal_handler_t *handler = vek_get_signal_handler();
	const std::pair<const char *, signal_callback_t> table[] = {
	    {"source_create", SourceCreated},
	    {"source_remove", SourceRemoved},
	    {"source_activate", SourceActivated},
	    {"source_deactivate", SourceDeactivated},
	    {"source_audio_activate", SourceAudioActivated},
	    {"source_audio_deactivate", SourceAudioDeactivated},
	    {"source_rename", SourceRenamed},
	};
	connections.reserve(std::size(table));
	for (const auto &[name, callback] : table)
		connections.emplace_back(handler, name, callback, this);
}

void CoreSourceSignals::SourceCreated(void *data, calldata_t *params)
{
	vek_source_t *source = (vek_source_t *)calldata_ptr(params, "source");
	if (!vek_scene_from_source(source))
		return;
	auto *self = static_cast<CoreSourceSignals *>(data);
	if (QThread::currentThread() == self->ui->thread()) {
		/* The scene is in the list before its creation returns. */
		self->parts.scenes.AddScene(VEKSource(source));
		return;
	}
	/* Another thread (a script's timer holding its script lock) never
	 * waits for the UI thread, which may be waiting for that lock; its
	 * later front-end calls are queued behind this one. */
	self->Queue(
	    [scene = VEKSource(source)](const Parts &parts) {
		    if (!vek_source_removed(scene))
			    parts.scenes.AddScene(scene);
	    },
	    Qt::QueuedConnection);
}

void CoreSourceSignals::SourceRemoved(void *data, calldata_t *params)
{
	vek_source_t *source = (vek_source_t *)calldata_ptr(params, "source");
	if (vek_scene_from_source(source))
		static_cast<CoreSourceSignals *>(data)->Queue(
		    [arg = VEKSource(source)](const Parts &parts) {
			    parts.scenes.RemoveScene(arg);
		    },
		    Qt::AutoConnection);
}

void CoreSourceSignals::QueueMixer(void *data, calldata_t *params, bool active)
{
	auto *self = static_cast<CoreSourceSignals *>(data);
	if (active)
		self->Queue([arg = SignalSource(params)](
				const Parts &parts) { parts.mixer.ActivateAudioSource(arg); },
			    Qt::AutoConnection);
	else
		self->Queue([arg = SignalSource(params)](
				const Parts &parts) { parts.mixer.DeactivateAudioSource(arg); },
			    Qt::AutoConnection);
}

static bool HasAudio(calldata_t *params)
{
	return vek_source_get_output_flags((vek_source_t *)calldata_ptr(params, "source")) &
	       VEK_SOURCE_AUDIO;
}

void CoreSourceSignals::SourceActivated(void *data, calldata_t *params)
{
	if (HasAudio(params))
		QueueMixer(data, params, true);
}

void CoreSourceSignals::SourceDeactivated(void *data, calldata_t *params)
{
	if (HasAudio(params))
		QueueMixer(data, params, false);
}

void CoreSourceSignals::SourceAudioActivated(void *data, calldata_t *params)
{
	if (vek_source_active((vek_source_t *)calldata_ptr(params, "source")))
		QueueMixer(data, params, true);
}

void CoreSourceSignals::SourceAudioDeactivated(void *data, calldata_t *params)
{
	QueueMixer(data, params, false);
}

void CoreSourceSignals::SourceRenamed(void *data, calldata_t *params)
{
	const char *newName = calldata_string(params, "new_name");
	const char *prevName = calldata_string(params, "prev_name");
	static_cast<CoreSourceSignals *>(data)->Queue(
	    [arg0 = SignalSource(params), arg1 = QT_UTF8(newName), arg2 = QT_UTF8(prevName)](
		const Parts &parts) { parts.sources.RenameSources(arg0, arg1, arg2); },
	    Qt::AutoConnection);
	blog(LOG_INFO, "Source '%s' renamed to '%s'", prevName, newName);
}
