/* The Video page: canvas and scaled output sizes, the downscale filter and
 * the frame rate. The scaled list also fills the advanced Output page's
 * rescale lists. UI thread. */

#include "settings/video-page.hpp"
#include "ui_VEKBasicSettings.h"

#include "settings/settings-context.hpp"
#include "main-window/profile-rates.hpp"
#include "platform.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include <util/lexer.h>

#include <QGuiApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSignalBlocker>

#include <cmath>
#include <numeric>

namespace
{

/* Eleven steps from the canvas down to a third of it. */
constexpr double ScaledResolutionFactors[] = {1.0, 1.25, 4.0 / 3.0, 1.5,  5.0 / 3.0, 1.75,
					      2.0, 2.25, 2.5,       2.75, 3.0};

// Both limits are inclusive. A canvas at the upper one has 268435456 pixels, which keeps the area
// arithmetic further down well inside 64 bits.
constexpr uint32_t MinResolution = 8;
constexpr uint32_t MaxResolution = 16384;

QString FormatResolution(uint32_t cx, uint32_t cy)
{
	return QString("%1x%2").arg(cx).arg(cy);
}

// Divides both sides by their greatest common divisor: 1920x1080 has divisor 120 and reads 16:9.
// 1920x1200 reduces to 8:5, which is shown as the customary 16:10.
QString AspectText(uint32_t cx, uint32_t cy)
{
	uint32_t divisor = std::gcd(cx, cy);
	// The divisor is 0 only when both sides are 0; returning here avoids the division below.
	if (divisor == 0)
		return QString();
	uint32_t w = cx / divisor;
	uint32_t h = cy / divisor;
	if (w == 8 && h == 5) {
		w = 16;
		h = 10;
	}
	return QTStr("AspectRatio").arg(w).arg(h);
}

/* A digit run as a number; runs too long for any valid side read as one
 * past the limit. */
uint32_t DigitValue(const strref &text)
{
	uint64_t value = 0;
	for (size_t i = 0; i < text.length; i++) {
		value = value * 10 + (uint64_t)(text.text[i] - '0');
		// Leaving at the first value past the limit also keeps a very long run from wrapping round
		// to a number that looks valid.
		if (value > MaxResolution)
			return MaxResolution + 1;
	}
	return (uint32_t)value;
}

} // namespace

bool ParseResolution(const QString &text, uint32_t &cx, uint32_t &cy)
{
	lexer lex;
	lexer_init(&lex);
	lexer_start(&lex, text.toUtf8().constData());

	base_token token;
	bool valid = false;
	uint32_t width = 0, height = 0;
	// The tokens must come as digits, a lone x, digits. "1920 X 1080" passes, while "1920xx1080"
	// fails because the letters form one token.
	if (lexer_getbasetoken(&lex, &token, IGNORE_WHITESPACE) &&
	    token.type == BASE_TOKEN_DIGITS) {
		width = DigitValue(token.text);
		if (lexer_getbasetoken(&lex, &token, IGNORE_WHITESPACE) &&
		    token.type == BASE_TOKEN_LETTERS && strref_cmpi(&token.text, "x") == 0 &&
		    lexer_getbasetoken(&lex, &token, IGNORE_WHITESPACE) &&
		    token.type == BASE_TOKEN_DIGITS) {
			height = DigitValue(token.text);
			// A further token makes the text invalid, so "1920x1080p" is refused.
			valid = !lexer_getbasetoken(&lex, &token, IGNORE_WHITESPACE);
		}
	}
	lexer_free(&lex);
	// Malformed text leaves cx and cy as the caller had them, unlike the range failure below,
	// which zeroes them. Callers start them at 0.
	if (!valid)
		return false;

	if (width < MinResolution || width > MaxResolution || height < MinResolution ||
	    height > MaxResolution) {
		cx = cy = 0;
		return false;
	}
	cx = width;
	cy = height;
	return true;
}

