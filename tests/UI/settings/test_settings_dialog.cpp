/* The settings dialog over the running main window: its change tracking,
 * save order and closing paths, the Stream page and the Output controls
 * that follow the service. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"

#include "settings/stream-endpoints.hpp"
#include "settings/settings-dialog.hpp"
#include "settings/accessibility-page.hpp"
#include "settings/advanced-page.hpp"
#include "settings/audio-page.hpp"
#include "settings/general-page.hpp"
#include "settings/hotkeys-page.hpp"
#include "settings/output-page.hpp"
#include "settings/settings-page.hpp"
#include "settings/stream-page.hpp"
#include "settings/video-page.hpp"
#include "ui_VEKBasicSettings.h"

#include <QDialogButtonBox>
#include <QScrollArea>
#include <QToolTip>

#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace
{

// A path that cannot be opened gives an empty string, not an error, so a search for a marker in it
// finds nothing and the calling check fails.
std::string ReadFile(const fs::path &path)
{
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// Creation fails on purpose: these kinds exist to be listed and chosen by id, and no instance of
// them is needed. The destroy and encode callbacks below just fill their slots.
void *settings_test_encoder_create(vek_data_t *, vek_encoder_t *)
{
	return nullptr;
}
void settings_test_encoder_destroy(void *) {}
bool settings_test_encoder_encode(void *, struct encoder_frame *, struct encoder_packet *, bool *)
{
	return false;
}

/* Video kinds under the hardware ids and two that the lists must leave out;
 * registered once, they stay for the program. */
void RegisterTestEncoders()
{
	// The guard makes a second call harmless. Without it a repeated call would register the same
	// ids again.
	static bool done = false;
	if (done)
		return;
	done = true;
	const struct {
		const char *id, *codec;
		uint32_t caps;
	} kinds[] = {
	    {"ffmpeg_nvenc", "h264", 0},
	    {"ffmpeg_hevc_nvenc", "hevc", 0},
	    {"zarvik_av1_nvenc", "av1", 0},
	    {"settings_test_deprecated", "h264", 0x1},
	    {"settings_test_internal", "h264", VEK_ENCODER_CAP_INTERNAL},
	};
	for (const auto &k : kinds) {
		// Zeroing the whole struct leaves each callback that is not set below null instead of
		// indeterminate.
		vek_encoder_info info = {};
		info.id = k.id;
		info.type = VEK_ENCODER_VIDEO;
		info.codec = k.codec;
		info.caps = k.caps;
		info.get_name = [](void *) { return "Settings test encoder"; };
		info.create = settings_test_encoder_create;
		info.destroy = settings_test_encoder_destroy;
		info.encode = settings_test_encoder_encode;
		vek_register_encoder(&info);
	}
}

// Shared set-up for the dialog tests. A test installs a service or config values first, then opens
// the dialog, because the pages are filled from them on opening; TearDown undoes the service and
// the global state the tests touch.
struct SettingsDialogTest : MainWindowTest {
	fs::path serviceFile = Profile("service.json");

	// The dialog has the main window as parent but is owned by the returned pointer, so it must be
	// destroyed before that window; a local in the test body ensures this. It is shown with
	// show(), which returns at once, so the test can go on to drive the controls.
	std::unique_ptr<VEKBasicSettings> Open()
	{
		auto dialog = std::make_unique<VEKBasicSettings>(main, main);
		dialog->show();
		return dialog;
	}

	// Looks the button up by its standard role, so the tests do not depend on its translated text.
	static QPushButton *Button(VEKBasicSettings *d, QDialogButtonBox::StandardButton which)
	{
		return d->ui->buttonBox->button(which);
	}

	// Asks each of the eight pages for its own flag. A page added to the dialog must be added here
	// too, or its edits would go unnoticed by the checks that nothing is marked.
	static bool AnyFlag(VEKBasicSettings *d)
	{
		return d->General().Changed() || d->Stream().Changed() || d->Output().Changed() ||
		       d->Audio().Changed() || d->Video().Changed() || d->Hotkeys().Changed() ||
		       d->Accessibility().Changed() || d->Advanced().Changed();
	}

	/* Installs a service of type with the settings given as JSON. */
	void UseService(const char *type, const char *json)
	{
		VEKData settings(vek_data_create_from_json(json), VEKTakeRef());
		VEKService service(vek_service_create(type, "default_service", settings, nullptr),
				   VEKTakeRef());
		// A failed assertion leaves this helper only, not the test that called it. The main window
		// then keeps its earlier service and the caller runs on.
		ASSERT_TRUE(service) << type;
		main->Service().SetService(service);
	}

