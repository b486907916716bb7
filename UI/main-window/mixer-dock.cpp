/* The window's side of the mixer dock: it makes the mixer on the form's
 * widgets, wires them to it and answers what the mixer asks. UI thread. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "vek-app.hpp"

void VEKBasic::WireMixer()
{
	AudioMixer::Window *asked = this;
	audioMixer = std::make_unique<AudioMixer>(*this, asked,
						  AudioMixer::Widgets{this, ui->stackedMixerArea,
								      ui->hVolControlLayout,
								      ui->vVolControlLayout});
	AudioMixer *mixer = audioMixer.get();
	connect(ui->actionMixerToolbarMenu, &QAction::triggered, mixer,
		&AudioMixer::ShowMixerToolbarMenu);
	for (QWidget *area : {ui->hMixerScrollArea, ui->vMixerScrollArea})
		connect(area, &QWidget::customContextMenuRequested, mixer,
			&AudioMixer::StackedMixerAreaContextMenuRequested);
}

void VEKBasic::ResetProxyStyleSliders()
{
	audioMixer->RebuildMixerStrips();
	contextBar->UpdateContextBar(true);
}

void VEKBasic::UpdateVolumeControlsDecayRate()
{
	audioMixer->UpdateVolumeControlsDecayRate();
}

VEKSource VEKBasic::MixerSelectedSource()
{
	VEKSceneItem item = GetCurrentSceneItem();
	return VEKSource(item ? vek_sceneitem_get_source(item) : nullptr);
}

void VEKBasic::OpenMixerFilters(vek_source_t *source)
{
	sourceDialogs->CreateFiltersWindow(source);
}

void VEKBasic::OpenMixerProperties(vek_source_t *source)
{
	sourceDialogs->CreatePropertiesWindow(source);
}

void VEKBasic::OpenMixerAdvancedAudio()
{
	sourceDialogs->OpenAdvancedAudio();
}

VEKWeakSource &VEKBasic::MixerFilterClipboard()
{
	return itemClipboard->FilterClipboardSource();
}
