/* The program's implementation of the front-end API: what a plug-in or a
 * script asks reaches the main window here. Calls that change the window
 * run on the UI thread: at once there, queued without waiting from any
 * other thread, whose caller may hold a lock the UI thread needs (a
 * script's lock, the hotkey mutex, graphics). Other threads read the scene
 * order, the transitions, the duration and the T-bar from a state the UI
 * thread publishes; no widget is touched off the UI thread. The three
 * callback lists may be used from any thread. */

#include "output/studio-api.hpp"
#include "main-window/main-window.hpp"
#include "output/profile-collection-files.hpp"
#include "output/output-handler.hpp"
#include "app-core/ui-call-queue.hpp"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"
#include <vek-frontend-internal.hpp>

#include <QAbstractItemModel>
#include <QDockWidget>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{

/* Registered (callback, private pointer) pairs, oldest first. A run calls a
 * copy taken under the lock, newest first, without holding it; before each
 * call it checks that the pair is still registered, so a pair removed
 * meanwhile (also by the callback before it) is skipped and one added
 * meanwhile waits for the next run. */
template <typename Cb> class CallbackList
{
	using Pair = std::pair<Cb, void *>;

	/* Guards entries; a leaf lock, never held while calling out. */
	mutable std::mutex mutex;
	std::vector<Pair> entries;

	bool Registered(const Pair &pair) const
	{
		std::lock_guard<std::mutex> lock(mutex);
		return std::find(entries.begin(), entries.end(), pair) != entries.end();
	}

      public:
	/* Any thread. */
	void Add(Cb cb, void *data)
	{
		std::lock_guard<std::mutex> lock(mutex);
		Pair pair(cb, data);
		if (std::find(entries.begin(), entries.end(), pair) == entries.end())
			entries.push_back(pair);
	}

	/* Any thread. */
	void Remove(Cb cb, void *data)
	{
		std::lock_guard<std::mutex> lock(mutex);
		auto it = std::find(entries.begin(), entries.end(), Pair(cb, data));
		if (it != entries.end())
			entries.erase(it);
	}

	/* The raising thread. */
	template <typename F> void Run(F call) const
	{
		std::vector<Pair> copy;
		{
			std::lock_guard<std::mutex> lock(mutex);
			copy = entries;
		}
		for (auto it = copy.rbegin(); it != copy.rend(); ++it)
			if (Registered(*it))
				call(it->first, it->second);
	}
};

void AppendSource(vek_frontend_source_list *list, vek_source_t *source)
{
	if (source)
		da_push_back(list->sources, &source);
}

ConfigEntryCallback NameAppender(std::vector<std::string> &strings)
{
	return [&strings](const char *name, const char *) {
		strings.emplace_back(name);
		return true;
	};
}

/* What threads other than the UI thread read of the window. The UI thread
 * publishes it whole after changes; any thread copies it. Sources are held
 * weakly, so the state keeps no scene alive, and a copy leaves out those
 * destroyed or removed meanwhile. */
class WindowState
{
      public:
	struct Values {
		std::vector<VEKWeakSource> scenes;
		std::vector<VEKWeakSource> transitions;
		VEKWeakSource currentTransition;
		int duration = 0;
		int tbar = 0;
	};

	/* UI thread. */
	void Publish(Values next)
	{
		{
			std::lock_guard<std::mutex> lock(mutex);
			std::swap(values, next);
		}
		/* the old references go outside the lock */
	}

	/* Any thread. */
	Values Copy() const
	{
		std::lock_guard<std::mutex> lock(mutex);
		return values;
	}

	static VEKSource Live(const VEKWeakSource &weak)
	{
		VEKSource source(vek_weak_source_get_source(weak), VEKTakeRef());
		return source && !vek_source_removed(source) ? source : VEKSource();
	}

	static void AppendLive(const std::vector<VEKWeakSource> &weaks,
			       vek_frontend_source_list *list)
	{
		for (const VEKWeakSource &weak : weaks) {
			VEKSource source = Live(weak);
			if (source)
				AppendSource(list, vek_source_get_ref(source));
		}
	}