	// Reads from the live service of the main window, not from the saved file. The value is copied
	// into the returned string before the settings reference is released.
	std::string Setting(const char *name)
	{
		VEKData settings(vek_service_get_settings(main->Service().GetService()),
				 VEKTakeRef());
		return vek_data_get_string(settings, name);
	}

	// Collects the stored ids and not the shown texts: the encoders registered above all share one
	// display name, so just the data tells them apart.
	static QStringList ItemData(QComboBox *list)
	{
		QStringList data;
		for (int i = 0; i < list->count(); i++)
			data << list->itemData(i).toString();
		return data;
	}

	/* The core logs each video reset. */
	static int VideoResets(LogCapture &log)
	{
		// The count runs from the start of the capture, so a caller that wants the resets of one
		// step takes the difference of two readings.
		return log.CountStarting("video settings reset:");
	}

	void TearDown() override
	{
		// Both the service file and its backup go before the service is set up again, so that
		// nothing a test saved is there to be carried into the next one.
		fs::remove(serviceFile);
		fs::remove(serviceFile.string() + ".bak");
		ASSERT_TRUE(main->Service().InitService());
		// The restart request is global state that outlives the dialog; a test that changes the
		// sample rate sets it.
		LaunchOptions.restart = false;
		config_remove_value(App()->GlobalConfig(), "General", "EnableCustomServerVodTrack");
	}
};

// The table of names fixes one order for three things at once: the page vector, the list entries
// and the stack. Moving a page in one of them without the others fails here.
TEST_F(SettingsDialogTest, PagesFollowTheListAndOnlyTheirOwnEditsMarkThem)
{
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	const std::vector<SettingsPage *> &pages = d->Pages();
	const char *const names[] = {"general", "stream 1", "outputs", "audio",
				     "video",   "hotkeys",  "a11y",    "advanced"};
	// These two are assertions, not expectations, because the loop below indexes the names and the
	// stack by page number.
	ASSERT_EQ(pages.size(), std::size(names));
	ASSERT_EQ(f.listWidget->count(), (int)pages.size());
	for (size_t i = 0; i < pages.size(); i++) {
		/* Each page shows on the stack row its list entry selects. */
		QWidget *shown = f.settingsPages->widget((int)i);
		// A page may sit on the stack directly or inside a scroll area. In the second case the
		// widget to compare is the one the area holds.
		auto *scroll = qobject_cast<QScrollArea *>(shown);
		EXPECT_EQ(scroll ? scroll->widget() : shown, pages[i]->Widget()) << names[i];
		EXPECT_STREQ(pages[i]->LogName(), names[i]);
	}

	/* An edit marks its own page alone, and Apply follows the pages. */
	const struct {
		// Each edit must really change a value, as a Qt control sends no change signal when set to
		// what it already holds. Hence the relative edits: with two entries, 1 minus the index
		// turns 0 into 1 and 1 into 0. The hotkeys page has no edit here but is still checked to
		// stay unmarked by the other seven.
		std::function<void()> edit;
		SettingsPage *page;
	} cases[] = {
	    {[&] { f.snappingEnabled->click(); }, &d->General()},
	    {[&] { f.key->setText("edited"); }, &d->Stream()},
	    {[&] { f.simpleOutputPath->setText("/tmp/edited"); }, &d->Output()},
	    {[&] { f.peakMeterType->setCurrentIndex(1 - f.peakMeterType->currentIndex()); },
	     &d->Audio()},
	    {[&] { f.fpsInteger->setValue(f.fpsInteger->value() + 1); }, &d->Video()},
	    {[&] { f.colorPreset->setCurrentIndex(1 - f.colorPreset->currentIndex()); },
	     &d->Accessibility()},
	    {[&] { f.streamDelaySec->setValue(f.streamDelaySec->value() + 1); }, &d->Advanced()},
	};
	QPushButton *apply = Button(d.get(), QDialogButtonBox::Apply);
	for (const auto &c : cases) {
		// Starts each case from a clean state; otherwise the flag of the previous case would still
		// be set and the check on the other pages would fail.
		d->ClearChanged();
		ASSERT_FALSE(apply->isEnabled()) << c.page->LogName();
		c.edit();
		for (SettingsPage *page : pages)
			EXPECT_EQ(page->Changed(), page == c.page)
			    << c.page->LogName() << " marked " << page->LogName();
		EXPECT_TRUE(apply->isEnabled()) << c.page->LogName();
	}
	d->ClearChanged();
}

