#include "main-window/main-window.hpp"
#include "output/stats-panel.hpp"
#include "output/studio-api.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "output/vcam-config.hpp"
#include "main-window/main-window-form.hpp"
#include "scene-editing/multiview.hpp"
#include "dialogs/properties-dialog.hpp"
#include "dialogs/transform-dialog.hpp"
#include "vek-app.hpp"
#include "widgets/log-viewer.hpp"
#include "ui-tasks.hpp"

#include <graphics/matrix4.h>
#include <graphics/vec4.h>
#include <vek-frontend-internal.hpp>

#include <QThread>

#include <cmath>

using namespace std;

static const char *const init_callbacks_name = "VEKBasic::InitVEKCallbacks";
static const char *const init_primitives_name = "VEKBasic::InitPrimitives";

/* A new reference to the source of a core signal, for a queued call. */
static VEKSource SignalSource(calldata_t *params)
{
	return VEKSource((vek_source_t *)calldata_ptr(params, "source"));
}

void VEKBasic::SourceCreated(void *data, calldata_t *params)
{
	vek_source_t *source = (vek_source_t *)calldata_ptr(params, "source");
	if (!vek_scene_from_source(source))
		return;
	auto *main = static_cast<VEKBasic *>(data);
	if (QThread::currentThread() == main->thread()) {
		/* The scene is in the list before its creation returns. */
		main->AddScene(VEKSource(source));
		return;
	}
	/* Another thread (a script's timer holding its script lock) never
	 * waits for the UI thread, which may be waiting for that lock; its
	 * later front-end calls are queued behind this one. */
	VEKSource scene(source);
	InvokeOnUIThread(
	    main,
	    [scene](VEKBasic *window) {
		    if (!vek_source_removed(scene))
			    window->AddScene(scene);
	    },
	    Qt::QueuedConnection);
}

void VEKBasic::SourceRemoved(void *data, calldata_t *params)
{
	vek_source_t *source = (vek_source_t *)calldata_ptr(params, "source");
	if (vek_scene_from_source(source))
		InvokeOnUIThread(
		    static_cast<VEKBasic *>(data),
		    [arg = VEKSource(source)](auto *target) { target->RemoveScene(arg); },
		    Qt::AutoConnection);
}

void VEKBasic::SourceActivated(void *data, calldata_t *params)
{
	vek_source_t *source = (vek_source_t *)calldata_ptr(params, "source");
	if (vek_source_get_output_flags(source) & VEK_SOURCE_AUDIO)
		InvokeOnUIThread(
		    static_cast<VEKBasic *>(data),
		    [arg = VEKSource(source)](auto *target) { target->ActivateAudioSource(arg); },
		    Qt::AutoConnection);
}

void VEKBasic::SourceDeactivated(void *data, calldata_t *params)
{
	vek_source_t *source = (vek_source_t *)calldata_ptr(params, "source");
	if (vek_source_get_output_flags(source) & VEK_SOURCE_AUDIO)
		InvokeOnUIThread(
		    static_cast<VEKBasic *>(data),
		    [arg = VEKSource(source)](auto *target) { target->DeactivateAudioSource(arg); },
		    Qt::AutoConnection);
}

void VEKBasic::SourceAudioActivated(void *data, calldata_t *params)
{
	vek_source_t *source = (vek_source_t *)calldata_ptr(params, "source");
	if (vek_source_active(source))
		InvokeOnUIThread(
		    static_cast<VEKBasic *>(data),
		    [arg = VEKSource(source)](auto *target) { target->ActivateAudioSource(arg); },
		    Qt::AutoConnection);
}

void VEKBasic::SourceAudioDeactivated(void *data, calldata_t *params)
{
	InvokeOnUIThread(
	    static_cast<VEKBasic *>(data),
	    [arg = SignalSource(params)](auto *target) { target->DeactivateAudioSource(arg); },
	    Qt::AutoConnection);
}

void VEKBasic::SourceRenamed(void *data, calldata_t *params)
{
	const char *newName = calldata_string(params, "new_name");
	const char *prevName = calldata_string(params, "prev_name");
	InvokeOnUIThread(
	    static_cast<VEKBasic *>(data),
	    [arg0 = SignalSource(params), arg1 = QT_UTF8(newName),
	     arg2 = QT_UTF8(prevName)](auto *target) { target->RenameSources(arg0, arg1, arg2); },
	    Qt::AutoConnection);
	blog(LOG_INFO, "Source '%s' renamed to '%s'", prevName, newName);
}

