#pragma once

/* The output timer: a countdown per output that stops the stream or the
 * recording when it runs out. One dialog, created at module load with the
 * main window as parent (which owns it); everything runs on the UI thread. */

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;

class OutputTimer : public QDialog
{
	Q_OBJECT

      public:
	explicit OutputTimer(QWidget *parent);

	QSpinBox *streamingTimerHours, *streamingTimerMinutes, *streamingTimerSeconds;
	QSpinBox *recordingTimerHours, *recordingTimerMinutes, *recordingTimerSeconds;
	QPushButton *outputTimerStream, *outputTimerRecord;
	QCheckBox *autoStartStreamTimer, *autoStartRecordTimer, *pauseRecordTimer;
	QLabel *streamTime, *recordTime;

	/* Set when the output started while no countdown could start (the
	 * dialog hidden, its auto-start box off). */
	bool streamingAlreadyActive = false;
	bool recordingAlreadyActive = false;

	QTimer *streamingTimer, *streamingTimerDisplay;
	QTimer *recordingTimer, *recordingTimerDisplay;
	/* Milliseconds left when the recording paused. */
	int recordingTimeLeft = -1;

	void Paused();
	void Unpaused();

      public slots:
	void StreamingTimerButton();
	void RecordingTimerButton();
	void StreamTimerStart();
	void RecordTimerStart();
	void StreamTimerStop();
	void RecordTimerStop();
	void UpdateStreamTimerDisplay();
	void UpdateRecordTimerDisplay();
	void ShowHideDialog();
	void EventStopStreaming();
	void EventStopRecording();
};