	static VEKWeakSource Weak(vek_source_t *source)
	{
		return VEKWeakSource(source ? vek_source_get_weak_source(source) : nullptr,
				     VEKTakeRef());
	}

      private:
	/* Guards values; a leaf lock. */
	mutable std::mutex mutex;
	Values values;
};

class VEKStudioAPI final : public vek_frontend_callbacks
{
	VEKBasic *main;
	QThread *const uiThread;
	CallbackList<vek_frontend_event_cb> events;
	CallbackList<vek_frontend_save_cb> saves;
	CallbackList<vek_frontend_save_cb> preloads;
	WindowState state;
	/* UI thread: a publication is queued; the widgets' connections that
	 * ask for one, dropped at Close (the widgets outlive this object). */
	bool publishQueued = false;
	std::vector<QMetaObject::Connection> watching;

	/* Guards open: another thread posts to the window or reads its
	 * current scene only while it is there. Only the call queue's and the
	 * current scene's leaf mutexes are taken inside it. */
	std::mutex windowMutex;
	bool open = true;
	/* A child of the window, made with the form. */
	UICallQueue *posted = nullptr;

	bool OnUIThread() const { return QThread::currentThread() == uiThread; }

	/* Runs call at once on the UI thread; from another thread it is
	 * queued there and the caller goes on. Dropped once the window has
	 * gone. */
	void Run(std::function<void()> call)
	{
		if (OnUIThread()) {
			call();
			return;
		}
		std::lock_guard<std::mutex> lock(windowMutex);
		if (!open || !posted)
			return;
		/* the window's destruction runs what is queued: not these */
		posted->Post([this, call = std::move(call)] {
			if (open)
				call();
		});
	}

	/* The widgets' values, read on the UI thread. */
	WindowState::Values Read() const
	{
		WindowState::Values values;
		const SceneOrder &order = main->Collection().Order();
		for (int i = 0; i < order.Count(); i++) {
			VEKSource scene = order.At(i);
			if (scene)
				values.scenes.push_back(WindowState::Weak(scene));
		}
		const TransitionsDock &transitions = main->Transitions();
		for (const VEKSource &transition : transitions.List())
			if (transition)
				values.transitions.push_back(WindowState::Weak(transition));
		values.currentTransition = WindowState::Weak(transitions.GetCurrentTransition());
		values.duration = transitions.Duration();
		values.tbar = main->Studio().TBarPosition();
		return values;
	}

	static char *CopyText(const char *text) { return text ? bstrdup(text) : nullptr; }

	static vek_output_t *OutputRef(vek_output_t *output)
	{
		return output ? vek_output_get_ref(output) : nullptr;
	}

	BasicOutputHandler *Handler() const { return main->OutputsSetup().Handler(); }

      public:
	explicit VEKStudioAPI(VEKBasic *main_) : main(main_), uiThread(QThread::currentThread()) {}

	/* UI thread: publishes at the end of this event-loop turn, once for
	 * every change made in it (a collection's load adds rows by the
	 * thousand). */
	void PublishSoon()
	{
		if (publishQueued || !open)
			return;
		publishQueued = true;
		QMetaObject::invokeMethod(
		    main,
		    [this] {
			    publishQueued = false;
			    state.Publish(Read());
		    },
		    Qt::QueuedConnection);
	}

	/* UI thread, once the form is set up. */
	void Watch()
	{
		{
			std::lock_guard<std::mutex> lock(windowMutex);
			posted = new UICallQueue(main);
		}
		auto watch = [this](auto *sender, auto signal) {
			watching.push_back(
			    QObject::connect(sender, signal, main, [this] { PublishSoon(); }));
		};
		QAbstractItemModel *scenes = main->SceneListModel();
		watch(scenes, &QAbstractItemModel::rowsInserted);
		watch(scenes, &QAbstractItemModel::rowsRemoved);
		watch(scenes, &QAbstractItemModel::rowsMoved);
		watch(scenes, &QAbstractItemModel::modelReset);
		watch(scenes, &QAbstractItemModel::layoutChanged);
		watch(scenes, &QAbstractItemModel::dataChanged);
		watch(&main->Transitions(), &TransitionsDock::Changed);
		state.Publish(Read());
	}