void VEKBasic::InitVEKCallbacks()
{
	ProfileScope scope(init_callbacks_name);

	signal_handler_t *handler = vek_get_signal_handler();
	signalHandlers.reserve(signalHandlers.size() + 7);
	signalHandlers.emplace_back(handler, "source_create", SourceCreated, this);
	signalHandlers.emplace_back(handler, "source_remove", SourceRemoved, this);
	signalHandlers.emplace_back(handler, "source_activate", SourceActivated, this);
	signalHandlers.emplace_back(handler, "source_deactivate", SourceDeactivated, this);
	signalHandlers.emplace_back(handler, "source_audio_activate", SourceAudioActivated, this);
	signalHandlers.emplace_back(handler, "source_audio_deactivate", SourceAudioDeactivated,
				    this);
	signalHandlers.emplace_back(handler, "source_rename", SourceRenamed, this);
}

static gs_vertexbuffer_t *BuildLines(std::initializer_list<pair<float, float>> points)
{
	gs_render_start(true);
	for (const auto &p : points)
		gs_vertex2f(p.first, p.second);
	return gs_render_save();
}

void VEKBasic::InitPrimitives()
{
	ProfileScope scope(init_primitives_name);

	vek_enter_graphics();
	box = BuildLines({{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}});
	boxLeft = BuildLines({{0.0f, 0.0f}, {0.0f, 1.0f}});
	boxTop = BuildLines({{0.0f, 0.0f}, {1.0f, 0.0f}});
	boxRight = BuildLines({{1.0f, 0.0f}, {1.0f, 1.0f}});
	boxBottom = BuildLines({{0.0f, 1.0f}, {1.0f, 1.0f}});
	gs_render_start(true);
	for (int i = 0; i <= 360; i += 18) {
		float angle = (float)i * 0.0174533f;
		gs_vertex2f(cosf(angle), sinf(angle));
	}
	circle = gs_render_save();

	vek_enter_graphics();
	CreateSafeAreaGuides(actionSafeMargin, graphicsSafeMargin, fourByThreeSafeMargin, leftLine,
			     topLine, rightLine);
	vek_leave_graphics();
	vek_leave_graphics();
}

void VEKBasic::RenderSafeAreas(gs_vertexbuffer_t *vb, int cx, int cy)
{
	if (!vb)
		return;

	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	gs_effect_param_t *color = gs_effect_get_param_by_name(solid, "color");
	gs_load_vertexbuffer(vb);
	gs_matrix_push();
	gs_matrix_scale3f((float)cx, (float)cy, 1.0f);
	gs_effect_set_color(color, 0xffd0d0d0);
	while (gs_effect_loop(solid, "Solid"))
		gs_draw(GS_LINESTRIP, 0, 0);
	gs_matrix_pop();
}

void VEKBasic::DrawMainPreview(void *data, uint32_t, uint32_t)
{
	auto *main = static_cast<VEKBasic *>(data);
	vek_video_info ovi;
	if (!vek_get_video_info(&ovi))
		return;

	PreviewPlacement where = main->GetPlacement();
	int drawnCX = (int)((float)ovi.base_width * where.scale);
	int drawnCY = (int)((float)ovi.base_height * where.scale);

	gs_viewport_push();
	gs_projection_push();

	uint32_t displayCX = 0, displayCY = 0;
	vek_display_size(main->ui->preview->GetDisplay(), &displayCX, &displayCY);
	float right = (float)displayCX - (float)where.x;
	float bottom = (float)displayCY - (float)where.y;
	gs_ortho(-(float)where.x, right, -(float)where.y, bottom, -100.0f, 100.0f);
	main->ui->preview->DrawOverflow();

	gs_ortho(0.0f, (float)ovi.base_width, 0.0f, (float)ovi.base_height, -100.0f, 100.0f);
	gs_set_viewport(where.x, where.y, drawnCX, drawnCY);

	if (main->StudioModeActive()) {
		if (main->box) {
			gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
			gs_effect_param_t *color = gs_effect_get_param_by_name(solid, "color");
			vec4 black;
			vec4_set(&black, 0.0f, 0.0f, 0.0f, 1.0f);
			gs_effect_set_vec4(color, &black);
			gs_load_vertexbuffer(main->box);
			gs_matrix_push();
			gs_matrix_scale3f((float)ovi.base_width, (float)ovi.base_height, 1.0f);
			while (gs_effect_loop(solid, "Solid"))
				gs_draw(GS_TRISTRIP, 0, 0);
			gs_matrix_pop();
		}
		/* The reference keeps a scene removed meanwhile alive until drawn. */
		VEKScene scene = main->GetCurrentScene();
		if (scene)
			vek_source_video_render(vek_scene_get_source(scene));
	} else {
		vek_render_main_texture_src_color_only();
	}
	gs_load_vertexbuffer(nullptr);

	gs_ortho(-(float)where.x, right, -(float)where.y, bottom, -100.0f, 100.0f);
	gs_reset_viewport();

	main->ui->preview->DrawSceneEditing();

	if (main->safeAreasShown) {
		for (gs_vertexbuffer_t *vb :
		     {main->actionSafeMargin, main->graphicsSafeMargin, main->fourByThreeSafeMargin,
		      main->leftLine, main->topLine, main->rightLine})
			main->RenderSafeAreas(vb, drawnCX, drawnCY);
	}
	if (main->spacingHelpersShown)
		main->ui->preview->DrawSpacingHelpers();

	gs_projection_pop();
	gs_viewport_pop();
}