TEST_F(SettingsDialogTest, LoadingMarksNothingAndAnEditPutBackStillSaves)
{
	LogCapture log;
	// This mode switches hotkeys off in focus and leaves them on out of focus. The uneven pair
	// lets the test tell the dialog's own blocking, where both are off, from the restored setting
	// after it closes.
	config_set_string(App()->GlobalConfig(), "General", "HotkeyFocusType",
			  "DisableHotkeysInFocus");
	{
		// The inner scope ends the dialog's life before the checks below it, which expect the hold
		// on starting outputs to drop from 1 to 0 and the hotkey focus to be restored.
		auto d = Open();
		EXPECT_EQ(main->Outputs().StartHolds(), 1);
		/* No hotkey fires while keys are being bound. */
		EXPECT_FALSE(App()->HotkeyFocus().enabledInFocus);
		EXPECT_FALSE(App()->HotkeyFocus().enabledOutOfFocus);
		EXPECT_FALSE(AnyFlag(d.get()));
		EXPECT_FALSE(Button(d.get(), QDialogButtonBox::Apply)->isEnabled());
		// The values of these controls are filled in while the pages load, so they would carry a
		// mark if loading were taken for editing.
		for (QObject *control : std::initializer_list<QObject *>{
			 d->ui->language, d->ui->orvexWebrtcRadioButton, d->ui->customServer,
			 d->ui->advOutEncoder, d->ui->simpleOutStrEncoder, d->ui->sampleRate,
			 d->ui->room, d->ui->streamProtocol})
			EXPECT_FALSE(SettingsPage::ControlChanged(control))
			    << control->objectName().toStdString();

		// Two clicks bring the box back to its loaded value. The page still counts as changed,
		// since edits are tracked and not compared with the stored value.
		d->ui->snappingEnabled->click();
		d->ui->snappingEnabled->click();
		EXPECT_TRUE(d->General().Changed());
		EXPECT_TRUE(SettingsPage::ControlChanged(d->ui->snappingEnabled));
		EXPECT_TRUE(Button(d.get(), QDialogButtonBox::Apply)->isEnabled());

		Button(d.get(), QDialogButtonBox::Apply)->click();
		EXPECT_EQ(log.Count("Settings changed (general)"), 1);
		EXPECT_FALSE(AnyFlag(d.get()));
		EXPECT_FALSE(Button(d.get(), QDialogButtonBox::Apply)->isEnabled());
		/* The mark stays for the dialog's life. */
		EXPECT_TRUE(SettingsPage::ControlChanged(d->ui->snappingEnabled));
	}
	EXPECT_EQ(main->Outputs().StartHolds(), 0);
	EXPECT_FALSE(App()->HotkeyFocus().enabledInFocus);
	EXPECT_TRUE(App()->HotkeyFocus().enabledOutOfFocus);
	config_remove_value(App()->GlobalConfig(), "General", "HotkeyFocusType");
	// Run after the key is removed, so that the application takes up the default again and later
	// tests do not inherit this mode.
	App()->UpdateHotkeyFocusSetting(true);
}

// The first case edits the service alone, the second edits two pages. The log line names the
// changed pages in page order, general before advanced, although the edits are made the other way
// round.
TEST_F(SettingsDialogTest, ApplySavesBothFilesAndNamesTheChangedPages)
{
	const struct {
		const char *name;
		std::function<void(VEKBasicSettings *)> edit;
		const char *line;
		bool videoReset;
	} cases[] = {
	    {"stream", [](VEKBasicSettings *d) { d->ui->orvexRtmpRadioButton->click(); },
	     "Settings changed (stream 1)", false},
	    {"general-advanced",
	     [](VEKBasicSettings *d) {
		     d->ui->dynBitrate->click();
		     d->ui->snappingEnabled->click();
	     },
	     "Settings changed (general, advanced)", true},
	};
	const std::string dashes(48, '-');
	for (const auto &c : cases) {
		LogCapture log;
		auto d = Open();
		// The markers are set in memory only, after the dialog is open. Finding them on disk
		// proves that Apply wrote both files, whichever page was edited. The text differs per
		// case, so a file left from the first case cannot satisfy the second.
		config_set_string(main->GetProfileConfig(), "SettingsTest", "Marker", c.name);
		config_set_string(App()->GlobalConfig(), "SettingsTest", "Marker", c.name);
		// Taken after opening and before the edit, so that resets logged earlier do not count
		// against the case.
		int resets = VideoResets(log);
		c.edit(d.get());
		Button(d.get(), QDialogButtonBox::Apply)->click();

		EXPECT_EQ(log.Count(c.line), 1) << c.name;
		EXPECT_EQ(log.Count(dashes), 1) << c.name;
		EXPECT_EQ(VideoResets(log) - resets, c.videoReset ? 1 : 0) << c.name;
		const std::string marker = std::string("Marker=") + c.name;
		EXPECT_NE(ReadFile(Profile("basic.ini")).find(marker), std::string::npos) << c.name;
		EXPECT_NE(ReadFile(dir->path / "cfg/Devud/global.ini").find(marker),
			  std::string::npos)
		    << c.name;
		EXPECT_TRUE(d->isVisible()) << "Apply keeps the dialog open";
	}
	// The first case chose the RTMP radio; the second saved without touching the stream page and
	// must have left that service in place.
	EXPECT_EQ(Setting("service"), "Devud RTMP");
}

