/* The advanced audio properties dialog and its rows. UI thread, except the
 * core signal handlers, which only copy the call data and queue a slot. */

#include "dialogs/advanced-audio.hpp"

#include "main-window/program-context.hpp"
#include "widgets/undo-stack.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace
{

// Passed with a row's name both when the row is built and when its source is renamed, so the two
// are limited alike.
constexpr int nameLimit = 80;

// An undo entry keeps a source's name, not a pointer, so the source is looked up afresh each time
// the entry runs.
VEKSource SourceNamed(const std::string &name)
{
	return VEKSource(vek_get_source_by_name(name.c_str()), VEKTakeRef());
}

// Binds a core setter to one value, giving Push a function that needs only the source. Value is
// deduced from both arguments, so a caller's variable must have exactly the setter's parameter
// type, such as int64_t for the sync offset.
template <typename Value>
std::function<void(vek_source_t *)> Setter(void (*set)(vek_source_t *, Value), Value value)
{
	return [set, value](vek_source_t *source) { set(source, value); };
}

// Changes one bit of the flags as they stand when the function runs, not when it was made. An undo
// run later therefore leaves the other flags as it finds them.
std::function<void(vek_source_t *)> MonoSetter(bool mono)
{
	return [mono](vek_source_t *source) {
		uint32_t flags = vek_source_get_flags(source);
		flags = mono ? (flags | VEK_SOURCE_FLAG_FORCE_MONO)
			     : (flags & ~VEK_SOURCE_FLAG_FORCE_MONO);
		vek_source_set_flags(source, flags);
	};
}

// Shared by the row's constructor and SourceActiveChanged, so the first state and later changes
// look the same. The "error" theme ID marks a source that is active, not a fault.
void SetStatus(QLabel *label, bool active)
{
	label->setText(QTStr(active ? "Basic.Stats.Status.Active" : "Basic.Stats.Status.Inactive"));
	SetWidgetThemeID(label, active ? "error" : "");
}

/* The core's signal, its slot on the row and how the call data becomes the
 * slot's argument. */
#define VEK_ROW_SIGNAL(signal, call)                                                               \
	{                                                                                          \
		signal, [](void *data, calldata_t *params) {                                       \
			auto *row = static_cast<VEKAdvAudioCtrl *>(data);                          \
			(void)params;                                                              \
			call;                                                                      \
		}                                                                                  \
	}

/* Runs call(row) on the UI thread, at once when already there. */
template <typename Call> void PostToAudioRow(VEKAdvAudioCtrl *row, Call call)
{
	// The calls passed in capture their values when the signal fires, so nothing reads the call
	// data after the handler has returned.
	InvokeOnUIThread(row, std::move(call), Qt::AutoConnection);
}

} // namespace

// The base class handler is not called: a double click on the slider only emits doubleClicked,
// which the row ties to ResetBalance.
void BalanceSlider::mouseDoubleClickEvent(QMouseEvent *event)
{
	emit doubleClicked();
	event->accept();
}

