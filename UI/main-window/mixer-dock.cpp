/* The mixer dock: one strip per active, unhidden audio source, sorted by
 * name, and the strips' menus. UI thread only: the core's activation
 * signals arrive queued. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "dialogs/name-dialog.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"
#include "widgets/volume-control.hpp"

#include <QCursor>
#include <QMenu>

#include <algorithm>
#include <string>

namespace
{

bool PrivateFlag(vek_source_t *source, const char *key)
{
	VEKData settings(vek_source_get_private_settings(source), VEKTakeRef());
	return vek_data_get_bool(settings, key);
}

void SetPrivateFlag(vek_source_t *source, const char *key, bool value)
{
	VEKData settings(vek_source_get_private_settings(source), VEKTakeRef());
	vek_data_set_bool(settings, key, value);
}

bool VerticalMixer()
{
	return config_get_bool(App()->GlobalConfig(), "BasicWindow", "VerticalVolControl");
}

} // namespace

VolControl *VEKBasic::FindMixerStrip(vek_source_t *source) const
{
	for (VolControl *strip : mixerStrips)
		if (strip->GetSource() == source)
			return strip;
	return nullptr;
}

void VEKBasic::ActivateAudioSource(VEKSource source)
{
	if (!source || PrivateFlag(source, "mixer_hidden") || !vek_source_active(source) ||
	    !vek_source_audio_active(source))
		return;
	/* Both activation signals of one source may be queued at once. */
	if (FindMixerStrip(source))
		return;

	const bool vertical = VerticalMixer();
	auto *strip = new VolControl(source, true, vertical);
	strip->EnableSlider(!PrivateFlag(source, "volume_locked"));
	strip->SetMeterDecayRate(config_get_double(GetProfileConfig(), "Audio", "MeterDecayRate"));
	strip->SetPeakMeterType(config_get_uint(GetProfileConfig(), "Audio", "PeakMeterType") == 1
				    ? VEK_PEAK_METER_TRUE
				    : VEK_PEAK_METER_SAMPLE);
	strip->setContextMenuPolicy(Qt::CustomContextMenu);
	connect(strip, &QWidget::customContextMenuRequested, this, &VEKBasic::ShowMixerStripMenu,
		Qt::DirectConnection);
	connect(strip, &VolControl::ConfigClicked, this, &VEKBasic::ShowMixerStripMenu,
		Qt::DirectConnection);

	/* after the strips of equal names, as they came */
	auto at = std::upper_bound(
	    mixerStrips.begin(), mixerStrips.end(), strip, [](VolControl *a, VolControl *b) {
		    return QString::localeAwareCompare(a->objectName(), b->objectName()) < 0;
	    });
	const int index = (int)(at - mixerStrips.begin());
	mixerStrips.insert(at, strip);

	/* The layout holds the strips in list order before its closing
	 * stretch, so the new one goes in at its place in the list. */
	QBoxLayout *layout = vertical ? static_cast<QBoxLayout *>(ui->vVolControlLayout)
				      : static_cast<QBoxLayout *>(ui->hVolControlLayout);
	layout->insertWidget(index, strip);
}

void VEKBasic::DeleteMixerStrip(vek_source_t *source)
{
	auto it = std::find_if(mixerStrips.begin(), mixerStrips.end(),
			       [source](VolControl *s) { return s->GetSource() == source; });
	if (it == mixerStrips.end())
		return;
	VolControl *strip = *it;
	mixerStrips.erase(it);
	delete strip;
}

void VEKBasic::DeactivateAudioSource(VEKSource source)
{
	DeleteMixerStrip(source);
}

VolControl *VEKBasic::SenderStrip() const
{
	QObject *from = sender();
	return from ? static_cast<VolControl *>(from->property("volControl").value<void *>())
		    : nullptr;
}

void VEKBasic::HideAudioControl()
{
	VolControl *strip = SenderStrip();
	if (!strip)
		return;
	vek_source_t *source = strip->GetSource();
	if (PrivateFlag(source, "mixer_hidden"))
		return;
	SetPrivateFlag(source, "mixer_hidden", true);
	/* The strip's menu is still open: it goes once the menu has. */
	QMetaObject::invokeMethod(
	    this, [this, held = VEKSource(source)] { DeactivateAudioSource(held); },
	    Qt::QueuedConnection);
}

