/* The Video and Accessibility pages of the settings dialog over the running
 * main window: resolution parsing and the scaled list, the frame rate and
 * filter controls, the lock while video is consumed, and the colour
 * presets with the colour dialog answered by the test. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"

#include "settings/settings-dialog.hpp"
#include "settings/accessibility-page.hpp"
#include "settings/settings-page.hpp"
#include "settings/video-page.hpp"
#include "ui_VEKBasicSettings.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QStyleOptionGroupBox>

namespace
{

// Both the clean-up in TearDown and the check that saving writes everything walk this list. A key
// missing here would keep its value for the next test and go unchecked.
const char *const AccessibilityKeys[] = {"OverrideColors",    "ColorPreset",   "SelectRed",
					 "SelectGreen",       "SelectBlue",    "MixerGreen",
					 "MixerYellow",       "MixerRed",      "MixerGreenActive",
					 "MixerYellowActive", "MixerRedActive"};

// Tests write into the two configurations, open a dialog that loads them, then edit its widgets as
// a user would. The configurations belong to the running main window, so SetUp and TearDown
// bracket each test to keep its values from reaching the next.
struct SettingsPagesTest : MainWindowTest {
	config_t *profile() { return main->GetProfileConfig(); }
	config_t *global() { return App()->GlobalConfig(); }

	// The caller owns the dialog, which is destroyed when the pointer leaves scope. Values that
	// the controls should show on opening must be in the configuration before this call.
	std::unique_ptr<VEKBasicSettings> Open()
	{
		auto dialog = std::make_unique<VEKBasicSettings>(main, main);
		dialog->show();
		return dialog;
	}

	// Clicking the real button runs the dialog's own connection to it. The button box gives null
	// for a standard button it does not hold, so which must be one that the form has.
	static void Press(VEKBasicSettings *d, QDialogButtonBox::StandardButton which)
	{
		d->ui->buttonBox->button(which)->click();
	}

	static QStringList Items(QComboBox *box)
	{
		QStringList items;
		for (int i = 0; i < box->count(); i++)
			items << box->itemText(i);
		return items;
	}

	// ASSERT_TRUE returns from this helper only: a text that fails to parse marks the test as
	// failed, but its body runs on. The values go to the profile alone, and the running video
	// keeps its size until something resets it.
	void SetVideo(const char *base, const char *output)
	{
		uint32_t cx = 0, cy = 0;
		ASSERT_TRUE(ParseResolution(base, cx, cy));
		config_set_uint(profile(), "Video", "BaseCX", cx);
		config_set_uint(profile(), "Video", "BaseCY", cy);
		ASSERT_TRUE(ParseResolution(output, cx, cy));
		config_set_uint(profile(), "Video", "OutputCX", cx);
		config_set_uint(profile(), "Video", "OutputCY", cy);
	}

	void SetUp() override
	{
		MainWindowTest::SetUp();
		// The order is base width, base height, output width, output height; TearDown puts the
		// values back by the same indexes.
		saved = {config_get_uint(profile(), "Video", "BaseCX"),
			 config_get_uint(profile(), "Video", "BaseCY"),
			 config_get_uint(profile(), "Video", "OutputCX"),
			 config_get_uint(profile(), "Video", "OutputCY")};
	}

	void TearDown() override
	{
		config_set_uint(profile(), "Video", "BaseCX", saved[0]);
		config_set_uint(profile(), "Video", "BaseCY", saved[1]);
		config_set_uint(profile(), "Video", "OutputCX", saved[2]);
		config_set_uint(profile(), "Video", "OutputCY", saved[3]);
		// These keys are removed, not restored, so the next test starts without user values for
		// them.
		for (const char *key :
		     {"ScaleType", "FPSCommon", "FPSType", "FPSInt", "FPSNum", "FPSDen"})
			config_remove_value(profile(), "Video", key);
		for (const char *key : AccessibilityKeys)
			config_remove_value(global(), "Accessibility", key);
		// This must follow the restored sizes: a test that pressed OK has left the core running at
		// its own sizes, and the reset reads the profile.
		main->ResetVideo();
		// LaunchOptions is shared by the whole process, so a restart request left set would
		// outlive the test.
		LaunchOptions.restart = false;
	}

	std::array<uint64_t, 4> saved{};
};

TEST_F(SettingsPagesTest, ResolutionTextParsesByTheCoreTokens)
{
	// The sides 8 and 16384 are accepted, while 7 and 16385 are refused, which fixes both limits.
	// A malformed text such as "1920x1080p" leaves the 1 that each side starts with; "7x7" is well
	// formed but out of range, so both sides become 0. The eleven-digit width does not fit in 32
	// bits and ends like any other out-of-range side.
	const struct {
		const char *text;
		bool valid;
		uint32_t cx, cy;
	} cases[] = {
	    {"1920x1080", true, 1920, 1080}, {"1920 x 1080", true, 1920, 1080},
	    {"1920X1080", true, 1920, 1080}, {"8x16384", true, 8, 16384},
	    {"1920x1080p", false, 1, 1},     {"x1080", false, 1, 1},
	    {"1920xx1080", false, 1, 1},     {"7x7", false, 0, 0},
	    {"16385x100", false, 0, 0},      {"99999999999x100", false, 0, 0},
	};
	for (const auto &c : cases) {
		/* A refused text leaves the sides alone unless they were out of
		 * range. */
		uint32_t cx = 1, cy = 1;
		EXPECT_EQ(ParseResolution(c.text, cx, cy), c.valid) << c.text;
		EXPECT_EQ(cx, c.cx) << c.text;
		EXPECT_EQ(cy, c.cy) << c.text;
	}
}

