/* The window's side of the mixer dock: it makes the mixer on the form's
 * widgets and wires them to it. UI thread. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "vek-app.hpp"

void VEKBasic::WireMixer()
{
	audioMixer = std::make_unique<AudioMixer>(*this, *sourceDialogs, *itemClipboard,
						  AudioMixer::Widgets{this, ui->stackedMixerArea,
								      ui->hVolControlLayout,
								      ui->vVolControlLayout});
	AudioMixer *mixer = audioMixer.get();
	windowLayout->AttachMixer(*mixer);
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
