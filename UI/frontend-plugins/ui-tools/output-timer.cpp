/*
 * Ends a stream or a recording after a time the user sets. Each output has a single-shot timer
 * that asks the frontend to stop it and a one-second timer that refreshes the remaining time on
 * the dialog. The buttons start and stop the output through the frontend, and the countdown itself
 * normally begins when the frontend's started event comes back through OutputTimerEvent. An output
 * that starts while no countdown may begin is remembered in a flag, and the next button click then
 * starts the countdown instead of stopping the output. Settings are stored with the frontend's
 * save data, and both frontend callbacks do nothing once the dialog is gone.
 */
#include "output-timer.hpp"
#include "tools-module.hpp"

#include <vek-frontend-api.h>
#include <vek.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

/* The one dialog; the main window owns it and may delete it with itself
 * before the exit event reaches the callbacks. */
static QPointer<OutputTimer> ot;

// The range is set before the value because setValue clamps to the range in force at that moment.
// The parent owns the spin box.
static QSpinBox *NewSpin(QWidget *parent, const char *name, int max, int value)
{
	auto *spin = new QSpinBox(parent);
	spin->setObjectName(name);
	spin->setRange(0, max);
	spin->setValue(value);
	return spin;
}

static QLabel *NewLabel(QWidget *parent, const char *name, const QString &text)
{
	auto *label = new QLabel(text, parent);
	label->setObjectName(name);
	return label;
}