// The order of the cases matters. Cancel and No leave the stored key alone, so the next case
// starts from it again; Yes overwrites it with the typed one and therefore comes last.
TEST_F(SettingsDialogTest, EscapeWithEditsAsksFirst)
{
	UseService("rtmp_custom", R"({"service": "Devud RTMP", "key": "stored"})");
	const struct {
		const char *answer;
		bool staysOpen;
		const char *keyAfter;
	} cases[] = {
	    {"Cancel", true, "stored"},
	    {"No", false, "stored"},
	    {"Yes", false, "typed"},
	};
	for (const auto &c : cases) {
		auto d = Open();
		d->ui->key->setText("typed");
		ASSERT_TRUE(d->Stream().Changed());
		// Must exist before the key press: the question runs its own event loop inside that call,
		// and the test could not answer it afterwards. The button is found by its translated text.
		ModalAnswers answers{ModalAnswers::Press(QTStr(c.answer))};
		QTest::keyClick(d.get(), Qt::Key_Escape);
		EXPECT_EQ(answers.titles.size(), 1) << c.answer;
		EXPECT_EQ(answers.unexpected, 0) << c.answer;
		EXPECT_EQ(d->isVisible(), c.staysOpen) << c.answer;
		EXPECT_EQ(Setting("key"), c.keyAfter) << c.answer;
		if (c.staysOpen) {
			EXPECT_TRUE(d->Stream().Changed());
			EXPECT_EQ(d->ui->key->text(), "typed");
		} else {
			EXPECT_FALSE(AnyFlag(d.get())) << c.answer;
			/* No reloads the changed page. */
			EXPECT_EQ(d->ui->key->text().toStdString(), c.keyAfter) << c.answer;
		}
	}
}

TEST_F(SettingsDialogTest, CancelPutsBackThePreviewedTheme)
{
	const std::string before = App()->CurrentTheme();
	auto d = Open();
	// Switching the theme while the dialog is open stands in for a preview. The other theme is
	// picked so that the current one really changes: from System to Rira, or from anything else to
	// System.
	ASSERT_TRUE(App()->SetTheme(before == "System" ? "Rira" : "System"));
	ModalAnswers answers{};
	Button(d.get(), QDialogButtonBox::Cancel)->click();
	EXPECT_EQ(App()->CurrentTheme(), before);
	EXPECT_FALSE(d->isVisible());
	EXPECT_EQ(answers.titles.size(), 0) << "Cancel asks nothing";
}

TEST_F(SettingsDialogTest, RestartRequestFollowsTheLastSave)
{
	{
		auto d = Open();
		// Picks an index that differs from the current one, 0 to 1 and otherwise to 0, so the page
		// is sure to be marked.
		d->ui->sampleRate->setCurrentIndex(d->ui->sampleRate->currentIndex() == 0 ? 1 : 0);
		EXPECT_TRUE(d->Audio().Changed());
		Button(d.get(), QDialogButtonBox::Ok)->click();
		EXPECT_TRUE(LaunchOptions.restart);
	}
	// A second dialog is needed because a control's mark lasts as long as its dialog. Here the
	// sample rate is unmarked, and a save without it withdraws the earlier request.
	auto d = Open();
	d->ui->snappingEnabled->click();
	Button(d.get(), QDialogButtonBox::Apply)->click();
	EXPECT_FALSE(LaunchOptions.restart);
}

TEST_F(SettingsDialogTest, AFailedWriteIsReported)
{
	/* A directory in the temporary file's place fails the write even for
	 * root. */
	fs::path blocker = Profile("basic.ini.tmp");
	fs::create_directory(blocker);
	LogCapture log;
	auto d = Open();
	d->ui->snappingEnabled->click();
	{
		// The scope limits the automatic answer to the single message that this Apply brings up.
		ModalAnswers answers{ModalAnswers::Ok()};
		Button(d.get(), QDialogButtonBox::Apply)->click();
		EXPECT_EQ(answers.titles.size(), 1);
	}
	// The failure of one file is reported by name and the other file is not blamed.
	EXPECT_EQ(log.Count("Settings: could not save basic.ini"), 1);
	EXPECT_EQ(log.Count("Settings: could not save global.ini"), 0);
	// The blocking directory must go, or later saves of this profile would fail too. This call
	// removes it only while it is empty.
	fs::remove(blocker);
}