VideoPage::VideoPage(const SettingsPageContext &context)
    : SettingsPage(context, "video", context.ui->videoPage)
{
	Ui::VEKBasicSettings &f = *ui;
	connect(f.baseResolution, &QComboBox::editTextChanged, this,
		&VideoPage::BaseResolutionEdited);
	connect(f.outputResolution, &QComboBox::editTextChanged, this,
		&VideoPage::OutputResolutionEdited);
	// A size edit counts as a change only while both boxes parse, so a half-typed "1920x" shows
	// the message and marks nothing.
	auto resolution = [this](QObject *control) {
		if (CheckResolutions())
			MarkChanged(control);
	};
	// The rate message depends on the rate type and on both fraction fields, so it is worked out
	// again after a change to these controls.
	auto video = [this](QObject *control) {
		MarkChanged(control);
		ShowFrameRateMessage();
	};
	for (QComboBox *list : {f.baseResolution, f.outputResolution})
		Track(list, &QComboBox::editTextChanged, resolution);
	for (QComboBox *list : {f.downscaleFilter, f.fpsType, f.fpsCommon})
		Track(list, &QComboBox::currentIndexChanged, video);
	for (QSpinBox *box : {f.fpsInteger, f.fpsNumerator, f.fpsDenominator})
		Track(box, &QSpinBox::valueChanged, video);

	/* No Windows version here: 0 counts as none, so no composition box. */
	uint32_t winVer = GetCachedWindowsVersion();
	// Elsewhere the pointer stays null, which is why the other methods test it before use.
	if (winVer > 0 && winVer <= 0x601) {
		disableAeroCheck = new QCheckBox(QTStr("Basic.Settings.Video.DisableAero"), dialog);
		f.videoFormLayout->addRow(disableAeroCheck);
		Track(disableAeroCheck.data(), &QCheckBox::clicked, video);
		// toggled also fires when code changes the check state, so loading a stored value applies
		// it at once. The clicked signal tracked above comes from the user alone, so loading does
		// not count as an edit.
		connect(disableAeroCheck, &QCheckBox::toggled, this,
			[](bool checked) { SetAeroEnabled(!checked); });
	}

	// This limits typing to the shape of a size. It still admits 0x0 or 99999x99999; the range is
	// left to ParseResolution.
	auto *validator =
	    new QRegularExpressionValidator(QRegularExpression("\\d{1,5}x\\d{1,5}"), dialog);
	f.baseResolution->lineEdit()->setValidator(validator);
	f.outputResolution->lineEdit()->setValidator(validator);
}

void VideoPage::Load()
{
	Ui::VEKBasicSettings &f = *ui;
	// While this is set, the edit handlers return early and the rebuild neither picks a new output
	// size for good nor marks one as changed.
	loading = true;
	if (vek_video_active()) {
		f.videoPage->setEnabled(false);
		f.videoMsg->setText(QTStr("Basic.Settings.Video.CurrentlyActive"));
	}
	FillResolutionLists();
	LoadFrameRateControls();
	// Needs the resolution texts already in place, since it compares them to decide whether a
	// filter applies.
	FillScaleFilterList();
	if (disableAeroCheck) {
		prevAeroDisabled =
		    config_get_bool(program->GetProfileConfig(), "Video", "DisableAero");
		disableAeroCheck->setChecked(prevAeroDisabled);
	}
	loading = false;
}

// The check box acts on the desktop as soon as it is toggled; this puts back the state last loaded
// or saved.
void VideoPage::RestorePreviews()
{
	if (disableAeroCheck)
		SetAeroEnabled(!prevAeroDisabled);
}