TEST_F(SettingsPagesTest, ScaledListFollowsTheBaseResolution)
{
	SetVideo("1920x1080", "1280x720");
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	// The entries are the base divided by growing factors, with the width cut to a multiple of
	// four and the height to an even number. Dividing 1920x1080 by 1.75 gives about 1097x617,
	// listed as 1096x616; dividing by 2.25 gives 853x480, listed as 852x480.
	EXPECT_EQ(Items(f.outputResolution),
		  QStringList({"1920x1080", "1536x864", "1440x810", "1280x720", "1152x648",
			       "1096x616", "960x540", "852x480", "768x432", "696x392", "640x360"}));
	EXPECT_EQ(f.outputResolution->currentText(), "1280x720");
	/* The rescale lists scale the output size. */
	EXPECT_EQ(f.advOutRescale->itemText(1), "1024x576");
	// Filling the lists and selecting the stored sizes sets off widget signals too, and these must
	// not count as edits.
	EXPECT_FALSE(d->Video().Changed());

	/* Same aspect: the output stays. */
	f.baseResolution->setEditText("1280x720");
	EXPECT_EQ(f.outputResolution->currentText(), "1280x720");
	EXPECT_FALSE(SettingsPage::ControlChanged(f.outputResolution));
	EXPECT_TRUE(SettingsPage::ControlChanged(f.baseResolution));

	/* Another aspect: the entry nearest in pixels to 1280x720. */
	f.baseResolution->setEditText("1280x1024");
	// 1280x720 has 921600 pixels. The new list starts with 1280x1024 (1310720), 1024x818 (837632)
	// and 960x768 (737280); the second is the closest, 83968 pixels away. Its height is 1024 /
	// 1.25 = 819.2, cut to the even 818.
	EXPECT_EQ(f.outputResolution->currentText(), "1024x818");
	EXPECT_TRUE(SettingsPage::ControlChanged(f.outputResolution));
	EXPECT_TRUE(d->Video().Changed());

	/* Invalid text marks nothing more and says why. */
	auto fresh = Open();
	// The second dialog loads from the profile, so it knows nothing of the unsaved edits in the
	// first, which stays open for the OK below.
	fresh->ui->outputResolution->setEditText("7x7");
	EXPECT_EQ(fresh->ui->videoMsg->text(), QTStr("Basic.Settings.Video.InvalidResolution"));
	EXPECT_FALSE(fresh->Video().Changed());
	EXPECT_FALSE(SettingsPage::ControlChanged(fresh->ui->outputResolution));

	Press(d.get(), QDialogButtonBox::Ok);
	EXPECT_EQ(config_get_uint(profile(), "Video", "BaseCX"), 1280u);
	EXPECT_EQ(config_get_uint(profile(), "Video", "BaseCY"), 1024u);
	EXPECT_EQ(config_get_uint(profile(), "Video", "OutputCX"), 1024u);
	EXPECT_EQ(config_get_uint(profile(), "Video", "OutputCY"), 818u);
	// The core is asked as well, because the profile could hold the right numbers while video
	// still ran at the old size.
	vek_video_info ovi = {};
	ASSERT_TRUE(vek_get_video_info(&ovi));
	EXPECT_EQ(ovi.output_width, 1024u) << "OK resets video";
	EXPECT_EQ(ovi.output_height, 818u);
}

