#pragma once

/* The frame-rate property's editor: a mode combo (common rates, an exact
 * fraction, or one of the property's named options), a page per mode and
 * labels with the chosen rate, its frame interval and the chosen range's
 * bounds. UI thread only. */

#include <vek.h>

#include <QMetaType>
#include <QWidget>

#include <cstdint>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QStackedWidget;
class SpinBoxIgnoreScroll;

/* Minimum, then maximum. */
using FrameRateRange = std::pair<media_frames_per_second, media_frames_per_second>;

struct frame_rate_tag {
	/* 0 common rates, 1 rational, 2 named option. */
	uint32_t kind = 0;
	/* The option's name, owned by the property; null for kinds 0 and 1. */
	const char *option = nullptr;
};

Q_DECLARE_METATYPE(frame_rate_tag)
Q_DECLARE_METATYPE(media_frames_per_second)

class VEKFrameRatePropertyWidget : public QWidget
{
	Q_OBJECT

      public:
	std::vector<FrameRateRange> ranges;

	QComboBox *modeSelect = nullptr;
	QStackedWidget *modePages = nullptr;

	QWidget *labelsPanel = nullptr;
	QLabel *rateLabel = nullptr;
	QLabel *intervalLabel = nullptr;
	QLabel *minLabel = nullptr;
	QLabel *maxLabel = nullptr;

	QComboBox *commonRates = nullptr;
	QComboBox *rangeSelect = nullptr;
	SpinBoxIgnoreScroll *numeratorEdit = nullptr;
	SpinBoxIgnoreScroll *denominatorEdit = nullptr;

	bool updating = false;

	const char *propertyName = nullptr;
	vek_data_t *settings = nullptr;
	QLabel *rowLabel = nullptr;

	VEKFrameRatePropertyWidget() = default;

	void RefreshRangeLabels();
	void RefreshRateLabels();
	/* False when the spin boxes hold the stored rate already. */
	bool StoreRationalRate(vek_data_item_t *&item, const media_frames_per_second *stored);
	void SyncRationalPage(media_frames_per_second rate);
};

/* Registers the combo data types under their names; once, any time before
 * the first editor. */
void RegisterFrameRateTypes();

VEKFrameRatePropertyWidget *BuildFrameRateEditor(vek_property_t *property, bool &warning,
						 const char *option,
						 const media_frames_per_second *rate,
						 std::vector<FrameRateRange> ranges);

/* The controller's store step; false when nothing was stored. */
bool StoreFrameRate(QWidget *editor, const char *name, vek_data_t *settings);