// Builds and fills the widgets but does not place them: the layout argument is unused, and the
// dialog calls AddToGrid once it knows the row's position. The order matters: widgets exist before
// the core signals are connected, because the slots use them, and the editors are connected last,
// after they have been filled.
VEKAdvAudioCtrl::VEKAdvAudioCtrl(QGridLayout *, vek_source_t *source_,
				 const SourceDialogParts &parts)
    : source(source_), program(parts.program)
{
	const char *name = vek_source_get_name(source);
	float vol = vek_source_get_volume(source);
	uint32_t flags = vek_source_get_flags(source);
	uint32_t mixerMask = vek_source_get_audio_mixers(source);
	bool monitoring = vek_audio_monitoring_available();

	iconLabel = new QLabel;
	nameLabel = new QLabel;
	active = new QLabel;
	stackedWidget = new QStackedWidget;
	volume = new QDoubleSpinBox;
	percent = new QSpinBox;
	forceMono = new QCheckBox;
	balanceContainer = new QWidget;
	balance = new BalanceSlider;
	syncOffset = new QSpinBox;
	// Without monitoring support this pointer stays null. Later code tests the pointer instead of
	// asking the core again, so the row then has no combo box, no connection for it and no cell in
	// the grid.
	if (monitoring)
		monitoringType = new QComboBox;
	mixerContainer = new QWidget;
	for (int i = 0; i < 6; i++)
		mixers[i] = new QCheckBox(QString::number(i + 1));

	struct Connection {
		const char *signal;
		signal_callback_t callback;
	};
	// The callbacks capture nothing, so they convert to plain function pointers; the row reaches
	// them through the data argument, which is the `this` given with each connection below.
	const Connection connections[] = {
	    VEK_ROW_SIGNAL("activate",
			   PostToAudioRow(row, [](auto *r) { r->SourceActiveChanged(true); })),
	    VEK_ROW_SIGNAL("deactivate",
			   PostToAudioRow(row, [](auto *r) { r->SourceActiveChanged(false); })),
	    VEK_ROW_SIGNAL("volume",
			   PostToAudioRow(row, [arg = (float)calldata_float(params, "volume")](
						   auto *r) { r->SourceVolumeChanged(arg); })),
	    VEK_ROW_SIGNAL("audio_sync",
			   PostToAudioRow(row, [arg = (int64_t)calldata_int(params, "offset")](
						   auto *r) { r->SourceSyncChanged(arg); })),
	    VEK_ROW_SIGNAL("update_flags",
			   PostToAudioRow(row, [arg = (uint32_t)calldata_int(params, "flags")](
						   auto *r) { r->SourceFlagsChanged(arg); })),
	    VEK_ROW_SIGNAL("audio_mixers",
			   PostToAudioRow(row, [arg = (uint32_t)calldata_int(params, "mixers")](
						   auto *r) { r->SourceMixersChanged(arg); })),
	    VEK_ROW_SIGNAL(
		"audio_balance",
		PostToAudioRow(row, [arg = (int)(calldata_float(params, "balance") * 100.0)](
					auto *r) { r->SourceBalanceChanged(arg); })),
	    VEK_ROW_SIGNAL("rename",
			   PostToAudioRow(row, [arg = QT_UTF8(calldata_string(params, "new_name"))](
						   auto *r) { r->SetSourceName(arg); })),
	};
	// From here on, changes made elsewhere, by an undo entry for instance, reach the row's
	// widgets. A signal from another thread waits in the queue until this constructor has returned
	// to the event loop.
	signal_handler_t *handler = vek_source_get_signal_handler(source);
	for (const Connection &c : connections)
		signals_.emplace_back(handler, c.signal, c.callback, this);
	if (monitoring)
		signals_.emplace_back(
		    handler, "audio_monitoring",
		    [](void *data, calldata_t *params) {
			    PostToAudioRow(static_cast<VEKAdvAudioCtrl *>(data),
					   [arg = (int)calldata_int(params, "type")](auto *r) {
						   r->SourceMonitoringTypeChanged(arg);
					   });
		    },
		    this);

	auto *mixerLayout = new QHBoxLayout(mixerContainer);
	mixerLayout->setContentsMargins(0, 0, 0, 0);
	auto *balanceLayout = new QHBoxLayout(balanceContainer);
	balanceLayout->setContentsMargins(0, 0, 0, 0);
	balanceContainer->setFixedWidth(150);
	balanceLayout->addWidget(new QLabel("L"));
	balanceLayout->addWidget(balance);
	balanceLayout->addWidget(new QLabel("R"));

	// sourceIcon may be unset, as when the dialog is made without the program. The label keeps its
	// 16 by 16 size either way, so the row's layout does not depend on having an icon.
	if (parts.sourceIcon)
		iconLabel->setPixmap(parts.sourceIcon(vek_source_get_id(source)).pixmap(16, 16));
	iconLabel->setFixedSize(16, 16);
	iconLabel->setStyleSheet("background: none");

	SetLabelTextLimited(nameLabel, QT_UTF8(name), nameLimit);
	nameLabel->setAlignment(Qt::AlignVCenter);

	SetStatus(active, vek_source_active(source));

	const QString sourceName = QT_UTF8(name);
	SetUpVolumeEditors(sourceName, vol);

	forceMono->setChecked((flags & VEK_SOURCE_FLAG_FORCE_MONO) != 0);
	forceMono->setAccessibleName(QTStr("Basic.AdvAudio.MonoSource").arg(sourceName));

	balance->setOrientation(Qt::Horizontal);
	balance->setMinimum(0);
	balance->setMaximum(100);
	balance->setTickPosition(QSlider::TicksAbove);
	balance->setTickInterval(50);
	balance->setAccessibleName(QTStr("Basic.AdvAudio.BalanceSource").arg(sourceName));
	// Without a program, a profile config or a ChannelSetup value, the slider stays enabled; only
	// an explicit "Mono" setup turns it off.
	const char *channels =
	    program && program->GetProfileConfig()
		? config_get_string(program->GetProfileConfig(), "Audio", "ChannelSetup")
		: nullptr;
	balance->setEnabled(!channels || strcmp(channels, "Mono") != 0);
	// The core's balance runs from 0 to 1 and the slider from 0 to 100, so a centred 0.5 shows as
	// 50.
	balance->setValue((int)(vek_source_get_balance_value(source) * 100.0f));

	syncOffset->setMinimum(-950);
	syncOffset->setMaximum(20000);
	syncOffset->setSuffix(" ms");
	// The core counts the offset in nanoseconds and the box in whole milliseconds: 1500000 shows
	// as 1. The range must be set first, since a spin box clamps a value to the limits it has at
	// that moment.
	syncOffset->setValue(int(vek_source_get_sync_offset(source) / 1000000));
	syncOffset->setFixedWidth(100);
	syncOffset->setAccessibleName(QTStr("Basic.AdvAudio.SyncOffsetSource").arg(sourceName));

	if (monitoringType)
		SetUpMonitoringType(sourceName);

	for (int i = 0; i < 6; i++) {
		// Bit i of the mask is track i + 1: a mask of 5 (binary 101) ticks tracks 1 and 3.
		mixers[i]->setChecked((mixerMask & (1u << i)) != 0);
		mixers[i]->setAccessibleName(
		    QString("Basic.Settings.Output.Adv.Audio.Track%1").arg(i + 1));
		mixerLayout->addWidget(mixers[i]);
	}

	// A second condition besides the one on the slider itself: a disabled container disables its
	// children, so balance can be moved only for a stereo source in a setup that is not mono.
	balanceContainer->setEnabled(vek_source_get_speaker_layout(source) == SPEAKERS_STEREO);
	active->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
	forceMono->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
	mixerContainer->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);

	// Kept until the widgets hold their first values. Connected earlier, each setValue above would
	// run an edit slot, writing rounded values back to the source and adding undo entries for
	// edits nobody made.
	ConnectEditors();

	// The dialog reads this name back in AddRow to find the row's sorted place.
	setObjectName(sourceName);
}

