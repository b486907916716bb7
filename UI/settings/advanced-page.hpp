#pragma once

#include "settings/settings-page.hpp"

#include <QPointer>

class QComboBox;
class QLabel;
class OutputPage;
class StreamPage;

/* The Advanced page: priority, renderer, colour, file names, stream delay,
 * reconnection, network and hotkey focus, plus the monitoring device of the
 * Audio page. The delay estimate and the network group follow the Output
 * and Stream pages. */
class AdvancedPage : public SettingsPage
{
	Q_OBJECT

      public:
	AdvancedPage(const SettingsPageContext &context, OutputPage &output, StreamPage &stream);

	void Load() override;
	void Save() override;
	bool NeedsRestart() const override;
	bool ResetsVideo() const override { return true; }

	/* The second message line, under the colour group. */
	QPointer<QLabel> advancedMsg2;

	static QString StreamDelayMemoryText(int64_t kbits, int seconds);

	void UpdateStreamDelayEstimate();
	void UpdateAdvNetworkGroup();

      private:
	OutputPage &output;
	StreamPage &stream;
	bool prevBrowserAccel = false;

	static bool SetComboByValue(QComboBox *combo, const char *value);
	/* Shows a stored value the list lacks as a disabled first item. */
	static bool SetInvalidValue(QComboBox *combo, const char *text, const char *data = nullptr);

	void TrackControls();
	void FillLists();
	void FillMonitoringDevices();
	void FillBindToIP();
	void ConnectStreamDelayEstimate();
	void LoadRendererList();
	void UpdateColorFormatSpaceWarning();
	void FilenameEdited(const QString &text);
};