void VideoPage::FillResolutionLists()
{
	config_t *profile = program->GetProfileConfig();
	uint32_t cx = (uint32_t)config_get_uint(profile, "Video", "BaseCX");
	uint32_t cy = (uint32_t)config_get_uint(profile, "Video", "BaseCY");
	uint32_t out_cx = (uint32_t)config_get_uint(profile, "Video", "OutputCX");
	uint32_t out_cy = (uint32_t)config_get_uint(profile, "Video", "OutputCY");

	QComboBox *base = ui->baseResolution;
	base->clear();
	// Two equal monitors, or a screen that matches one of the fixed sizes below, give a single
	// entry.
	auto addOnce = [base](const QString &text) {
		if (base->findText(text, Qt::MatchExactly) < 0)
			base->addItem(text);
	};
	for (QScreen *screen : QGuiApplication::screens()) {
		// Qt reports the size in logical pixels. A 1536x864 screen with ratio 1.25 is listed as
		// 1920x1080.
		qreal ratio = screen->devicePixelRatio();
		QSize size = screen->size();
		addOnce(FormatResolution((uint32_t)std::lround(size.width() * ratio),
					 (uint32_t)std::lround(size.height() * ratio)));
	}
	addOnce("1920x1080");
	addOnce("1280x720");

	base->setEditText(FormatResolution(cx, cy));
	const QString outputText = FormatResolution(out_cx, out_cy);
	// The order matters: the rebuild takes outputCX and outputCY as its reference, so the stored
	// output is recorded first. The rebuild may then put its own choice in the box, so the stored
	// text is set again afterwards.
	UpdateScaledAspect(outputText);
	RebuildScaledResolutions(cx, cy, false);
	ui->outputResolution->setEditText(outputText);
	ui->baseAspect->setText(AspectText(cx, cy));
}

void VideoPage::UpdateScaledAspect(const QString &text)
{
	uint32_t cx = 0, cy = 0;
	// Unusable text keeps the last valid size and its label, so the reference survives while the
	// user is typing.
	if (!ParseResolution(text, cx, cy) || cx == 0 || cy == 0)
		return;
	outputCX = cx;
	outputCY = cy;
	ui->scaledAspect->setText(AspectText(cx, cy));
}

// Refills the scaled sizes from the canvas and the rescale lists from the last valid output. The
// output text is kept if its aspect still fits the canvas, otherwise the entry nearest in area
// replaces it. The canvas sides must not be 0, as the aspect divides by cy.
void VideoPage::RebuildScaledResolutions(uint32_t cx, uint32_t cy, bool silent)
{
	Ui::VEKBasicSettings &f = *ui;
	QComboBox *rescales[] = {f.advOutRescale, f.advOutRecRescale, f.advOutFFRescale};
	QString savedRescale[3];
	// Clearing the lists loses their texts, so they are held here and put back at the end.
	for (int i = 0; i < 3; i++)
		savedRescale[i] = rescales[i]->currentText();

	f.outputResolution->blockSignals(true);
	f.outputResolution->clear();
	if (silent)
		for (QComboBox *box : rescales)
			box->blockSignals(true);
	for (QComboBox *box : rescales)
		box->clear();

	uint32_t refCX = outputCX, refCY = outputCY;
	QString previousText;
	// With no valid output seen yet, the canvas serves as the reference.
	if (refCX == 0 || refCY == 0) {
		refCX = cx;
		refCY = cy;
		previousText = f.baseResolution->currentText();
	} else {
		previousText = FormatResolution(refCX, refCY);
	}

	int64_t bestDiff = 2147483647;
	QString best;
	for (double factor : ScaledResolutionFactors) {
		// Widths round down to a multiple of 4 and heights to an even number: 1920x1080 over 1.75
		// gives 1097x617, listed as 1096x616. The rescale sizes need only even sides, so 1280x720
		// over 1.75 gives 730x410.
		uint32_t w = (uint32_t)(cx / factor) & ~3u;
		uint32_t h = (uint32_t)(cy / factor) & ~1u;
		uint32_t refW = (uint32_t)(refCX / factor) & ~1u;
		uint32_t refH = (uint32_t)(refCY / factor) & ~1u;

		const QString text = FormatResolution(w, h);
		f.outputResolution->addItem(text);
		for (QComboBox *box : rescales)
			box->addItem(FormatResolution(refW, refH));

		// With a 1920x1200 canvas and a 1280x720 output, 1152x720 wins: it is 92160 pixels away,
		// against 102400 for 1280x800. On a tie the earlier, larger entry stays.
		int64_t diff = std::llabs((int64_t)w * h - (int64_t)refCX * refCY);
		if (diff < bestDiff) {
			bestDiff = diff;
			best = text;
		}
	}

	const float baseAspect = (float)cx / (float)cy;
	const float refAspect = (float)refCX / (float)refCY;
	// The tolerance absorbs rounded sizes: 1366x768 and 1280x720 differ by about 0.001 and count
	// as the same shape.
	const bool closeAspect = std::fabs(baseAspect - refAspect) <= 0.01f;
	const QString chosen = closeAspect ? previousText : best;
	f.outputResolution->setEditText(chosen);
	// The output box is still blocked, so its own edit handler does not run; the label and the
	// filter list are brought up to date here.
	if (!loading) {
		UpdateScaledAspect(chosen);
		FillScaleFilterList();
	}
	f.outputResolution->blockSignals(false);
	/* The loader sets the stored output text right after: nothing to
	 * mark then. */
	if (!closeAspect && !loading) {
		// The blocked signal could not mark the box, and without the mark Save would skip the
		// replaced output size.
		f.outputResolution->setProperty("changed", QVariant(true));
		changed = true;
	}

	for (int i = 0; i < 3; i++) {
		// A rescale box that had no text starts at the canvas size.
		if (savedRescale[i].isEmpty())
			savedRescale[i] = FormatResolution(cx, cy);
		rescales[i]->setEditText(savedRescale[i]);
	}
	if (silent)
		for (QComboBox *box : rescales)
			box->blockSignals(false);
}