// Makes two editors for the same volume, one in decibels and one in percent, stacked so that one
// shows at a time. Both are kept up to date whichever is visible, so switching the unit needs no
// conversion.
void VEKAdvAudioCtrl::SetUpVolumeEditors(const QString &sourceName, float vol)
{
	// The minimum is one step below -96.0, and that extra step stands for silence: volumeChanged
	// treats anything under -96.0 as minus infinity. Qt shows the special value text only while
	// the box is at its minimum, so changing this limit means changing that test as well.
	volume->setMinimum(-96.1);
	volume->setMaximum(26.0);
	volume->setSingleStep(0.1);
	volume->setDecimals(1);
	volume->setSuffix(" dB");
	volume->setValue(vek_mul_to_db(vol));
	volume->setAccessibleName(QTStr("Basic.AdvAudio.VolumeSource").arg(sourceName));
	if (volume->value() < -96.0) {
		volume->setSpecialValueText("-inf dB");
		volume->setAccessibleDescription("-inf dB");
	}

	percent->setMinimum(0);
	// 2000% is a factor of 20, close to the decibel box's top: 26 dB is a factor of about 19.95.
	percent->setMaximum(2000);
	percent->setSuffix("%");
	percent->setValue((int)(vol * 100.0f));
	percent->setAccessibleName(QTStr("Basic.AdvAudio.VolumeSource").arg(sourceName));

	// The order fixes the page numbers SetVolumeDisplay uses: 0 for decibels, 1 for percent. Both
	// pages must be in the stack before it is called below.
	stackedWidget->addWidget(volume);
	stackedWidget->addWidget(percent);
	stackedWidget->setFixedWidth(100);
	SetVolumeDisplay(
	    (int)config_get_int(App()->GlobalConfig(), "BasicWindow", "AdvAudioVolumeType"));
}

