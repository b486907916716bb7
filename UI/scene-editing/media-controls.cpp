/*
 * Binds a row of playback buttons, a seek slider and two clock labels to one media source.
 * SetSource swaps the signal connections and lets ApplySourceState build the whole bar from the
 * source's present state; after that the buttons only send commands, and the look follows when the
 * source's signals come back through MediaSignal. While media plays, positionTimer polls the time
 * once a second. A slider drag pauses playback, and seekApplyTimer passes on the newest position
 * until the release sends the last one and resumes.
 */
#include "scene-editing/media-controls.hpp"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"

#include "ui_MediaControls.h"

#include <QAction>
#include <QCursor>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <cstring>

namespace
{

// The slot is a template argument, so each instance is a plain function that fits the signal
// callback and needs only the bar as its data.
template <void (MediaControls::*Slot)()> void MediaSignal(void *data, calldata_t *)
{
	InvokeOnUIThread(static_cast<MediaControls *>(data),
			 [](MediaControls *controls) { (controls->*Slot)(); });
}

constexpr auto playingSlot = &MediaControls::SetPlayingState;
constexpr auto pausedSlot = &MediaControls::SetPausedState;
constexpr auto restartSlot = &MediaControls::SetRestartState;

} // namespace

MediaControls::MediaControls(QWidget *parent) : QWidget(parent), ui(new Ui::MediaControls)
{
	ui->setupUi(this);
	ui->playPauseButton->setProperty("themeID", "playIcon");
	ui->previousButton->setProperty("themeID", "previousIcon");
	ui->nextButton->setProperty("themeID", "nextIcon");
	ui->stopButton->setProperty("themeID", "stopIcon");
	// The arrow-key actions below work only while the focus is in the bar or its children, so the
	// bar itself must be able to take it.
	setFocusPolicy(Qt::StrongFocus);

	connect(ui->playPauseButton, &QPushButton::clicked, this, &MediaControls::TogglePlayPause);
	connect(ui->stopButton, &QPushButton::clicked, this, &MediaControls::StopMedia);
	connect(ui->nextButton, &QPushButton::clicked, this, &MediaControls::PlaylistNext);
	connect(ui->previousButton, &QPushButton::clicked, this, &MediaControls::PlaylistPrevious);
	connect(ui->durationLabel, &ClickableLabel::clicked, this,
		&MediaControls::ToggleRemainingTime);
	connect(&positionTimer, &QTimer::timeout, this, &MediaControls::SetSliderPosition);
	connect(&seekApplyTimer, &QTimer::timeout, this, &MediaControls::SeekTimerCallback);
	connect(ui->slider, &QSlider::sliderPressed, this, &MediaControls::MediaSliderClicked);
	connect(ui->slider, &MediaSlider::mediaSliderHovered, this,
		&MediaControls::MediaSliderHovered);
	connect(ui->slider, &QSlider::sliderReleased, this, &MediaControls::MediaSliderReleased);
	connect(ui->slider, &QSlider::sliderMoved, this, &MediaControls::MediaSliderMoved);

	showRemaining =
	    config_get_bool(App()->GlobalConfig(), "BasicWindow", "MediaControlsCountdownTimer");

	auto *restart = new QAction(this);
	restart->setShortcut(Qt::Key_R);
	restart->setShortcutContext(Qt::WindowShortcut);
	connect(restart, &QAction::triggered, this, &MediaControls::RestartMedia);
	addAction(restart);

	auto *forward = new QAction(this);
	forward->setShortcut(Qt::Key_Right);
	forward->setShortcutContext(Qt::WidgetWithChildrenShortcut);
	// The lambda drops the checked flag that triggered carries. Connected directly, the flag would
	// convert to the seconds argument and the step would be 0 instead of the default 5.
	connect(forward, &QAction::triggered, this, [this] { MoveSliderFoward(); });
	addAction(forward);

	auto *backward = new QAction(this);
	backward->setShortcut(Qt::Key_Left);
	backward->setShortcutContext(Qt::WidgetWithChildrenShortcut);
	connect(backward, &QAction::triggered, this, [this] { MoveSliderBackwards(); });
	addAction(backward);
}