	/* UI thread, first thing in the window's destruction: later calls from
	 * other threads no longer reach it. */
	void Close()
	{
		for (const QMetaObject::Connection &connection : watching)
			QObject::disconnect(connection);
		watching.clear();
		std::lock_guard<std::mutex> lock(windowMutex);
		open = false;
	}

	void *vek_frontend_get_main_window() override { return main; }
	void *vek_frontend_get_main_window_handle() override { return (void *)main->winId(); }
	void *vek_frontend_get_system_tray() override { return main->Tray().Icon(); }

	/* The UI thread reads the widgets, which its own changes reach at
	 * once; other threads the published state. */
	WindowState::Values Values() const { return OnUIThread() ? Read() : state.Copy(); }

	void vek_frontend_get_scenes(vek_frontend_source_list *sources) override
	{
		WindowState::AppendLive(Values().scenes, sources);
	}

	vek_source_t *vek_frontend_get_current_scene() override
	{
		std::unique_lock<std::mutex> lock(windowMutex, std::defer_lock);
		if (!OnUIThread()) {
			lock.lock();
			if (!open)
				return nullptr;
		}
		if (main->StudioModeActive()) {
			VEKSource program = main->GetProgramSource();
			return program ? vek_source_get_ref(program) : nullptr;
		}
		VEKScene scene = main->GetCurrentScene();
		return scene ? vek_source_get_ref(vek_scene_get_source(scene)) : nullptr;
	}

	/* A scene queued from another thread and removed before its turn
	 * (a collection switched meanwhile) is not shown. */
	void vek_frontend_set_current_scene(vek_source_t *scene) override
	{
		VEKSource source(scene);
		const bool queued = !OnUIThread();
		Run([this, source, queued] {
			if (queued && (!source || vek_source_removed(source)))
				return;
			if (main->StudioModeActive())
				main->TransitionToScene(source);
			else
				main->SetCurrentScene(source, false);
		});
	}

	void vek_frontend_get_transitions(vek_frontend_source_list *sources) override
	{
		WindowState::AppendLive(Values().transitions, sources);
	}

	vek_source_t *vek_frontend_get_current_transition() override
	{
		VEKSource transition = WindowState::Live(Values().currentTransition);
		return transition ? vek_source_get_ref(transition) : nullptr;
	}

	void vek_frontend_set_current_transition(vek_source_t *transition) override
	{
		VEKSource source(transition);
		Run([this, source] { main->SetTransition(source); });
	}

	int vek_frontend_get_transition_duration() override { return Values().duration; }

	void vek_frontend_set_transition_duration(int duration) override
	{
		Run([this, duration] { main->Transitions().SetDuration(duration); });
	}

	void vek_frontend_release_tbar() override
	{
		Run([this] { main->TBarReleased(); });
	}
	int vek_frontend_get_tbar_position() override { return Values().tbar; }
	void vek_frontend_set_tbar_position(int position) override
	{
		Run([this, position] { main->TBarChanged(position); });
	}

	void vek_frontend_get_scene_collections(std::vector<std::string> &strings) override
	{
		EnumSceneCollections(NameAppender(strings));
	}

	char *vek_frontend_get_current_scene_collection() override
	{
		return CopyText(
		    config_get_string(App()->GlobalConfig(), "Basic", "SceneCollection"));
	}

	void vek_frontend_set_current_scene_collection(const char *collection) override
	{
		QString text = QT_UTF8(collection);
		Run([this, text] { main->TriggerSceneCollectionEntry(text); });
	}

