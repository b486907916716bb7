/* The editor of each property kind and its store step. */

#include "widgets/properties-view.hpp"
#include "widgets/buttons.hpp"
#include "widgets/qt-wrappers.hpp"
#include "widgets/slider-ignorewheel.hpp"
#include "widgets/text-widgets.hpp"
#include "vek-app.hpp"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFontDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QUrl>

#include <algorithm>
#include <cmath>

using namespace std;

namespace
{

QString description(vek_property_t *property)
{
	return QT_UTF8(vek_property_description(property));
}

QString long_description(vek_property_t *property)
{
	return QT_UTF8(vek_property_long_description(property));
}

/* A description label and a horizontal box holding the row's widgets. */
QLabel *add_box_row(QFormLayout *layout, vek_property_t *property, QLayout *box)
{
	auto *label = new QLabel(description(property));
	layout->addRow(label, box);
	return label;
}

QHBoxLayout *tight_box()
{
	auto *box = new QHBoxLayout();
	box->setContentsMargins(0, 0, 0, 0);
	return box;
}

QPushButton *dialog_button(const QString &text, vek_property_t *property)
{
	auto *button = new QPushButton(text);
	button->setProperty("themeID", "settingsButtons");
	button->setToolTip(long_description(property));
	return button;
}

/* Packed channels: red in bits 0-7, then green, blue and alpha. */
QColor color_from_int(long long val)
{
	// For example 0x40FF8010 gives red 16, green 128, blue 255 and alpha 64.
	return QColor(val & 0xff, (val >> 8) & 0xff, (val >> 16) & 0xff, (val >> 24) & 0xff);
}

long long color_to_int(const QColor &color)
{
	// Widened before the shift: alpha 255 moved up by 24 bits is 4278190080, more than a 32-bit
	// int holds.
	auto shift = [](int c, int bits) { return (long long)(c & 0xff) << bits; };
	return shift(color.red(), 0) | shift(color.green(), 8) | shift(color.blue(), 16) |
	       shift(color.alpha(), 24);
}

void show_color(QLabel *label, const QColor &color, bool alpha)
{
	QColor::NameFormat format = alpha ? QColor::HexArgb : QColor::HexRgb;
	// A palette made from one colour uses it as the window colour and derives a contrasting text
	// colour, so the colour's name stays legible on a dark or a light background.
	QPalette palette(color);
	label->setText(color.name(format));
	label->setPalette(palette);
	label->setStyleSheet(QString("background-color :%1; color: %2;")
				 .arg(palette.color(QPalette::Window).name(format))
				 .arg(palette.color(QPalette::WindowText).name(format)));
}

QString font_text(vek_data_t *font_obj)
{
	return QString("%1 %2").arg(QT_UTF8(vek_data_get_string(font_obj, "face")),
				    QT_UTF8(vek_data_get_string(font_obj, "style")));
}

QVariant list_item_value(vek_property_t *property, size_t idx, enum vek_combo_format format)
{
	// The variant types here have to match those of setting_value, because BuildListEditor finds
	// the stored entry by comparing the two with findData. StoreListChoice reads the same data
	// back when an entry is chosen.
	switch (format) {
	case VEK_COMBO_FORMAT_INT:
		return QVariant::fromValue<qlonglong>(vek_property_list_item_int(property, idx));
	case VEK_COMBO_FORMAT_FLOAT:
		return QVariant::fromValue<double>(vek_property_list_item_float(property, idx));
	case VEK_COMBO_FORMAT_STRING:
		return QByteArray(vek_property_list_item_string(property, idx));
	default:
		return QVariant();
	}
}

QVariant setting_value(vek_data_t *settings, const char *name, enum vek_combo_format format,
		       bool autoselect)
{
	// With autoselect the value comes from the setting's separate autoselect slot, not from the
	// operator's choice; the variant type is the same for both.
	switch (format) {
	case VEK_COMBO_FORMAT_INT:
		return QVariant::fromValue<qlonglong>(
		    autoselect ? vek_data_get_autoselect_int(settings, name)
			       : vek_data_get_int(settings, name));
	case VEK_COMBO_FORMAT_FLOAT:
		return QVariant::fromValue<double>(
		    autoselect ? vek_data_get_autoselect_double(settings, name)
			       : vek_data_get_double(settings, name));
	case VEK_COMBO_FORMAT_STRING:
		return QByteArray(autoselect ? vek_data_get_autoselect_string(settings, name)
					     : vek_data_get_string(settings, name));
	default:
		return QVariant();
	}
}

bool storable_format(enum vek_combo_format format)
{
	// The formats for which StoreListChoice writes a value; with any other it leaves the settings
	// as they are.
	return format == VEK_COMBO_FORMAT_INT || format == VEK_COMBO_FORMAT_FLOAT ||
	       format == VEK_COMBO_FORMAT_STRING;
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Builders */

/* The value shown and the button whose dialog changes it; the shown widget
 * is the controller's editor. */
QLabel *VEKPropertiesView::AddDialogRow(vek_property_t *property, QFormLayout *layout,
					QWidget *shown, QPushButton *button)
{
	const bool enabled = vek_property_enabled(property);
	shown->setEnabled(enabled);
	button->setEnabled(enabled);

	auto *box = tight_box();
	box->addWidget(shown);
	box->addWidget(button);

	// The dialog steps cast the editor back to its concrete type: PickPath needs a QLineEdit here,
	// PickColor and PickFont a QLabel. The button itself is not kept in the controller, it only
	// triggers it.
	auto *info = new WidgetInfo(this, property, shown);
	connect(button, &QAbstractButton::clicked, info, &WidgetInfo::ControlChanged);
	controllers.emplace_back(info);
	return add_box_row(layout, property, box);
}

QWidget *VEKPropertiesView::BuildCheckBox(vek_property_t *property)
{
	auto *check = new QCheckBox(description(property));
	// Set before the change signal is attached, so that loading the value is not taken for an
	// edit. The other builders keep the same order.
	check->setChecked(vek_data_get_bool(settings, vek_property_name(property)));
	AttachController(property, check, &QCheckBox::stateChanged);
	return check;
}

void VEKPropertiesView::BuildIntRow(vek_property_t *property, QFormLayout *layout, QLabel *&label)
{
	const bool enabled = vek_property_enabled(property);
	const int val = (int)vek_data_get_int(settings, vek_property_name(property));
	auto *spin = new SpinBoxIgnoreScroll();
	spin->setEnabled(enabled);
	// The range comes before the value: a spin box starts with 0 to 99 and setValue clamps, so a
	// stored 150 set first would turn into 99.
	spin->setMinimum(vek_property_int_min(property));
	spin->setMaximum(vek_property_int_max(property));
	spin->setSingleStep(vek_property_int_step(property));
	spin->setValue(val);
	spin->setSuffix(QT_UTF8(vek_property_int_suffix(property)));
	spin->setToolTip(long_description(property));

	QHBoxLayout *box = new QHBoxLayout();
	if (vek_property_int_type(property) == VEK_NUMBER_SLIDER) {
		auto *slider = new SliderIgnoreScroll(Qt::Horizontal);
		slider->setMinimum(spin->minimum());
		slider->setMaximum(spin->maximum());
		slider->setPageStep(vek_property_int_step(property));
		slider->setValue(val);
		slider->setEnabled(enabled);
		// Slider and spin box drive each other. This ends by itself, since setValue emits
		// valueChanged only when the value differs. Only the spin box is tied to the controller,
		// so a slider move is stored through it.
		connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
		connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);
		box->addWidget(slider);
	}
	box->addWidget(spin);

	auto *info = new WidgetInfo(this, property, spin);
	connect(spin, &QSpinBox::valueChanged, info, &WidgetInfo::ControlChanged);
	controllers.emplace_back(info);
	label = add_box_row(layout, property, box);
}

void VEKPropertiesView::BuildFloatRow(vek_property_t *property, QFormLayout *layout, QLabel *&label)
{
	const bool enabled = vek_property_enabled(property);
	const double minVal = vek_property_float_min(property);
	const double maxVal = vek_property_float_max(property);
	const double step = vek_property_float_step(property);
	const double val = vek_data_get_double(settings, vek_property_name(property));

	auto *spin = new QDoubleSpinBox();
	spin->setEnabled(enabled);
	if (step < 1.0 && step > 0.0) {
		// Enough decimals to show one step: 0.005 gives log10(200) = 2.3, plus 0.99 is 3.29, cut
		// to 3. An exact power such as 0.01 gives 2.99 and stays at 2. The limit is 8. A step of
		// zero or less never gets here, which keeps the division and the logarithm defined.
		int decimals = std::min((int)(log10(1.0 / step) + 0.99), 8);
		// Only ever raised: a step of 0.25 works out as 1, but the spin box keeps its default of 2
		// and can show the step in full. This has to precede the range and the value, which are
		// rounded to the decimals in force.
		if (decimals > spin->decimals())
			spin->setDecimals(decimals);
	}
	spin->setMinimum(minVal);
	spin->setMaximum(maxVal);
	spin->setSingleStep(step);
	spin->setValue(val);
	spin->setToolTip(long_description(property));
	spin->setSuffix(QT_UTF8(vek_property_float_suffix(property)));

	QHBoxLayout *box = new QHBoxLayout();
	if (vek_property_float_type(property) == VEK_NUMBER_SLIDER) {
		auto *slider = new DoubleSlider();
		slider->SetRange(minVal, maxVal, step, val);
		slider->setOrientation(Qt::Horizontal);
		slider->setEnabled(enabled);
		connect(slider, &DoubleSlider::doubleValChanged, spin, &QDoubleSpinBox::setValue);
		connect(spin, &QDoubleSpinBox::valueChanged, slider, &DoubleSlider::setDoubleVal);
		box->addWidget(slider);
	}
	box->addWidget(spin);

	auto *info = new WidgetInfo(this, property, spin);
	connect(spin, &QDoubleSpinBox::valueChanged, info, &WidgetInfo::ControlChanged);
	controllers.emplace_back(info);
	label = add_box_row(layout, property, box);
}

QWidget *VEKPropertiesView::BuildTextEditor(vek_property_t *property, QFormLayout *layout,
					    QLabel *&label)
{
	// A widget that is returned has no row yet. Null means that the row was added here, with label
	// set to its description label, or to null for an information text without one.
	const char *name = vek_property_name(property);
	const char *val = vek_data_get_string(settings, name);
	const bool enabled = vek_property_enabled(property);

	switch (vek_property_text_type(property)) {
	case VEK_TEXT_MULTILINE: {
		auto *edit = new VEKPlainTextEdit(this, vek_property_text_monospace(property));
		edit->setPlainText(QT_UTF8(val));
		edit->setTabStopDistance(40);
		AttachController(property, edit, &QPlainTextEdit::textChanged);
		return edit;
	}
	case VEK_TEXT_PASSWORD: {
		auto *box = new QHBoxLayout();
		auto *edit = new QLineEdit();
		auto *show = new QPushButton(QTStr("Show"));
		show->setCheckable(true);
		edit->setText(QT_UTF8(val));
		edit->setEchoMode(QLineEdit::Password);
		edit->setToolTip(long_description(property));
		edit->setEnabled(enabled);
		show->setEnabled(enabled);
		box->addWidget(edit);
		box->addWidget(show);

		// textEdited reports typing only, not setText, so text put in by code does not come back
		// as a change.
		WidgetInfo *info = AttachController(property, edit, &QLineEdit::textEdited);
		connect(show, &QAbstractButton::toggled, info, &WidgetInfo::ShowPasswordText);
		// The argument is the button's checked state: checked means the password is readable, so
		// the button then offers to hide it.
		connect(show, &QAbstractButton::toggled, show,
			[show](bool hide) { show->setText(hide ? QTStr("Hide") : QTStr("Show")); });
		label = add_box_row(layout, property, box);
		return nullptr;
	}
	case VEK_TEXT_INFO: {
		QString desc = description(property);
		const char *longDesc = vek_property_long_description(property);
		auto *info = new QLabel(QT_UTF8(val));

		// Value and long description decide the text. With neither, the description itself becomes
		// the text and the row has no label. With both, the value is shown with a help icon and
		// the long description as tooltip. With only the long description, that is the text. With
		// only the value, it stays as it is.
		if (info->text().isEmpty() && !longDesc) {
			label = nullptr;
			info->setText(desc);
		} else {
			label = new QLabel(desc);
		}

		if (longDesc && !info->text().isEmpty()) {
			info->setText(
			    QString("<html>%1 <img src='%2' style=' \t\t\t\tvertical-align: "
				    "bottom; ' /></html>")
				.arg(info->text(), HelpIconPath()));
			info->setToolTip(QT_UTF8(longDesc));
		} else if (longDesc) {
			info->setText(QT_UTF8(longDesc));
		}

		info->setOpenExternalLinks(true);
		info->setWordWrap(vek_property_text_info_word_wrap(property));

		const char *object_name = nullptr;
		switch (vek_property_text_info_type(property)) {
		case VEK_TEXT_INFO_WARNING:
			object_name = "warningLabel";
			break;
		case VEK_TEXT_INFO_ERROR:
			object_name = "errorLabel";
			break;
		default:
			break;
		}
		// The object name lets a style sheet pick out warnings and errors; the label is null when
		// the description became the text.
		if (object_name) {
			info->setObjectName(object_name);
			if (label)
				label->setObjectName(object_name);
		}

		controllers.emplace_back(new WidgetInfo(this, property, info));
		layout->addRow(label, info);
		return nullptr;
	}
	default: {
		auto *edit = new QLineEdit();
		edit->setText(QT_UTF8(val));
		edit->setToolTip(long_description(property));
		AttachController(property, edit, &QLineEdit::textEdited);
		return edit;
	}
	}
}

void VEKPropertiesView::BuildPathRow(vek_property_t *property, QFormLayout *layout, QLabel *&label)
{
	auto *edit = new QLineEdit();
	edit->setText(QT_UTF8(vek_data_get_string(settings, vek_property_name(property))));
	// Read-only, so the path changes only through the dialog, where PickPath updates the edit and
	// the setting together.
	edit->setReadOnly(true);
	edit->setToolTip(long_description(property));
	label = AddDialogRow(property, layout, edit, dialog_button(QTStr("Browse"), property));
}

QWidget *VEKPropertiesView::BuildListEditor(vek_property_t *property, bool &warning)
{
	const char *name = vek_property_name(property);
	const enum vek_combo_format format = vek_property_list_format(property);
	const bool editable = vek_property_list_type(property) == VEK_COMBO_TYPE_EDITABLE;
	auto *combo = new QComboBox();

	const size_t count = vek_property_list_item_count(property);
	for (size_t i = 0; i < count; i++) {
		QString itemName = QT_UTF8(vek_property_list_item_name(property, i));
		combo->addItem(itemName, list_item_value(property, i, format));
		if (!vek_property_list_item_disabled(property, i))
			continue;
		int idx = combo->findText(itemName, Qt::MatchExactly | Qt::MatchCaseSensitive);
		// A combo box has no call to disable an entry; its default model is a QStandardItemModel,
		// whose items carry the flags. The check for an entry without flags further down relies on
		// this.
		if (auto *model = qobject_cast<QStandardItemModel *>(combo->model()))
			if (QStandardItem *item = model->item(idx))
				item->setFlags(Qt::NoItemFlags);
	}

	// Has to come before lineEdit() is used, which is null while the combo box is not editable.
	combo->setEditable(editable);
	combo->setMaxVisibleItems(40);
	combo->setToolTip(long_description(property));

	QVariant value = setting_value(settings, name, format, false);

	if (editable) {
		// No entry is selected, because the stored text may be something typed that matches none
		// of them.
		combo->setCurrentIndex(-1);
		combo->lineEdit()->setText(QString::fromUtf8(value.toByteArray()));
		AttachController(property, combo, &QComboBox::editTextChanged);
		return combo;
	}

	// Without a match the current index stays where adding the items left it: on the first entry,
	// or at -1 for an empty list.
	int idx = combo->findData(value, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
	if (idx != -1)
		combo->setCurrentIndex(idx);

	if (vek_data_has_autoselect_value(settings, name)) {
		QVariant autoselect = setting_value(settings, name, format, true);
		int autoIdx = combo->findData(autoselect, Qt::UserRole,
					      Qt::MatchExactly | Qt::MatchCaseSensitive);
		if (autoIdx != -1 && autoIdx != combo->currentIndex()) {
			// Only the visible text of the current entry changes, to name the entry that was
			// selected automatically. Its data stays, so the lookup of the stored value and a
			// later store are not affected.
			combo->setItemText(
			    combo->currentIndex(),
			    QTStr("Basic.PropertiesWindow.AutoSelectFormat")
				.arg(combo->currentText(), combo->itemText(autoIdx)));
		}
	}

	// Raised when the stored choice is an entry that is disabled now. Without a match the flag is
	// not written, so the caller has to initialise it.
	if (idx != -1) {
		auto *model = qobject_cast<QStandardItemModel *>(combo->model());
		QStandardItem *item = model ? model->item(idx) : nullptr;
		warning = item && item->flags() == Qt::NoItemFlags;
	}

	// Attached after the selection above, so that only later index changes count as edits.
	WidgetInfo *info = AttachController(property, combo, &QComboBox::currentIndexChanged);

	/* A stored value that matches nothing gives way to the entry shown.
	 * Only one that can be stored: otherwise a modified callback asking
	 * for a rebuild would meet the same state again, without end. */
	if (idx == -1 && combo->currentIndex() != -1 && storable_format(format))
		info->ControlChanged();
	return combo;
}

void VEKPropertiesView::BuildColorRow(vek_property_t *property, QFormLayout *layout, QLabel *&label,
				      bool alpha)
{
	QColor color = color_from_int(vek_data_get_int(settings, vek_property_name(property)));
	// A colour stored without alpha has zero in its top bits and would count as fully transparent.
	if (!alpha)
		color.setAlpha(255);

	auto *button = dialog_button(QTStr("Basic.PropertiesWindow.SelectColor"), property);
	auto *colorLabel = new QLabel();
	colorLabel->setFrameStyle(QFrame::Sunken | QFrame::Panel);
	show_color(colorLabel, color, alpha);
	colorLabel->setAutoFillBackground(true);
	colorLabel->setAlignment(Qt::AlignCenter);
	colorLabel->setToolTip(long_description(property));

	label = AddDialogRow(property, layout, colorLabel, button);
}

QWidget *VEKPropertiesView::BuildButton(vek_property_t *property)
{
	auto *button = new QPushButton(description(property));
	button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
	AttachController(property, button, &QAbstractButton::clicked);
	return button;
}

void VEKPropertiesView::BuildFontRow(vek_property_t *property, QFormLayout *layout, QLabel *&label)
{
	vek_data_t *font_obj = vek_data_get_obj(settings, vek_property_name(property));
	auto *button = dialog_button(QTStr("Basic.PropertiesWindow.SelectFont"), property);
	auto *fontLabel = new QLabel();
	QFont font = fontLabel->font();
	// Capped, so that a font chosen in a large size does not blow up the row; the setting keeps
	// the real size.
	SetQFontFromData(font_obj, font, true);

	fontLabel->setFrameStyle(QFrame::Sunken | QFrame::Panel);
	fontLabel->setFont(font);
	fontLabel->setText(font_text(font_obj));
	fontLabel->setAlignment(Qt::AlignCenter);
	fontLabel->setToolTip(long_description(property));
	// Released only after font_text has read the face and the style from it.
	vek_data_release(font_obj);

	label = AddDialogRow(property, layout, fontLabel, button);
}

void VEKPropertiesView::BuildGroupRow(vek_property_t *property, QFormLayout *layout)
{
	const bool checkable = vek_property_group_type(property) == VEK_GROUP_CHECKABLE;
	auto *group = new QGroupBox(description(property));
	group->setCheckable(checkable);
	// A group that cannot be checked has no state of its own and counts as on; GroupChanged stores
	// true for it in the same way.
	group->setChecked(checkable ? vek_data_get_bool(settings, vek_property_name(property))
				    : true);
	group->setAccessibleName("group");
	group->setEnabled(vek_property_enabled(property));

	auto *inner = new QFormLayout(group);
	inner->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
	vek_property_t *child = vek_properties_first(vek_property_group_content(property));
	while (child) {
		// The children get rows in the group's inner layout but read and write the same settings
		// object as the rows outside, so their names share one namespace.
		BuildPropertyRow(child, inner);
		vek_property_next(&child);
	}

	// Spans both columns, since the group box carries its description as its own title.
	layout->setWidget(layout->rowCount(), QFormLayout::SpanningRole, group);

	auto *info = new WidgetInfo(this, property, group);
	connect(group, &QGroupBox::toggled, info, &WidgetInfo::ControlChanged);
	controllers.emplace_back(info);
}

/* The editors of these two kinds come later: no row yet. */

/* ------------------------------------------------------------------------- */
/* Store steps */

void WidgetInfo::BoolChanged(const char *setting)
{
	auto *check = static_cast<QCheckBox *>(editor);
	// The store steps from here on write into the view's settings only. Each relies on the editor
	// being the type that its builder put into the controller.
	vek_data_set_bool(view->settings, setting, check->checkState() == Qt::Checked);
}

void WidgetInfo::IntChanged(const char *setting)
{
	auto *spin = static_cast<QSpinBox *>(editor);
	vek_data_set_int(view->settings, setting, spin->value());
}

void WidgetInfo::FloatChanged(const char *setting)
{
	auto *spin = static_cast<QDoubleSpinBox *>(editor);
	vek_data_set_double(view->settings, setting, spin->value());
}

void WidgetInfo::TextChanged(const char *setting)
{
	if (vek_property_text_type(property) == VEK_TEXT_MULTILINE) {
		auto *edit = static_cast<QPlainTextEdit *>(editor);
		vek_data_set_string(view->settings, setting, QT_TO_UTF8(edit->toPlainText()));
		return;
	}
	/* The information label has no change signal: nothing reaches here. */
	if (auto *edit = qobject_cast<QLineEdit *>(editor))
		vek_data_set_string(view->settings, setting, QT_TO_UTF8(edit->text()));
}

void WidgetInfo::ShowPasswordText(bool show)
{
	auto *edit = static_cast<QLineEdit *>(editor);
	// Changes only how the text is displayed; the text and the setting stay as they are.
	edit->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
}

/* Where a file dialog opens when its property names no folder of its own:
 * the folder last chosen in one, else the operator's home. The working
 * directory (the program's bin/ folder) means nothing to them. */
static QString lastPathFolder;

static QString PathDialogStart(const QString &given)
{
	// A folder named by the property is taken unchecked, while the remembered one is checked, as
	// it may have been removed since it was chosen.
	if (!given.isEmpty())
		return given;
	if (!lastPathFolder.isEmpty() && QFileInfo(lastPathFolder).isDir())
		return lastPathFolder;
	return QDir::homePath();
}

bool WidgetInfo::PickPath(const char *setting)
{
	// Returns whether a path was stored. After a cancelled dialog the edit, the setting and the
	// remembered folder are all unchanged.
	QString title = QT_UTF8(vek_property_description(property));
	QString start = PathDialogStart(QT_UTF8(vek_property_path_default_path(property)));
	QString filter = QT_UTF8(vek_property_path_filter(property));
	QString path;

	switch (vek_property_path_type(property)) {
	case VEK_PATH_FILE:
		path = ChooseOpenFile(view, title, start, filter);
		break;
	case VEK_PATH_FILE_SAVE:
		path = ChooseSaveFile(view, title, start, filter);
		break;
	case VEK_PATH_DIRECTORY:
		path = ChooseDirectory(view, title, start);
		break;
	}
	if (path.isEmpty())
		return false;
	QFileInfo chosen(path);
	lastPathFolder = vek_property_path_type(property) == VEK_PATH_DIRECTORY
			     ? chosen.absoluteFilePath()
			     : chosen.absolutePath();

	static_cast<QLineEdit *>(editor)->setText(path);
	vek_data_set_string(view->settings, setting, QT_TO_UTF8(path));
	return true;
}

void WidgetInfo::StoreListChoice(const char *setting)
{
	auto *combo = static_cast<QComboBox *>(editor);
	// Entry data plays no part in an editable list: the text in the box is stored as a string,
	// whether it was typed or picked.
	if (combo->isEditable()) {
		vek_data_set_string(view->settings, setting,
				    combo->currentText().toUtf8().constData());
		return;
	}
	// Nothing is selected, as in an empty list: the stored value stays.
	if (combo->currentIndex() < 0)
		return;

	QVariant data = combo->currentData();
	switch (vek_property_list_format(property)) {
	case VEK_COMBO_FORMAT_INT:
		vek_data_set_int(view->settings, setting, data.value<long long>());
		break;
	case VEK_COMBO_FORMAT_FLOAT:
		vek_data_set_double(view->settings, setting, data.toDouble());
		break;
	case VEK_COMBO_FORMAT_STRING:
		vek_data_set_string(view->settings, setting, data.toByteArray().constData());
		break;
	default:
		break;
	}
}

bool WidgetInfo::PickColor(const char *setting, bool alpha)
{
	// The dialog starts from the stored value, not from the label, so both have to be updated
	// together below.
	QColor color = color_from_int(vek_data_get_int(view->settings, setting));
	QColorDialog::ColorDialogOptions options;
	if (alpha)
		options |= QColorDialog::ShowAlphaChannel;

	color = QColorDialog::getColor(color, view, QT_UTF8(vek_property_description(property)),
				       options);
	// A cancelled dialog returns an invalid colour; false then reports that nothing was stored.
	if (!color.isValid())
		return false;
	// Opaque is stored in full: pure red becomes 0xFF0000FF, which is 4278190335.
	if (!alpha)
		color.setAlpha(255);

	show_color(static_cast<QLabel *>(editor), color, alpha);
	vek_data_set_int(view->settings, setting, color_to_int(color));
	return true;
}

bool WidgetInfo::PickFont(const char *setting)
{
	vek_data_t *font_obj = vek_data_get_obj(view->settings, setting);
	QFont font;
	// Not capped here, unlike for the label: the dialog has to open with the real size, or
	// confirming it would store the reduced one.
	SetQFontFromData(font_obj, font, false);
	vek_data_release(font_obj);

	bool ok = false;
	font = QFontDialog::getFont(&ok, font, view, "Pick a Font");
	if (!ok)
		return false;

	int flags = 0;
	// The bits that SetQFontFromData reads: 1 bold, 2 italic, 4 underline, 8 strikeout, so bold
	// italic is 3. Weights above medium (500) count as bold, so a demi-bold 600 sets the bit too.
	// An oblique style counts as italic.
	if (font.weight() > 500)
		flags |= 1;
	if (font.style() != QFont::StyleNormal)
		flags |= 2;
	if (font.underline())
		flags |= 4;
	if (font.strikeOut())
		flags |= 8;

	// A new object instead of a change to the stored one, so nothing from the previous font is
	// left in it.
	vek_data_t *chosen = vek_data_create();
	vek_data_set_string(chosen, "face", QT_TO_UTF8(font.family()));
	vek_data_set_string(chosen, "style", QT_TO_UTF8(font.styleName()));
	vek_data_set_int(chosen, "size", font.pointSize());
	vek_data_set_int(chosen, "flags", flags);

	auto *label = static_cast<QLabel *>(editor);
	QFont shown;
	// The label shows the capped size while the setting gets the chosen one: 72 points are stored
	// as 72 but shown as 28 when the default font is smaller than that.
	SetQFontFromData(chosen, shown, true);
	label->setFont(shown);
	label->setText(QString("%1 %2").arg(font.family(), font.styleName()));

	vek_data_set_obj(view->settings, setting, chosen);
	// Gives up the reference from vek_data_create once the settings have been handed the object.
	vek_data_release(chosen);
	return true;
}

void WidgetInfo::GroupChanged(const char *setting)
{
	auto *group = static_cast<QGroupBox *>(editor);
	vek_data_set_bool(view->settings, setting,
			  group->isCheckable() ? group->isChecked() : true);
}

void WidgetInfo::RunButton()
{
	const char *url = vek_property_button_url(property);
	// A link button without an address falls through and is treated like an ordinary button.
	if (vek_property_button_type(property) == VEK_BUTTON_URL && url && *url) {
		QString target = QT_UTF8(url);
		// Anything that is not a web address is ignored without a message. For the rest the full
		// target is shown and No is the default, so pressing Enter by habit opens nothing.
		if (!IsWebUrl(target))
			return;

		QString text = QTStr("Basic.PropertiesView.UrlButton.Text") + "\n\n" +
			       QTStr("Basic.PropertiesView.UrlButton.Text.Url").arg(target);
		QMessageBox::StandardButton answer = VEKMessageBox::question(
		    view->window(), QTStr("Basic.PropertiesView.UrlButton.OpenUrl"), text,
		    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
		if (answer == QMessageBox::Yes)
			QDesktopServices::openUrl(QUrl(target, QUrl::StrictMode));
		return;
	}

	/* Only an object's sheet has button callbacks. */
	if (!view->objectRef && !view->plainObject)
		return;
	// Holds the object while its callback runs; obj is null when there is none to be had, and the
	// click then does nothing.
	VEKPropertiesView::HeldObject held(view);
	// A callback that returns true asks for a rebuild. It is queued, so the rows are not replaced
	// while this button's click is still being delivered, and the view as context drops the call
	// if it is destroyed first.
	if (held.obj && vek_property_button_clicked(property, held.obj))
		QMetaObject::invokeMethod(
		    view, [v = view] { v->RefreshProperties(); }, Qt::QueuedConnection);
}

/* ------------------------------------------------------------------------- */

void SetQFontFromData(vek_data_t *font_obj, QFont &font, bool cap)
{
	// Changes only what the data names. An empty face leaves family and style alone, a size of 0
	// leaves the size, and the flag bits can switch an attribute on but not off. The result
	// therefore depends on the font passed in.
	const char *face = vek_data_get_string(font_obj, "face");
	const char *style = vek_data_get_string(font_obj, "style");
	int size = (int)vek_data_get_int(font_obj, "size");
	uint32_t flags = (uint32_t)vek_data_get_int(font_obj, "flags");

	if (face && *face) {
		font.setFamily(face);
		font.setStyleName(style);
	}

	if (size) {
		// The cap is 28 points or the font's own size, whichever is larger. With a 9-point font,
		// 72 becomes 28 and 12 stays 12; with a 40-point font, 72 becomes 40.
		if (cap)
			size = std::min(size, std::max(font.pointSize(), 28));
		font.setPointSize(size);
	}

	if (flags & 1)
		font.setWeight(QFont::Bold);
	if (flags & 2)
		font.setItalic(true);
	if (flags & 4)
		font.setUnderline(true);
	if (flags & 8)
		font.setStrikeOut(true);
}