/* The signal connections go first: none may reach a half-destroyed bar. */
MediaControls::~MediaControls()
{
	mediaSignals.clear();
}

VEKSource MediaControls::GetSource() const
{
	return VEKSource(vek_weak_source_get_source(weakSource), VEKTakeRef{});
}

// A null source unbinds and hides the bar. The old connections go first, so that the former source
// stops queuing state changes for a bar that now shows another.
void MediaControls::SetSource(VEKSource source)
{
	mediaSignals.clear();

	if (source) {
		weakSource = VEKWeakSource(vek_source_get_weak_source(source), VEKTakeRef{});
		signal_handler_t *handler = vek_source_get_signal_handler(source);
		// Room for all six connections up front, so the vector does not relocate live ones as it
		// grows.
		mediaSignals.reserve(6);
		mediaSignals.emplace_back(handler, "media_play", MediaSignal<playingSlot>, this);
		mediaSignals.emplace_back(handler, "media_pause", MediaSignal<pausedSlot>, this);
		mediaSignals.emplace_back(handler, "media_restart", MediaSignal<playingSlot>, this);
		mediaSignals.emplace_back(handler, "media_stopped", MediaSignal<restartSlot>, this);
		mediaSignals.emplace_back(handler, "media_started", MediaSignal<playingSlot>, this);
		mediaSignals.emplace_back(handler, "media_ended", MediaSignal<restartSlot>, this);
	} else {
		weakSource = VEKWeakSource();
	}

	ApplySourceState();
}

// Signals report only changes, so a newly bound source that is already playing or paused must be
// read once here. A source without media controls gets the reset look, which also stops the
// position timer.
void MediaControls::ApplySourceState()
{
	VEKSource source = GetSource();
	if (!source || !(vek_source_get_output_flags(source) & VEK_SOURCE_CONTROLLABLE_MEDIA)) {
		SetRestartState();
		setEnabled(false);
		hide();
		return;
	}

	setEnabled(true);
	show();

	const char *id = vek_source_get_unversioned_id(source);
	bool ffmpeg = strcmp(id, "ffmpeg_source") == 0;
	ui->previousButton->setVisible(!ffmpeg);
	ui->nextButton->setVisible(!ffmpeg);
	// Must be settled before the state switch: SetPlayingState starts the position timer through
	// StartPositionTimer, which refuses while this flag is set.
	slideshowMode = strcmp(id, "slideshow") == 0;
	for (QWidget *w : {(QWidget *)ui->slider, (QWidget *)ui->timerLabel, (QWidget *)ui->label,
			   (QWidget *)ui->durationLabel})
		w->setVisible(!slideshowMode);
	ui->emptySpaceAgain->setVisible(slideshowMode);

	switch (vek_source_media_get_state(source)) {
	case VEK_MEDIA_STATE_NONE:
	case VEK_MEDIA_STATE_STOPPED:
	case VEK_MEDIA_STATE_ENDED:
		SetRestartState();
		break;
	case VEK_MEDIA_STATE_PLAYING:
		SetPlayingState();
		break;
	case VEK_MEDIA_STATE_PAUSED:
		SetPausedState();
		break;
	default:
		break;
	}
	// Paused media runs no timer, so without this call the handle and clocks would keep the former
	// source's values.
	SetSliderPosition();
}

// A style sheet selector on themeID is evaluated when the widget is polished. Setting the property
// alone could leave the old icon, so the style is taken off and applied again.
void MediaControls::SetPlayPauseTheme(const char *themeID, const char *toolTipKey)
{
	ui->playPauseButton->setProperty("themeID", themeID);
	ui->playPauseButton->style()->unpolish(ui->playPauseButton);
	ui->playPauseButton->style()->polish(ui->playPauseButton);
	ui->playPauseButton->setToolTip(QTStr(toolTipKey));
}