TEST_F(SettingsPagesTest, ScreensThenTheTwoCommonSizesOnce)
{
	SetVideo("1920x1080", "1280x720");
	auto d = Open();
	/* The fixture's one screen is 2560x1440. */
	EXPECT_EQ(Items(d->ui->baseResolution),
		  QStringList({"2560x1440", "1920x1080", "1280x720"}));
	// The stored size is selected wherever it stands in the list; here the screen's size comes
	// before it.
	EXPECT_EQ(d->ui->baseResolution->currentText(), "1920x1080");
}

TEST_F(SettingsPagesTest, EqualSizesOfferNoFilterAndKeepTheStoredOne)
{
	SetVideo("1280x720", "1280x720");
	config_set_string(profile(), "Video", "ScaleType", "lanczos");
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	// With equal sizes there is nothing to scale, so a single placeholder entry takes the place of
	// the filters.
	EXPECT_FALSE(f.downscaleFilter->isEnabled());
	ASSERT_EQ(f.downscaleFilter->count(), 1);
	EXPECT_EQ(f.downscaleFilter->itemText(0),
		  QTStr("Basic.Settings.Video.DownscaleFilter.Unavailable"));

	// Unequal sizes bring the real filters back, and the stored one has to be selected again
	// instead of the first in the list.
	f.outputResolution->setEditText("960x540");
	EXPECT_TRUE(f.downscaleFilter->isEnabled());
	EXPECT_EQ(f.downscaleFilter->currentData().toString(), "lanczos");
	f.outputResolution->setEditText("1280x720");
	EXPECT_EQ(f.downscaleFilter->currentData().toString(), "lanczos");
	Press(d.get(), QDialogButtonBox::Ok);
	// Saving with equal sizes must not write the placeholder over the user's filter.
	EXPECT_STREQ(config_get_string(profile(), "Video", "ScaleType"), "lanczos");
}

TEST_F(SettingsPagesTest, FrameRateControlsFallBackToTheirDefaults)
{
	// "61" is not in the list and "24 ntsc" differs in case from the entry "24 NTSC", so both fall
	// back to index 4. Type 7 has no page and falls back to page 0, while types 1 and 2 are kept
	// even when the text is not.
	const struct {
		const char *common;
		int type;
		int commonIndex, page;
	} cases[] = {
	    {"59.94", 2, 8, 2},
	    {"61", 7, 4, 0},
	    {"24 ntsc", 1, 4, 1},
	};
	for (const auto &c : cases) {
		config_set_string(profile(), "Video", "FPSCommon", c.common);
		config_set_uint(profile(), "Video", "FPSType", c.type);
		auto d = Open();
		EXPECT_EQ(d->ui->fpsCommon->currentIndex(), c.commonIndex) << c.common;
		EXPECT_EQ(d->ui->fpsType->currentIndex(), c.page) << c.common;
		EXPECT_EQ(d->ui->fpsTypes->currentIndex(), c.page) << c.common;
		// A fallback is shown but does not count as an edit, so opening the dialog alone does not
		// mark the page.
		EXPECT_FALSE(d->Video().Changed()) << c.common;
	}
}