// Each case traces a fallback. Without settings the codec is VP9, the protocol index 0 and the
// server the default ingest. An rtmp_custom service with an empty name still selects radio 0; the
// name Devud RTMP selects radio 1. TCP gives index 2, while the unlisted SCTP gives -1, no
// selection. Lower-case vp9 still finds the VP9 button.
TEST_F(SettingsDialogTest, StreamPageLoadsTheStoredService)
{
	const struct {
		const char *type, *json;
		int radio;
		const char *codec;
		int protocol;
		const char *customServer;
	} cases[] = {
	    {"webrtc_orvex", "{}", 0, "VP9", 0, StreamEndpoints::DefaultIngest},
	    {"rtmp_custom",
	     R"({"service": "", "server": "rtmp://a", "codec": "h264", "protocol": "TCP"})", 0,
	     "h264", 2, "rtmp://a"},
	    {"rtmp_custom",
	     R"({"service": "Devud RTMP", "server": "rtmp://b", "codec": "vp9",
		 "protocol": "SCTP"})",
	     1, "VP9", -1, "rtmp://b"},
	    {"webrtc_orvex", R"({"service": "Devud WebRTC", "codec": "AV1", "server": "x"})", 0,
	     "AV1", 0, "x"},
	};
	for (const auto &c : cases) {
		UseService(c.type, c.json);
		auto d = Open();
		EXPECT_EQ(d->ui->serviceButtonGroup->checkedId(), c.radio) << c.json;
		// Checked before the text is read through this pointer; with no codec selected it would be
		// null.
		ASSERT_NE(d->ui->codecButtonGroup->checkedButton(), nullptr);
		EXPECT_EQ(d->ui->codecButtonGroup->checkedButton()->text(), c.codec) << c.json;
		EXPECT_EQ(d->ui->streamProtocol->currentIndex(), c.protocol) << c.json;
		EXPECT_EQ(d->ui->customServer->text(), c.customServer) << c.json;
		EXPECT_FALSE(AnyFlag(d.get())) << c.json;
	}
}

TEST_F(SettingsDialogTest, RowsFollowTheServiceRadio)
{
	UseService("webrtc_orvex", R"({"service": "Devud WebRTC"})");
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	/* The WebRTC kind's sheet shows the user name and password only. */
	EXPECT_EQ(f.authUsernameLabel->text(), "Stream Name");
	EXPECT_EQ(f.authPwLabel->text(), "Publishing Token");
	int row = -1;
	QFormLayout::ItemRole role;
	// The form layout reports row -1 for a widget it does not hold, so these checks also prove
	// that the widget has been placed in the form.
	f.streamkeyPageLayout->getWidgetPosition(f.authUsername, &row, &role);
	EXPECT_EQ(row, 1);
	f.streamkeyPageLayout->getWidgetPosition(f.authPwWidget, &row, &role);
	EXPECT_EQ(row, 2);
	// The test asks isHidden and not isVisible because the stream page need not be the one on
	// show: isVisible is false for every widget on a page that is not shown, while isHidden tells
	// whether the widget itself was hidden.
	for (QWidget *w : {(QWidget *)f.serverStackedWidget, (QWidget *)f.room,
			   (QWidget *)f.streamProtocol, (QWidget *)f.streamKeyWidget})
		EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
	EXPECT_FALSE(f.authUsername->isHidden());
	EXPECT_FALSE(f.codecGroupBox->isHidden());

	f.orvexRtmpRadioButton->click();
	EXPECT_EQ(f.serverLabel->text(), "Server");
	// The same form row 1 that held the user name now holds the server, so the click must have
	// rearranged the rows and not just hidden some.
	f.streamkeyPageLayout->getWidgetPosition(f.serverStackedWidget, &row, &role);
	EXPECT_EQ(row, 1);
	EXPECT_EQ(f.serverStackedWidget->currentIndex(), 1);
	for (QWidget *w : {(QWidget *)f.serverStackedWidget, (QWidget *)f.streamKeyWidget})
		EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
	for (QWidget *w : {(QWidget *)f.room, (QWidget *)f.codecGroupBox, (QWidget *)f.authUsername,
			   (QWidget *)f.streamProtocol})
		EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
	EXPECT_TRUE(d->Stream().Changed());
}