VEKScene VEKBasic::GetCurrentScene() const
{
	lock_guard<mutex> lock(currentSceneMutex);
	return currentScene;
}

void VEKBasic::CreateDefaultScene(bool firstStart)
{
	collection.HoldSaving();
	frontendEventHold++;

	ClearCollection();
	transitionList->InitDefaultTransitions();
	quickTransitions.CreateDefaultQuickTransitions(transitionList->Cut(),
						       transitionList->Fade());
	/* In studio mode the new presets get their buttons at once. */
	quickTransitions.RefreshQuickTransitions();
	transitionList->SetDuration(300);
	transitionList->SetTransition(transitionList->Fade());

	VEKScene scene(vek_scene_create(TranslateKey("Basic.Scene")), VEKTakeRef());

	if (firstStart) {
		const struct {
			const char *type;
			const char *description;
			int channel;
		} devices[] = {{VEKApp::OutputAudioSource(), "Basic.DesktopDevice1", 1},
			       {VEKApp::InputAudioSource(), "Basic.AuxDevice1", 3}};
		for (const auto &d : devices) {
			vek_properties_t *props = vek_get_source_properties(d.type);
			vek_property_t *list = vek_properties_get(props, "device_id");
			bool any = vek_property_list_item_count(list) > 0;
			vek_properties_destroy(props);
			if (any)
				ResetAudioDevice(d.type, "default", TranslateKey(d.description),
						 d.channel);
		}
	}

	SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	collection.ReleaseSaving();
	frontendEventHold--;
}

void VEKBasic::EnablePreviewDisplay(bool enable)
{
	vek_display_set_enabled(ui->preview->GetDisplay(), enable);
	ui->preview->setVisible(enable);
	ui->previewDisabledWidget->setVisible(!enable);
}

VEKBasic::~VEKBasic()
{
	CloseStudioAPI(api);
	help.reset();

	QCoreApplication::sendPostedEvents();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	/* The dialogs reach back into the window as they go. */
	delete transformWindow.data();
	delete properties.data();

	if (ui->preview->GetDisplay())
		vek_display_remove_draw_callback(ui->preview->GetDisplay(), DrawMainPreview, this);
	studio->StopRenderingProgram();
	signalHandlers.clear();
	transitionList->DisconnectStopSignals();

	vek_enter_graphics();
	for (gs_vertexbuffer_t *vb :
	     {box, boxLeft, boxTop, boxRight, boxBottom, circle, actionSafeMargin,
	      graphicsSafeMargin, fourByThreeSafeMargin, leftLine, topLine, rightLine})
		gs_vertexbuffer_destroy(vb);
	vek_leave_graphics();

	/* Hotkey presses go nowhere once the window is gone. */
	ClearHotkeys();
	vek_hotkey_set_callback_routing_func(nullptr, nullptr);
	outputHandler.reset();
	VEKBasicVCamConfig::DestroyView();
	service = VEKService();
	{
		lock_guard<mutex> lock(currentSceneMutex);
		currentScene = VEKScene();
	}
	transitionList->Clear();
	for (int channel = 0; channel < MAX_CHANNELS; channel++)
		vek_set_output_source(channel, nullptr);

	delete cpuUsageTimer.data();
	os_cpu_usage_info_destroy(cpuUsageInfo);
	quickTransitions.ClearQuickTransitions();

	config_t *global = App()->GlobalConfig();
	config_set_int(global, "General", "LastVersion", (28 << 24) | (1 << 16) | 2);
	config_set_bool(global, "BasicWindow", "PreviewEnabled", previewShown);
	config_set_bool(global, "BasicWindow", "AlwaysOnTop", ui->actionAlwaysOnTop->isChecked());
	config_set_bool(global, "BasicWindow", "SceneDuplicationMode",
			studio->SceneDuplicationMode());
	config_set_bool(global, "BasicWindow", "SwapScenesMode", studio->SwapScenesMode());
	config_set_bool(global, "BasicWindow", "EditPropertiesMode", studio->EditPropertiesMode());
	config_set_bool(global, "BasicWindow", "PreviewProgramMode", studio->StudioModeActive());
	config_set_bool(global, "BasicWindow", "DocksLocked", ui->lockDocks->isChecked());
	config_save_safe(global, "tmp", nullptr);
	profiles.CloseConfig();
	/* The list's selection no longer reaches the preview, which lets go
	 * of the item it was given while the core still runs. */
	disconnect(ui->sources->selectionModel(), nullptr, this, nullptr);
	ui->preview->SetSpacingItem(VEKSceneItem());
	/* The sources list's model leaves the front-end events while they
	 * still exist; the view lets go of a model that is destroyed. */
	delete ui->sources->model();
	vek_frontend_set_callbacks_internal(nullptr);
	api = nullptr;
}
