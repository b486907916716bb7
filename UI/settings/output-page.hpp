#pragma once

#include "settings/settings-page.hpp"

#include <QPointer>
#include <QString>

#include <functional>
#include <initializer_list>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QVBoxLayout;
class QWidget;
class StreamPage;
class VEKPropertiesView;
struct ff_format_desc;
struct ff_codec_desc;

/* Simple-mode streaming encoders in list order: item data, the encoder kind
 * that must exist (none: always offered), text. */
struct SimpleEncoderEntry {
	const char *data;
	const char *kind;
	const char *text;
};
extern const SimpleEncoderEntry simpleEncoders[7];

/* True when the core lists an encoder type of exactly this id. */
bool EncoderAvailable(const char *kind);

/* Megabytes a replay buffer of kbit/s over seconds holds; at least 1. */
int64_t ReplayBufferEstimate(int kbits, int seconds);

/* The Output page in simple and advanced mode: what the output handler
 * reads from [SimpleOutput] and [AdvOut] and the two encoder files, with the
 * controls that follow the Stream page's service (encoder lists, VOD
 * track). */
class OutputPage : public SettingsPage
{
	Q_OBJECT

      public:
	OutputPage(const SettingsPageContext &context, StreamPage &stream);
	~OutputPage() override;

	void Load() override;
	void Save() override;
	/* The first load's follow-up: warnings and visibility rules. */
	void PrepareRecordingControls();
	void UpdateAutomaticReplayBufferCheckboxes();
	/* Refills the encoder lists for the Stream page's service. */
	void RebuildEncoderLists();
	/* The advanced recording group's warning and the replay estimate. */
	void AdvOutRecCheckWarnings();
	void AdvReplayBufferChanged();

	/* Owned by the dialog; the recording view is absent while the
	 * recording shares the streaming encoder. */
	QPointer<VEKPropertiesView> streamEncoderProps;
	QPointer<VEKPropertiesView> recordEncoderProps;
	/* The one warning label of each recording group; rebuilt per check. */
	QPointer<QLabel> simpleOutRecWarning;
	QPointer<QLabel> advOutRecWarning;
	QPointer<QLabel> simpleRBEstimate;
	QPointer<QLabel> advRBEstimate;
	/* Made while the service takes a VOD track; children of the dialog. */
	QPointer<QCheckBox> simpleVodTrackCheck;
	QPointer<QCheckBox> advVodTrackCheck;
	QPointer<QWidget> advVodTrackRow;
	QPointer<QRadioButton> advVodTrackButtons[6];

      signals:
	/* The streaming encoder's settings were replaced or edited. */
	void StreamEncoderChanged();

      private:
	StreamPage &stream;

	/* The presets as loaded, per encoder family. */
	std::string curPreset;
	std::string curQSVPreset;
	std::string curNVENCPreset;
	std::string curAMDPreset;
	int lastSimpleRecQualityIdx = 0;
	/* The encoder ids whose settings the two encoder files hold. */
	QString curAdvStreamEncoder;
	QString curAdvRecordEncoder;
	/* The muxer list behind the FFmpeg format items; freed with the
	 * page. */
	const ff_format_desc *formats = nullptr;

	/* Rows the form lacks, made once; children of the dialog. */
	QPointer<QVBoxLayout> simpleOutInfoLayout;
	QPointer<QGroupBox> advOutEncoderProps;
	QPointer<QGroupBox> advOutRecEncoderProps;
	QPointer<QLabel> advOutFFFormatDesc;

	void TrackControls();
	void FillLists();
	void MakeRows();
	void ConnectSimpleMode();
	void ConnectAdvancedMode();
	void FillSimpleRecordingValues();
	void RestoreEncoderChoice(QComboBox *list, QString remembered,
				  const std::function<QString(const QString &)> &fallback);
	void UpdateVodTrackSetting();

	void LoadSimpleOutputSettings();
	void LoadAdvOutputStreamingSettings();
	void LoadAdvOutputStreamingEncoderProperties();
	void LoadAdvOutputRecordingSettings();
	void LoadAdvOutputRecordingEncoderProperties();
	void LoadAdvOutputFFmpegSettings();
	void LoadAdvOutputAudioSettings();

	void RestrictResetBitrates(std::initializer_list<QComboBox *> boxes, int maxbitrate);
	static void SetComboByText(QComboBox *box, const QString &text);
	VEKPropertiesView *CreateEncoderPropertyView(const char *encoder, const char *path,
						     bool changed = false);
	/* Writes the view's settings when it is marked changed; a failed
	 * write shows the warning box. */
	void SaveEncoder(VEKPropertiesView *view, const char *path);
	void ReplaceStreamEncoderView(const QString &id, bool changed);
	/* The folder dialog opened at start's text; the choice goes to into. */
	void Browse(QLineEdit *start, QLineEdit *into);

	void SimpleStreamingEncoderChanged();
	void SimpleRecordingQualityChanged();
	void SimpleRecordingEncoderChanged();
	void SimpleRecordingQualityLosslessWarning(int index);
	void SimpleReplayBufferChanged();
	void StreamEncoderChosen(int index);
	void RecordEncoderChosen(int index);
	void AdvOutSplitFileChanged();

	/* FFmpeg output */
	void LoadFormats();
	void ReloadCodecs(const ff_format_desc *formatDesc);
	static void AddCodec(QComboBox *combo, const ff_codec_desc *codecDesc);
	static void AddDefaultCodec(QComboBox *combo, const ff_format_desc *formatDesc, int kind);
	static int FindEncoder(QComboBox *combo, const char *name, int id);
	static void SelectFormat(QComboBox *combo, const char *name, const char *mimeType);
	void SaveFormat(QComboBox *combo);
	void SaveFFmpegCodec(QComboBox *combo, const char *section, const char *key);
	void SetAdvOutputFFmpegEnablement(int kind, bool enabled, bool listEnabled);
	void FFFormatChosen(int index);
	void FFAudioEncoderChosen(int index);
	void FFVideoEncoderChosen(int index);
	void FFTypeChosen(int index);
};
