#pragma once

/* The modal settings dialog of the main window: eight pages on one generated
 * form, one "changed" property per tracked control, one flag per page, and
 * the load and save order every page follows. UI thread only; the core
 * signals it listens to only post calls to it. */

#include "widgets/hotkey-edit.hpp"
#include "widgets/vek-handles.hpp"

#include <QDialog>
#include <QIcon>
#include <QPointer>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/* "WxH" with the core's token rules: digits, an x in either case, digits,
 * white space between tokens allowed; each side 8..16384. Both 0 when the
 * sides are out of range. */
bool ParseResolution(const QString &text, uint32_t &cx, uint32_t &cy);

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

struct ff_format_desc;
struct ff_codec_desc;

class Auth;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QLabel;
class QRadioButton;
class QSpinBox;
class VEKBasic;
class VEKPropertiesView;
class QVBoxLayout;
class QGroupBox;

namespace Ui
{
class VEKBasicSettings;
}

class VEKBasicSettings : public QDialog
{
	Q_OBJECT
	Q_PROPERTY(QIcon generalIcon READ GetGeneralIcon WRITE SetGeneralIcon DESIGNABLE true)
	Q_PROPERTY(QIcon streamIcon READ GetStreamIcon WRITE SetStreamIcon DESIGNABLE true)
	Q_PROPERTY(QIcon outputIcon READ GetOutputIcon WRITE SetOutputIcon DESIGNABLE true)
	Q_PROPERTY(QIcon audioIcon READ GetAudioIcon WRITE SetAudioIcon DESIGNABLE true)
	Q_PROPERTY(QIcon videoIcon READ GetVideoIcon WRITE SetVideoIcon DESIGNABLE true)
	Q_PROPERTY(QIcon hotkeysIcon READ GetHotkeysIcon WRITE SetHotkeysIcon DESIGNABLE true)
	Q_PROPERTY(QIcon accessibilityIcon READ GetAccessibilityIcon WRITE SetAccessibilityIcon
		       DESIGNABLE true)
	Q_PROPERTY(QIcon advancedIcon READ GetAdvancedIcon WRITE SetAdvancedIcon DESIGNABLE true)

      public:
	/* Not owned; null for any parent but the main window. */
	VEKBasic *main = nullptr;
	std::unique_ptr<Ui::VEKBasicSettings> ui;

	bool generalChanged = false;
	bool stream1Changed = false;
	bool outputsChanged = false;
	bool audioChanged = false;
	bool videoChanged = false;
	bool hotkeysChanged = false;
	bool a11yChanged = false;
	bool advancedChanged = false;
	bool loading = true;
	bool authReloadPending = false;

	std::string prevTheme;
	int prevLanguageIndex = -1;
	bool prevBrowserAccel = false;
	int prevSampleRateIndex = -1;
	int prevChannelSetupIndex = -1;
	bool prevLowLatencyBuffering = false;
	QPointer<QCheckBox> disableAeroCheck;
	bool prevAeroDisabled = false;

	/* The Stream page's account; empty without a connection. */
	std::shared_ptr<Auth> auth;
	std::string lastServiceText;
	/* The stored "service" text when it names neither radio: a catalogue
	 * service, kept through unrelated edits. */
	std::string catalogueService;

	QPointer<QCheckBox> simpleVodTrackCheck;
	QPointer<QCheckBox> advVodTrackCheck;
	QPointer<QWidget> advVodTrackRow;
	QPointer<QRadioButton> advVodTrackButtons[6];

	/* Shown on a key edit whose combination another hotkey uses too. */
	QIcon hotkeyConflictIcon;

	/* Video page: the output size last seen valid, 0 x 0 until then. */
	uint32_t outputCX = 0;
	uint32_t outputCY = 0;

	/* Audio page: the channel layout last accepted by SurroundWarning. */
	int lastChannelSetupIdx = 0;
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
	/* Four per row; each disconnects itself when dropped. */
	std::vector<VEKSignal> audioSourceSignals;

	/* Accessibility page: 0, 1 or 99 (custom); colours as 0xAABBGGRR,
	 * starting at the default preset. */
	uint32_t colorPresetValue = 0;
	uint32_t selectRed = 255;
	uint32_t selectGreen = 65280;
	uint32_t selectBlue = 16744192;
	uint32_t mixerGreen = 2522918;
	uint32_t mixerYellow = 2523007;
	uint32_t mixerRed = 2500223;
	uint32_t mixerGreenActive = 5046092;
	uint32_t mixerYellowActive = 5046271;
	uint32_t mixerRedActive = 5000447;

