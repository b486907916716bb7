/* The Accessibility page: nine override colours of the preview outlines and
 * the mixer meters, two fixed presets and a custom set, kept in global.ini.
 * UI thread. */

#include "settings/accessibility-page.hpp"
#include "ui_VEKBasicSettings.h"

#include "settings/settings-context.hpp"
#include "main-window/audio-mixer.hpp"
#include "vek-app.hpp"

#include <QColorDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <iterator>

namespace
{

// One array, colors, feeds the swatches, the colour dialog and the config. LoadColors fills it
// from a fixed preset or from the stored custom set; picking a preset in the list goes through the
// same method but skips reading the stored preset number. Picking a single colour writes into the
// array and switches the page to the custom preset. Choices reach the config as set values in
// Save, which then has the mixer refresh its meters.
constexpr int ColorCount = 9;

/* In row order; the stored numbers are 0xAABBGGRR. */
constexpr const char *ColorKeys[ColorCount] = {
    "SelectRed", "SelectGreen",      "SelectBlue",        "MixerGreen",    "MixerYellow",
    "MixerRed",  "MixerGreenActive", "MixerYellowActive", "MixerRedActive"};

// Same order as ColorKeys. 16744192 is 0xFF7F00, so SelectBlue has blue 255, green 127 and red 0.
// The top byte, alpha, is 0 throughout both presets.
constexpr uint32_t DefaultPreset[ColorCount] = {255,     65280,   16744192, 2522918, 2523007,
						2500223, 5046092, 5046271,  5000447};
constexpr uint32_t ColorBlindPreset[ColorCount] = {3361273, 16733897, 11574084, 4856416, 2043031,
						   6773544, 7614100,  3361273,  12495971};

// Stored in place of the list row: the custom entry is the last row however long the list is, and
// LoadColors maps 99 back to it.
constexpr uint32_t CustomPreset = 99;

QColor ColorOf(uint32_t value)
{
	return QColor(value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff, value >> 24);
}

} // namespace

AccessibilityPage::AccessibilityPage(const SettingsPageContext &context)
    : SettingsPage(context, "a11y", context.ui->accessPage)
{
	std::copy(std::begin(DefaultPreset), std::end(DefaultPreset), colors.begin());
	Ui::VEKBasicSettings &f = *ui;
	connect(f.colorPreset, &QComboBox::currentIndexChanged, this,
		&AccessibilityPage::PresetChosen);
	QPushButton *choosers[ColorCount] = {f.choose1, f.choose2, f.choose3, f.choose4, f.choose5,
					     f.choose6, f.choose7, f.choose8, f.choose9};
	for (int i = 0; i < ColorCount; i++)
		connect(choosers[i], &QPushButton::clicked, this,
			[this, i] { ChooseColor(i + 1); });
	Track(f.colorsGroupBox, &QGroupBox::clicked);
	Track(f.colorPreset, &QComboBox::currentIndexChanged);
}

uint32_t AccessibilityPage::ColorValue(int row) const
{
	return row >= 1 && row <= ColorCount ? colors[row - 1] : 0;
}

// Registers whatever colors holds at the time of the call, so LoadColors calls it after copying a
// preset but before reading the custom set.
void AccessibilityPage::RegisterColorDefaults()
{
	config_t *global = App()->GlobalConfig();
	for (int i = 0; i < ColorCount; i++)
		config_set_default_uint(global, "Accessibility", ColorKeys[i], colors[i]);
}

