/*
 * Builds a mixer strip around a fader and a level meter that it creates, attaches to its source
 * and destroys. A slider move sets the fader's deflection; changes from the core come back through
 * static callbacks, and the UI thread then reads the fader again with the slider's signals
 * blocked, so they are not recorded as the user's edits. Edits made on the strip go to the undo
 * stack as old and new values, with the source's name as the entry's data. Level callbacks skip
 * the UI thread and write straight into the meter widget.
 */
#include "widgets/volume-control.hpp"
#include "widgets/volume-meter.hpp"
#include "vek-app.hpp"
#include "widgets/undo-stack.hpp"
#include "app-core/ui-tasks.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

static QString DbText(vek_fader_t *fader)
{
	// Just levels below -96 dB turn into -inf: -96 itself is still shown as a number, and -12.34
	// becomes -12.3 dB.
	const float db = vek_fader_get_db(fader);
	return db < -96.0f ? QString("-inf dB") : QString::number(db, 'f', 1) + " dB";
}

VolumeSlider::VolumeSlider(vek_fader_t *fader, Qt::Orientation orientation, QWidget *parent)
    : SliderIgnoreScroll(orientation, parent), fad(fader)
{
}

VolumeAccessibleInterface::VolumeAccessibleInterface(QWidget *widget)
    : QAccessibleWidget(widget, QAccessible::Client)
{
}

QAccessible::Role VolumeAccessibleInterface::role() const
{
	return QAccessible::Slider;
}

QString VolumeAccessibleInterface::text(QAccessible::Text t) const
{
	// The cast relies on accessibleFactory, which makes this interface only for objects whose
	// class name is VolumeSlider.
	auto *slider = static_cast<VolumeSlider *>(widget());
	if (t == QAccessible::Value && slider->isVisible())
		return DbText(slider->fad);
	return QAccessibleWidget::text(t);
}

QAccessibleInterface *accessibleFactory(const QString &classname, QObject *object)
{
	if (classname == QLatin1String("VolumeSlider") && object && object->isWidgetType())
		return new VolumeAccessibleInterface(static_cast<QWidget *>(object));
	// Null leaves the object to the other installed factories and to Qt's own interfaces.
	return nullptr;
}

void VolControl::CoreVolumeChanged(void *data, float)
{
	// The level passed in is ignored: VolumeChanged reads the fader when it runs, so a row of
	// queued calls still ends at the latest value.
	InvokeOnUIThread(
	    static_cast<VolControl *>(data), [](auto *target) { target->VolumeChanged(); },
	    Qt::AutoConnection);
}

void VolControl::CoreVolumeLevel(void *data, const float magnitude[MAX_AUDIO_CHANNELS],
				 const float peak[MAX_AUDIO_CHANNELS],
				 const float inputPeak[MAX_AUDIO_CHANNELS])
{
	static_cast<VolControl *>(data)->volMeter->StoreLevels(magnitude, peak, inputPeak);
}

void VolControl::CoreVolumeMuted(void *data, calldata_t *calldata)
{
	const bool muted = calldata_bool(calldata, "muted");
	InvokeOnUIThread(
	    static_cast<VolControl *>(data), [muted](auto *target) { target->VolumeMuted(muted); },
	    Qt::AutoConnection);
}