	/* Output page: the presets as loaded, per encoder family. */
	std::string curPreset;
	std::string curQSVPreset;
	std::string curNVENCPreset;
	std::string curAMDPreset;
	int lastSimpleRecQualityIdx = 0;
	/* The one warning label of each recording group; rebuilt per check. */
	QPointer<QLabel> simpleOutRecWarning;
	QPointer<QLabel> advOutRecWarning;
	/* Owned by the dialog; the recording view is absent while the
	 * recording shares the streaming encoder. */
	QPointer<VEKPropertiesView> streamEncoderProps;
	QPointer<VEKPropertiesView> recordEncoderProps;
	/* The encoder ids whose settings the two encoder files hold. */
	QString curAdvStreamEncoder;
	QString curAdvRecordEncoder;
	/* The muxer list behind the FFmpeg format items; freed with the
	 * dialog. */
	const ff_format_desc *formats = nullptr;

	/* Rows the form lacks, made once by ConnectPageInternals; children of
	 * the dialog. */
	QPointer<QVBoxLayout> simpleOutInfoLayout;
	QPointer<QLabel> simpleRBEstimate;
	QPointer<QLabel> advRBEstimate;
	QPointer<QGroupBox> advOutEncoderProps;
	QPointer<QGroupBox> advOutRecEncoderProps;
	QPointer<QLabel> advOutFFFormatDesc;
	QPointer<QLabel> advancedMsg2;

	explicit VEKBasicSettings(QWidget *parent);
	~VEKBasicSettings() override;

	void TrackControl(QObject *control, const char *signal, const char *slot);
	static bool ControlChanged(QObject *control);
	void SaveComboText(QComboBox *list, const char *section, const char *key);
	void SaveComboData(QComboBox *list, const char *section, const char *key);
	void SaveEdit(QLineEdit *edit, const char *section, const char *key);
	void SaveCheckBox(QAbstractButton *box, const char *section, const char *key);
	void SaveSpinBox(QSpinBox *box, const char *section, const char *key);

	void LoadSettings(bool changedOnly);
	void SaveSettings();
	bool PromptUnsavedChanges();
	bool CanCloseSettings();
	void ClearChanged();

	/* Stream page */
	void PrepareStreamPage();
	void LoadStreamPage();
	/* False when the service could not be made; nothing was installed. */
	bool SaveStreamPage();
	Q_INVOKABLE VEKService SpawnTempService();
	VEKService CurrentStreamService();
	bool StreamUsesRtmp();
	void ResetServiceFields(const std::string &service, bool loading);
	void AccountConnected();
	void ShowAccountKey();
	void RebuildEncoderLists();

	/* General page */
	void LoadLanguageList();
	void LoadThemeList();

	/* Hotkeys page: one entry per listed row, in creation order; the flag
	 * tells a front-end hotkey. The widgets are children of the dialog. */
	std::vector<std::pair<bool, QPointer<VEKHotkeyWidget>>> hotkeys;
	/* The rows' form layout inside the page's; rebuilt on every load. */
	QPointer<QFormLayout> hotkeyRows;
	bool ScanDuplicateHotkeys(QFormLayout *layout);
	void FilterHotkeyRows(const QString &text, vek_key_combination_t combo);
	/* Audio page */
	void ConnectAudioPage();
	void FillAudioDeviceList(QComboBox *box, vek_property_t *list, int channel);
	void AddAudioSourceRow(vek_source_t *source, QFormLayout *container);
	void ApplyAudioDevices();

	/* Video page */
	bool CheckResolutions();
	bool FractionRunnable() const;
	void ShowFrameRateMessage();
	void UpdateScaledAspect(const QString &text);
	void RebuildScaledResolutions(uint32_t cx, uint32_t cy, bool silent);

	/* Accessibility page */
	/* The nine colour members in row order. */
	std::array<uint32_t *, 9> ColorMembers();
	void RegisterColorDefaults();
	void RefreshColorSwatches();
	void ChooseColor(int row);

