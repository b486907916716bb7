#pragma once

/* The playback bar of the context bar for a controllable media source. It
 * holds the source weakly and follows its media signals; those come on the
 * media threads and only queue the state slots, so the bar changes
 * on the UI thread alone. UI thread only otherwise. */

#include "widgets/vek-handles.hpp"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

namespace Ui
{
class MediaControls;
}

class MediaControls : public QWidget
{
	Q_OBJECT

	std::unique_ptr<Ui::MediaControls> ui;
	VEKWeakSource weakSource;
	std::vector<VEKSignal> mediaSignals;

	void ApplySourceState();
	int64_t SliderValueToTime(int value);
	static QString FormatClock(int seconds);
	void SetPlayPauseTheme(const char *themeID, const char *toolTipKey);
	void StartPositionTimer();

      public:
	/* The periods of the two timers; tests fire the timers themselves. */
	QTimer positionTimer;
	QTimer seekApplyTimer;
	int pendingSeek = -1;
	int appliedSeek = -1;
	bool pausedBeforeSeek = false;
	bool showRemaining = false;
	bool slideshowMode = false;

	explicit MediaControls(QWidget *parent = nullptr);
	~MediaControls() override;

	void SetSource(VEKSource source);
	/* Null when none is bound or the source is gone. */
	VEKSource GetSource() const;

      private slots:
	void TogglePlayPause();
	/* Elapsed or remaining time, kept for the next bars. */
	void ToggleRemainingTime();

      public slots:
	void MediaSliderClicked();
	void MediaSliderReleased();
	void MediaSliderHovered(int value);
	void MediaSliderMoved(int value);
	void SetSliderPosition();
	void SetPlayingState();
	void SetPausedState();
	void SetRestartState();
	void RestartMedia();
	void StopMedia();
	void PlaylistNext();
	void PlaylistPrevious();
	void SeekTimerCallback();
	void MoveSliderFoward(int seconds = 5);
	void MoveSliderBackwards(int seconds = 5);
	void PlayMedia();
	void PauseMedia();
};
