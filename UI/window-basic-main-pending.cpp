#include "window-basic-main-pending.hpp"
#include "main-window/window-basic-main.hpp"
#include "vek-app.hpp"
#include "launch-options.hpp"

#include <vek-frontend-internal.hpp>

#include <QLabel>
#include <QListWidget>
#include <QThread>
#include <QWindow>
#include <QVBoxLayout>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

VEKBasicStats::VEKBasicStats(QWidget *parent, bool) : QWidget(parent)
{
	auto *layout = new QVBoxLayout(this);
	layout->addWidget(new QLabel(QTStr("Basic.Stats")));
}

VEKMissingFiles::VEKMissingFiles(vek_missing_files_t *files_, QWidget *parent)
    : QDialog(parent), files(files_)
{
	setObjectName("VEKMissingFiles");
	auto *layout = new QVBoxLayout(this);
	auto *list = new QListWidget(this);
	list->setObjectName("files");
	for (size_t i = 0; i < vek_missing_files_count(files); i++)
		list->addItem(QT_UTF8(vek_missing_file_get_path(
		    vek_missing_files_get_file(files, (int)i))));
	layout->addWidget(list);
}

VEKMissingFiles::~VEKMissingFiles()
{
	vek_missing_files_destroy(files);
}

VEKAbout::VEKAbout(QWidget *parent) : QDialog(parent)
{
	setObjectName("VEKAbout");
	setWindowTitle(QTStr("About"));
	auto *layout = new QVBoxLayout(this);
	layout->addWidget(new QLabel(QT_UTF8(GetVersionString().c_str())));
}

AutoConfig::AutoConfig(QWidget *parent) : QDialog(parent), main(qobject_cast<VEKBasic *>(parent))
{
	setObjectName("AutoConfig");
	setWindowTitle(QTStr("Basic.AutoConfig"));
	if (main)
		main->outputBlockCount++;
}

AutoConfig::~AutoConfig()
{
	if (main && main->outputBlockCount > 0)
		main->outputBlockCount--;
}

char *GetNewSourceName(const char *name, const char *format)
{
	std::string candidate = name;
	for (int i = 2;; i++) {
		vek_source_t *taken = vek_get_source_by_name(candidate.c_str());
		if (!taken)
			return bstrdup(candidate.c_str());
		vek_source_release(taken);
		std::vector<char> next(strlen(format) + strlen(name) + 16);
		snprintf(next.data(), next.size(), format, name, i);
		candidate = next.data();
	}
}

namespace
{

template <typename Cb> struct CallbackList {
	std::vector<std::pair<Cb, void *>> entries;
	void add(Cb cb, void *data)
	{
		for (const auto &e : entries)
			if (e.first == cb && e.second == data)
				return;
		entries.emplace_back(cb, data);
	}
	void remove(Cb cb, void *data)
	{
		for (auto it = entries.begin(); it != entries.end(); ++it) {
			if (it->first == cb && it->second == data) {
				entries.erase(it);
				return;
			}
		}
	}
};

/* Forwards the plug-ins' calls to the window; what later work builds answers
 * empty for now. */
class VEKStudioAPI final : public vek_frontend_callbacks
{
	VEKBasic *main;
	CallbackList<vek_frontend_event_cb> events;
	CallbackList<vek_frontend_save_cb> saves;
	CallbackList<vek_frontend_save_cb> preloads;

	template <typename Cb, typename F> static void Reverse(const CallbackList<Cb> &list, F f)
	{
		/* A copy: a callback may remove itself. */
		auto copy = list.entries;
		for (auto it = copy.rbegin(); it != copy.rend(); ++it)
			f(*it);
	}

      public:
	explicit VEKStudioAPI(VEKBasic *main_) : main(main_) {}