	/* Pages built elsewhere */
	void LoadGeneralSettings();
	void SaveGeneralSettings();
	void LoadSimpleOutputSettings();
	void LoadAdvOutputStreamingSettings();
	void LoadAdvOutputStreamingEncoderProperties();
	void LoadAdvOutputRecordingSettings();
	void LoadAdvOutputRecordingEncoderProperties();
	void LoadAdvOutputFFmpegSettings();
	void LoadAdvOutputAudioSettings();
	void SaveOutputSettings();
	void LoadAudioPage();
	void SaveAudioPage();
	void FillResolutionLists();
	void LoadFrameRateControls();
	void FillScaleFilterList();
	void SaveVideoPage();
	void LoadHotkeysPage(vek_hotkey_id ignoreKey = (vek_hotkey_id)-1);
	void SaveHotkeysPage();
	void LoadA11ySettings(bool presetChange = false);
	void SaveA11ySettings();
	void LoadAdvancedSettings();
	void SaveAdvancedSettings();
	void FillAudioBitrateLists();
	void FillHotkeyFocusType();
	void FillProcessPriority();
	void PutPagesInScrollAreas();
	void ConnectStreamDelayEstimate();
	void LoadColorRanges();
	void LoadColorSpaces();
	void LoadColorFormats();
	void LoadFormats();
	void FillSimpleRecordingValues();
	void FillMonitoringDevices();
	void ConnectPageInternals();
	void FillBindToIP();
	void PrepareRecordingControls();

	/* Output page */
	void RestrictResetBitrates(std::initializer_list<QComboBox *> boxes, int maxbitrate);
	static void SetComboByText(QComboBox *box, const QString &text);
	VEKPropertiesView *CreateEncoderPropertyView(const char *encoder, const char *path,
						     bool changed = false);
	/* Writes the view's settings when it is marked changed; a failed
	 * write shows the warning box. */
	void SaveEncoder(VEKPropertiesView *view, const char *path);
	void ReplaceStreamEncoderView(const QString &id, bool changed);
	void on_simpleOutputBrowse_clicked();
	void on_advOutRecPathBrowse_clicked();
	void on_advOutFFPathBrowse_clicked();

	/* FFmpeg output */
	void ReloadCodecs(const ff_format_desc *formatDesc);
	static void AddCodec(QComboBox *combo, const ff_codec_desc *codecDesc);
	static void AddDefaultCodec(QComboBox *combo, const ff_format_desc *formatDesc, int kind);
	static int FindEncoder(QComboBox *combo, const char *name, int id);
	static void SelectFormat(QComboBox *combo, const char *name, const char *mimeType);
	void SaveFormat(QComboBox *combo);
	void SaveFFmpegCodec(QComboBox *combo, const char *section, const char *key);
	void SetAdvOutputFFmpegEnablement(int kind, bool enabled, bool listEnabled);

	/* Advanced page */
	void LoadRendererList();
	static bool SetComboByValue(QComboBox *combo, const char *value);
	static bool SetInvalidValue(QComboBox *combo, const char *text, const char *data = nullptr);
	static QString StreamDelayMemoryText(int64_t kbits, int seconds);
	void UpdateColorFormatSpaceWarning();
	/* Core threads: queue ReloadAudioSources for an audio source. */
	static void ReloadAudioSources(void *data, calldata_t *params);
	static void ReloadHotkeysRegistered(void *data, calldata_t *params);
	static void ReloadHotkeysUnregistered(void *data, calldata_t *params);

	QIcon GetGeneralIcon() const { return QIcon(); }
	QIcon GetStreamIcon() const { return QIcon(); }
	QIcon GetOutputIcon() const { return QIcon(); }
	QIcon GetAudioIcon() const { return QIcon(); }
	QIcon GetVideoIcon() const { return QIcon(); }
	QIcon GetHotkeysIcon() const { return QIcon(); }
	QIcon GetAccessibilityIcon() const { return QIcon(); }
	QIcon GetAdvancedIcon() const { return QIcon(); }

      private:
	bool sizedToScreen = false;
	/* Not slots: connected by pointer, so the form's by-name pass does
	 * not look for objects of these names. */
	void on_service_currentIndexChanged(QAbstractButton *button = nullptr);
	void on_video_codec_changed();
	void on_simulcast_box_checked();
	VEKSignal sourceCreated;
	VEKSignal channelChanged;
	VEKSignal hotkeyRegistered;
	VEKSignal hotkeyUnregistered;
	/* Holds the shortcut filter; installed on the dialog. */
	std::unique_ptr<QObject> eventFilter;

	/* Unsaved key edits by hotkey id: the keys of each edit of a row. */
	using HotkeyEdits = std::map<vek_hotkey_id, std::vector<vek_key_combination_t>>;
	void RebuildHotkeyRows(vek_hotkey_id ignoreKey, const HotkeyEdits &carried);
	void UpdateHotkeysChanged();

	void SetPageIcon(int row, const QIcon &icon);
	void MarkChanged(bool &flag);
	void MarkStreamChanged(QObject *sender);
	/* The radio text, the service type and id of the checked service radio;
	 * id -1 and type "rtmp_common" when none is checked. */
	std::string CheckedServiceText() const;
	int CheckedServiceId() const;
	const char *CheckedServiceType() const;
	void WarnSaveFailed(const QString &what);
	void RestoreEncoderChoice(QComboBox *list, QString remembered,
				  const std::function<QString(const QString &)> &fallback);

