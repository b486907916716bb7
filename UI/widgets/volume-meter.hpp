#pragma once

/* The audio level meter of a mixer strip: a bar per channel with the
 * smoothed loudness, a decaying peak, a held peak, the held input peak at
 * the bar's start, a dB scale and a clip flash. Levels arrive on the core's
 * audio thread (StoreLevels); smoothing happens at paint time on the UI
 * thread, driven by one process-wide 16 ms timer. Everything else: UI
 * thread. */

#include <vek.h>

#include <QColor>
#include <QFont>
#include <QList>
#include <QSharedPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <mutex>

class VolumeMeterTimer;

class VolumeMeter : public QWidget
{
	Q_OBJECT
	Q_PROPERTY(QColor backgroundNominalColor READ getBackgroundNominalColor WRITE
		       setBackgroundNominalColor)
	Q_PROPERTY(QColor backgroundWarningColor READ getBackgroundWarningColor WRITE
		       setBackgroundWarningColor)
	Q_PROPERTY(
	    QColor backgroundErrorColor READ getBackgroundErrorColor WRITE setBackgroundErrorColor)
	Q_PROPERTY(QColor foregroundNominalColor READ getForegroundNominalColor WRITE
		       setForegroundNominalColor)
	Q_PROPERTY(QColor foregroundWarningColor READ getForegroundWarningColor WRITE
		       setForegroundWarningColor)
	Q_PROPERTY(
	    QColor foregroundErrorColor READ getForegroundErrorColor WRITE setForegroundErrorColor)
	Q_PROPERTY(QColor backgroundNominalColorDisabled MEMBER backgroundNominalColorDisabled)
	Q_PROPERTY(QColor backgroundWarningColorDisabled MEMBER backgroundWarningColorDisabled)
	Q_PROPERTY(QColor backgroundErrorColorDisabled MEMBER backgroundErrorColorDisabled)
	Q_PROPERTY(QColor foregroundNominalColorDisabled MEMBER foregroundNominalColorDisabled)
	Q_PROPERTY(QColor foregroundWarningColorDisabled MEMBER foregroundWarningColorDisabled)
	Q_PROPERTY(QColor foregroundErrorColorDisabled MEMBER foregroundErrorColorDisabled)
	Q_PROPERTY(QColor clipColor MEMBER clipColor)
	Q_PROPERTY(QColor magnitudeColor MEMBER magnitudeColor)
	Q_PROPERTY(QColor majorTickColor MEMBER majorTickColor)
	Q_PROPERTY(QColor minorTickColor MEMBER minorTickColor)
	Q_PROPERTY(int meterThickness READ getMeterThickness WRITE setMeterThickness)
	Q_PROPERTY(qreal meterFontScaling READ getMeterFontScaling WRITE setMeterFontScaling)
	Q_PROPERTY(qreal minimumLevel READ getMinimumLevel WRITE setMinimumLevel)
	Q_PROPERTY(qreal warningLevel READ getWarningLevel WRITE setWarningLevel)
	Q_PROPERTY(qreal errorLevel READ getErrorLevel WRITE setErrorLevel)
	Q_PROPERTY(qreal clipLevel READ getClipLevel WRITE setClipLevel)
	Q_PROPERTY(qreal minimumInputLevel READ getMinimumInputLevel WRITE setMinimumInputLevel)
	Q_PROPERTY(qreal peakDecayRate READ getPeakDecayRate WRITE setPeakDecayRate)
	Q_PROPERTY(qreal magnitudeIntegrationTime READ getMagnitudeIntegrationTime WRITE
		       setMagnitudeIntegrationTime)
	Q_PROPERTY(qreal peakHoldDuration READ getPeakHoldDuration WRITE setPeakHoldDuration)
	Q_PROPERTY(qreal inputPeakHoldDuration READ getInputPeakHoldDuration WRITE
		       setInputPeakHoldDuration)

	friend class VolumeMeterTimer;

      public:
	/* Nanoseconds on a monotonic clock; any thread. */
	using Clock = std::function<uint64_t()>;

	explicit VolumeMeter(QWidget *parent = nullptr, vek_volmeter_t *volmeter = nullptr,
			     bool vertical = false, Clock clock = os_gettime_ns);
	~VolumeMeter() override;

	/* Audio thread: the newest levels in dB, one per channel. */
	void StoreLevels(const float magnitude[MAX_AUDIO_CHANNELS],
			 const float peak[MAX_AUDIO_CHANNELS],
			 const float inputPeak[MAX_AUDIO_CHANNELS]);

	/* The timer serving every meter, while one exists. */
	static VolumeMeterTimer *SharedTimer();

	/* Written by the strip: bars take the disabled colours. */
	bool muted = false;

	QColor getBackgroundNominalColor() const { return themeColors[0]; }
	QColor getBackgroundWarningColor() const { return themeColors[1]; }
	QColor getBackgroundErrorColor() const { return themeColors[2]; }
	QColor getForegroundNominalColor() const { return themeColors[3]; }
	QColor getForegroundWarningColor() const { return themeColors[4]; }
	QColor getForegroundErrorColor() const { return themeColors[5]; }
	void setBackgroundNominalColor(QColor c) { SetZoneColor(0, c); }
	void setBackgroundWarningColor(QColor c) { SetZoneColor(1, c); }
	void setBackgroundErrorColor(QColor c) { SetZoneColor(2, c); }
	void setForegroundNominalColor(QColor c) { SetZoneColor(3, c); }
	void setForegroundWarningColor(QColor c) { SetZoneColor(4, c); }
	void setForegroundErrorColor(QColor c) { SetZoneColor(5, c); }