// Each item carries its core enum value as data, so the code finds entries by value and does not
// depend on their order in the list.
void VEKAdvAudioCtrl::SetUpMonitoringType(const QString &sourceName)
{
	monitoringType->addItem(QTStr("Basic.AdvAudio.Monitoring.None"),
				(int)VEK_MONITORING_TYPE_NONE);
	monitoringType->addItem(QTStr("Basic.AdvAudio.Monitoring.MonitorOnly"),
				(int)VEK_MONITORING_TYPE_MONITOR_ONLY);
	monitoringType->addItem(QTStr("Basic.AdvAudio.Monitoring.Both"),
				(int)VEK_MONITORING_TYPE_MONITOR_AND_OUTPUT);
	monitoringType->setCurrentIndex(
	    monitoringType->findData((int)vek_source_get_monitoring_type(source)));
	monitoringType->setAccessibleName(QTStr("Basic.AdvAudio.MonitoringSource").arg(sourceName));
	monitoringType->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

// The spin boxes, slider and combo box report every change of value, including those made by code,
// so the Source... slots block their signals. The check boxes use clicked, which only a user's
// action emits.
void VEKAdvAudioCtrl::ConnectEditors()
{
	connect(volume.data(), &QDoubleSpinBox::valueChanged, this,
		&VEKAdvAudioCtrl::volumeChanged);
	connect(percent.data(), &QSpinBox::valueChanged, this, &VEKAdvAudioCtrl::percentChanged);
	connect(forceMono.data(), &QCheckBox::clicked, this, &VEKAdvAudioCtrl::downmixMonoChanged);
	connect(balance.data(), &QSlider::valueChanged, this, &VEKAdvAudioCtrl::balanceChanged);
	connect(balance.data(), &BalanceSlider::doubleClicked, this,
		&VEKAdvAudioCtrl::ResetBalance);
	connect(syncOffset.data(), &QSpinBox::valueChanged, this,
		&VEKAdvAudioCtrl::syncOffsetChanged);
	if (monitoringType)
		connect(monitoringType.data(), &QComboBox::currentIndexChanged, this,
			&VEKAdvAudioCtrl::monitoringTypeChanged);
	// clicked passes only the checked state, not which box sent it, so each track has a slot of
	// its own that supplies its index to setMixer.
	void (VEKAdvAudioCtrl::*mixerSlots[6])(bool) = {
	    &VEKAdvAudioCtrl::mixer1Changed, &VEKAdvAudioCtrl::mixer2Changed,
	    &VEKAdvAudioCtrl::mixer3Changed, &VEKAdvAudioCtrl::mixer4Changed,
	    &VEKAdvAudioCtrl::mixer5Changed, &VEKAdvAudioCtrl::mixer6Changed};
	for (int i = 0; i < 6; i++)
		connect(mixers[i].data(), &QCheckBox::clicked, this, mixerSlots[i]);
}

VEKAdvAudioCtrl::~VEKAdvAudioCtrl()
{
	// The two volume boxes, the balance slider and the six mixer boxes are missing here because
	// they are children of the listed containers and go with them. monitoringType may be null,
	// hence the test below.
	QWidget *widgets[] = {iconLabel,     nameLabel,      active,
			      stackedWidget, forceMono,      balanceContainer,
			      syncOffset,    monitoringType, mixerContainer};
	for (QWidget *widget : widgets)
		if (widget)
			widget->deleteLater();
	signals_.clear();
}

// Puts the row below everything the grid has ever held, since a QGridLayout's row count does not
// shrink. For a row already in the grid this is a move: Qt takes a widget out of its old cell when
// it is added again. The headers sit in row 0, so the first source lands in row 1.
void VEKAdvAudioCtrl::AddToGrid(QGridLayout *layout)
{
	int row = layout->rowCount();
	int column = 0;
	layout->addWidget(iconLabel, row, column++);
	layout->addWidget(nameLabel, row, column++);
	layout->addWidget(active, row, column++);
	layout->addWidget(stackedWidget, row, column++);
	layout->addWidget(forceMono, row, column++);
	layout->addWidget(balanceContainer, row, column++);
	layout->addWidget(syncOffset, row, column++);
	if (monitoringType)
		layout->addWidget(monitoringType, row, column++);
	layout->addWidget(mixerContainer, row, column++);
	layout->setAlignment(mixerContainer, Qt::AlignVCenter);
	layout->setHorizontalSpacing(15);
}

void VEKAdvAudioCtrl::SetIconShown(bool show)
{
	if (iconLabel)
		iconLabel->setVisible(show);
}

// Takes an int because the value also comes straight from the config; a number matching neither
// unit leaves the current page showing.
void VEKAdvAudioCtrl::SetVolumeDisplay(int unit)
{
	if (unit == (int)VolumeUnit::Decibel)
		stackedWidget->setCurrentIndex(0);
	else if (unit == (int)VolumeUnit::Percent)
		stackedWidget->setCurrentIndex(1);
}

// This and the following Source... slots bring a change in the source to the widgets. They test
// the guarded pointers first, which turn null if a widget has been destroyed.
void VEKAdvAudioCtrl::SourceActiveChanged(bool isActive)
{
	if (active)
		SetStatus(active, isActive);
}

void VEKAdvAudioCtrl::SourceVolumeChanged(float value)
{
	if (!volume || !percent)
		return;
	// Without the blockers, showing a new volume would count as an edit. Setting -0.5 dB gives a
	// factor of about 0.944, the percent box takes 94, and percentChanged would then write 0.94
	// back over the exact value and push a second undo entry.
	QSignalBlocker blockVolume(volume.data());
	QSignalBlocker blockPercent(percent.data());
	volume->setValue(vek_mul_to_db(value));
	// Rounds to the nearest whole percent: 0.256 shows as 26.
	percent->setValue((int)std::lround(value * 100.0f));
}

void VEKAdvAudioCtrl::SourceSyncChanged(int64_t offset)
{
	if (!syncOffset)
		return;
	QSignalBlocker block(syncOffset.data());
	syncOffset->setValue(int(offset / 1000000));
}

void VEKAdvAudioCtrl::SourceFlagsChanged(uint32_t flags)
{
	if (!forceMono)
		return;
	QSignalBlocker block(forceMono.data());
	forceMono->setChecked((flags & VEK_SOURCE_FLAG_FORCE_MONO) != 0);
}

void VEKAdvAudioCtrl::SourceMonitoringTypeChanged(int type)
{
	if (!monitoringType)
		return;
	QSignalBlocker block(monitoringType.data());
	// For a type that is not in the list findData returns -1, which leaves the combo box with
	// nothing selected.
	monitoringType->setCurrentIndex(monitoringType->findData(type));
}

void VEKAdvAudioCtrl::SourceMixersChanged(uint32_t mask)
{
	for (int i = 0; i < 6; i++) {
		if (!mixers[i])
			continue;
		QSignalBlocker block(mixers[i].data());
		mixers[i]->setChecked((mask & (1u << i)) != 0);
	}
}

void VEKAdvAudioCtrl::SourceBalanceChanged(int value)
{
	if (!balance)
		return;
	QSignalBlocker block(balance.data());
	balance->setValue(value);
}

void VEKAdvAudioCtrl::SetSourceName(QString newName)
{
	if (nameLabel)
		SetLabelTextLimited(nameLabel, newName, nameLimit);
}

// Records an edit the caller has already made. undo and redo are wrapped so that they get the
// source by name, and the name is passed as the data for both directions; nothing in the entry
// refers to this row, which may be gone when it runs. Volume, balance and sync edits pass
// repeatable as true, mono and monitoring as false.
void VEKAdvAudioCtrl::Push(const char *key, bool repeatable,
			   const std::function<void(vek_source_t *)> &undo,
			   const std::function<void(vek_source_t *)> &redo)
{
	// Without a program the edit still stands on the source; only the undo entry is left out.
	if (!program)
		return;
	std::string name = vek_source_get_name(source);
	auto apply = [](std::function<void(vek_source_t *)> set) {
		return [set](const std::string &sourceName) { set(SourceNamed(sourceName)); };
	};
	program->Undo().add_action(QTStr(key).arg(QT_UTF8(name.c_str())), apply(undo), apply(redo),
				   name, name, repeatable);
}

void VEKAdvAudioCtrl::volumeChanged(double db)
{
	// Read before the new value is set, since the source is the only place the old one is kept.
	// The other edit slots do the same.
	float previous = vek_source_get_volume(source);
	// Only the extra step at -96.1 gets here. It is turned into minus infinity so that the bottom
	// of the range means silence and not a very faint level.
	if (db < -96.0) {
		volume->setSpecialValueText("-inf dB");
		db = -INFINITY;
	}
	float value = vek_db_to_mul((float)db);
	vek_source_set_volume(source, value);
	Push("Undo.Volume.Change", true, Setter(vek_source_set_volume, previous),
	     Setter(vek_source_set_volume, value));
}

// The same edit as volumeChanged with the same undo text, at 100 to a factor of 1. The decibel box
// follows through the source's volume signal.
void VEKAdvAudioCtrl::percentChanged(int value)
{
	float previous = vek_source_get_volume(source);
	float next = (float)value / 100.0f;
	vek_source_set_volume(source, next);
	Push("Undo.Volume.Change", true, Setter(vek_source_set_volume, previous),
	     Setter(vek_source_set_volume, next));
}

void VEKAdvAudioCtrl::balanceChanged(int value)
{
	float previous = vek_source_get_balance_value(source);
	float next = (float)value / 100.0f;
	// Snaps to the centre: 41 to 59 become 50, while 40 and 60 stay as they are. The blocker keeps
	// the corrected setValue from entering this slot again, and next is set by hand because it was
	// worked out from the unsnapped position.
	if (std::abs(50 - value) < 10) {
		QSignalBlocker block(balance.data());
		balance->setValue(50);
		next = 0.5f;
	}
	vek_source_set_balance_value(source, next);
	Push("Undo.Balance.Change", true, Setter(vek_source_set_balance_value, previous),
	     Setter(vek_source_set_balance_value, next));
}

void VEKAdvAudioCtrl::ResetBalance()
{
	// Goes through balanceChanged by way of valueChanged, so the source and the undo stack are
	// updated there. A slider already at 50 emits nothing, and no entry is added.
	balance->setValue(50);
}

void VEKAdvAudioCtrl::syncOffsetChanged(int milliseconds)
{
	int64_t previous = vek_source_get_sync_offset(source);
	// Compared in milliseconds, so an offset the box cannot show exactly is kept: with 1500000 ns
	// on the source, a box value of 1 writes nothing.
	if (previous / 1000000 == milliseconds)
		return;
	// Widened before multiplying: the box's maximum of 20000 ms is 20000000000 ns, too large for a
	// 32-bit int.
	int64_t next = (int64_t)milliseconds * 1000000;
	vek_source_set_sync_offset(source, next);
	Push("Undo.SyncOffset.Change", true, Setter(vek_source_set_sync_offset, previous),
	     Setter(vek_source_set_sync_offset, next));
}

void VEKAdvAudioCtrl::downmixMonoChanged(bool checked)
{
	uint32_t flags = vek_source_get_flags(source);
	// Past this test the source is known to have had the opposite state, which is why
	// MonoSetter(!checked) below is a correct undo.
	if (((flags & VEK_SOURCE_FLAG_FORCE_MONO) != 0) == checked)
		return;
	MonoSetter(checked)(source);
	Push(checked ? "Undo.ForceMono.On" : "Undo.ForceMono.Off", false, MonoSetter(!checked),
	     MonoSetter(checked));
}

void VEKAdvAudioCtrl::monitoringTypeChanged(int index)
{
	auto previous = vek_source_get_monitoring_type(source);
	auto next = (enum vek_monitoring_type)monitoringType->itemData(index).toInt();
	vek_source_set_monitoring_type(source, next);
	const char *type = next == VEK_MONITORING_TYPE_NONE           ? "none"
			   : next == VEK_MONITORING_TYPE_MONITOR_ONLY ? "monitor only"
								      : "monitor and output";
	const char *name = vek_source_get_name(source);
	blog(LOG_INFO, "User changed audio monitoring for source '%s' to: %s",
	     name ? name : "(null)", type);
	Push("Undo.MonitoringType.Change", false, Setter(vek_source_set_monitoring_type, previous),
	     Setter(vek_source_set_monitoring_type, next));
}

// Sets or clears one track's bit and leaves the others: with a mask of 3 (tracks 1 and 2), ticking
// index 2 gives 7 and unticking index 0 gives 2. The undo entry holds the whole mask from before
// and after the edit. As a free function it has no access to Push, so it builds its own entry.
void setMixer(ProgramContext *program, vek_source_t *source, int index, bool checked)
{
	uint32_t previous = vek_source_get_audio_mixers(source);
	uint32_t next = checked ? (previous | (1u << index)) : (previous & ~(1u << index));
	vek_source_set_audio_mixers(source, next);
	if (!program)
		return;
	std::string name = vek_source_get_name(source);
	auto apply = [](uint32_t mask) {
		return [mask](const std::string &sourceName) {
			vek_source_set_audio_mixers(SourceNamed(sourceName), mask);
		};
	};
	program->Undo().add_action(QTStr("Undo.Mixers.Change").arg(QT_UTF8(name.c_str())),
				   apply(previous), apply(next), name, name, false);
}

void VEKAdvAudioCtrl::mixer1Changed(bool checked)
{
	setMixer(program, source, 0, checked);
}
void VEKAdvAudioCtrl::mixer2Changed(bool checked)
{
	setMixer(program, source, 1, checked);
}
void VEKAdvAudioCtrl::mixer3Changed(bool checked)
{
	setMixer(program, source, 2, checked);
}
void VEKAdvAudioCtrl::mixer4Changed(bool checked)
{
	setMixer(program, source, 3, checked);
}
void VEKAdvAudioCtrl::mixer5Changed(bool checked)
{
	setMixer(program, source, 4, checked);
}
void VEKAdvAudioCtrl::mixer6Changed(bool checked)
{
	setMixer(program, source, 5, checked);
}

/* The dialog. */

VEKBasicAdvAudio::VEKBasicAdvAudio(QWidget *parent, const SourceDialogParts &parts_)
    : QDialog(parent), parts(parts_)
{
	// Connected before AddListed walks the sources, so one that becomes active in between is not
	// missed. If it arrives both ways, AddRow drops the second. These signals match the "active
	// only" box, which starts ticked.
	ConnectSignals("source_activate", "source_deactivate");

	setObjectName("VEKAdvAudio");
	setWindowTitle(QTStr("Basic.AdvAudio"));
	resize(1100, 340);
	setSizeGripEnabled(true);
	auto *outer = new QVBoxLayout(this);
	auto *scrollArea = new QScrollArea(this);
	scrollArea->setObjectName("scrollArea");
	scrollArea->setWidgetResizable(true);
	auto *contents = new QWidget;
	contents->setObjectName("scrollAreaWidgetContents");
	auto *contentsLayout = new QVBoxLayout(contents);
	contentsLayout->setContentsMargins(4, 4, 4, 4);
	contentsLayout->setSpacing(0);
	mainLayout = new QGridLayout;
	mainLayout->setObjectName("mainLayout");
	mainLayout->setVerticalSpacing(4);
	contentsLayout->addLayout(mainLayout);
	contentsLayout->addStretch();
	scrollArea->setWidget(contents);

	// Returns the widget it was given, so a label can be made, set in bold and added to the grid
	// in one expression.
	auto header = [](QWidget *widget) {
		QFont font = widget->font();
		font.setWeight(QFont::Bold);
		widget->setFont(font);
		return widget;
	};
	iconHeader = header(new QLabel);
	mainLayout->addWidget(iconHeader, 0, 0);
	mainLayout->addWidget(header(new QLabel(QTStr("Basic.AdvAudio.Name"))), 0, 1);
	mainLayout->addWidget(header(new QLabel(QTStr("Basic.Stats.Status"))), 0, 2);
	auto *volumeHeader = new QWidget;
	auto *volumeHeaderLayout = new QHBoxLayout(volumeHeader);
	volumeHeaderLayout->setContentsMargins(0, 0, 0, 0);
	volumeHeaderLayout->addWidget(header(new QLabel(QTStr("Basic.AdvAudio.Volume"))));
	auto *usePercent = new QCheckBox("%");
	usePercent->setObjectName("usePercent");
	volumeHeaderLayout->addWidget(usePercent);
	mainLayout->addWidget(volumeHeader, 0, 3);
	const char *headers[] = {"Basic.AdvAudio.Mono", "Basic.AdvAudio.Balance",
				 "Basic.AdvAudio.SyncOffset", "Basic.AdvAudio.Monitoring",
				 "Basic.AdvAudio.AudioTracks"};
	for (int i = 0; i < 5; i++)
		mainLayout->addWidget(header(new QLabel(QTStr(headers[i]))), 0, 4 + i);

	auto *bottom = new QHBoxLayout;
	auto *activeOnly = new QCheckBox(QTStr("Basic.AdvAudio.ActiveOnly"));
	activeOnly->setObjectName("activeOnly");
	// Set before toggled is connected, so it does not call ShowActiveOnly; showInactive already
	// starts out false to match.
	activeOnly->setChecked(true);
	auto *closeButton = new QPushButton(QTStr("Close"));
	closeButton->setObjectName("closeButton");
	bottom->addWidget(activeOnly);
	bottom->addStretch();
	bottom->addWidget(closeButton);
	outer->addWidget(scrollArea);
	outer->addLayout(bottom);
	connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
	connect(usePercent, &QCheckBox::toggled, this, &VEKBasicAdvAudio::ShowVolumeInPercent);
	connect(activeOnly, &QCheckBox::toggled, this, &VEKBasicAdvAudio::ShowActiveOnly);

	// 1 is VolumeUnit::Percent. The toggle runs ShowVolumeInPercent, which finds no rows yet and
	// writes the same value back; rows made later read the unit from the config themselves.
	if (config_get_int(App()->GlobalConfig(), "BasicWindow", "AdvAudioVolumeType") == 1)
		usePercent->setChecked(true);

	QObject *shortcuts = CreateShortcutFilter();
	shortcuts->setParent(this);
	installEventFilter(shortcuts);
	// Needs mainLayout and its header row in place, because each new row is put below what the
	// grid already holds.
	AddListed();

	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	// Closing the dialog destroys it, so the destructor's save runs on every close and an owner
	// must not keep a plain pointer to it.
	setAttribute(Qt::WA_DeleteOnClose, true);
}

// Clearing parts also covers what comes later: rows added from now on get no program, and the
// destructor finds no saveProject to call.
void VEKBasicAdvAudio::ForgetProgram()
{
	parts = {};
	for (VEKAdvAudioCtrl *control : controls)
		control->ForgetProgram();
}

VEKBasicAdvAudio::~VEKBasicAdvAudio()
{
	for (VEKAdvAudioCtrl *control : controls)
		delete control;
	controls.clear();
	// Runs once as the dialog goes, not after each edit. It is empty after ForgetProgram or when
	// the dialog was made without the program.
	if (parts.saveProject)
		parts.saveProject();
	sourceAddedSignal.Disconnect();
	sourceRemovedSignal.Disconnect();
}

// Ties the two handlers to whichever pair of core signals fits the mode: activate and deactivate
// when only active sources are listed, create and remove when all are.
void VEKBasicAdvAudio::ConnectSignals(const char *added, const char *removed)
{
	signal_handler_t *handler = vek_get_signal_handler();
	sourceAddedSignal.Connect(handler, added, OnSourceAdded, this);
	sourceRemovedSignal.Connect(handler, removed, OnSourceRemoved, this);
}

// Adds a row for each audio source the current mode lists. Sources that already have one are
// passed over by AddRow, so this can run again on a dialog that has rows.
void VEKBasicAdvAudio::AddListed()
{
	vek_enum_sources(
	    [](void *param, vek_source_t *source) {
		    auto *dialog = static_cast<VEKBasicAdvAudio *>(param);
		    if ((vek_source_get_output_flags(source) & VEK_SOURCE_AUDIO) &&
			(dialog->showInactive || vek_source_active(source)))
			    dialog->AddRow(source);
		    return true;
	    },
	    this);
}

void VEKBasicAdvAudio::OnSourceAdded(void *param, calldata_t *calldata)
{
	// Wrapped in a handle at once, so the queued call carries that and not a bare pointer taken
	// from the call data.
	VEKSource source((vek_source_t *)calldata_ptr(calldata, "source"));
	InvokeOnUIThread(
	    static_cast<VEKBasicAdvAudio *>(param),
	    [source](auto *target) { target->SourceAdded(source); }, Qt::AutoConnection);
}

void VEKBasicAdvAudio::OnSourceRemoved(void *param, calldata_t *calldata)
{
	VEKSource source((vek_source_t *)calldata_ptr(calldata, "source"));
	InvokeOnUIThread(
	    static_cast<VEKBasicAdvAudio *>(param),
	    [source](auto *target) { target->SourceRemoved(source); }, Qt::AutoConnection);
}

void VEKBasicAdvAudio::SourceAdded(VEKSource source)
{
	if (source && (vek_source_get_output_flags(source) & VEK_SOURCE_AUDIO))
		AddRow(source);
}

// Also runs when a source is merely deactivated, if only active sources are listed. A source
// without a row is ignored, and the search can stop at the first match because AddRow allows one
// row per source.
void VEKBasicAdvAudio::SourceRemoved(VEKSource source)
{
	if (!source || !(vek_source_get_output_flags(source) & VEK_SOURCE_AUDIO))
		return;
	for (auto it = controls.begin(); it != controls.end(); ++it) {
		if ((*it)->GetSource() != source.Get())
			continue;
		delete *it;
		controls.erase(it);
		return;
	}
}

void VEKBasicAdvAudio::AddRow(vek_source_t *source)
{
	for (VEKAdvAudioCtrl *control : controls)
		if (control->GetSource() == source)
			return;
	auto *row = new VEKAdvAudioCtrl(mainLayout, source, parts);
	const QString name = row->objectName();
	// Finds the first row that sorts after the new one, which keeps controls in order without
	// sorting it again; a row with an equal name goes behind those already there.
	auto at = std::find_if(controls.begin(), controls.end(), [&](VEKAdvAudioCtrl *c) {
		return QString::localeAwareCompare(c->objectName(), name) > 0;
	});
	controls.insert(at, row);
	// A grid cannot insert a row in the middle, so all rows are added again in order. With two
	// sources in grid rows 1 and 2, a third moves them all to rows 3 to 5; the emptied rows take
	// up no space.
	for (VEKAdvAudioCtrl *control : controls)
		control->AddToGrid(mainLayout);
}

void VEKBasicAdvAudio::SetIconsVisible(bool visible)
{
	showIcons = visible;
	iconHeader->setVisible(visible);
	for (VEKAdvAudioCtrl *control : controls)
		control->SetIconShown(visible);
}

// Changes which signals add and remove rows, then brings the list into line: showing more only
// adds what is missing, showing less deletes the rows of inactive sources. showInactive must be
// set before AddListed, which reads it.
void VEKBasicAdvAudio::ShowInactiveSources(bool show)
{
	if (show == showInactive)
		return;
	showInactive = show;
	sourceAddedSignal.Disconnect();
	sourceRemovedSignal.Disconnect();
	if (show) {
		ConnectSignals("source_create", "source_remove");
		AddListed();
		// AddListed has just made rows whose icons start out visible, so the dialog's setting is
		// applied to all of them again.
		SetIconsVisible(showIcons);
		return;
	}
	ConnectSignals("source_activate", "source_deactivate");
	for (auto it = controls.begin(); it != controls.end();) {
		if (vek_source_active((*it)->GetSource())) {
			++it;
			continue;
		}
		delete *it;
		// erase returns the next element, so the iterator moves on only in the branch that keeps a
		// row.
		it = controls.erase(it);
	}
}

// Switches the rows that exist and stores the unit, which is where rows created afterwards find
// it.
void VEKBasicAdvAudio::ShowVolumeInPercent(bool checked)
{
	VolumeUnit unit = checked ? VolumeUnit::Percent : VolumeUnit::Decibel;
	for (VEKAdvAudioCtrl *control : controls)
		control->SetVolumeDisplay((int)unit);
	config_set_int(App()->GlobalConfig(), "BasicWindow", "AdvAudioVolumeType", (int)unit);
}

// The box says "active only" while the dialog's state is "show inactive", hence the negation.
void VEKBasicAdvAudio::ShowActiveOnly(bool checked)
{
	ShowInactiveSources(!checked);
}