      protected:
	void showEvent(QShowEvent *event) override;
	void closeEvent(QCloseEvent *event) override;

      public slots:
	void reject() override;
	void on_buttonBox_clicked(QAbstractButton *button);

	void SetGeneralIcon(const QIcon &icon) { SetPageIcon(0, icon); }
	void SetStreamIcon(const QIcon &icon) { SetPageIcon(1, icon); }
	void SetOutputIcon(const QIcon &icon) { SetPageIcon(2, icon); }
	void SetAudioIcon(const QIcon &icon) { SetPageIcon(3, icon); }
	void SetVideoIcon(const QIcon &icon) { SetPageIcon(4, icon); }
	void SetHotkeysIcon(const QIcon &icon) { SetPageIcon(5, icon); }
	void SetAccessibilityIcon(const QIcon &icon) { SetPageIcon(6, icon); }
	void SetAdvancedIcon(const QIcon &icon) { SetPageIcon(7, icon); }

	void GeneralChanged();
	void Stream1Changed();
	void OutputsChanged();
	void AudioChanged();
	void AudioChangedRestart();
	void VideoChanged();
	void VideoChangedResolution();
	void HotkeysChanged();
	void A11yChanged();
	void AdvancedChanged();
	void AdvancedChangedRestart();

	void on_theme_activated(int index);

	void SimpleStreamingEncoderChanged();
	void SimpleRecordingQualityChanged();
	void SimpleRecordingEncoderChanged();
	void SimpleRecordingQualityLosslessWarning(int index);
	void SimpleReplayBufferChanged();
	void UpdateAutomaticReplayBufferCheckboxes();
	void on_advOutEncoder_currentIndexChanged(int index);
	void on_advOutRecEncoder_currentIndexChanged(int index);
	void AdvOutSplitFileChanged();
	void AdvOutRecCheckWarnings();
	void AdvReplayBufferChanged();

	void on_advOutFFFormat_currentIndexChanged(int index);
	void on_advOutFFIgnoreCompat_stateChanged(int state);
	void on_advOutFFAEncoder_currentIndexChanged(int index);
	void on_advOutFFVEncoder_currentIndexChanged(int index);
	void on_advOutFFType_currentIndexChanged(int index);

	void UpdateStreamDelayEstimate();
	void UpdateAdvNetworkGroup();
	void on_colorFormat_currentIndexChanged(int index);
	void on_colorSpace_currentIndexChanged(int index);
	void on_filenameFormatting_textEdited(const QString &text);

	/* Any thread's hotkey registrations reach it queued. */
	void ReloadHotkeys(vek_hotkey_id ignoreKey = (vek_hotkey_id)-1);
	void on_hotkeyFilterSearch_textChanged(const QString &text);
	void on_hotkeyFilterInput_KeyChanged(vek_key_combination_t combo);
	void on_hotkeyFilterReset_clicked();
	void ReloadAudioSources();
	void LowLatencyBufferingChanged(bool checked);
	void SurroundWarning(int index);
	void SpeakerLayoutChanged(int index);
	void UpdateAudioWarnings();

	void on_baseResolution_editTextChanged(const QString &text);
	void on_outputResolution_editTextChanged(const QString &text);

	void on_colorPreset_currentIndexChanged(int index);
	void on_choose1_clicked() { ChooseColor(1); }
	void on_choose2_clicked() { ChooseColor(2); }
	void on_choose3_clicked() { ChooseColor(3); }
	void on_choose4_clicked() { ChooseColor(4); }
	void on_choose5_clicked() { ChooseColor(5); }
	void on_choose6_clicked() { ChooseColor(6); }
	void on_choose7_clicked() { ChooseColor(7); }
	void on_choose8_clicked() { ChooseColor(8); }
	void on_choose9_clicked() { ChooseColor(9); }

	void UpdateServerList();
	void UpdateKeyLink();
	void UpdateMoreInfoLink();
	void UpdateVodTrackSetting();
	void on_show_clicked();
	void on_authPwShow_clicked();
	void on_connectAccount_clicked();
	void on_disconnectAccount_clicked();
	void on_useStreamKey_clicked();
	void on_useAuth_toggled(bool checked);
	void UseStreamKeyAdvClicked();
	void AdvancedStreamingSettingsChanged();
	void CheckSimulcastCodec();
};