TEST_F(SettingsPagesTest, FrameRateLoadsAndSavesThroughThePageClass)
{
	// All five values are stored whichever type is chosen: the second row saves type 0, yet its
	// integer 48 and the fraction 30/1 are written too.
	const struct {
		int type;
		const char *common;
		int integer, num, den;
		/* The edit: the type and the control of that type. */
		int newType;
		const char *newCommon;
		int newInteger, newNum, newDen;
		const char *savedType, *savedCommon, *savedInteger, *savedNum, *savedDen;
	} cases[] = {
	    {0, "30", 30, 30, 1, 1, "30", 50, 30, 1, "1", "30", "50", "30", "1"},
	    {1, "25 PAL", 48, 30, 1, 0, "60", 48, 30, 1, "0", "60", "48", "30", "1"},
	    {0, "24 NTSC", 30, 30000, 1001, 2, "24 NTSC", 30, 60000, 1001, "2", "24 NTSC", "30",
	     "60000", "1001"},
	};
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	VideoPage &page = d->Video();
	// Reading everything as text lets one table cover numbers and names. A null must be replaced,
	// since a std::string cannot be built from it.
	auto stored = [this](const char *key) {
		const char *value = config_get_string(profile(), "Video", key);
		return std::string(value ? value : "<none>");
	};
	for (const auto &c : cases) {
		config_set_uint(profile(), "Video", "FPSType", c.type);
		config_set_string(profile(), "Video", "FPSCommon", c.common);
		config_set_int(profile(), "Video", "FPSInt", c.integer);
		config_set_int(profile(), "Video", "FPSNum", c.num);
		config_set_int(profile(), "Video", "FPSDen", c.den);
		// One dialog serves all rows, so the marks left by the previous row's edits must go before
		// Load; otherwise the next check could not tell whether Load itself marks anything.
		d->ClearChanged();
		page.Load();
		EXPECT_FALSE(page.Changed()) << c.common;
		EXPECT_EQ(f.fpsType->currentIndex(), c.type) << c.common;
		EXPECT_EQ(f.fpsCommon->currentText(), c.common);
		EXPECT_EQ(f.fpsInteger->value(), c.integer) << c.common;
		EXPECT_EQ(f.fpsNumerator->value(), c.num) << c.common;
		EXPECT_EQ(f.fpsDenominator->value(), c.den) << c.common;

		f.fpsType->setCurrentIndex(c.newType);
		f.fpsCommon->setCurrentText(c.newCommon);
		f.fpsInteger->setValue(c.newInteger);
		f.fpsNumerator->setValue(c.newNum);
		f.fpsDenominator->setValue(c.newDen);
		// Each control is set even where the row keeps its value. Setting an equal value emits no
		// change signal in Qt, so the expected result follows from comparing the row's two halves.
		EXPECT_EQ(page.Changed(),
			  c.newType != c.type || strcmp(c.newCommon, c.common) != 0 ||
			      c.newInteger != c.integer || c.newNum != c.num || c.newDen != c.den)
		    << c.common;
		page.Save();
		EXPECT_EQ(stored("FPSType"), c.savedType) << c.common;
		EXPECT_EQ(stored("FPSCommon"), c.savedCommon) << c.common;
		EXPECT_EQ(stored("FPSInt"), c.savedInteger) << c.common;
		EXPECT_EQ(stored("FPSNum"), c.savedNum) << c.common;
		EXPECT_EQ(stored("FPSDen"), c.savedDen) << c.common;
	}
	d->ClearChanged();
}

// param is the counter handed over at registration. It is atomic so that the callback may run on
// another thread than the test.
void CountFrames(void *param, video_data *)
{
	static_cast<std::atomic<int> *>(param)->fetch_add(1);
}

TEST_F(SettingsPagesTest, PageIsLockedWhileVideoIsConsumed)
{
	std::atomic<int> frames{0};
	ASSERT_TRUE(vek_add_raw_video_callback(nullptr, CountFrames, &frames));
	{
		// The lock is checked on a newly opened dialog each time, so this one is closed before the
		// callback goes and a second is opened afterwards.
		auto d = Open();
		EXPECT_FALSE(d->ui->videoPage->isEnabled());
		EXPECT_EQ(d->ui->videoMsg->text(), QTStr("Basic.Settings.Video.CurrentlyActive"));
		EXPECT_FALSE(d->ui->sampleRate->isEnabled());
		EXPECT_FALSE(d->ui->channelSetup->isEnabled());
	}
	// The same function and pointer as at registration identify the callback. It has to be removed
	// before frames goes out of scope, because the core holds its address.
	vek_remove_raw_video_callback(CountFrames, &frames);
	auto d = Open();
	EXPECT_TRUE(d->ui->videoPage->isEnabled());
	EXPECT_TRUE(d->ui->videoMsg->text().trimmed().isEmpty());
}