TEST_F(SettingsDialogTest, SimulcastIsRefusedForVP9AndAV1)
{
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	const struct {
		QRadioButton *codec;
		bool kept;
	} cases[] = {{f.h264RadioButton, true},
		     {f.vp8RadioButton, true},
		     {f.vp9RadioButton, false},
		     {f.av1RadioButton, false}};
	for (const auto &c : cases) {
		// H264 comes first because simulcast can be ticked with it; if VP9 or AV1 were left from
		// the previous case, the tick would be undone before the click under test.
		f.h264RadioButton->setChecked(true);
		f.simulcastEnable->setChecked(true);
		QToolTip::hideText();
		c.codec->click();
		EXPECT_EQ(f.simulcastEnable->isChecked(), c.kept) << c.codec->text().toStdString();
		if (!c.kept)
			EXPECT_EQ(QToolTip::text(),
				  QString("Error: Simulcast is not applicable to %1\nDisabling "
					  "simulcast")
				      .arg(c.codec->text()));
	}
	/* Ticking it while VP9 is chosen is undone at once. */
	f.vp9RadioButton->setChecked(true);
	f.simulcastEnable->click();
	EXPECT_FALSE(f.simulcastEnable->isChecked());
}

TEST_F(SettingsDialogTest, ShowAndHideSwitchTheEcho)
{
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	// The stream key and the password each have their own field and button, and both pairs must
	// behave alike.
	for (auto [edit, button] : {std::pair{f.key, f.show}, std::pair{f.authPw, f.authPwShow}}) {
		EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
		button->click();
		EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
		EXPECT_EQ(button->text(), QTStr("Hide"));
		button->click();
		EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
		EXPECT_EQ(button->text(), QTStr("Show"));
	}
}

TEST_F(SettingsDialogTest, SavingWritesEachRadiosKeys)
{
	const struct {
		// A pointer to member, because the table is built before any dialog exists and each round
		// opens a new one with its own buttons.
		QRadioButton *Ui::VEKBasicSettings::*radio;
		const char *type;
		// Both radios write the same 14 keys, in a different order here, which the sorting below
		// evens out. A key added to the saved settings must be added to both lists.
		std::vector<const char *> keys;
	} cases[] = {
	    {&Ui::VEKBasicSettings::orvexWebrtcRadioButton,
	     "webrtc_orvex",
	     {"service", "server", "room", "use_auth", "username", "password", "protocol",
	      "simulcast", "multisource", "sourceId", "publish_api_url", "codec", "bwtest", "key"}},
	    {&Ui::VEKBasicSettings::orvexRtmpRadioButton,
	     "rtmp_custom",
	     {"service", "server", "use_auth", "username", "password", "room", "protocol",
	      "simulcast", "multisource", "sourceId", "publish_api_url", "codec", "bwtest", "key"}},
	};
	// The spaces at both ends separate two behaviours: the temporary service gets the trimmed
	// address, while the saved service keeps the text exactly as typed.
	const QString typed = "  rtmp://127.0.0.1:1935/live  ";
	for (const auto &c : cases) {
		auto d = Open();
		(d->ui.get()->*c.radio)->click();
		d->ui->customServer->setText(typed);
		d->ui->key->setText("secret-key");
		// Built from what the page holds at this moment, before anything is saved.
		VEKService temp = d->SpawnTempService();
		ASSERT_TRUE(temp);
		VEKData tempSettings(vek_service_get_settings(temp), VEKTakeRef());
		EXPECT_STREQ(vek_data_get_string(tempSettings, "server"),
			     "rtmp://127.0.0.1:1935/live");
		Button(d.get(), QDialogButtonBox::Ok)->click();

		/* The core keeps and writes an object's keys sorted: the file
		 * holds each radio's keys, no more. */
		VEKData file(vek_data_create_from_json_file(serviceFile.c_str()), VEKTakeRef());
		ASSERT_TRUE(file);
		EXPECT_STREQ(vek_data_get_string(file, "type"), c.type);
		VEKData saved(vek_data_get_obj(file, "settings"), VEKTakeRef());
		std::vector<std::string> names;
		for (vek_data_item_t *item = vek_data_first(saved); item; vek_data_item_next(&item))
			names.push_back(vek_data_item_get_name(item));
		std::vector<std::string> expected(c.keys.begin(), c.keys.end());
		std::sort(names.begin(), names.end());
		std::sort(expected.begin(), expected.end());
		// Comparing the whole lists catches an extra key as well as a missing one.
		EXPECT_EQ(names, expected) << c.type;
		EXPECT_STREQ(vek_data_get_string(saved, "key"), "secret-key");
		EXPECT_EQ(Setting("server"), typed.toStdString());
		struct stat st = {};
		ASSERT_EQ(stat(serviceFile.c_str(), &st), 0);
		// The mask drops the file type bits and keeps the permissions. The file holds the stream
		// key in plain text, so only its owner may read or write it.
		EXPECT_EQ(st.st_mode & 0777, 0600u);
	}
}