bool VideoPage::CheckResolutions()
{
	// Scratch values: only whether both texts parse matters here.
	uint32_t cx = 0, cy = 0;
	if (!ParseResolution(ui->baseResolution->currentText(), cx, cy) ||
	    !ParseResolution(ui->outputResolution->currentText(), cx, cy)) {
		ui->videoMsg->setText(QTStr("Basic.Settings.Video.InvalidResolution"));
		return false;
	}
	ui->videoMsg->setText(QString());
	return true;
}

bool VideoPage::FractionRunnable() const
{
	return FrameRateRunnable((uint64_t)ui->fpsNumerator->value(),
				 (uint64_t)ui->fpsDenominator->value());
}

void VideoPage::ShowFrameRateMessage()
{
	const QString invalid = QTStr("Basic.Settings.Video.InvalidFrameRate");
	// Index 2 is the fraction type; the other types ignore a bad fraction. Once the cause is gone,
	// only this message is replaced, by the result of the size check.
	if (ui->fpsType->currentIndex() == 2 && !FractionRunnable())
		ui->videoMsg->setText(invalid);
	else if (ui->videoMsg->text() == invalid)
		CheckResolutions();
}

void VideoPage::BaseResolutionEdited(const QString &text)
{
	// Past this check the text is known to parse, so the rebuild gets sides that are in range and
	// not 0.
	if (loading || !CheckResolutions())
		return;
	uint32_t cx = 0, cy = 0;
	ParseResolution(text, cx, cy);
	ui->baseAspect->setText(AspectText(cx, cy));
	RebuildScaledResolutions(cx, cy, false);
}

void VideoPage::OutputResolutionEdited(const QString &text)
{
	if (loading)
		return;
	UpdateScaledAspect(text);
	// An output edit can make the two sizes equal or different, which switches the filter list off
	// or on.
	FillScaleFilterList();
}

void VideoPage::FillScaleFilterList()
{
	QComboBox *box = ui->downscaleFilter;
	// The current choice wins over the profile, so an unsaved pick survives the refill. It has to
	// be read before the list is cleared.
	QString wanted = box->currentData().toString();
	if (wanted.isEmpty())
		wanted = config_get_string(program->GetProfileConfig(), "Video", "ScaleType");

	/* The refill keeps the wanted filter: not an edit of the operator's. */
	QSignalBlocker blocker(box);
	box->clear();
	if (ui->baseResolution->currentText() == ui->outputResolution->currentText()) {
		box->setEnabled(false);
		// The single entry carries the wanted filter as its data, so the choice returns when the
		// sizes differ again, and a save meanwhile does not lose it.
		box->addItem(QTStr("Basic.Settings.Video.DownscaleFilter.Unavailable"), wanted);
		return;
	}

	box->setEnabled(true);
	box->addItem(QTStr("Basic.Settings.Video.DownscaleFilter.Bilinear"), "bilinear");
	box->addItem(QTStr("Basic.Settings.Video.DownscaleFilter.Area"), "area");
	box->addItem(QTStr("Basic.Settings.Video.DownscaleFilter.Bicubic"), "bicubic");
	box->addItem(QTStr("Basic.Settings.Video.DownscaleFilter.Lanczos"), "lanczos");
	// The indexes follow the order of the items added above; an unknown name falls back to
	// bicubic.
	int index = 2;
	if (wanted == "bilinear")
		index = 0;
	else if (wanted == "lanczos")
		index = 3;
	else if (wanted == "area")
		index = 1;
	box->setCurrentIndex(index);
}

