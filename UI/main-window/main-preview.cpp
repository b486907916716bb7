/*
 * Holds the window's side of the current scene and the preview: locked access to currentScene, the
 * making of a default collection, the wiring of the preview area, and the window's teardown. The
 * preview area asks the window for its scene and for studio mode, and the window passes display
 * switches on to it. currentScene is read, swapped and cleared under currentSceneMutex.
 * WirePreview has to run before EnablePreviewDisplay or the destructor, since both go through
 * mainPreview.
 */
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

#include <QMenu>

#include <cmath>

using namespace std;

// Copies the handle while the lock is held, so a store on another thread cannot replace it halfway
// through the copy.
VEKScene VEKBasic::GetCurrentScene() const
{
	lock_guard<mutex> lock(currentSceneMutex);
	return currentScene;
}

// Takes the scene by value and swaps it in, so the lock covers just the exchange. Releasing the
// old scene under the lock could run code that asks for the current scene and blocks on the same
// mutex.
void VEKBasic::StoreCurrentScene(VEKScene scene)
{
	{
		std::lock_guard<std::mutex> lock(currentSceneMutex);
		std::swap(currentScene, scene);
	}
	/* scene now holds the previous one: released outside the lock. */
}

// With several items selected, the first index of the selection stands for them all; with none,
// the result is an empty item.
VEKSceneItem VEKBasic::GetCurrentSceneItem()
{
	QModelIndexList selected = ui->sources->selectionModel()->selectedIndexes();
	if (selected.isEmpty())
		return VEKSceneItem();
	return ui->sources->GetStm()->ItemAt(selected.first().row());
}

// The two holds taken first are given back last, so a return added in between would leave them in
// force.
void VEKBasic::CreateDefaultScene(bool firstStart)
{
	collection.HoldSaving();
	frontendEventHold++;

	ClearCollection();
	// The default transitions have to exist before Cut() and Fade() are handed on below.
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
		// A first start puts desktop audio on channel 1 and the auxiliary input on channel 3, each
		// only if its source type lists at least one device.
		for (const auto &d : devices) {
			vek_properties_t *props = vek_get_source_properties(d.type);
			vek_property_t *list = vek_properties_get(props, "device_id");
			// Counted before the properties are destroyed, as the list belongs to them.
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

// Each connection has the MainPreview object as its receiver, so Qt drops them all when the
// destructor resets mainPreview.
void VEKBasic::WirePreview()
{
	MainPreview::Window *asked = this;
	mainPreview = std::make_unique<MainPreview>(
	    asked, MainPreview::Widgets{ui->preview, ui->previewDisabledWidget,
					ui->actionScaleWindow, ui->actionScaleCanvas,
					ui->actionScaleOutput, ui->actionLockPreview});
	MainPreview *area = mainPreview.get();
	mainPreview->SetDevicePixelRatio(devicePixelRatioF());
	const std::pair<QAction *, void (MainPreview::*)()> actions[] = {
	    {ui->actionScaleWindow, &MainPreview::ScalePreviewToWindow},
	    {ui->actionScaleCanvas, &MainPreview::ScalePreviewToCanvas},
	    {ui->actionScaleOutput, &MainPreview::ScalePreviewToOutput},
	    {ui->actionLockPreview, &MainPreview::ToggleLockPreview},
	};
	for (const auto &[action, slot] : actions)
		connect(action, &QAction::triggered, area, slot);
	connect(ui->scalingMenu, &QMenu::aboutToShow, area, &MainPreview::UpdateScalingMenu);
	connect(ui->enablePreviewButton, &QPushButton::clicked, area, &MainPreview::TogglePreview);
}

VEKScene VEKBasic::PreviewScene() const
{
	return GetCurrentScene();
}

bool VEKBasic::PreviewStudioMode() const
{
	return StudioModeActive();
}

// Needs the preview area from WirePreview, and must not be called once the destructor has reset
// it.
void VEKBasic::EnablePreviewDisplay(bool enable)
{
	mainPreview->EnablePreviewDisplay(enable);
}

VEKBasic::~VEKBasic()
{
	CloseStudioAPI(api);
	help.reset();

	// Queued calls are delivered while the parts they reach still exist. The second call names
	// DeferredDelete because a plain flush can leave objects passed to deleteLater waiting.
	QCoreApplication::sendPostedEvents();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	/* The dialogs reach back into the window as they go. */
	itemTransforms->DeleteTransformDialog();
	sourceDialogs->DeleteProperties();

	/* Off the display before the window's members go: a draw under way
	 * still reaches the preview area through the window. */
	const bool previewShownAtClose = mainPreview->PreviewShown();
	mainPreview->DetachDisplay();
	mainPreview.reset();
	studio->StopRenderingProgram();
	coreSignals.reset();
	transitionList->DisconnectStopSignals();

	/* Hotkey presses go nowhere once the window is gone. */
	hotkeys.reset();
	outputSetup.Clear();
	VEKBasicVCamConfig::DestroyView();
	serviceStore.Clear();
	{
		lock_guard<mutex> lock(currentSceneMutex);
		currentScene = VEKScene();
	}
	transitionList->Clear();
	for (int channel = 0; channel < MAX_CHANNELS; channel++)
		vek_set_output_source(channel, nullptr);

	// The timer goes before the usage data, which the status bar's callback queries.
	delete cpuUsageTimer.data();
	os_cpu_usage_info_destroy(cpuUsageInfo);
	quickTransitions.ClearQuickTransitions();

	config_t *global = App()->GlobalConfig();
	// Packs 28, 1 and 2 into one integer, 469827586, which VEKInit compares at the next start.
	config_set_int(global, "General", "LastVersion", (28 << 24) | (1 << 16) | 2);
	// Uses the value read before the detach, as mainPreview is gone by now.
	config_set_bool(global, "BasicWindow", "PreviewEnabled", previewShownAtClose);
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