TEST_F(SettingsDialogTest, StreamUsesRtmpFollowsThePage)
{
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	// Both conditions must hold: the RTMP radio and an rtmp address. An srt address under that
	// radio gives false, and so does an rtmp address left in the field under the WebRTC radio. No
	// save is made, so the answer comes from the page and not from the service.
	const struct {
		QRadioButton *radio;
		const char *server;
		bool rtmp;
	} cases[] = {{f.orvexRtmpRadioButton, "rtmp://127.0.0.1/live", true},
		     {f.orvexRtmpRadioButton, "srt://127.0.0.1:9000", false},
		     {f.orvexWebrtcRadioButton, "rtmp://127.0.0.1/live", false}};
	for (const auto &c : cases) {
		c.radio->click();
		f.customServer->setText(c.server);
		EXPECT_EQ(d->Stream().StreamUsesRtmp(), c.rtmp) << c.server;
	}
}

TEST_F(SettingsDialogTest, RoomOrProtocolAloneIsSaved)
{
	UseService("webrtc_orvex", R"({"service": "Devud WebRTC", "room": "a"})");
	{
		// Each edit gets its own dialog, so the second save cannot owe its success to the mark
		// left by the first.
		auto d = Open();
		d->ui->room->setText("b");
		EXPECT_TRUE(Button(d.get(), QDialogButtonBox::Apply)->isEnabled());
		Button(d.get(), QDialogButtonBox::Ok)->click();
	}
	EXPECT_EQ(Setting("room"), "b");
	{
		auto d = Open();
		// Index 2 is the entry saved as TCP, the reverse of the mapping checked on loading.
		d->ui->streamProtocol->setCurrentIndex(2);
		Button(d.get(), QDialogButtonBox::Ok)->click();
	}
	EXPECT_EQ(Setting("protocol"), "TCP");
}

TEST_F(SettingsDialogTest, CatalogueServiceIsKept)
{
	UseService("rtmp_common", R"({"service": "Lumen Live",
		"server": "rtmp://backup.lumen-live.example/live", "key": "k1"})");
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	// A catalogue service belongs to neither radio, so none is checked, and the server is chosen
	// from the list instead of the free text field.
	EXPECT_EQ(f.serviceButtonGroup->checkedButton(), nullptr);
	EXPECT_EQ(f.serverStackedWidget->currentIndex(), 0);
	EXPECT_EQ(f.server->currentData().toString(), "rtmp://backup.lumen-live.example/live");
	EXPECT_FALSE(f.streamKeyWidget->isHidden());

	// A save caused by another page must not turn the service into one of the two radio kinds.
	f.snappingEnabled->click();
	Button(d.get(), QDialogButtonBox::Apply)->click();
	EXPECT_STREQ(vek_service_get_type(main->Service().GetService()), "rtmp_common");
	EXPECT_EQ(Setting("service"), "Lumen Live");

	// Now the stream page itself is saved with no radio checked. The new key must be stored while
	// the type, name and server stay as they were.
	f.key->setText("k2");
	Button(d.get(), QDialogButtonBox::Apply)->click();
	EXPECT_STREQ(vek_service_get_type(main->Service().GetService()), "rtmp_common");
	EXPECT_EQ(Setting("service"), "Lumen Live");
	EXPECT_EQ(Setting("server"), "rtmp://backup.lumen-live.example/live");
	EXPECT_EQ(Setting("key"), "k2");
}