// Builds the form first, then the timers, then the connections. Each widget and timer has the
// dialog as parent, so all of them end with it and need no destructor here.
OutputTimer::OutputTimer(QWidget *parent) : QDialog(parent)
{
	setObjectName("OutputTimer");
	setWindowTitle(ToolText("OutputTimer"));
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	resize(697, 240);

	auto *grid = new QGridLayout(this);
	streamingTimerHours = NewSpin(this, "streamingTimerHours", 24, 0);
	streamingTimerMinutes = NewSpin(this, "streamingTimerMinutes", 59, 0);
	streamingTimerSeconds = NewSpin(this, "streamingTimerSeconds", 59, 30);
	recordingTimerHours = NewSpin(this, "recordingTimerHours", 24, 0);
	recordingTimerMinutes = NewSpin(this, "recordingTimerMinutes", 59, 0);
	recordingTimerSeconds = NewSpin(this, "recordingTimerSeconds", 59, 30);
	outputTimerStream = new QPushButton(ToolText("Start"), this);
	outputTimerStream->setObjectName("outputTimerStream");
	// A checkable button flips its own checked state on a click, so the start and stop methods
	// below set that state explicitly to match the countdown.
	outputTimerStream->setCheckable(true);
	outputTimerRecord = new QPushButton(ToolText("Start"), this);
	outputTimerRecord->setObjectName("outputTimerRecord");
	outputTimerRecord->setCheckable(true);
	autoStartStreamTimer = new QCheckBox(ToolText("OutputTimer.Stream.EnableEverytime"), this);
	autoStartStreamTimer->setObjectName("autoStartStreamTimer");
	autoStartRecordTimer = new QCheckBox(ToolText("OutputTimer.Record.EnableEverytime"), this);
	autoStartRecordTimer->setObjectName("autoStartRecordTimer");
	pauseRecordTimer = new QCheckBox(ToolText("OutputTimer.Record.PauseTimer"), this);
	pauseRecordTimer->setObjectName("pauseRecordTimer");
	pauseRecordTimer->setChecked(true);
	streamTime = NewLabel(this, "streamTime", "00:00:00");
	recordTime = NewLabel(this, "recordTime", "00:00:00");

	grid->addWidget(NewLabel(this, "streamingLabel", ToolText("OutputTimer.Stream")), 0, 0);
	grid->addWidget(streamingTimerHours, 0, 1);
	grid->addWidget(NewLabel(this, "hoursLabel", ToolText("Hours")), 0, 2);
	grid->addWidget(streamingTimerMinutes, 0, 3);
	grid->addWidget(NewLabel(this, "minutesLabel", ToolText("Minutes")), 0, 4);
	grid->addWidget(streamingTimerSeconds, 0, 5);
	grid->addWidget(NewLabel(this, "secondsLabel", ToolText("Seconds")), 0, 6);
	grid->addWidget(outputTimerStream, 0, 7);
	// Placed in row 1, column 0, one row high and eight columns wide, so it runs under the whole
	// row of spin boxes and the button.
	grid->addWidget(autoStartStreamTimer, 1, 0, 1, 8);
	grid->addWidget(
	    NewLabel(this, "streamStoppingIn", ToolText("OutputTimer.Stream.StoppingIn")), 2, 0);
	grid->addWidget(streamTime, 2, 1);
	grid->addWidget(NewLabel(this, "recordingLabel", ToolText("OutputTimer.Record")), 3, 0);
	grid->addWidget(recordingTimerHours, 3, 1);
	grid->addWidget(NewLabel(this, "hoursLabel_2", ToolText("Hours")), 3, 2);
	grid->addWidget(recordingTimerMinutes, 3, 3);
	grid->addWidget(NewLabel(this, "minutesLabel_2", ToolText("Minutes")), 3, 4);
	grid->addWidget(recordingTimerSeconds, 3, 5);
	grid->addWidget(NewLabel(this, "secondsLabel_2", ToolText("Seconds")), 3, 6);
	grid->addWidget(outputTimerRecord, 3, 7);
	grid->addWidget(autoStartRecordTimer, 4, 0, 1, 8);
	grid->addWidget(pauseRecordTimer, 5, 0, 1, 8);
	grid->addWidget(
	    NewLabel(this, "recordStoppingIn", ToolText("OutputTimer.Record.StoppingIn")), 6, 0);
	grid->addWidget(recordTime, 6, 1);
	auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, this);
	buttonBox->setObjectName("buttonBox");
	grid->addWidget(buttonBox, 7, 7);

	streamingTimer = new QTimer(this);
	streamingTimerDisplay = new QTimer(this);
	recordingTimer = new QTimer(this);
	recordingTimerDisplay = new QTimer(this);
	/* Qt rounds a coarse timer of 20 s or more to whole seconds: a
	 * countdown resumed after a pause could run half a second longer
	 * than the time it had left. */
	streamingTimer->setTimerType(Qt::PreciseTimer);
	recordingTimer->setTimerType(Qt::PreciseTimer);
	streamingTimer->setObjectName("streamingTimer");
	streamingTimerDisplay->setObjectName("streamingTimerDisplay");
	recordingTimer->setObjectName("recordingTimer");
	recordingTimerDisplay->setObjectName("recordingTimerDisplay");
	// Single shot, so one countdown sends one stop request. The display timers stay repeating.
	streamingTimer->setSingleShot(true);
	recordingTimer->setSingleShot(true);
	/* Bound once here, so no start adds another binding. */
	connect(streamingTimer, &QTimer::timeout, this, &OutputTimer::EventStopStreaming);
	connect(streamingTimerDisplay, &QTimer::timeout, this,
		&OutputTimer::UpdateStreamTimerDisplay);
	connect(recordingTimer, &QTimer::timeout, this, &OutputTimer::EventStopRecording);
	connect(recordingTimerDisplay, &QTimer::timeout, this,
		&OutputTimer::UpdateRecordTimerDisplay);

	// clicked is not emitted by setChecked, so the start and stop methods can change the checked
	// state without running these handlers again.
	connect(outputTimerStream, &QPushButton::clicked, this, &OutputTimer::StreamingTimerButton);
	connect(outputTimerRecord, &QPushButton::clicked, this, &OutputTimer::RecordingTimerButton);
	// Closing only hides the dialog; running countdowns go on and still stop their output.
	connect(buttonBox->button(QDialogButtonBox::Close), &QPushButton::clicked, this,
		&QDialog::hide);
}