void VideoPage::LoadFrameRateControls()
{
	config_t *profile = program->GetProfileConfig();
	Ui::VEKBasicSettings &f = *ui;

	int common = f.fpsCommon->findText(config_get_string(profile, "Video", "FPSCommon"),
					   Qt::MatchExactly | Qt::MatchCaseSensitive);
	// A stored rate that is not in the list selects the fifth entry.
	f.fpsCommon->setCurrentIndex(common >= 0 ? common : 4);
	f.fpsInteger->setValue((int)config_get_int(profile, "Video", "FPSInt"));
	f.fpsNumerator->setValue((int)config_get_int(profile, "Video", "FPSNum"));
	f.fpsDenominator->setValue((int)config_get_int(profile, "Video", "FPSDen"));

	uint64_t type = config_get_uint(profile, "Video", "FPSType");
	// Types above 2 have no page and fall back to the first. The selector and the stacked pages
	// are set together so that they agree.
	int page = type <= 2 ? (int)type : 0;
	f.fpsType->setCurrentIndex(page);
	f.fpsTypes->setCurrentIndex(page);
}

void VideoPage::Save()
{
	config_t *profile = program->GetProfileConfig();
	Ui::VEKBasicSettings &f = *ui;
	uint32_t cx = 0, cy = 0;

	// Parsed again because the mark outlives the text that set it: a box marked at a valid size
	// may since hold a partial one, and then the profile keeps its old size.
	if (ControlChanged(f.baseResolution) &&
	    ParseResolution(f.baseResolution->currentText(), cx, cy)) {
		config_set_uint(profile, "Video", "BaseCX", cx);
		config_set_uint(profile, "Video", "BaseCY", cy);
	}
	if (ControlChanged(f.outputResolution) &&
	    ParseResolution(f.outputResolution->currentText(), cx, cy)) {
		config_set_uint(profile, "Video", "OutputCX", cx);
		config_set_uint(profile, "Video", "OutputCY", cy);
	}
	/* A fraction the program cannot run is not stored: the profile keeps
	 * its rate. */
	const bool fraction = FractionRunnable();
	// The integer and common types are stored even when the unused fraction fields hold a bad
	// pair.
	if (ControlChanged(f.fpsType) && (fraction || f.fpsType->currentIndex() != 2))
		config_set_uint(profile, "Video", "FPSType", f.fpsType->currentIndex());
	SaveComboText(f.fpsCommon, "Video", "FPSCommon");
	if (ControlChanged(f.fpsInteger))
		config_set_int(profile, "Video", "FPSInt", f.fpsInteger->value());
	// A change to either field writes both, so the profile never mixes a new numerator with an old
	// denominator.
	if (fraction && (ControlChanged(f.fpsNumerator) || ControlChanged(f.fpsDenominator))) {
		config_set_int(profile, "Video", "FPSNum", f.fpsNumerator->value());
		config_set_int(profile, "Video", "FPSDen", f.fpsDenominator->value());
	}
	SaveComboData(f.downscaleFilter, "Video", "ScaleType");

	if (disableAeroCheck) {
		if (ControlChanged(disableAeroCheck))
			config_set_bool(profile, "Video", "DisableAero",
					disableAeroCheck->isChecked());
		// The saved state becomes the one RestorePreviews returns to, so a later restore does not
		// undo it.
		prevAeroDisabled = disableAeroCheck->isChecked();
	}
}