	/* The one call that waits for the UI thread from another: it answers.
	 * A window gone before the call's turn answers false. */
	bool vek_frontend_add_scene_collection(const char *name) override
	{
		auto answer = std::make_shared<std::promise<bool>>();
		std::future<bool> added = answer->get_future();
		QString text = QT_UTF8(name);
		Run([this, answer, text] {
			answer->set_value(main->AddSceneCollection(true, text));
		});
		answer.reset();
		try {
			return added.get();
		} catch (const std::future_error &) {
			return false;
		}
	}

	void vek_frontend_get_profiles(std::vector<std::string> &strings) override
	{
		EnumProfiles(NameAppender(strings));
	}

	char *vek_frontend_get_current_profile() override
	{
		return CopyText(config_get_string(App()->GlobalConfig(), "Basic", "Profile"));
	}

	char *vek_frontend_get_current_profile_path() override
	{
		char path[512];
		return main->GetProfilePath(path, sizeof(path), "") > 0 ? bstrdup(path) : nullptr;
	}

	void vek_frontend_set_current_profile(const char *profile) override
	{
		QString text = QT_UTF8(profile);
		Run([this, text] { main->TriggerProfileEntry(text); });
	}

	void vek_frontend_create_profile(const char *name) override
	{
		Run([this, text = QT_UTF8(name)] { main->NewProfile(text); });
	}

	void vek_frontend_duplicate_profile(const char *name) override
	{
		Run([this, text = QT_UTF8(name)] { main->DuplicateProfile(text); });
	}

	void vek_frontend_delete_profile(const char *profile) override
	{
		Run([this, text = QT_UTF8(profile)] { main->DeleteProfile(text); });
	}

	void vek_frontend_streaming_start() override
	{
		Run([this] { main->StartStreaming(); });
	}
	void vek_frontend_streaming_stop() override
	{
		Run([this] { main->StopStreaming(); });
	}
	bool vek_frontend_streaming_active() override { return StreamingActiveFlag; }

	void vek_frontend_recording_start() override
	{
		Run([this] { main->StartRecording(); });
	}
	void vek_frontend_recording_stop() override
	{
		Run([this] { main->StopRecording(); });
	}
	bool vek_frontend_recording_active() override { return RecordingActiveFlag; }

	void vek_frontend_recording_pause(bool pause) override
	{
		Run([this, pause] {
			if (pause)
				main->PauseRecording();
			else
				main->UnpauseRecording();
		});
	}
	bool vek_frontend_recording_paused() override { return RecordingPausedFlag; }

	bool vek_frontend_recording_split_file() override
	{
		if (!RecordingActiveFlag || RecordingPausedFlag)
			return false;
		BasicOutputHandler *handler = Handler();
		if (!handler || !handler->recordOutput)
			return false;
		proc_handler_t *ph = vek_output_get_proc_handler(handler->recordOutput);
		calldata_t cd = {};
		proc_handler_call(ph, "split_file", &cd);
		bool enabled = calldata_bool(&cd, "split_file_enabled");
		calldata_free(&cd);
		return enabled;
	}

	void vek_frontend_replay_buffer_start() override
	{
		Run([this] { main->StartReplayBuffer(); });
	}
	void vek_frontend_replay_buffer_save() override
	{
		Run([this] { main->ReplayBufferSave(); });
	}
	void vek_frontend_replay_buffer_stop() override
	{
		Run([this] { main->StopReplayBuffer(); });
	}
	bool vek_frontend_replay_buffer_active() override { return ReplayBufferActiveFlag; }

	void *vek_frontend_add_tools_menu_qaction(const char *name) override
	{
		return main->AddToolsMenuAction(QT_UTF8(name));
	}

	void vek_frontend_add_tools_menu_item(const char *name, vek_frontend_cb callback,
					      void *private_data) override
	{
		auto *action = static_cast<QAction *>(vek_frontend_add_tools_menu_qaction(name));
		QObject::connect(action, &QAction::triggered,
				 [callback, private_data] { callback(private_data); });
	}

	void *vek_frontend_add_dock(void *dock) override
	{
		return main->AddDockWidget(static_cast<QDockWidget *>(dock));
	}