void VEKBasic::UnhideAllAudioControls()
{
	auto each = [](void *param, vek_source_t *source) {
		if (vek_source_active(source) && PrivateFlag(source, "mixer_hidden")) {
			SetPrivateFlag(source, "mixer_hidden", false);
			static_cast<VEKBasic *>(param)->ActivateAudioSource(source);
		}
		return true;
	};
	vek_enum_sources(each, this);
}

void VEKBasic::ToggleHideMixer()
{
	VEKSceneItem item = GetCurrentSceneItem();
	vek_source_t *source = item ? vek_sceneitem_get_source(item) : nullptr;
	if (!source)
		return;
	if (PrivateFlag(source, "mixer_hidden")) {
		SetPrivateFlag(source, "mixer_hidden", false);
		ActivateAudioSource(source);
	} else {
		SetPrivateFlag(source, "mixer_hidden", true);
		DeleteMixerStrip(source);
	}
}

void VEKBasic::LockVolumeControl(bool lock)
{
	VolControl *strip = SenderStrip();
	if (!strip)
		return;
	SetPrivateFlag(strip->GetSource(), "volume_locked", lock);
	strip->EnableSlider(!lock);
}

void VEKBasic::MixerRenameSource()
{
	VolControl *strip = SenderStrip();
	if (!strip)
		return;
	VEKSource source = strip->GetSource();
	for (;;) {
		std::string name = vek_source_get_name(source);
		if (!NameDialog::AskForName(this, QTStr("Basic.Main.MixerRename.Title"),
					    QTStr("Basic.Main.MixerRename.Text"), name,
					    QT_UTF8(vek_source_get_name(source)), 170))
			return;
		if (name.empty()) {
			VEKMessageBox::warning(this, QTStr("NoNameEntered.Title"),
					       QTStr("NoNameEntered.Text"));
			continue;
		}
		VEKSource taken(vek_get_source_by_name(name.c_str()), VEKTakeRef());
		if (taken) {
			VEKMessageBox::warning(this, QTStr("NameExists.Title"),
					       QTStr("NameExists.Text"));
			continue;
		}
		vek_source_set_name(source, name.c_str());
		return;
	}
}

void VEKBasic::AudioMixerCopyFilters()
{
	VolControl *strip = SenderStrip();
	if (strip)
		filterClipboardSource =
		    VEKWeakSource(vek_source_get_weak_source(strip->GetSource()), VEKTakeRef());
}

void VEKBasic::AudioMixerPasteFilters()
{
	VolControl *strip = SenderStrip();
	if (!strip)
		return;
	VEKSource from(vek_weak_source_get_source(filterClipboardSource), VEKTakeRef());
	if (from != strip->GetSource())
		vek_source_copy_filters(strip->GetSource(), from);
}

void VEKBasic::AddVerticalLayoutEntry(QMenu *menu)
{
	QAction *vertical = menu->addAction(QTStr("VerticalLayout"));
	vertical->setCheckable(true);
	vertical->setChecked(VerticalMixer());
	connect(vertical, &QAction::changed, this, &VEKBasic::ToggleMixerOrientation,
		Qt::DirectConnection);
}

QMenu *VEKBasic::CreateMixerStripMenu(VolControl *strip)
{
	auto *menu = new QMenu(this);
	vek_source_t *source = strip->GetSource();
	auto carry = [strip](QAction *action) {
		action->setProperty("volControl", QVariant::fromValue<void *>(strip));
		return action;
	};

	QAction *lock = carry(menu->addAction(QTStr("LockVolume")));
	lock->setCheckable(true);
	lock->setChecked(PrivateFlag(source, "volume_locked"));
	connect(lock, &QAction::toggled, this, &VEKBasic::LockVolumeControl, Qt::DirectConnection);
	menu->addSeparator();
	menu->addAction(QTStr("UnhideAll"), this, &VEKBasic::UnhideAllAudioControls);
	carry(menu->addAction(QTStr("Hide"), this, &VEKBasic::HideAudioControl));
	carry(menu->addAction(QTStr("Rename"), this, &VEKBasic::MixerRenameSource));
	menu->addSeparator();
	QAction *copy =
	    carry(menu->addAction(QTStr("Copy.Filters"), this, &VEKBasic::AudioMixerCopyFilters));
	copy->setEnabled(vek_source_filter_count(source) > 0);
	QAction *paste =
	    carry(menu->addAction(QTStr("Paste.Filters"), this, &VEKBasic::AudioMixerPasteFilters));
	VEKSource copied(vek_weak_source_get_source(filterClipboardSource), VEKTakeRef());
	paste->setEnabled(copied != nullptr);
	menu->addSeparator();
	AddVerticalLayoutEntry(menu);
	menu->addSeparator();
	carry(menu->addAction(QTStr("Filters"), this, &VEKBasic::OpenMixerStripFilters));
	carry(menu->addAction(QTStr("Properties"), this, &VEKBasic::OpenMixerStripProperties));
	menu->addAction(QTStr("Basic.MainMenu.Edit.AdvAudio"), this, &VEKBasic::OpenAdvancedAudio);
	return menu;
}