	void *vek_frontend_get_main_window() override { return main; }
	void *vek_frontend_get_main_window_handle() override { return (void *)main->winId(); }
	void *vek_frontend_get_system_tray() override { return nullptr; }
	void vek_frontend_get_scenes(vek_frontend_source_list *) override {}
	vek_source_t *vek_frontend_get_current_scene() override
	{
		VEKScene scene = main->GetCurrentScene();
		return scene ? vek_source_get_ref(vek_scene_get_source(scene)) : nullptr;
	}
	void vek_frontend_set_current_scene(vek_source_t *scene) override
	{
		main->SetCurrentScene(VEKSource(scene));
	}
	void vek_frontend_get_transitions(vek_frontend_source_list *) override {}
	vek_source_t *vek_frontend_get_current_transition() override
	{
		return vek_get_output_source(0);
	}
	void vek_frontend_set_current_transition(vek_source_t *) override {}
	int vek_frontend_get_transition_duration() override { return 300; }
	void vek_frontend_set_transition_duration(int) override {}
	void vek_frontend_release_tbar() override {}
	int vek_frontend_get_tbar_position() override { return 0; }
	void vek_frontend_set_tbar_position(int) override {}
	void vek_frontend_get_scene_collections(std::vector<std::string> &) override {}
	char *vek_frontend_get_current_scene_collection() override
	{
		return bstrdup(
		    config_get_string(App()->GlobalConfig(), "Basic", "SceneCollection"));
	}
	void vek_frontend_set_current_scene_collection(const char *) override {}
	bool vek_frontend_add_scene_collection(const char *) override { return false; }
	void vek_frontend_get_profiles(std::vector<std::string> &) override {}
	char *vek_frontend_get_current_profile() override
	{
		return bstrdup(config_get_string(App()->GlobalConfig(), "Basic", "Profile"));
	}
	char *vek_frontend_get_current_profile_path() override
	{
		char path[512];
		return main->GetProfilePath(path, sizeof(path), "") > 0 ? bstrdup(path) : nullptr;
	}
	void vek_frontend_set_current_profile(const char *) override {}
	void vek_frontend_create_profile(const char *) override {}
	void vek_frontend_duplicate_profile(const char *) override {}
	void vek_frontend_delete_profile(const char *) override {}
	void vek_frontend_streaming_start() override {}
	void vek_frontend_streaming_stop() override {}
	bool vek_frontend_streaming_active() override
	{
		return main->outputHandler && main->outputHandler->StreamingActive();
	}
	void vek_frontend_recording_start() override {}
	void vek_frontend_recording_stop() override {}
	bool vek_frontend_recording_active() override { return false; }
	void vek_frontend_recording_pause(bool) override {}
	bool vek_frontend_recording_paused() override { return false; }
	bool vek_frontend_recording_split_file() override { return false; }
	void vek_frontend_replay_buffer_start() override {}
	void vek_frontend_replay_buffer_save() override {}
	void vek_frontend_replay_buffer_stop() override {}
	bool vek_frontend_replay_buffer_active() override { return false; }
	void *vek_frontend_add_tools_menu_qaction(const char *) override { return nullptr; }
	void vek_frontend_add_tools_menu_item(const char *, vek_frontend_cb, void *) override {}
	void *vek_frontend_add_dock(void *) override { return nullptr; }
	void vek_frontend_add_event_callback(vek_frontend_event_cb cb, void *data) override
	{
		events.add(cb, data);
	}
	void vek_frontend_remove_event_callback(vek_frontend_event_cb cb, void *data) override
	{
		events.remove(cb, data);
	}
	vek_output_t *vek_frontend_get_streaming_output() override { return nullptr; }
	vek_output_t *vek_frontend_get_recording_output() override { return nullptr; }
	vek_output_t *vek_frontend_get_replay_buffer_output() override { return nullptr; }
	config_t *vek_frontend_get_profile_config() override { return main->GetProfileConfig(); }
	config_t *vek_frontend_get_global_config() override { return App()->GlobalConfig(); }
	void vek_frontend_open_projector(const char *, int, const char *, const char *) override {}
	void vek_frontend_save() override { main->SaveProject(); }
	void vek_frontend_defer_save_begin() override
	{
		QMetaObject::invokeMethod(main, "FrontendDeferSaveBegin");
	}
	void vek_frontend_defer_save_end() override
	{
		QMetaObject::invokeMethod(main, "FrontendDeferSaveEnd");
	}
	void vek_frontend_add_save_callback(vek_frontend_save_cb cb, void *data) override
	{
		saves.add(cb, data);
	}
	void vek_frontend_remove_save_callback(vek_frontend_save_cb cb, void *data) override
	{
		saves.remove(cb, data);
	}
	void vek_frontend_add_preload_callback(vek_frontend_save_cb cb, void *data) override
	{
		preloads.add(cb, data);
	}
	void vek_frontend_remove_preload_callback(vek_frontend_save_cb cb, void *data) override
	{
		preloads.remove(cb, data);
	}
	void vek_frontend_push_ui_translation(vek_frontend_translate_ui_cb cb) override
	{
		App()->AddTranslationHook(cb);
	}
	void vek_frontend_pop_ui_translation() override { App()->RemoveTranslationHook(); }
	vek_service_t *vek_frontend_get_streaming_service() override { return main->GetService(); }
	void vek_frontend_set_streaming_service(vek_service_t *service) override
	{
		main->SetService(service);
	}
	void vek_frontend_save_streaming_service() override { main->SaveService(); }
	bool vek_frontend_preview_program_mode_active() override
	{
		return main->StudioModeActive();
	}
	void vek_frontend_set_preview_program_mode(bool) override {}
	void vek_frontend_preview_program_trigger_transition() override {}
	bool vek_frontend_preview_enabled() override { return main->previewShown; }
	void vek_frontend_set_preview_enabled(bool enable) override
	{
		main->EnablePreviewDisplay(enable);
	}
	vek_source_t *vek_frontend_get_current_preview_scene() override
	{
		return main->StudioModeActive() ? vek_frontend_get_current_scene() : nullptr;
	}
	void vek_frontend_set_current_preview_scene(vek_source_t *) override {}
	void run_load_callbacks(vek_data_t *data) override
	{
		Reverse(saves, [data](auto &e) { e.first(data, false, e.second); });
	}
	void run_preload_callbacks(vek_data_t *data) override
	{
		Reverse(preloads, [data](auto &e) { e.first(data, false, e.second); });
	}
	void run_save_callbacks(vek_data_t *data) override
	{
		Reverse(saves, [data](auto &e) { e.first(data, true, e.second); });
	}
	void dispatch_event(vek_frontend_event event) override
	{
		if (main->disableSaving.load() != 0 && event != VEK_FRONTEND_EVENT_EXIT &&
		    event != VEK_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP)
			return;
		Reverse(events, [event](auto &e) { e.first(event, e.second); });
	}
	void vek_frontend_take_screenshot() override {}
	void vek_frontend_take_source_screenshot(vek_source_t *) override {}
	vek_output_t *vek_frontend_get_virtualcam_output() override { return nullptr; }
	void vek_frontend_start_virtualcam() override {}
	void vek_frontend_stop_virtualcam() override {}
	bool vek_frontend_virtualcam_active() override { return false; }
	void vek_frontend_reset_video() override { main->ResetVideo(); }
	void vek_frontend_open_source_properties(vek_source_t *) override {}
	void vek_frontend_open_source_filters(vek_source_t *) override {}
	void vek_frontend_open_source_interaction(vek_source_t *) override {}
	char *vek_frontend_get_current_record_output_path() override { return nullptr; }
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

/* The window's operations of later work: each records its call. */
#define VEK_RECORDED(func, text)                                                                   \
	void VEKBasic::func()                                                                      \
	{                                                                                          \
		RecordCall(text);                                                                  \
	}
VEK_RECORDED(CheckSimpleModeEncoders, "CheckSimpleModeEncoders")

/* The output handler's reports: each records its call with its arguments;
 * they come queued from the outputs' threads, so a record made elsewhere is
 * a fault. */
void VEKBasic::RecordOutputCall(const QString &call)
{
	if (QThread::currentThread() != thread()) {
		blog(LOG_ERROR, "%s off the UI thread", QT_TO_UTF8(call));
		return;
	}
	RecordCall(call);
}
VEK_RECORDED(RefreshProfiles, "RefreshProfiles")
VEK_RECORDED(RefreshSceneCollections, "RefreshSceneCollections")
VEK_RECORDED(InitHotkeys, "InitHotkeys")
VEK_RECORDED(CreateHotkeys, "CreateHotkeys")
VEK_RECORDED(RefreshEditMenu, "RefreshEditMenu")
VEK_RECORDED(TogglePreview, "TogglePreview")
VEK_RECORDED(PreviewDisabledMenu, "PreviewDisabledMenu")
VEK_RECORDED(ScenesReordered, "ScenesReordered")
VEK_RECORDED(EditSceneItemName, "EditSceneItemName")
VEK_RECORDED(ResetProxyStyleSliders, "ResetProxyStyleSliders")
VEK_RECORDED(NudgeUp, "NudgeUp")
VEK_RECORDED(NudgeDown, "NudgeDown")
VEK_RECORDED(NudgeLeft, "NudgeLeft")
VEK_RECORDED(NudgeRight, "NudgeRight")
VEK_RECORDED(NudgeUpFar, "NudgeUpFar")
VEK_RECORDED(NudgeDownFar, "NudgeDownFar")
VEK_RECORDED(NudgeLeftFar, "NudgeLeftFar")
VEK_RECORDED(NudgeRightFar, "NudgeRightFar")
#undef VEK_RECORDED

void VEKBasic::UpdateContextBar(bool force)
{
	RecordCall(QString("UpdateContextBar %1").arg(force ? "true" : "false"));
}

void VEKBasic::on_customContextMenuRequested(const QPoint &)
{
	RecordCall("on_customContextMenuRequested");
}

void VEKBasic::CreatePropertiesWindow(vek_source_t *source)
{
	RecordCall(QString("CreatePropertiesWindow ") + vek_source_get_name(source));
}

/* The core signals' slots: the mixer comes later. */
void VEKBasic::ActivateAudioSource(VEKSource source)
{
	RecordCall(QString("ActivateAudioSource ") + vek_source_get_name(source));
}

void VEKBasic::DeactivateAudioSource(VEKSource source)
{
	RecordCall(QString("DeactivateAudioSource ") + vek_source_get_name(source));
}

void VEKBasic::SetBroadcastFlowEnabled(bool enabled)
{
	RecordCall(QString("SetBroadcastFlowEnabled %1").arg(enabled ? "true" : "false"));
}

/* Windows cannot be hidden from screen capture here. */
void VEKBasic::SetDisplayAffinity(QWindow *window)
{
	RecordCall(QString("SetDisplayAffinity %1").arg(window ? window->objectName() : ""));
}