// Turns the three boxes into milliseconds: 1 h 2 min 3 s gives 3600000 + 120000 + 3000 = 3723000.
// The largest setting, 24:59:59, is 89999000 and fits an int. All zeros become one second, so a
// countdown is never started with an interval of 0.
static int CountdownMs(QSpinBox *hours, QSpinBox *minutes, QSpinBox *seconds)
{
	int total = hours->value() * 3600000 + minutes->value() * 60000 + seconds->value() * 1000;
	return total == 0 ? 1000 : total;
}

// Whole seconds only, rounded down: 3723000 gives 1 hour, (3723 - 3600) / 60 = 2 minutes and 3723
// % 60 = 3 seconds, shown as 01:02:03, and 29999 shows as 00:00:29. The -1 that remainingTime
// returns for a stopped timer divides to zero and shows as 00:00:00.
static QString TimeText(int ms)
{
	int hours = ms / 3600000;
	int minutes = (ms / 1000 - hours * 3600) / 60;
	int seconds = (ms / 1000) % 60;
	return QString::asprintf("%02d:%02d:%02d", hours, minutes, seconds);
}

// One button with three meanings: start the stream if none runs, attach a countdown to a stream
// that was already running, or stop the stream. In the first case no countdown starts here;
// StreamTimerStart runs when the started event arrives.
void OutputTimer::StreamingTimerButton()
{
	if (!vek_frontend_streaming_active()) {
		blog(LOG_INFO, "Starting stream due to OutputTimer");
		vek_frontend_streaming_start();
	} else if (streamingAlreadyActive) {
		// The click came from the visible dialog, so StreamTimerStart gets past its hidden-dialog
		// check. With the flag cleared, the next click stops the stream.
		StreamTimerStart();
		streamingAlreadyActive = false;
	} else {
		blog(LOG_INFO, "Stopping stream due to OutputTimer");
		vek_frontend_streaming_stop();
	}
}

// Works as StreamingTimerButton does, with the recording's own flag and events.
void OutputTimer::RecordingTimerButton()
{
	if (!vek_frontend_recording_active()) {
		blog(LOG_INFO, "Starting recording due to OutputTimer");
		vek_frontend_recording_start();
	} else if (recordingAlreadyActive) {
		RecordTimerStart();
		recordingAlreadyActive = false;
	} else {
		blog(LOG_INFO, "Stopping recording due to OutputTimer");
		vek_frontend_recording_stop();
	}
}

/* The twins of each output share these: the countdown, its display timer,
 * the button and the shown time. */
static void StartCountdown(QTimer *countdown, QTimer *display, QPushButton *button, int ms)
{
	countdown->setInterval(ms);
	countdown->start();
	// The first tick comes a full second later, which is why both callers refresh the label
	// themselves right after this.
	display->start(1000);
	button->setText(ToolText("Stop"));
}

// Puts the controls back as the constructor left them: both timers idle, the button unchecked and
// reading Start, the time at zero.
static void StopCountdown(QTimer *countdown, QTimer *display, QPushButton *button, QLabel *time)
{
	if (countdown->isActive())
		countdown->stop();
	button->setText(ToolText("Start"));
	if (display->isActive())
		display->stop();
	time->setText("00:00:00");
	button->setChecked(false);
}

void OutputTimer::StreamTimerStart()
{
	// With the dialog hidden, a countdown begins only if the user ticked auto-start. Otherwise the
	// running stream is just noted for StreamingTimerButton.
	if (!isVisible() && !autoStartStreamTimer->isChecked()) {
		streamingAlreadyActive = true;
		return;
	}
	StartCountdown(
	    streamingTimer, streamingTimerDisplay, outputTimerStream,
	    CountdownMs(streamingTimerHours, streamingTimerMinutes, streamingTimerSeconds));
	UpdateStreamTimerDisplay();
	// Auto-start gets here without a click, so the button has to be checked by hand.
	outputTimerStream->setChecked(true);
}