void VEKBasic::ShowMixerStripMenu()
{
	auto *from = qobject_cast<VolControl *>(sender());
	if (!from)
		return;
	QPointer<VolControl> strip = from;
	QPointer<QMenu> menu = CreateMixerStripMenu(strip);
	strip->SetContextMenu(menu);
	menu->exec(QCursor::pos());
	/* The layout entry rebuilds every strip; a queued deactivation may
	 * have taken it too. */
	if (strip)
		strip->SetContextMenu(nullptr);
	delete menu;
}

void VEKBasic::OpenMixerStripFilters()
{
	VolControl *strip = SenderStrip();
	if (strip)
		CreateFiltersWindow(strip->GetSource());
}

void VEKBasic::OpenMixerStripProperties()
{
	VolControl *strip = SenderStrip();
	if (strip)
		CreatePropertiesWindow(strip->GetSource());
}

void VEKBasic::StackedMixerAreaContextMenuRequested()
{
	QMenu menu(this);
	menu.addAction(QTStr("UnhideAll"), this, &VEKBasic::UnhideAllAudioControls);
	menu.addSeparator();
	AddVerticalLayoutEntry(&menu);
	menu.exec(QCursor::pos());
}

void VEKBasic::ShowVerticalMixerMenu(const QPoint &)
{
	StackedMixerAreaContextMenuRequested();
}

void VEKBasic::ShowHorizontalMixerMenu(const QPoint &)
{
	StackedMixerAreaContextMenuRequested();
}

/* The same entries as the mixer area's: the advanced audio entry that
 * differs comes with its dialog. */
void VEKBasic::ShowMixerToolbarMenu()
{
	StackedMixerAreaContextMenuRequested();
}

void VEKBasic::ApplyMixerOrientation(bool vertical)
{
	ui->stackedMixerArea->setMinimumSize(vertical ? 180 : 220, vertical ? 220 : 0);
	ui->stackedMixerArea->setCurrentIndex(vertical ? 1 : 0);
}

void VEKBasic::RebuildMixerStrips()
{
	std::vector<VEKSource> sources;
	sources.reserve(mixerStrips.size());
	for (VolControl *strip : mixerStrips)
		sources.emplace_back(strip->GetSource());
	std::vector<VolControl *> strips;
	strips.swap(mixerStrips);
	for (VolControl *strip : strips)
		delete strip;
	for (const VEKSource &source : sources)
		ActivateAudioSource(source);
}

void VEKBasic::ToggleMixerOrientation()
{
	const bool vertical = !VerticalMixer();
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "VerticalVolControl", vertical);
	ApplyMixerOrientation(vertical);
	RebuildMixerStrips();
}

void VEKBasic::ResetProxyStyleSliders()
{
	RebuildMixerStrips();
	UpdateContextBar(true);
}

void VEKBasic::UpdateVolumeControlsDecayRate()
{
	const double rate = config_get_double(GetProfileConfig(), "Audio", "MeterDecayRate");
	for (VolControl *strip : mixerStrips)
		strip->SetMeterDecayRate(rate);
}

void VEKBasic::UpdateVolumeControlsPeakMeterType()
{
	const auto type = config_get_uint(GetProfileConfig(), "Audio", "PeakMeterType") == 1
			      ? VEK_PEAK_METER_TRUE
			      : VEK_PEAK_METER_SAMPLE;
	for (VolControl *strip : mixerStrips)
		strip->SetPeakMeterType(type);
}

void VEKBasic::RefreshVolumeColors()
{
	for (VolControl *strip : mixerStrips)
		strip->RefreshColors();
}
