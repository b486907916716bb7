#pragma once

#include "settings/settings-page.hpp"

#include <QPointer>

#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QSpinBox;
class OutputPage;

/* The Audio page: sample rate and speaker layout (after a restart), the six
 * capture devices of the global channels (at once), meters, low-latency
 * buffering and the push-to-mute and push-to-talk rows of every audio
 * source. The core's signals only queue calls to it. */
class AudioPage : public SettingsPage
{
	Q_OBJECT

      public:
	AudioPage(const SettingsPageContext &context, OutputPage &output);

	void Load() override;
	void Save() override;
	bool NeedsRestart() const override;
	/* The values a restart is judged against: those of the first load. */
	void RememberRestartValues();

	/* One row per audio source; the widget pointers read null once the
	 * rows were rebuilt. */
	struct AudioSourceRow {
		VEKWeakSource source;
		QPointer<QCheckBox> pushToMute;
		QPointer<QSpinBox> pushToMuteDelay;
		QPointer<QCheckBox> pushToTalk;
		QPointer<QSpinBox> pushToTalkDelay;
	};
	std::vector<AudioSourceRow> audioSources;

	/* Every AAC rate on the bitrate lists of the Output page. */
	static void FillAudioBitrateLists(Ui::VEKBasicSettings &f);
	void UpdateAudioWarnings();

      private:
	OutputPage &output;
	int prevSampleRateIndex = -1;
	int prevChannelSetupIndex = -1;
	bool prevLowLatencyBuffering = false;
	/* The channel layout last accepted by SurroundWarning. */
	int lastChannelSetupIdx = 0;
	/* Four per row; each disconnects itself when dropped. */
	std::vector<VEKSignal> audioSourceSignals;
	VEKSignal sourceCreated;
	VEKSignal channelChanged;

	void ReloadAudioSources();
	void FillAudioDeviceList(QComboBox *box, vek_property_t *list, int channel);
	void AddAudioSourceRow(vek_source_t *source, QFormLayout *container);
	void ApplyAudioDevices();
	void AudioChangedRestart(QObject *control);
	void LowLatencyBufferingChanged(bool checked);
	void SurroundWarning(int index);
	void SpeakerLayoutChanged(int index);
	/* Core threads: queue ReloadAudioSources for an audio source. */
	static void SourceSignal(void *data, calldata_t *params);
};