/* Answers the colour dialog with colour, or cancels it when invalid. */
ModalAnswers::Step PickColor(QColor color)
{
	// The colour is captured by value because the step runs later, inside the click that opens the
	// dialog, when PickColor has long returned. A dialog of another kind is rejected as well, so
	// that an unexpected one cannot block the test.
	return [color](QDialog *dialog) {
		auto *picker = qobject_cast<QColorDialog *>(dialog);
		if (!picker || !color.isValid()) {
			dialog->reject();
			return;
		}
		picker->setCurrentColor(color);
		picker->accept();
	};
}

// The order color1 to color9 matches DefaultSwatches, so a whole row can be compared at once and a
// single changed swatch located by its index.
QStringList Swatches(Ui::VEKBasicSettings &f)
{
	QStringList texts;
	for (QLabel *swatch : {f.color1, f.color2, f.color3, f.color4, f.color5, f.color6, f.color7,
			       f.color8, f.color9})
		texts << swatch->text();
	return texts;
}

/* Clicks a checkable group box's tick as the operator would. */
void ClickCheckable(QGroupBox *group)
{
	// The style computes where the tick is drawn from this option, so the title and sub-control
	// must match the widget. A real mouse click is needed because setChecked does not emit
	// clicked.
	QStyleOptionGroupBox option;
	option.initFrom(group);
	option.subControls = QStyle::SC_GroupBoxCheckBox;
	option.text = group->title();
	option.features = QStyleOptionFrame::None;
	QRect box = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
						   QStyle::SC_GroupBoxCheckBox, group);
	QTest::mouseClick(group, Qt::LeftButton, {}, box.center());
}

// The first three are the selection colours, then come the mixer's green, yellow and red, then the
// same three when active: the order of the colour keys in AccessibilityKeys.
const QStringList DefaultSwatches = {"#ff0000", "#00ff00", "#007fff", "#267f26", "#7f7f26",
				     "#7f2626", "#4cff4c", "#ffff4c", "#ff4c4c"};

TEST_F(SettingsPagesTest, ColourPresetsAndPicks)
{
	// A native dialog would be drawn by the platform and could not be answered through
	// QColorDialog, so this is set before a pick is made.
	QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
	{
		auto fresh = Open();
		EXPECT_EQ(fresh->ui->colorPreset->currentIndex(), 0);
		EXPECT_FALSE(fresh->ui->colorsGroupBox->isChecked());
		EXPECT_EQ(Swatches(*fresh->ui), DefaultSwatches);
	}
	/* The choose buttons work while the override is on. */
	config_set_bool(global(), "Accessibility", "OverrideColors", true);
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	// Clicking a disabled button does nothing, so without this the picks below would never open a
	// dialog.
	ASSERT_TRUE(f.choose3->isEnabled());

	{
		/* A cancelled pick changes nothing. */
		ModalAnswers answers{PickColor(QColor())};
		f.choose3->click();
		// The one recorded title shows that the dialog did open, which tells a cancelled pick from
		// a click that did nothing.
		EXPECT_EQ(answers.titles.size(), 1);
		EXPECT_EQ(Swatches(f), DefaultSwatches);
		EXPECT_FALSE(d->Accessibility().Changed());
	}
	{
		/* A pick goes to Custom without loading the custom keys. */
		ModalAnswers answers{PickColor(QColor(0x12, 0x34, 0x56))};
		f.choose2->click();
		EXPECT_EQ(answers.titles, QStringList({f.colorSelectLabel_2->text()}));
		QStringList expected = DefaultSwatches;
		expected[1] = "#123456";
		EXPECT_EQ(Swatches(f), expected);
		// The position in the list and the stored value differ: Custom is entry 2 but is saved as
		// 99.
		EXPECT_EQ(f.colorPreset->currentIndex(), 2);
		EXPECT_EQ(d->Accessibility().PresetValue(), 99u);
		// ColorValue counts from one. Red sits in the lowest byte, so #123456 becomes 0x563412
		// with the opaque alpha 0xff on top.
		EXPECT_EQ(d->Accessibility().ColorValue(2), 0xff563412u);
		EXPECT_TRUE(d->Accessibility().Changed());
	}

	f.colorPreset->setCurrentIndex(1);
	EXPECT_EQ(Swatches(f), QStringList({"#f94933", "#c956ff", "#449bb0", "#601a4a", "#972c1f",
					    "#285b67", "#942e74", "#f94933", "#63acbe"}));
	Press(d.get(), QDialogButtonBox::Ok);
	EXPECT_EQ(config_get_int(global(), "Accessibility", "ColorPreset"), 1);
	// 16733897 is 0xff56c9, the second swatch #c956ff with red and blue exchanged.
	EXPECT_EQ(config_get_uint(global(), "Accessibility", "SelectGreen"), 16733897u);
}