void OutputTimer::RecordTimerStart()
{
	if (!isVisible() && !autoStartRecordTimer->isChecked()) {
		recordingAlreadyActive = true;
		return;
	}
	StartCountdown(
	    recordingTimer, recordingTimerDisplay, outputTimerRecord,
	    CountdownMs(recordingTimerHours, recordingTimerMinutes, recordingTimerSeconds));
	UpdateRecordTimerDisplay();
	outputTimerRecord->setChecked(true);
}

void OutputTimer::StreamTimerStop()
{
	// Cleared before the early return, so a stream that ends while the dialog is hidden is not
	// taken for a running one at the next click.
	streamingAlreadyActive = false;
	if (!isVisible() && !streamingTimer->isActive())
		return;
	StopCountdown(streamingTimer, streamingTimerDisplay, outputTimerStream, streamTime);
}

void OutputTimer::RecordTimerStop()
{
	// Cleared ahead of the return for the same reason as in StreamTimerStop.
	recordingAlreadyActive = false;
	if (!isVisible() && !recordingTimer->isActive())
		return;
	StopCountdown(recordingTimer, recordingTimerDisplay, outputTimerRecord, recordTime);
}

void OutputTimer::UpdateStreamTimerDisplay()
{
	streamTime->setText(TimeText(streamingTimer->remainingTime()));
}

void OutputTimer::UpdateRecordTimerDisplay()
{
	// During a pause that holds the countdown, the timer is stopped and has no remaining time to
	// give. The display timer keeps ticking, so the label is fed from the value Paused stored.
	int ms = recordingTimer->remainingTime();
	if (vek_frontend_recording_paused() && pauseRecordTimer->isChecked())
		ms = recordingTimeLeft;
	recordTime->setText(TimeText(ms));
}

// The delayed repeats use the dialog as context object, so Qt drops them if it is deleted within
// the 250 ms.
void OutputTimer::ShowHideDialog()
{
	/* Asked twice: a window manager may still be mapping or unmapping
	 * the dialog when the first request arrives. */
	if (isVisible()) {
		setVisible(false);
		QTimer::singleShot(250, this, [this] { setVisible(false); });
	} else {
		setVisible(true);
		QTimer::singleShot(250, this, [this] { setVisible(true); });
	}
}

void OutputTimer::EventStopStreaming()
{
	blog(LOG_INFO, "Stopping stream due to OutputTimer timeout");
	vek_frontend_streaming_stop();
}

void OutputTimer::EventStopRecording()
{
	blog(LOG_INFO, "Stopping recording due to OutputTimer timeout");
	vek_frontend_recording_stop();
}

void OutputTimer::Paused()
{
	if (pauseRecordTimer->isChecked() && recordingTimer->isActive()) {
		// Read before stop, since a stopped timer reports -1. With 42500 ms left at the pause,
		// Unpaused starts the timer with 42500 again, so the length of the pause does not count.
		recordingTimeLeft = recordingTimer->remainingTime();
		recordingTimer->stop();
	}
}

void OutputTimer::Unpaused()
{
	if (pauseRecordTimer->isChecked() && !recordingTimer->isActive())
		recordingTimer->start(recordingTimeLeft);
}