void AccessibilityPage::LoadColors(bool presetChange)
{
	config_t *global = App()->GlobalConfig();
	if (!presetChange) {
		colorPresetValue = (uint32_t)config_get_int(global, "Accessibility", "ColorPreset");
		int last = ui->colorPreset->count() - 1;
		{
			// Without the blocker this would run PresetChosen, and with it a second LoadColors
			// inside this one. A stored 99 is cut to the last row, row 2 in a list of three.
			QSignalBlocker blocker(ui->colorPreset);
			ui->colorPreset->setCurrentIndex(
			    (int)std::min<uint32_t>(colorPresetValue, (uint32_t)last));
		}
		ui->colorsGroupBox->setChecked(
		    config_get_bool(global, "Accessibility", "OverrideColors"));
	}

	if (colorPresetValue == 0 || colorPresetValue == 1) {
		const uint32_t *preset = colorPresetValue == 0 ? DefaultPreset : ColorBlindPreset;
		for (int i = 0; i < ColorCount; i++)
			colors[i] = preset[i];
		RegisterColorDefaults();
	} else if (colorPresetValue == CustomPreset) {
		// Registered first, so that a key with no stored value reads back as the colour shown
		// until now.
		RegisterColorDefaults();
		for (int i = 0; i < ColorCount; i++)
			colors[i] =
			    (uint32_t)config_get_uint(global, "Accessibility", ColorKeys[i]);
	}

	RefreshColorSwatches();
}

void AccessibilityPage::Save()
{
	config_t *global = App()->GlobalConfig();
	config_set_bool(global, "Accessibility", "OverrideColors", ui->colorsGroupBox->isChecked());
	config_set_int(global, "Accessibility", "ColorPreset", colorPresetValue);
	for (int i = 0; i < ColorCount; i++)
		config_set_uint(global, "Accessibility", ColorKeys[i], colors[i]);
	program->Mixer().RefreshVolumeColors();
}

void AccessibilityPage::RefreshColorSwatches()
{
	QLabel *swatches[ColorCount] = {ui->color1, ui->color2, ui->color3, ui->color4, ui->color5,
					ui->color6, ui->color7, ui->color8, ui->color9};
	for (int i = 0; i < ColorCount; i++) {
		QColor color = ColorOf(colors[i]);
		// A preset's alpha of 0 would make the swatch transparent; only this display copy becomes
		// opaque, not the array.
		color.setAlpha(255);
		// QPalette derives a text colour that contrasts with the given one, which keeps the hex
		// text readable on light and dark swatches.
		QPalette palette(color);
		QLabel *swatch = swatches[i];
		swatch->setFrameStyle(QFrame::Sunken | QFrame::Panel);
		swatch->setText(color.name(QColor::HexRgb));
		swatch->setPalette(palette);
		swatch->setStyleSheet(
		    QString("background-color: %1; color: %2;")
			.arg(palette.color(QPalette::Window).name(QColor::HexRgb))
			.arg(palette.color(QPalette::WindowText).name(QColor::HexRgb)));
		swatch->setAutoFillBackground(true);
		swatch->setAlignment(Qt::AlignCenter);
	}
}

void AccessibilityPage::PresetChosen(int index)
{
	colorPresetValue = index == ui->colorPreset->count() - 1 ? CustomPreset : (uint32_t)index;
	LoadColors(true);
}

void AccessibilityPage::ChooseColor(int row)
{
	QLabel *labels[ColorCount] = {
	    ui->colorSelectLabel_1, ui->colorSelectLabel_2, ui->colorSelectLabel_3,
	    ui->colorSelectLabel_4, ui->colorSelectLabel_5, ui->colorSelectLabel_6,
	    ui->colorSelectLabel_7, ui->colorSelectLabel_8, ui->colorSelectLabel_9};
	// The row is not checked here, so callers must pass 1 to 9.
	uint32_t &member = colors[row - 1];
	QColor color = QColorDialog::getColor(ColorOf(member), dialog, labels[row - 1]->text());
	// A cancelled dialog returns an invalid colour; the array and the preset stay as they were.
	if (!color.isValid())
		return;

	// The reverse of ColorOf: red 255, green 127, blue 0 and alpha 255 give 0xFF007FFF.
	member = (uint32_t)color.red() | (uint32_t)color.green() << 8 |
		 (uint32_t)color.blue() << 16 | (uint32_t)color.alpha() << 24;
	colorPresetValue = CustomPreset;
	{
		// Blocked because PresetChosen would load the stored custom set over the colour just
		// picked. The blocked signal cannot mark the page either, hence the MarkChanged below.
		QSignalBlocker blocker(ui->colorPreset);
		ui->colorPreset->setCurrentIndex(ui->colorPreset->count() - 1);
	}
	if (!loading)
		MarkChanged(nullptr);
	RefreshColorSwatches();
}
