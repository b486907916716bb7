#pragma once

/* One strip of the audio mixer: the source's name, its fader level, a level
 * meter, a volume slider, a mute box and, when asked for, a menu button.
 * Fader and mute changes made anywhere reach the strip as queued calls of
 * its slots; changes made through it are recorded on the main window's undo
 * stack. Levels go straight from the audio thread into the meter. UI thread
 * otherwise. */

#include "widgets/slider-ignorewheel.hpp"
#include "widgets/vek-handles.hpp"

#include <QAccessibleWidget>
#include <QCheckBox>
#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class VolumeMeter;

/* Its class name lets themes draw the mute box as a speaker. */
class MuteCheckBox : public QCheckBox
{
	Q_OBJECT
};

class VolumeSlider : public SliderIgnoreScroll
{
	Q_OBJECT

      public:
	/* Not owned: the strip's fader, read by the accessibility interface. */
	vek_fader_t *fad;

	VolumeSlider(vek_fader_t *fader, Qt::Orientation orientation, QWidget *parent = nullptr);
};

/* Reads the fader's level out as the slider's value. */
class VolumeAccessibleInterface : public QAccessibleWidget
{
      public:
	explicit VolumeAccessibleInterface(QWidget *widget);

	QString text(QAccessible::Text t) const override;
	QAccessible::Role role() const override;
};

/* The accessibility factory the program installs once its application
 * object exists. */
QAccessibleInterface *accessibleFactory(const QString &classname, QObject *object);

class undo_stack;

class VolControl : public QWidget
{
	Q_OBJECT

	VEKSource source;
	QLabel *nameLabel;
	QLabel *dbLabel;
	VolumeMeter *volMeter;
	VolumeSlider *slider;
	MuteCheckBox *mute;
	QPushButton *config = nullptr;
	vek_fader_t *fader;
	vek_volmeter_t *volmeter;
	bool vertical;
	QMenu *contextMenu = nullptr;
	/* Where mute and volume edits are recorded; none for a strip alone. */
	undo_stack *undoStack = nullptr;

	static void CoreVolumeChanged(void *data, float db);
	static void CoreVolumeLevel(void *data, const float magnitude[MAX_AUDIO_CHANNELS],
				    const float peak[MAX_AUDIO_CHANNELS],
				    const float inputPeak[MAX_AUDIO_CHANNELS]);
	static void CoreVolumeMuted(void *data, calldata_t *calldata);

      public:
	explicit VolControl(VEKSource source, bool showConfig = false, bool vertical = false);
	~VolControl() override;

	vek_source_t *GetSource() const { return source; }
	QString GetName() const;
	void SetName(const QString &newName);

	void SetMeterDecayRate(qreal q);
	void SetPeakMeterType(enum vek_peak_meter_type peakMeterType);
	void EnableSlider(bool enable);
	void RefreshColors();

	/* The main window's context menu while it is open for this strip;
	 * closed when the strip goes. */
	void SetContextMenu(QMenu *menu) { contextMenu = menu; }
	/* The stack outlives the strip. */
	void SetUndoStack(undo_stack *stack) { undoStack = stack; }

	VolumeMeter *GetMeter() const { return volMeter; }
	VolumeSlider *GetSlider() const { return slider; }
	QCheckBox *GetMuteBox() const { return mute; }
	QLabel *GetDbLabel() const { return dbLabel; }
	QPushButton *GetConfigButton() const { return config; }

      signals:
	void ConfigClicked();

      private slots:
	void VolumeChanged();
	void VolumeMuted(bool muted);
	void SetMuted(bool checked);
	void SliderChanged(int vol);
	void updateText();
};