// One callback for both directions, chosen by saving. The key names must be the same in both
// halves, or a setting is written and never read back.
static void SaveOutputTimer(vek_data_t *save_data, bool saving, void *)
{
	if (!ot)
		return;
	if (saving) {
		vek_data_t *obj = vek_data_create();
		vek_data_set_int(obj, "streamTimerHours", ot->streamingTimerHours->value());
		vek_data_set_int(obj, "streamTimerMinutes", ot->streamingTimerMinutes->value());
		vek_data_set_int(obj, "streamTimerSeconds", ot->streamingTimerSeconds->value());
		vek_data_set_int(obj, "recordTimerHours", ot->recordingTimerHours->value());
		vek_data_set_int(obj, "recordTimerMinutes", ot->recordingTimerMinutes->value());
		vek_data_set_int(obj, "recordTimerSeconds", ot->recordingTimerSeconds->value());
		vek_data_set_bool(obj, "autoStartStreamTimer",
				  ot->autoStartStreamTimer->isChecked());
		vek_data_set_bool(obj, "autoStartRecordTimer",
				  ot->autoStartRecordTimer->isChecked());
		vek_data_set_bool(obj, "pauseRecordTimer", ot->pauseRecordTimer->isChecked());
		vek_data_set_obj(save_data, "output-timer", obj);
		vek_data_release(obj);
		return;
	}
	vek_data_t *obj = vek_data_get_obj(save_data, "output-timer");
	// A collection without stored timer settings gets an empty object, so the reads below still
	// have one to work on and a single release at the end covers both cases.
	if (!obj)
		obj = vek_data_create();
	// setValue clamps to the box's range, so a stored number outside it cannot reach CountdownMs.
	ot->streamingTimerHours->setValue((int)vek_data_get_int(obj, "streamTimerHours"));
	ot->streamingTimerMinutes->setValue((int)vek_data_get_int(obj, "streamTimerMinutes"));
	ot->streamingTimerSeconds->setValue((int)vek_data_get_int(obj, "streamTimerSeconds"));
	ot->recordingTimerHours->setValue((int)vek_data_get_int(obj, "recordTimerHours"));
	ot->recordingTimerMinutes->setValue((int)vek_data_get_int(obj, "recordTimerMinutes"));
	ot->recordingTimerSeconds->setValue((int)vek_data_get_int(obj, "recordTimerSeconds"));
	ot->autoStartStreamTimer->setChecked(vek_data_get_bool(obj, "autoStartStreamTimer"));
	ot->autoStartRecordTimer->setChecked(vek_data_get_bool(obj, "autoStartRecordTimer"));
	ot->pauseRecordTimer->setChecked(vek_data_get_bool(obj, "pauseRecordTimer"));
	vek_data_release(obj);
}

// Countdowns follow the frontend's events and not the buttons, so an output started or stopped
// elsewhere in the program is handled as well. The stopping events are used, so a countdown does
// not wait for the output to finish.
static void OutputTimerEvent(enum vek_frontend_event event, void *)
{
	if (!ot)
		return;
	switch (event) {
	case VEK_FRONTEND_EVENT_STREAMING_STARTED:
		ot->StreamTimerStart();
		break;
	case VEK_FRONTEND_EVENT_STREAMING_STOPPING:
		ot->StreamTimerStop();
		break;
	case VEK_FRONTEND_EVENT_RECORDING_STARTED:
		ot->RecordTimerStart();
		break;
	case VEK_FRONTEND_EVENT_RECORDING_STOPPING:
		ot->RecordTimerStop();
		break;
	case VEK_FRONTEND_EVENT_RECORDING_PAUSED:
		ot->Paused();
		break;
	case VEK_FRONTEND_EVENT_RECORDING_UNPAUSED:
		ot->Unpaused();
		break;
	case VEK_FRONTEND_EVENT_EXIT:
		vek_frontend_save();
		break;
	default:
		break;
	}
}

// The dialog is made before the callbacks are registered, so they find it from their first call.
void InstallOutputTimer()
{
	auto *action = static_cast<QAction *>(
	    vek_frontend_add_tools_menu_qaction(vek_module_text("OutputTimer")));
	// The module's translation is pushed just for the time the dialog is built; push and pop have
	// to stay paired.
	vek_frontend_push_ui_translation(vek_module_get_string);
	auto *window = static_cast<QMainWindow *>(vek_frontend_get_main_window());
	ot = new OutputTimer(window);
	vek_frontend_pop_ui_translation();
	vek_frontend_add_save_callback(SaveOutputTimer, nullptr);
	vek_frontend_add_event_callback(OutputTimerEvent, nullptr);
	// The dialog is the receiver, so Qt removes this connection when the dialog is deleted and a
	// later click on the menu entry does nothing.
	QObject::connect(action, &QAction::triggered, ot, &OutputTimer::ShowHideDialog);
}
