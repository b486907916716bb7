#pragma once

/* The advanced audio properties: one row of controls per audio source in a
 * grid. Edits go to the source and onto the main window's undo stack; the
 * rows follow the sources' signals. Core signal handlers run on any core
 * thread and only queue slots by name; everything else is UI thread. */

#include "dialogs/source-dialog-parts.hpp"
#include "widgets/vek-handles.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>

#include <functional>
#include <vector>

class QGridLayout;

enum class VolumeUnit { Decibel = 0, Percent = 1 };

class BalanceSlider : public QSlider
{
	Q_OBJECT

      public:
	using QSlider::QSlider;

      signals:
	void doubleClicked();

      protected:
	void mouseDoubleClickEvent(QMouseEvent *event) override;
};

/* One source's row. Not a widget: the grid's widgets are its own, reached
 * through guarded pointers, and deleted (later) with it. */
class VEKAdvAudioCtrl : public QObject
{
	Q_OBJECT

	VEKSource source;
	/* The edits' undo entries; null without the program. */
	ProgramContext *program;
	QPointer<QLabel> iconLabel;
	QPointer<QLabel> nameLabel;
	QPointer<QLabel> active;
	QPointer<QStackedWidget> stackedWidget;
	QPointer<QDoubleSpinBox> volume;
	QPointer<QSpinBox> percent;
	QPointer<QCheckBox> forceMono;
	QPointer<QWidget> balanceContainer;
	QPointer<BalanceSlider> balance;
	QPointer<QSpinBox> syncOffset;
	QPointer<QComboBox> monitoringType;
	QPointer<QWidget> mixerContainer;
	QPointer<QCheckBox> mixers[6];
	std::vector<VEKSignal> signals_;

	void Push(const char *key, bool repeatable, const std::function<void(vek_source_t *)> &undo,
		  const std::function<void(vek_source_t *)> &redo);
	void SetUpVolumeEditors(const QString &sourceName, float vol);
	/* Only when monitoring is available. */
	void SetUpMonitoringType(const QString &sourceName);
	void ConnectEditors();

      public:
	VEKAdvAudioCtrl(QGridLayout *layout, vek_source_t *source, const SourceDialogParts &parts);
	void ForgetProgram() { program = nullptr; }
	~VEKAdvAudioCtrl() override;

	vek_source_t *GetSource() const { return source; }
	void AddToGrid(QGridLayout *layout);
	void SetIconShown(bool show);
	void SetVolumeDisplay(int unit);

	/* For tests and the dialog: the row's widgets. */
	QLabel *IconLabel() const { return iconLabel; }
	QLabel *NameLabel() const { return nameLabel; }
	QDoubleSpinBox *VolumeBox() const { return volume; }
	QSpinBox *PercentBox() const { return percent; }
	QCheckBox *MonoBox() const { return forceMono; }
	QWidget *BalanceContainer() const { return balanceContainer; }
	BalanceSlider *Balance() const { return balance; }
	QSpinBox *SyncBox() const { return syncOffset; }
	QStackedWidget *VolumeStack() const { return stackedWidget; }

      public slots:
	void SourceActiveChanged(bool active);
	void SourceVolumeChanged(float volume);
	void SourceSyncChanged(int64_t offset);
	void SourceFlagsChanged(uint32_t flags);
	void SourceMonitoringTypeChanged(int type);
	void SourceMixersChanged(uint32_t mixers);
	void SourceBalanceChanged(int balance);
	void SetSourceName(QString newName);

	void volumeChanged(double db);
	void percentChanged(int percent);
	void downmixMonoChanged(bool checked);
	void balanceChanged(int value);
	void ResetBalance();
	void syncOffsetChanged(int milliseconds);
	void monitoringTypeChanged(int index);
	void mixer1Changed(bool checked);
	void mixer2Changed(bool checked);
	void mixer3Changed(bool checked);
	void mixer4Changed(bool checked);
	void mixer5Changed(bool checked);
	void mixer6Changed(bool checked);
};

void setMixer(vek_source_t *source, int index, bool checked);

class VEKBasicAdvAudio : public QDialog
{
	Q_OBJECT

	SourceDialogParts parts;
	VEKSignal sourceAddedSignal;
	VEKSignal sourceRemovedSignal;
	bool showInactive = false;
	bool showIcons = true;
	/* Owned; in locale order of their object names. */
	std::vector<VEKAdvAudioCtrl *> controls;
	QGridLayout *mainLayout;
	QWidget *iconHeader;

	static void OnSourceAdded(void *param, calldata_t *calldata);
	static void OnSourceRemoved(void *param, calldata_t *calldata);
	void ConnectSignals(const char *added, const char *removed);
	void AddListed();

      public:
	/* parts: empty when made without the program. */
	VEKBasicAdvAudio(QWidget *parent, const SourceDialogParts &parts);
	/* The program goes first: nothing reaches it any more. */
	void ForgetProgram();
	~VEKBasicAdvAudio() override;

	void SetIconsVisible(bool visible);
	void ShowInactiveSources(bool show);
	void AddRow(vek_source_t *source);
	const std::vector<VEKAdvAudioCtrl *> &Rows() const { return controls; }
	QGridLayout *Grid() const { return mainLayout; }

      public slots:
	void SourceAdded(VEKSource source);
	void SourceRemoved(VEKSource source);
	void ShowVolumeInPercent(bool checked);
	void ShowActiveOnly(bool checked);
};
