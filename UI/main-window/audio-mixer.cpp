/*
 * Adds and removes volume strips as audio sources come and go, and runs the menus that act on
 * them. ActivateAudioSource decides whether a source gets a strip and puts it at the same index in
 * mixerStrips and in the layout; the delete and rebuild operations rely on that list. Menu actions
 * carry their strip as a property, which the slots read back through SenderStrip. Hiding and
 * locking are stored on the source and the orientation in the global configuration, so strips can
 * be thrown away and made again from that state.
 */
#include "main-window/audio-mixer.hpp"
#include "main-window/item-clipboard.hpp"
#include "main-window/source-dialogs.hpp"
#include "main-window/program-context.hpp"
#include "dialogs/name-dialog.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"
#include "widgets/volume-control.hpp"

#include <QBoxLayout>
#include <QCursor>
#include <QMenu>
#include <QStackedWidget>

#include <algorithm>
#include <string>
#include <utility>

namespace
{

bool PrivateFlag(vek_source_t *source, const char *key)
{
	VEKData settings(vek_source_get_private_settings(source), VEKTakeRef());
	return vek_data_get_bool(settings, key);
}

// The flag belongs to the source and not to the strip, so it outlasts the strip and is read again
// when a new one is made.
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

AudioMixer::AudioMixer(ProgramContext &context_, SourceDialogs &dialogs_, ItemClipboard &clipboard_,
		       const Widgets &widgets_)
    : context(context_), dialogs(dialogs_), clipboard(clipboard_), widgets(widgets_)
{
}

VolControl *AudioMixer::FindMixerStrip(vek_source_t *source) const
{
	for (VolControl *strip : mixerStrips)
		if (strip->GetSource() == source)
			return strip;
	return nullptr;
}

void AudioMixer::ActivateAudioSource(VEKSource source)
{
	// A queued signal may arrive after the source has stopped or been hidden, so its state is read
	// afresh here. RebuildMixerStrips relies on the same test to leave out sources that no longer
	// qualify.
	if (!source || PrivateFlag(source, "mixer_hidden") || !vek_source_active(source) ||
	    !vek_source_audio_active(source))
		return;
	/* Both activation signals of one source may be queued at once. */
	if (FindMixerStrip(source))
		return;

	const bool vertical = VerticalMixer();
	auto *strip = new VolControl(source, true, vertical);
	strip->EnableSlider(!PrivateFlag(source, "volume_locked"));
	strip->SetUndoStack(&context.Undo());
	config_t *profile = context.GetProfileConfig();
	strip->SetMeterDecayRate(config_get_double(profile, "Audio", "MeterDecayRate"));
	strip->SetPeakMeterType(config_get_uint(profile, "Audio", "PeakMeterType") == 1
				    ? VEK_PEAK_METER_TRUE
				    : VEK_PEAK_METER_SAMPLE);
	strip->setContextMenuPolicy(Qt::CustomContextMenu);
	connect(strip, &QWidget::customContextMenuRequested, this, &AudioMixer::ShowMixerStripMenu,
		Qt::DirectConnection);
	connect(strip, &VolControl::ConfigClicked, this, &AudioMixer::ShowMixerStripMenu,
		Qt::DirectConnection);

	/* after the strips of equal names, as they came */
	auto at = std::upper_bound(
	    mixerStrips.begin(), mixerStrips.end(), strip, [](VolControl *a, VolControl *b) {
		    return QString::localeAwareCompare(a->objectName(), b->objectName()) < 0;
	    });
	// The upper bound puts a newcomer behind its equals: with strips A, B, B, C a new B gets index
	// 3 and C moves to 4.
	const int index = (int)(at - mixerStrips.begin());
	mixerStrips.insert(at, strip);

	/* The layout holds the strips in list order before its closing
	 * stretch, so the new one goes in at its place in the list. */
	(vertical ? widgets.vertical : widgets.horizontal)->insertWidget(index, strip);
}

void AudioMixer::DeleteMixerStrip(vek_source_t *source)
{
	auto it = std::find_if(mixerStrips.begin(), mixerStrips.end(),
			       [source](VolControl *s) { return s->GetSource() == source; });
	if (it == mixerStrips.end())
		return;
	VolControl *strip = *it;
	// Taken off the list before the deletion, so that mixerStrips does not hold a dead pointer
	// meanwhile.
	mixerStrips.erase(it);
	delete strip;
}

void AudioMixer::DeactivateAudioSource(VEKSource source)
{
	DeleteMixerStrip(source);
}

// Gives a strip only inside a slot called by an action that CreateMixerStripMenu marked; a plain
// call or an unmarked sender gives null. The property is a bare pointer that does not notice the
// strip's deletion.
VolControl *AudioMixer::SenderStrip() const
{
	QObject *from = sender();
	return from ? static_cast<VolControl *>(from->property("volControl").value<void *>())
		    : nullptr;
}

void AudioMixer::HideAudioControl()
{
	VolControl *strip = SenderStrip();
	if (!strip)
		return;
	vek_source_t *source = strip->GetSource();
	if (PrivateFlag(source, "mixer_hidden"))
		return;
	// Set before the removal is queued, so that an activation signal handled after the strip has
	// gone finds the source hidden and does not bring it back.
	SetPrivateFlag(source, "mixer_hidden", true);
	/* The strip's menu is still open: it goes once the menu has. */
	QMetaObject::invokeMethod(
	    this, [this, held = VEKSource(source)] { DeactivateAudioSource(held); },
	    Qt::QueuedConnection);
}

void AudioMixer::UnhideAllAudioControls()
{
	auto each = [](void *param, vek_source_t *source) {
		// Inactive sources keep their hidden flag. For the others it has to be cleared first,
		// because ActivateAudioSource turns hidden sources away.
		if (vek_source_active(source) && PrivateFlag(source, "mixer_hidden")) {
			SetPrivateFlag(source, "mixer_hidden", false);
			static_cast<AudioMixer *>(param)->ActivateAudioSource(source);
		}
		return true;
	};
	vek_enum_sources(each, this);
}

void AudioMixer::ToggleHideMixer()
{
	VEKSceneItem item = context.GetCurrentSceneItem();
	VEKSource source(item ? vek_sceneitem_get_source(item) : nullptr);
	if (!source)
		return;
	if (PrivateFlag(source, "mixer_hidden")) {
		SetPrivateFlag(source, "mixer_hidden", false);
		ActivateAudioSource(source);
	} else {
		SetPrivateFlag(source, "mixer_hidden", true);
		// Removed at once, where HideAudioControl has to wait for the strip's open menu.
		DeleteMixerStrip(source);
	}
}

void AudioMixer::LockVolumeControl(bool lock)
{
	VolControl *strip = SenderStrip();
	if (!strip)
		return;
	// Stored as well as applied, because ActivateAudioSource reads the flag when it makes a new
	// strip for the source.
	SetPrivateFlag(strip->GetSource(), "volume_locked", lock);
	strip->EnableSlider(!lock);
}

void AudioMixer::MixerRenameSource()
{
	VolControl *strip = SenderStrip();
	if (!strip)
		return;
	// Held through the whole loop: the strip may be deleted while a dialog is open and is not used
	// after this line.
	VEKSource source = strip->GetSource();
	// Asks until a free, non-empty name is given or the dialog is cancelled. Each round starts
	// from the source's current name, not from the rejected one.
	for (;;) {
		std::string name = vek_source_get_name(source);
		if (!NameDialog::AskForName(widgets.window, QTStr("Basic.Main.MixerRename.Title"),
					    QTStr("Basic.Main.MixerRename.Text"), name,
					    QT_UTF8(vek_source_get_name(source)), 170))
			return;
		if (name.empty()) {
			VEKMessageBox::warning(widgets.window, QTStr("NoNameEntered.Title"),
					       QTStr("NoNameEntered.Text"));
			continue;
		}
		VEKSource taken(vek_get_source_by_name(name.c_str()), VEKTakeRef());
		if (taken) {
			VEKMessageBox::warning(widgets.window, QTStr("NameExists.Title"),
					       QTStr("NameExists.Text"));
			continue;
		}
		vek_source_set_name(source, name.c_str());
		return;
	}
}

// Only a weak reference to the source is remembered, so the clipboard does not keep it alive. The
// filters are read when they are pasted, so changes made to them after the copy are included.
void AudioMixer::AudioMixerCopyFilters()
{
	VolControl *strip = SenderStrip();
	if (strip)
		clipboard.FilterClipboardSource() =
		    VEKWeakSource(vek_source_get_weak_source(strip->GetSource()), VEKTakeRef());
}

void AudioMixer::AudioMixerPasteFilters()
{
	VolControl *strip = SenderStrip();
	if (!strip)
		return;
	VEKSource from(vek_weak_source_get_source(clipboard.FilterClipboardSource()), VEKTakeRef());
	if (from != strip->GetSource())
		vek_source_copy_filters(strip->GetSource(), from);
}

void AudioMixer::AddVerticalLayoutEntry(QMenu *menu)
{
	QAction *vertical = menu->addAction(QTStr("VerticalLayout"));
	vertical->setCheckable(true);
	vertical->setChecked(VerticalMixer());
	// Connected after the check mark is set, since changed is emitted for that too and would flip
	// the orientation while the menu is being built.
	connect(vertical, &QAction::changed, this, &AudioMixer::ToggleMixerOrientation,
		Qt::DirectConnection);
}

// The caller has to delete the menu, or it stays with its parent window. Entries that act on one
// strip go through carry because their slots call SenderStrip; those for the whole mixer need no
// strip.
QMenu *AudioMixer::CreateMixerStripMenu(VolControl *strip)
{
	auto *menu = new QMenu(widgets.window);
	vek_source_t *source = strip->GetSource();
	auto carry = [strip](QAction *action) {
		action->setProperty("volControl", QVariant::fromValue<void *>(strip));
		return action;
	};

	QAction *lock = carry(menu->addAction(QTStr("LockVolume")));
	lock->setCheckable(true);
	lock->setChecked(PrivateFlag(source, "volume_locked"));
	// Connected after setChecked, or building the menu for a locked source would already run
	// LockVolumeControl.
	connect(lock, &QAction::toggled, this, &AudioMixer::LockVolumeControl,
		Qt::DirectConnection);
	menu->addSeparator();
	menu->addAction(QTStr("UnhideAll"), this, &AudioMixer::UnhideAllAudioControls);
	carry(menu->addAction(QTStr("Hide"), this, &AudioMixer::HideAudioControl));
	carry(menu->addAction(QTStr("Rename"), this, &AudioMixer::MixerRenameSource));
	menu->addSeparator();
	QAction *copy =
	    carry(menu->addAction(QTStr("Copy.Filters"), this, &AudioMixer::AudioMixerCopyFilters));
	copy->setEnabled(vek_source_filter_count(source) > 0);
	QAction *paste = carry(
	    menu->addAction(QTStr("Paste.Filters"), this, &AudioMixer::AudioMixerPasteFilters));
	VEKSource copied(vek_weak_source_get_source(clipboard.FilterClipboardSource()),
			 VEKTakeRef());
	paste->setEnabled(copied != nullptr);
	menu->addSeparator();
	AddVerticalLayoutEntry(menu);
	menu->addSeparator();
	carry(menu->addAction(QTStr("Filters"), this, &AudioMixer::OpenMixerStripFilters));
	carry(menu->addAction(QTStr("Properties"), this, &AudioMixer::OpenMixerStripProperties));
	menu->addAction(QTStr("Basic.MainMenu.Edit.AdvAudio"), this,
			[this] { dialogs.OpenAdvancedAudio(); });
	return menu;
}

void AudioMixer::ShowMixerStripMenu()
{
	auto *from = qobject_cast<VolControl *>(sender());
	if (!from)
		return;
	// exec runs an event loop in which the strip can be deleted, so the pointers are watched and
	// tested afterwards.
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

void AudioMixer::OpenMixerStripFilters()
{
	VolControl *strip = SenderStrip();
	if (strip)
		dialogs.CreateFiltersWindow(strip->GetSource());
}

void AudioMixer::OpenMixerStripProperties()
{
	VolControl *strip = SenderStrip();
	if (strip)
		dialogs.CreatePropertiesWindow(strip->GetSource());
}

void AudioMixer::StackedMixerAreaContextMenuRequested()
{
	QMenu menu(widgets.window);
	menu.addAction(QTStr("UnhideAll"), this, &AudioMixer::UnhideAllAudioControls);
	menu.addSeparator();
	AddVerticalLayoutEntry(&menu);
	menu.exec(QCursor::pos());
}

/* The same entries as the mixer area's: the advanced audio entry that
 * differs comes with its dialog. */
void AudioMixer::ShowMixerToolbarMenu()
{
	StackedMixerAreaContextMenuRequested();
}

void AudioMixer::ApplyMixerOrientation(bool vertical)
{
	widgets.area->setMinimumSize(vertical ? 180 : 220, vertical ? 220 : 0);
	widgets.area->setCurrentIndex(vertical ? 1 : 0);
}

void AudioMixer::RebuildMixerStrips()
{
	// These handles hold the sources while no strip refers to them.
	std::vector<VEKSource> sources;
	sources.reserve(mixerStrips.size());
	for (VolControl *strip : mixerStrips)
		sources.emplace_back(strip->GetSource());
	std::vector<VolControl *> strips;
	// The list must be empty before the sources are added again, or FindMixerStrip would meet the
	// old strips and nothing would be added. Going through the sources in their old order keeps
	// equal names in sequence.
	strips.swap(mixerStrips);
	for (VolControl *strip : strips)
		delete strip;
	for (const VEKSource &source : sources)
		ActivateAudioSource(source);
}

void AudioMixer::ToggleMixerOrientation()
{
	const bool vertical = !VerticalMixer();
	// Stored before the rebuild, because ActivateAudioSource reads this setting to choose the kind
	// of strip and the layout it goes into.
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "VerticalVolControl", vertical);
	ApplyMixerOrientation(vertical);
	RebuildMixerStrips();
}

void AudioMixer::ClearMixerStrips()
{
	// The exchange empties mixerStrips before the first deletion, so the list does not show strips
	// that are already gone.
	for (VolControl *strip : std::exchange(mixerStrips, {}))
		delete strip;
}

void AudioMixer::RenameStrips(const QString &prevName, const QString &newName)
{
	for (VolControl *strip : mixerStrips)
		if (strip->GetName() == prevName)
			strip->SetName(newName);
}

void AudioMixer::UpdateVolumeControlsDecayRate()
{
	const double rate =
	    config_get_double(context.GetProfileConfig(), "Audio", "MeterDecayRate");
	for (VolControl *strip : mixerStrips)
		strip->SetMeterDecayRate(rate);
}

void AudioMixer::UpdateVolumeControlsPeakMeterType()
{
	// 1 selects the true peak and every other value the sample peak. ActivateAudioSource makes the
	// same choice for new strips, so the two must be changed together.
	const auto type = config_get_uint(context.GetProfileConfig(), "Audio", "PeakMeterType") == 1
			      ? VEK_PEAK_METER_TRUE
			      : VEK_PEAK_METER_SAMPLE;
	for (VolControl *strip : mixerStrips)
		strip->SetPeakMeterType(type);
}

void AudioMixer::RefreshVolumeColors()
{
	for (VolControl *strip : mixerStrips)
		strip->RefreshColors();
}
