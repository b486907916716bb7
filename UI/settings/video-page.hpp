#pragma once

#include "settings/settings-page.hpp"

#include <QPointer>

#include <cstdint>

class QCheckBox;

/* "WxH" with the core's token rules: digits, an x in either case, digits,
 * white space between tokens allowed; each side 8..16384. Both 0 when the
 * sides are out of range. */
bool ParseResolution(const QString &text, uint32_t &cx, uint32_t &cy);

/* The Video page: canvas and scaled output sizes, the downscale filter and
 * the frame rate. The scaled list also fills the advanced Output page's
 * rescale lists. */
class VideoPage : public SettingsPage
{
	Q_OBJECT

      public:
	explicit VideoPage(const SettingsPageContext &context);

	void Load() override;
	void Save() override;
	void RestorePreviews() override;
	bool ResetsVideo() const override { return true; }

      private:
	/* The output size last seen valid, 0 x 0 until then. */
	uint32_t outputCX = 0;
	uint32_t outputCY = 0;
	QPointer<QCheckBox> disableAeroCheck;
	bool prevAeroDisabled = false;

	bool CheckResolutions();
	bool FractionRunnable() const;
	void ShowFrameRateMessage();
	void RebuildScaledResolutions(uint32_t cx, uint32_t cy, bool silent);
	void FillResolutionLists();
	void LoadFrameRateControls();
	void FillScaleFilterList();
	void UpdateScaledAspect(const QString &text);
	void BaseResolutionEdited(const QString &text);
	void OutputResolutionEdited(const QString &text);
};