// The order of the body matters: widgets first, then callbacks, then the source is attached, and
// last the slider is set from the attached fader. source_ is moved from, so the body reads the
// member.
VolControl::VolControl(VEKSource source_, bool showConfig, bool vertical_)
    : source(std::move(source_)), fader(vek_fader_create(VEK_FADER_LOG)),
      volmeter(vek_volmeter_create(VEK_FADER_LOG)), vertical(vertical_)
{
	const QString sourceName = QT_UTF8(vek_source_get_name(source));

	nameLabel = new QLabel();
	dbLabel = new QLabel();
	mute = new MuteCheckBox();
	setObjectName(sourceName);

	if (showConfig) {
		config = new QPushButton(this);
		config->setProperty("themeID", "menuIconSmall");
		config->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
		config->setMaximumSize(22, 22);
		config->setAutoDefault(false);
		config->setAccessibleName(QTStr("VolControl.Properties").arg(sourceName));
		connect(config, &QAbstractButton::clicked, this, &VolControl::ConfigClicked);
	}

	auto *mainLayout = new QVBoxLayout;
	mainLayout->setContentsMargins(4, 4, 4, 4);
	mainLayout->setSpacing(2);

	if (vertical) {
		// Each call adds a new centred row below the last, so the order of the calls is the layout
		// from top to bottom.
		auto row = [&] {
			auto *layout = new QHBoxLayout;
			layout->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
			layout->setContentsMargins(0, 0, 0, 0);
			layout->setSpacing(0);
			mainLayout->addLayout(layout);
			return layout;
		};
		row()->addWidget(nameLabel);
		row()->addWidget(dbLabel);
		QHBoxLayout *meterRow = row();
		volMeter = new VolumeMeter(nullptr, volmeter, true);
		slider = new VolumeSlider(fader, Qt::Vertical);
		meterRow->addWidget(volMeter);
		meterRow->addWidget(slider);
		QHBoxLayout *buttonRow = row();
		if (config)
			buttonRow->addWidget(config);
		buttonRow->addItem(
		    new QSpacerItem(3, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
		buttonRow->addWidget(mute);

		QFont font = nameLabel->font();
		font.setPointSizeF(font.pointSizeF() * 0.8);
		nameLabel->setFont(font);
		setMaximumWidth(110);
	} else {
		auto *textRow = new QHBoxLayout;
		textRow->setContentsMargins(0, 0, 0, 0);
		textRow->addWidget(nameLabel);
		textRow->addWidget(dbLabel);
		textRow->setAlignment(nameLabel, Qt::AlignLeft);
		textRow->setAlignment(dbLabel, Qt::AlignRight);
		mainLayout->addLayout(textRow);

		volMeter = new VolumeMeter(nullptr, volmeter, false);
		mainLayout->addWidget(volMeter);

		auto *controlRow = new QHBoxLayout;
		controlRow->setContentsMargins(0, 0, 0, 0);
		controlRow->setSpacing(5);
		slider = new VolumeSlider(fader, Qt::Horizontal);
		controlRow->addWidget(slider);
		controlRow->addWidget(mute);
		if (config)
			controlRow->addWidget(config);
		// config is null unless showConfig was set, hence the test in the loop.
		for (QWidget *w : {(QWidget *)slider, (QWidget *)mute, (QWidget *)config})
			if (w)
				controlRow->setAlignment(w, Qt::AlignVCenter);
		mainLayout->addLayout(controlRow);
	}
	setLayout(mainLayout);

	// A click on the meter thus gives the slider the focus, and VolumeMeter::wheelEvent sends the
	// wheel to the same proxy.
	volMeter->setFocusProxy(slider);

	nameLabel->setText(sourceName);
	slider->setMinimum(0);
	// A position is a deflection times 4096, so 2048 stands for 0.5. SliderChanged, VolumeChanged
	// and the first setting below use the same factor and must change together with it.
	slider->setMaximum(4096);
	const bool muted = vek_source_muted(source);
	mute->setChecked(muted);
	volMeter->muted = muted;
	mute->setAccessibleName(QTStr("VolControl.Mute").arg(sourceName));

	// The widgets must exist by now, as the callbacks reach into them and the audio thread may do
	// so as soon as it is connected.
	vek_fader_add_callback(fader, CoreVolumeChanged, this);
	vek_volmeter_add_callback(volmeter, CoreVolumeLevel, this);
	signal_handler_connect(vek_source_get_signal_handler(source), "mute", CoreVolumeMuted,
			       this);
	connect(slider, &QSlider::valueChanged, this, &VolControl::SliderChanged);
	connect(mute, &QAbstractButton::clicked, this, &VolControl::SetMuted);

	// Attached before the slider is first set, because the fader's deflection reflects this source
	// only from here on.
	vek_fader_attach_source(fader, source);
	vek_volmeter_attach_source(volmeter, source);

	SetSliderAbsoluteSet(slider);

	{
		// valueChanged is already connected; unblocked, this would run SliderChanged and write the
		// rounded position back to the source.
		const QSignalBlocker block(slider);
		slider->setValue((int)(vek_fader_get_deflection(fader) * 4096.0f));
	}
	updateText();
}

// The callbacks carry this as their parameter, so they are removed before anything is destroyed.
// The child VolumeMeter is deleted after this body and still holds the volmeter pointer, so its
// destructor must not use it.
VolControl::~VolControl()
{
	vek_fader_remove_callback(fader, CoreVolumeChanged, this);
	vek_volmeter_remove_callback(volmeter, CoreVolumeLevel, this);
	signal_handler_disconnect(vek_source_get_signal_handler(source), "mute", CoreVolumeMuted,
				  this);
	vek_fader_destroy(fader);
	vek_volmeter_destroy(volmeter);
	if (contextMenu)
		contextMenu->close();
}

QString VolControl::GetName() const
{
	return nameLabel->text();
}

void VolControl::SetName(const QString &newName)
{
	nameLabel->setText(newName);
}

void VolControl::SetMeterDecayRate(qreal q)
{
	volMeter->setPeakDecayRate(q);
}

void VolControl::SetPeakMeterType(enum vek_peak_meter_type peakMeterType)
{
	vek_volmeter_set_peak_meter_type(volmeter, peakMeterType);
	// True peak raises both limits by 7 dB: warning from -20 to -13, error from -9 to -2.
	const bool truePeak = peakMeterType == VEK_PEAK_METER_TRUE;
	volMeter->setWarningLevel(truePeak ? -13.0 : -20.0);
	volMeter->setErrorLevel(truePeak ? -2.0 : -9.0);
}

void VolControl::EnableSlider(bool enable)
{
	slider->setEnabled(enable);
}

void VolControl::RefreshColors()
{
	volMeter->setBackgroundNominalColor(volMeter->getBackgroundNominalColor());
	volMeter->setBackgroundWarningColor(volMeter->getBackgroundWarningColor());
	volMeter->setBackgroundErrorColor(volMeter->getBackgroundErrorColor());
	volMeter->setForegroundNominalColor(volMeter->getForegroundNominalColor());
	volMeter->setForegroundWarningColor(volMeter->getForegroundWarningColor());
	volMeter->setForegroundErrorColor(volMeter->getForegroundErrorColor());
}

void VolControl::VolumeChanged()
{
	{
		// Without the block SliderChanged would take this move for the user's, set the fader again
		// and add an undo entry.
		const QSignalBlocker block(slider);
		slider->setValue((int)(vek_fader_get_deflection(fader) * 4096.0f));
	}
	updateText();
}

// Also the way back for the strip's own clicks and for undo. setChecked does not emit clicked, so
// SetMuted is not run again and no further entry is made.
void VolControl::VolumeMuted(bool muted)
{
	if (mute->isChecked() != muted)
		mute->setChecked(muted);
	volMeter->muted = muted;
}

/* Undo and redo find the source by name: it may have been made anew. */
static void SetMutedByName(const std::string &name, bool muted)
{
	vek_source_t *source = vek_get_source_by_name(name.c_str());
	vek_source_set_muted(source, muted);
	vek_source_release(source);
}

// Goes to the source and not to a fader, since the strip that recorded the edit may be gone when
// it is undone.
static void SetVolumeByName(const std::string &name, float volume)
{
	vek_source_t *source = vek_get_source_by_name(name.c_str());
	vek_source_set_volume(source, volume);
	vek_source_release(source);
}

// The previous state has to be read before the new one is set. The closures hold plain values and
// no pointer to the strip, so the entry stays usable after the strip is deleted. It is not
// repeatable: each click can be undone by itself.
void VolControl::SetMuted(bool checked)
{
	const bool previous = vek_source_muted(source);
	vek_source_set_muted(source, checked);

	if (!undoStack)
		return;
	const char *name = vek_source_get_name(source);
	undoStack->add_action(
	    QTStr(checked ? "Undo.Volume.Mute" : "Undo.Volume.Unmute").arg(QT_UTF8(name)),
	    [previous](const std::string &data) { SetMutedByName(data, previous); },
	    [checked](const std::string &data) { SetMutedByName(data, checked); }, name, name);
}

// The volume is read from the source before and after the fader moves, so undo restores the exact
// old volume and not the nearest slider step. The entry is repeatable, so the many small steps of
// one drag can merge into one.
void VolControl::SliderChanged(int vol)
{
	const float previous = vek_source_get_volume(source);
	vek_fader_set_deflection(fader, float(vol) / 4096.0f);
	updateText();
	const float now = vek_source_get_volume(source);

	if (!undoStack)
		return;
	const char *name = vek_source_get_name(source);
	undoStack->add_action(
	    QTStr("Undo.Volume.Change").arg(QT_UTF8(name)),
	    [previous](const std::string &data) { SetVolumeByName(data, previous); },
	    [now](const std::string &data) { SetVolumeByName(data, now); }, name, name, true);
}

// Call it after the fader has its new level, since the text is read from the fader and not from
// the slider.
void VolControl::updateText()
{
	dbLabel->setText(DbText(fader));
	const QString name = QT_UTF8(vek_source_get_name(source));
	slider->setAccessibleName(
	    QTStr(vek_source_muted(source) ? "VolControl.SliderMuted" : "VolControl.SliderUnmuted")
		.arg(name));
}