TEST_F(SettingsDialogTest, EncoderListsFollowTheService)
{
	// Must come before the first dialog opens, as its lists are filled from the encoders
	// registered by then.
	RegisterTestEncoders();
	const struct {
		const char *type, *json;
		QStringList simple;
	} cases[] = {
	    {"rtmp_custom",
	     R"({"service": "Devud RTMP"})",
	     {"x264", "nvenc", "nvenc_av1", "nvenc_hevc"}},
	    {"rtmp_common", R"({"service": "Lumen Live"})", {"x264", "nvenc", "nvenc_hevc"}},
	};
	for (const auto &c : cases) {
		UseService(c.type, c.json);
		auto d = Open();
		Ui::VEKBasicSettings &f = *d->ui;
		EXPECT_EQ(ItemData(f.simpleOutStrEncoder), c.simple) << c.json;
		QStringList adv = ItemData(f.advOutEncoder);
		QStringList rec = ItemData(f.advOutRecEncoder);
		for (const char *id : {"vek_x264", "ffmpeg_nvenc", "ffmpeg_hevc_nvenc"})
			EXPECT_TRUE(adv.contains(id)) << id;
		// The AV1 encoder is missing from the advanced streaming list in both cases, even where
		// the simple list offers nvenc_av1; the recording list has it in both.
		EXPECT_FALSE(adv.contains("zarvik_av1_nvenc"));
		// Taking the first element of an empty list is undefined, so the test stops here if there
		// is none.
		ASSERT_FALSE(rec.isEmpty());
		EXPECT_EQ(rec.first(), "none");
		EXPECT_TRUE(rec.contains("zarvik_av1_nvenc"));
		for (const char *id : {"settings_test_deprecated", "settings_test_internal"}) {
			EXPECT_FALSE(adv.contains(id)) << id;
			EXPECT_FALSE(rec.contains(id)) << id;
		}
	}

	/* A simple choice the rebuilt list lacks falls back, marked but with no
	 * page flag. */
	UseService("rtmp_custom", R"({"service": "Devud RTMP"})");
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	f.simpleOutStrEncoder->setCurrentIndex(f.simpleOutStrEncoder->findData("nvenc_av1"));
	// Clearing the page does not remove the mark on a control, so it is reset by hand. Otherwise
	// the mark left by choosing nvenc_av1 would make the later check pass without the fallback.
	f.simpleOutStrEncoder->setProperty("changed", false);
	d->Output().ClearChanged();
	UseService("rtmp_common", R"({"service": "Lumen Live"})");
	// The service was replaced behind the open dialog. The stream page has to take it up first,
	// since the rebuilt lists follow what that page shows.
	d->Stream().Load();
	// While this is set, signals from refilling the lists count as loading, not as user edits.
	// That keeps the page flag clear although nvenc_av1 is gone and the choice moves to nvenc.
	d->loading = true;
	d->Output().RebuildEncoderLists();
	d->loading = false;
	EXPECT_EQ(f.simpleOutStrEncoder->currentData().toString(), "nvenc");
	EXPECT_TRUE(SettingsPage::ControlChanged(f.simpleOutStrEncoder));
	EXPECT_FALSE(d->Output().Changed());
}

TEST_F(SettingsDialogTest, VodControlsFollowTheRadioAndTheOption)
{
	// Track numbers start at 1: index 3 checks the third button, at array position 2. Both 0 and 7
	// lie outside 1 to 6 and check none. In the last case the option is off, so the controls are
	// absent even though the track is enabled in the profile.
	const struct {
		bool option;
		int index;
		int checked; /* 1..6, 0 none */
	} cases[] = {{true, 3, 3}, {true, 0, 0}, {true, 7, 0}, {false, 3, 0}};
	for (const auto &c : cases) {
		config_set_bool(App()->GlobalConfig(), "General", "EnableCustomServerVodTrack",
				c.option);
		config_set_int(main->GetProfileConfig(), "AdvOut", "VodTrackIndex", c.index);
		config_set_bool(main->GetProfileConfig(), "AdvOut", "VodTrackEnabled", true);
		UseService("rtmp_custom", R"({"service": "Devud RTMP"})");
		auto d = Open();
		EXPECT_EQ(!d->Output().advVodTrackCheck.isNull(), c.option) << c.index;
		// The rest of the round reads through these controls, which do not exist when the option
		// is off.
		if (!c.option)
			continue;
		ASSERT_FALSE(d->Output().simpleVodTrackCheck.isNull());
		EXPECT_TRUE(d->Output().advVodTrackCheck->isChecked());
		for (int i = 0; i < 6; i++)
			EXPECT_EQ(d->Output().advVodTrackButtons[i]->isChecked(),
				  i + 1 == c.checked)
			    << c.index << " button " << i + 1;

		// Leaving the RTMP radio removes the controls instead of hiding them, so code that uses
		// them must test for null first. Going back creates them again.
		d->ui->orvexWebrtcRadioButton->click();
		EXPECT_TRUE(d->Output().advVodTrackCheck.isNull());
		EXPECT_TRUE(d->Output().advVodTrackRow.isNull());
		EXPECT_TRUE(d->Output().simpleVodTrackCheck.isNull());
		d->ui->orvexRtmpRadioButton->click();
		EXPECT_FALSE(d->Output().advVodTrackCheck.isNull());
	}
	// These two belong to the profile and are removed here; the global option is removed by
	// TearDown.
	config_remove_value(main->GetProfileConfig(), "AdvOut", "VodTrackIndex");
	config_remove_value(main->GetProfileConfig(), "AdvOut", "VodTrackEnabled");
}

} // namespace