void MediaControls::StartPositionTimer()
{
	// Starting an active QTimer begins its period anew, so repeated play signals could hold the
	// update back.
	if (!slideshowMode && !positionTimer.isActive())
		positionTimer.start(1000);
}

void MediaControls::SetPlayingState()
{
	ui->slider->setEnabled(true);
	SetPlayPauseTheme("pauseIcon", "ContextBar.MediaControls.PauseMedia");
	pausedBeforeSeek = false;
	StartPositionTimer();
}

void MediaControls::SetPausedState()
{
	SetPlayPauseTheme("playIcon", "ContextBar.MediaControls.PlayMedia");
	positionTimer.stop();
}

void MediaControls::SetRestartState()
{
	SetPlayPauseTheme("restartIcon", "ContextBar.MediaControls.RestartMedia");
	ui->slider->setValue(0);
	ui->timerLabel->setText("--:--:--");
	ui->durationLabel->setText("--:--:--");
	ui->slider->setEnabled(false);
	positionTimer.stop();
}

// 3725 seconds make 62 minutes and 1 hour, and print as 01:02:05.
QString MediaControls::FormatClock(int seconds)
{
	int minutes = seconds / 60;
	int hours = minutes / 60;
	return QString::asprintf("%02d:%02d:%02d", hours, minutes - 60 * hours,
				 seconds - 60 * minutes);
}

// Maps a slider position onto the media's length in milliseconds: half of the slider's maximum in
// 60000 ms of media gives 30000. Without a source the result is 0.
int64_t MediaControls::SliderValueToTime(int value)
{
	VEKSource source = GetSource();
	if (!source)
		return 0;
	float duration = (float)vek_source_media_get_duration(source);
	return (int64_t)(((float)value / (float)ui->slider->maximum()) * duration);
}

// With 90000 of 120000 ms played, the handle stands at three quarters, timerLabel reads 00:01:30
// and durationLabel 00:02:00, or -00:00:30 when the remaining time is shown.
void MediaControls::SetSliderPosition()
{
	VEKSource source = GetSource();
	if (!source)
		return;

	float time = (float)vek_source_media_get_time(source);
	float duration = (float)vek_source_media_get_duration(source);
	/* A duration of 0 puts the handle at the start, not at NaN. */
	float ratio = duration > 0.0f ? time / duration : 0.0f;
	ui->slider->setValue((int)((float)ui->slider->maximum() * ratio));

	ui->timerLabel->setText(FormatClock((int)(time / 1000.0f)));
	if (showRemaining)
		ui->durationLabel->setText("-" + FormatClock((int)((duration - time) / 1000.0f)));
	else
		ui->durationLabel->setText(FormatClock((int)(duration / 1000.0f)));
}

// Playing media is paused so that it does not run on between the seeks of a drag; pausedBeforeSeek
// tells the release which state to return to.
void MediaControls::MediaSliderClicked()
{
	VEKSource source = GetSource();
	if (!source)
		return;

	enum vek_media_state state = vek_source_media_get_state(source);
	if (state == VEK_MEDIA_STATE_PAUSED) {
		pausedBeforeSeek = true;
	} else if (state == VEK_MEDIA_STATE_PLAYING) {
		pausedBeforeSeek = false;
		PauseMedia();
		positionTimer.stop();
	}
	// A press without a move must seek too, so the present value is queued at once. Moves to 10,
	// 20 and 30 within one 100 ms period then cause a single seek, to 30.
	pendingSeek = ui->slider->value();
	seekApplyTimer.start(100);
}

void MediaControls::MediaSliderMoved(int value)
{
	if (seekApplyTimer.isActive())
		pendingSeek = value;
}