	int getMeterThickness() const { return meterThickness; }
	void setMeterThickness(int v);
	qreal getMeterFontScaling() const { return meterFontScaling; }
	void setMeterFontScaling(qreal v);
	qreal getMinimumLevel() const;
	void setMinimumLevel(qreal v);
	qreal getWarningLevel() const;
	void setWarningLevel(qreal v);
	qreal getErrorLevel() const;
	void setErrorLevel(qreal v);
	qreal getClipLevel() const;
	void setClipLevel(qreal v);
	qreal getMinimumInputLevel() const;
	void setMinimumInputLevel(qreal v);
	qreal getPeakDecayRate() const;
	void setPeakDecayRate(qreal v);
	qreal getMagnitudeIntegrationTime() const;
	void setMagnitudeIntegrationTime(qreal v);
	qreal getPeakHoldDuration() const;
	void setPeakHoldDuration(qreal v);
	qreal getInputPeakHoldDuration() const;
	void setInputPeakHoldDuration(qreal v);

      public slots:
	void ClipEnding();

      protected:
	void mousePressEvent(QMouseEvent *event) override;
	void wheelEvent(QWheelEvent *event) override;
	void paintEvent(QPaintEvent *event) override;
	void changeEvent(QEvent *event) override;

      private:
	enum Zone { BgNominal, BgWarning, BgError, FgNominal, FgWarning, FgError };

	vek_volmeter_t *volmeter;
	QSharedPointer<VolumeMeterTimer> timerRef;
	Clock clock;

	/* Guards the level fields below and the level thresholds while a bar's
	 * positions are worked out. */
	mutable std::mutex dataMutex;
	bool layoutDirty = true;
	uint64_t lastLevelTime = 0;
	float levelMagnitude[MAX_AUDIO_CHANNELS];
	float levelPeak[MAX_AUDIO_CHANNELS];
	float levelInputPeak[MAX_AUDIO_CHANNELS];
	int shownChannels = 0;
	float shownMagnitude[MAX_AUDIO_CHANNELS];
	float shownPeak[MAX_AUDIO_CHANNELS];
	float shownPeakHold[MAX_AUDIO_CHANNELS];
	uint64_t peakHoldTime[MAX_AUDIO_CHANNELS];
	float shownInputPeakHold[MAX_AUDIO_CHANNELS];
	uint64_t inputPeakHoldTime[MAX_AUDIO_CHANNELS];

	QFont tickFont;
	QColor paintColors[6];
	QColor themeColors[6];
	QColor backgroundNominalColorDisabled{90, 90, 90};
	QColor backgroundWarningColorDisabled{117, 117, 117};
	QColor backgroundErrorColorDisabled{65, 65, 65};
	QColor foregroundNominalColorDisabled{163, 163, 163};
	QColor foregroundWarningColorDisabled{217, 217, 217};
	QColor foregroundErrorColorDisabled{113, 113, 113};
	QColor clipColor{255, 255, 255};
	QColor magnitudeColor{0, 0, 0};
	QColor majorTickColor{255, 255, 255};
	QColor minorTickColor{204, 204, 204};
	int meterThickness = 3;
	qreal meterFontScaling = 0.7;
	double minimumLevel = -60.0;
	double warningLevel = -20.0;
	double errorLevel = -9.0;
	double clipLevel = -0.5;
	double minimumInputLevel = -50.0;
	double peakDecayRate = 11.76;
	double magnitudeIntegrationTime = 0.3;
	double peakHoldDuration = 20.0;
	double inputPeakHoldDuration = 1.0;

	uint64_t lastPaintTime = 0;
	/* When the running clip flash started, on the meter's clock. */
	uint64_t clipStartTime = 0;
	int mixChannels;
	bool clipping = false;
	bool vertical;

	void SetZoneColor(int zone, const QColor &color);
	QColor BarColor(Zone zone) const;
	void UpdateChannels();
	QRect BarArea() const;
	void UpdateDisplayLevels(uint64_t now, double elapsed);
	void UpdateDisplayLevelsLocked(uint64_t now, double elapsed);
	void ClearLevels();
	void LayoutMeter();
	void StartClip(uint64_t now);

	/* What one bar paints, copied under dataMutex once per paint. */
	struct BarLevels {
		float magnitude, peak, peakHold, inputPeakHold;
	};
	struct Thresholds {
		double minimum, warning, error, clip, minimumInput;
	};
	void PaintBar(QPainter &painter, int start, int across, int length, int thickness,
		      const BarLevels &levels, const Thresholds &limits, uint64_t now);
	void PaintInputIndicator(QPainter &painter, int x, int y, int width, int height,
				 float level, const Thresholds &limits);
	void PaintTicksHorizontal(QPainter &painter, int x, int y, int width);
	void PaintTicksVertical(QPainter &painter, int x, int y, int height);
};

/* Repaints every registered meter each 16 ms: the whole meter when its
 * layout changed, else only its bars. UI thread. */
class VolumeMeterTimer : public QTimer
{
	Q_OBJECT

      public:
	QList<VolumeMeter *> volumeMeters;

      protected:
	void timerEvent(QTimerEvent *event) override;
};