	void vek_frontend_add_event_callback(vek_frontend_event_cb cb, void *data) override
	{
		events.Add(cb, data);
	}
	void vek_frontend_remove_event_callback(vek_frontend_event_cb cb, void *data) override
	{
		events.Remove(cb, data);
	}

	vek_output_t *vek_frontend_get_streaming_output() override { return StreamOutputRef(); }
	vek_output_t *vek_frontend_get_recording_output() override
	{
		return Handler() ? OutputRef(Handler()->recordOutput) : nullptr;
	}
	vek_output_t *vek_frontend_get_replay_buffer_output() override
	{
		return Handler() ? OutputRef(Handler()->replayOutput) : nullptr;
	}

	config_t *vek_frontend_get_profile_config() override { return main->GetProfileConfig(); }
	config_t *vek_frontend_get_global_config() override { return App()->GlobalConfig(); }

	void vek_frontend_open_projector(const char *type, int monitor, const char *geometry,
					 const char *name) override
	{
		SavedProjectorInfo info;
		info.type = ProjectorType::Preview;
		info.monitor = monitor;
		info.geometry = geometry ? geometry : "";
		info.name = name ? name : "";
		if (type) {
			const struct {
				const char *text;
				ProjectorType type;
			} kinds[] = {{"Source", ProjectorType::Source},
				     {"Scene", ProjectorType::Scene},
				     {"StudioProgram", ProjectorType::StudioProgram},
				     {"Multiview", ProjectorType::Multiview}};
			for (const auto &kind : kinds)
				if (astrcmpi(type, kind.text) == 0)
					info.type = kind.type;
		}
		Run([this, info]() mutable { main->OpenSavedProjector(&info); });
	}

	void vek_frontend_save() override
	{
		Run([this] { main->SaveProject(); });
	}
	void vek_frontend_defer_save_begin() override
	{
		InvokeOnUIThread(main, [](VEKBasic *window) { window->FrontendDeferSaveBegin(); });
	}
	void vek_frontend_defer_save_end() override
	{
		InvokeOnUIThread(main, [](VEKBasic *window) { window->FrontendDeferSaveEnd(); });
	}

	void vek_frontend_add_save_callback(vek_frontend_save_cb cb, void *data) override
	{
		saves.Add(cb, data);
	}
	void vek_frontend_remove_save_callback(vek_frontend_save_cb cb, void *data) override
	{
		saves.Remove(cb, data);
	}
	void vek_frontend_add_preload_callback(vek_frontend_save_cb cb, void *data) override
	{
		preloads.Add(cb, data);
	}
	void vek_frontend_remove_preload_callback(vek_frontend_save_cb cb, void *data) override
	{
		preloads.Remove(cb, data);
	}

	void vek_frontend_push_ui_translation(vek_frontend_translate_ui_cb cb) override
	{
		App()->AddTranslationHook(cb);
	}
	void vek_frontend_pop_ui_translation() override
	{
		/* A script's unmatched pop must not take what is not there. */
		if (App()->TranslationHooks().empty()) {
			blog(LOG_WARNING, "vek_frontend_pop_ui_translation: nothing pushed");
			return;
		}
		App()->RemoveTranslationHook();
	}

	vek_service_t *vek_frontend_get_streaming_service() override
	{
		return main->Service().GetService();
	}
	void vek_frontend_set_streaming_service(vek_service_t *service) override
	{
		main->Service().SetService(service);
	}
	void vek_frontend_save_streaming_service() override { main->Service().SaveService(); }

	bool vek_frontend_preview_program_mode_active() override
	{
		return main->StudioModeActive();
	}
	void vek_frontend_set_preview_program_mode(bool enable) override
	{
		Run([this, enable] { main->SetPreviewProgramMode(enable); });
	}
	void vek_frontend_preview_program_trigger_transition() override
	{
		Run([this] { main->TransitionClicked(); });
	}
	bool vek_frontend_preview_enabled() override { return main->MainView().PreviewShown(); }
	void vek_frontend_set_preview_enabled(bool enable) override
	{
		Run([this, enable] {
			if (enable != main->MainView().PreviewShown())
				main->EnablePreviewDisplay(enable);
		});
	}