void MediaControls::SeekTimerCallback()
{
	// A handle held still causes no repeated seeks.
	if (pendingSeek == appliedSeek)
		return;
	if (VEKSource source = GetSource())
		vek_source_media_set_time(source, SliderValueToTime(pendingSeek));
	appliedSeek = pendingSeek;
}

void MediaControls::MediaSliderReleased()
{
	VEKSource source = GetSource();
	if (!source)
		return;

	if (seekApplyTimer.isActive()) {
		seekApplyTimer.stop();
		// The handle may have moved since the last tick, and that position has not been sent yet.
		if (pendingSeek != appliedSeek)
			vek_source_media_set_time(source, SliderValueToTime(pendingSeek));
		// Back to -1, so that the next drag seeks even if it ends where this one did.
		pendingSeek = appliedSeek = -1;
	}
	if (!pausedBeforeSeek) {
		PlayMedia();
		StartPositionTimer();
	}
}

void MediaControls::MediaSliderHovered(int value)
{
	QToolTip::showText(QCursor::pos(), FormatClock((int)(SliderValueToTime(value) / 1000)),
			   this);
}

void MediaControls::TogglePlayPause()
{
	VEKSource source = GetSource();
	if (!source)
		return;

	// The action follows the source's state, not the icon, which changes only once a queued signal
	// has run.
	switch (vek_source_media_get_state(source)) {
	case VEK_MEDIA_STATE_PLAYING:
		vek_source_media_play_pause(source, true);
		break;
	case VEK_MEDIA_STATE_PAUSED:
		vek_source_media_play_pause(source, false);
		break;
	case VEK_MEDIA_STATE_STOPPED:
	case VEK_MEDIA_STATE_ENDED:
		vek_source_media_restart(source);
		break;
	default:
		break;
	}
}

void MediaControls::ToggleRemainingTime()
{
	showRemaining = !showRemaining;
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "MediaControlsCountdownTimer",
			showRemaining);

	// While media plays, the position timer rewrites the label within a second; paused media has
	// no timer, so the label is redrawn here.
	VEKSource source = GetSource();
	if (source && vek_source_media_get_state(source) == VEK_MEDIA_STATE_PAUSED)
		SetSliderPosition();
}

void MediaControls::PlayMedia()
{
	if (VEKSource source = GetSource())
		vek_source_media_play_pause(source, false);
}

void MediaControls::PauseMedia()
{
	if (VEKSource source = GetSource())
		vek_source_media_play_pause(source, true);
}

void MediaControls::RestartMedia()
{
	if (VEKSource source = GetSource())
		vek_source_media_restart(source);
}

void MediaControls::StopMedia()
{
	if (VEKSource source = GetSource())
		vek_source_media_stop(source);
}

void MediaControls::PlaylistNext()
{
	if (VEKSource source = GetSource())
		vek_source_media_next(source);
}

void MediaControls::PlaylistPrevious()
{
	if (VEKSource source = GetSource())
		vek_source_media_previous(source);
}

/* The moves stay within the media: before the start or past the end a seek
 * would reach the source as a time it cannot play. */
void MediaControls::MoveSliderFoward(int seconds)
{
	VEKSource source = GetSource();
	if (!source)
		return;
	// std::clamp needs a lower bound no greater than the upper one, so a negative duration counts
	// as 0.
	int64_t duration = std::max<int64_t>(vek_source_media_get_duration(source), 0);
	// At 58000 of 60000 ms, a step of 5 seconds asks for 63000 and gets 60000; a step of -5 at
	// 2000 gets 0.
	int64_t target = vek_source_media_get_time(source) + (int64_t)seconds * 1000;
	vek_source_media_set_time(source, std::clamp<int64_t>(target, 0, duration));
	SetSliderPosition();
}

void MediaControls::MoveSliderBackwards(int seconds)
{
	MoveSliderFoward(-seconds);
}