TEST_F(SettingsPagesTest, SaveWritesEveryKeyAndKeepsAnUnknownPreset)
{
	config_set_int(global(), "Accessibility", "ColorPreset", 5);
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	/* Beyond the list: "Custom" shown, the colours left as they were. */
	EXPECT_EQ(f.colorPreset->currentIndex(), 2);
	EXPECT_EQ(Swatches(f), DefaultSwatches);
	// The tick is this test's one edit, yet OK must write all the keys and not just the override.
	ClickCheckable(f.colorsGroupBox);
	ASSERT_TRUE(d->Accessibility().Changed());
	Press(d.get(), QDialogButtonBox::Ok);

	// config_has_user_value looks past the defaults, so a key that merely reads back correctly
	// would not pass.
	for (const char *key : AccessibilityKeys)
		EXPECT_TRUE(config_has_user_value(global(), "Accessibility", key)) << key;
	EXPECT_TRUE(config_get_bool(global(), "Accessibility", "OverrideColors"));
	// The list shows entry 2, but the 5 must come back as it was, neither 2 nor the 99 of Custom.
	EXPECT_EQ(config_get_int(global(), "Accessibility", "ColorPreset"), 5);
	EXPECT_EQ(config_get_uint(global(), "Accessibility", "MixerRedActive"), 5000447u);
}

/* Two X screens of their own, the first scaled by Qt to two device pixels
 * per point: the list counts device pixels. */
struct ScaledScreensPagesTest : SettingsPagesTest {
	static void SetUpTestSuite()
	{
		// Qt reads the scale factor while the application object is being built, so the screens
		// and the variable must be in place before the base set-up.
		screens = {"1920x1080x24", "1280x1024x24"};
		setenv("QT_SCALE_FACTOR", "2", 1);
		MainWindowTest::SetUpTestSuite();
	}

	static void TearDownTestSuite()
	{
		// The application goes first and the environment after it; later suites then start with
		// the usual single screen and no scaling.
		MainWindowTest::TearDownTestSuite();
		unsetenv("QT_SCALE_FACTOR");
		screens = {"2560x1440x24"};
	}
};

TEST_F(ScaledScreensPagesTest, EachScreenOnceInDevicePixelsThenTheMissingCommonSize)
{
	ASSERT_EQ(QGuiApplication::screens().size(), 2);
	EXPECT_EQ(QGuiApplication::screens()[0]->devicePixelRatio(), 2.0);
	SetVideo("1920x1080", "1280x720");
	auto d = Open();
	// In Qt's points the first screen is 960x540; times the ratio of 2 it is 1920x1080. As that is
	// also a common size it is not added again, and just 1280x720 follows the screens.
	EXPECT_EQ(Items(d->ui->baseResolution),
		  QStringList({"1920x1080", "1280x1024", "1280x720"}));
	EXPECT_EQ(d->ui->baseResolution->currentText(), "1920x1080");
}

} // namespace