	vek_source_t *vek_frontend_get_current_preview_scene() override
	{
		if (!main->StudioModeActive())
			return nullptr;
		VEKScene scene = main->GetCurrentScene();
		return scene ? vek_source_get_ref(vek_scene_get_source(scene)) : nullptr;
	}

	void vek_frontend_set_current_preview_scene(vek_source_t *scene) override
	{
		VEKSource source(scene);
		Run([this, source] {
			if (main->StudioModeActive())
				main->SetCurrentScene(source, false);
		});
	}

	void run_load_callbacks(vek_data_t *data) override
	{
		saves.Run([data](vek_frontend_save_cb cb, void *param) { cb(data, false, param); });
	}
	void run_preload_callbacks(vek_data_t *data) override
	{
		preloads.Run(
		    [data](vek_frontend_save_cb cb, void *param) { cb(data, false, param); });
	}
	void run_save_callbacks(vek_data_t *data) override
	{
		saves.Run([data](vek_frontend_save_cb cb, void *param) { cb(data, true, param); });
	}

	void dispatch_event(vek_frontend_event event) override
	{
		if (main->FrontendEventsHeld() && event != VEK_FRONTEND_EVENT_EXIT &&
		    event != VEK_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP)
			return;
		events.Run([event](vek_frontend_event_cb cb, void *param) { cb(event, param); });
	}

	void vek_frontend_take_screenshot() override
	{
		Run([this] { main->Screenshot(); });
	}
	void vek_frontend_take_source_screenshot(vek_source_t *source) override
	{
		VEKSource shot(source);
		Run([this, shot] { main->Screenshot(shot); });
	}

	vek_output_t *vek_frontend_get_virtualcam_output() override
	{
		return Handler() ? OutputRef(Handler()->vcamOutput) : nullptr;
	}
	void vek_frontend_start_virtualcam() override
	{
		Run([this] { main->StartVirtualCam(); });
	}
	void vek_frontend_stop_virtualcam() override
	{
		Run([this] { main->StopVirtualCam(); });
	}
	bool vek_frontend_virtualcam_active() override { return VirtualCamActiveFlag; }

	void vek_frontend_reset_video() override
	{
		int code = main->ResetVideo();
		if (code != VEK_VIDEO_SUCCESS)
			blog(LOG_WARNING, "vek_frontend_reset_video: video reset failed (%d)",
			     code);
	}

	void vek_frontend_open_source_properties(vek_source_t *source) override
	{
		Run([this, held = VEKSource(source)] { main->OpenProperties(held); });
	}
	void vek_frontend_open_source_filters(vek_source_t *source) override
	{
		Run([this, held = VEKSource(source)] { main->OpenFilters(held); });
	}
	void vek_frontend_open_source_interaction(vek_source_t *source) override
	{
		Run([this, held = VEKSource(source)] { main->OpenInteraction(held); });
	}

	char *vek_frontend_get_current_record_output_path() override
	{
		std::string path = main->GetCurrentOutputPath();
		return path.empty() ? nullptr : bstrdup(path.c_str());
	}

	const char *vek_frontend_get_locale_string(const char *text) override
	{
		return TranslateKey(text);
	}
};

} // namespace

vek_frontend_callbacks *CreateStudioAPI(VEKBasic *main)
{
	return new VEKStudioAPI(main);
}

void WatchStudioAPI(vek_frontend_callbacks *api)
{
	static_cast<VEKStudioAPI *>(api)->Watch();
}

void PublishStudioAPI(vek_frontend_callbacks *api)
{
	if (api)
		static_cast<VEKStudioAPI *>(api)->PublishSoon();
}

void CloseStudioAPI(vek_frontend_callbacks *api)
{
	if (api)
		static_cast<VEKStudioAPI *>(api)->Close();
}
