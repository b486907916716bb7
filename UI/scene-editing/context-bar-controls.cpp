/*
 * Builds small toolbars that show a source's main settings and write changes back to it. A toolbar
 * keeps a weak reference, so its actions fetch a strong one each time and give up once the source
 * has gone. A settings change runs in a fixed order: SnapshotSettings, UpdateSource, then
 * SetUndoProperties, which compares the states before and after. Attach must have supplied the
 * program context and the bar by then, or no undo entry is made. Device activation and browser
 * refresh act on the source directly and bypass undo.
 */
#include "scene-editing/context-bar-controls.hpp"
#include "main-window/program-context.hpp"
#include "scene-editing/context-bar.hpp"
#include "widgets/undo-stack.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"
#include "app-core/ui-tasks.hpp"
#include "widgets/properties-view.hpp"

#include "ui_BrowserSourceToolbar.h"
#include "ui_ColorSourceToolbar.h"
#include "ui_DeviceSelectToolbar.h"
#include "ui_GameCaptureToolbar.h"
#include "ui_PictureSourceToolbar.h"
#include "ui_TextSourceToolbar.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QPointer>

#include <cstring>

namespace
{

/* Colours travel packed: red in the low byte, alpha in the high one. */
long long PackColor(const QColor &color)
{
	// Opaque orange (255, 128, 0) packs to 0xFF0080FF. The unsigned casts keep an alpha of 128 or
	// more out of a sign bit, so the result is never negative.
	return (long long)(((uint32_t)color.alpha() << 24) | ((uint32_t)color.blue() << 16) |
			   ((uint32_t)color.green() << 8) | (uint32_t)color.red());
}

QColor UnpackColor(long long value)
{
	// Keeps the low 32 bits only, so a colour stored as a negative number unpacks too: -1 gives
	// opaque white.
	auto v = (uint32_t)value;
	return QColor(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, (v >> 24) & 0xff);
}

/* The settings plus the source's name, as the undo entries carry them. */
VEKData SettingsWithName(vek_source_t *source)
{
	// Works on a copy, so the extra name key stays out of the source's own settings. An undo finds
	// the source by that name and need not hold a reference to it.
	VEKData settings(vek_source_get_settings(source), VEKTakeRef{});
	VEKData copy(vek_data_create(), VEKTakeRef{});
	vek_data_apply(copy, settings);
	vek_data_set_string(copy, "undo_sname", vek_source_get_name(source));
	return copy;
}

// fill starts from an empty object, so the source is handed just the keys that a toolbar changes.
void UpdateSource(vek_source_t *source, const std::function<void(vek_data_t *)> &fill)
{
	VEKData settings(vek_data_create(), VEKTakeRef{});
	fill(settings);
	vek_source_update(source, settings);
}

QString ModuleText(vek_module_t *module, const char *key)
{
	return QT_UTF8(vek_module_get_locale_text(module, key));
}

// Made on the heap for ExecOwned, which deletes it unless the parent toolbar has already done so.
QColorDialog *MakeColorDialog(QWidget *parent, const QColor &color, const QString &title)
{
	auto *dialog = new QColorDialog(color, parent);
	dialog->setOptions(QColorDialog::ShowAlphaChannel);
	dialog->setWindowTitle(title);
	return dialog;
}

QString PropertyDescription(vek_properties_t *props, const char *name)
{
	vek_property_t *p = vek_properties_get(props, name);
	return p ? QT_UTF8(vek_property_description(p)) : QString();
}

// Fills the list and selects the value found in the settings. Integers are compared as decimal
// text, so one filler serves both kinds of list.
void LoadSourceCombo(QComboBox *combo, vek_source_t *source, vek_properties_t *props,
		     const char *name, bool isInt)
{
	VEKData settings(vek_source_get_settings(source), VEKTakeRef{});
	std::string current = isInt ? std::to_string(vek_data_get_int(settings, name))
				    : std::string(vek_data_get_string(settings, name));
	vek_property_t *prop = vek_properties_get(props, name);

	// Without the blocker, filling the list would emit currentIndexChanged, and SelectDevice would
	// write a setting the user never picked.
	QSignalBlocker blocker(combo);
	int idx = prop ? FillComboFromListProperty(combo, prop, current, isInt) : -1;
	// The stored value is not on offer, as can happen when a device is unplugged. A disabled
	// placeholder at the top shows this, and the setting itself is left alone.
	if (idx == -1) {
		combo->insertItem(0, QTStr("Basic.Settings.Audio.UnknownAudioDevice"), "");
		SetComboItemEnabled(combo, 0, false);
		combo->setCurrentIndex(0);
		return;
	}
	// The current value stays visible and selected, but once the user leaves it, it cannot be
	// picked again.
	if (vek_property_list_item_disabled(prop, (size_t)idx))
		SetComboItemEnabled(combo, idx, false);
	combo->setCurrentIndex(idx);
}

/* Fills a list toolbar from its module, when that module is loaded. */
void InitComboToolbar(QLabel *label, QComboBox *combo, vek_source_t *source,
		      vek_properties_t *props, const char *module, const char *labelKey,
		      const char *name, bool isInt)
{
	vek_module_t *mod = vek_get_module(module);
	if (!mod || !source)
		return;
	label->setText(ModuleText(mod, labelKey));
	LoadSourceCombo(combo, source, props, name, isInt);
}

/* Runs a dialog made on the heap as the toolbar's child. The bar may delete
 * the toolbar, and the dialog with it, while the dialog waits: Qt's static
 * helpers keep theirs on the stack and would be freed twice. True only when
 * the toolbar is still there and the dialog was accepted; read runs then,
 * before the dialog goes. */
template <typename Dialog, typename Read>
bool ExecOwned(QWidget *toolbar, Dialog *dialog, Read read)
{
	QPointer<QWidget> self(toolbar);
	QPointer<Dialog> guard(dialog);
	int result = dialog->exec();
	// exec runs a nested event loop, so both objects may be gone by now. Nothing of the toolbar
	// may be touched before this check.
	if (!self || !guard)
		return false;
	bool accepted = result == QDialog::Accepted;
	if (accepted)
		read(dialog);
	// Left to its parent, a used dialog would stay in memory for as long as the toolbar lives.
	delete dialog;
	return accepted;
}

} // namespace

// Appends the property's items, each with its value as text in the item data, and returns the
// index of the one equal to current, or -1. The integer 3 matches "3", a null string counts as
// empty, and of several matches the last wins. The index counts property items, so it fits the
// combo box only if that was empty before.
int FillComboFromListProperty(QComboBox *combo, vek_property_t *prop, const std::string &current,
			      bool isInt)
{
	size_t count = vek_property_list_item_count(prop);
	int match = -1;
	for (size_t i = 0; i < count; i++) {
		std::string value;
		if (isInt) {
			value = std::to_string(vek_property_list_item_int(prop, i));
		} else {
			const char *text = vek_property_list_item_string(prop, i);
			value = text ? text : "";
		}
		combo->addItem(QT_UTF8(vek_property_list_item_name(prop, i)),
			       QT_UTF8(value.c_str()));
		if (value == current)
			match = (int)i;
	}
	return match;
}

/* ------------------------------------------------------------------------ */

SourceToolbar::SourceToolbar(QWidget *parent, VEKSource source)
    : QWidget(parent), weakSource(vek_source_get_weak_source(source), VEKTakeRef{}),
      props(vek_source_properties(source))
{
}

// Null once the source has gone, so callers must check. The wrapper takes over the new reference
// and releases it when it goes out of scope.
VEKSource SourceToolbar::GetSource() const
{
	return VEKSource(vek_weak_source_get_source(weakSource), VEKTakeRef{});
}

void SourceToolbar::Attach(ProgramContext &programContext, ContextBar &owner)
{
	// Both are borrowed. Undo entries copy these pointers, so the two objects must outlive the
	// entries as well as the toolbar.
	context = &programContext;
	bar = &owner;
}

void SourceToolbar::SnapshotSettings(vek_source_t *source)
{
	oldData = SettingsWithName(source);
}

// Completes the change that SnapshotSettings began: both states become JSON text, and an undo
// entry is added only when they differ. Picking the value a source already has therefore leaves no
// entry. There is no entry either without an attached context or a current scene.
void SourceToolbar::SetUndoProperties(vek_source_t *source, bool repeatable)
{
	if (!oldData) {
		blog(LOG_ERROR, "%s: somehow oldData was null.",
		     "SourceToolbar::SetUndoProperties");
		return;
	}

	if (!context)
		return;
	VEKScene scene = context->GetCurrentScene();
	if (!scene)
		return;
	// Copied as text, because the entry may run after this scene has gone.
	std::string sceneName = vek_source_get_name(vek_scene_get_source(scene));

	VEKData newData = SettingsWithName(source);
	std::string undoData = vek_data_get_json(oldData);
	std::string redoData = vek_data_get_json(newData);

	if (undoData != redoData) {
		/* An undo after the source went passes null to the core, which
		 * ignores it; the scene switch still happens. */
		ProgramContext *main = context;
		ContextBar *shownBar = bar;
		// One function serves undo and redo; the JSON passed in decides which state returns. It
		// captures the program and the bar but not this toolbar, which may be deleted long before
		// the entry runs.
		auto restore = [sceneName, main, shownBar](const std::string &data) {
			VEKData settings(vek_data_create_from_json(data.c_str()), VEKTakeRef{});
			VEKSource target(
			    vek_get_source_by_name(vek_data_get_string(settings, "undo_sname")),
			    VEKTakeRef{});
			vek_source_reset_settings(target, settings);
			VEKSource sceneSource(vek_get_source_by_name(sceneName.c_str()),
					      VEKTakeRef{});
			main->SetCurrentScene(sceneSource, true);
			shownBar->UpdateContextBar();
		};
		QString name = QTStr("Undo.Properties").arg(vek_source_get_name(source));
		main->Undo().add_action(name, restore, restore, undoData, redoData, repeatable);
	}

	// Ends this snapshot: the next change has to take its own, or the check at the top refuses it.
	oldData = VEKData();
}

/* ------------------------------------------------------------------------ */

ComboSelectToolbar::ComboSelectToolbar(QWidget *parent, VEKSource source)
    : SourceToolbar(parent, source), ui(new Ui::DeviceSelectToolbar)
{
	ui->setupUi(this);
	connect(ui->device, &QComboBox::currentIndexChanged, this,
		&ComboSelectToolbar::SelectDevice);
	updateSignal.Connect(vek_source_get_signal_handler(source), "update_properties",
			     PropertiesChanged, this);
}

ComboSelectToolbar::~ComboSelectToolbar() = default;

// Queues the reload to the UI thread, so widgets are touched only there, and a signal sent from
// that thread does not rebuild the list in the middle of the sender's work.
void ComboSelectToolbar::PropertiesChanged(void *data, calldata_t *)
{
	InvokeOnUIThread(
	    static_cast<ComboSelectToolbar *>(data), [](auto *target) { target->Reload(); },
	    Qt::QueuedConnection);
}

void ComboSelectToolbar::Reload()
{
	VEKSource source = GetSource();
	if (!source || !prop_name)
		return;
	// The old properties hold the list as it was when they were made; new devices appear only in a
	// fresh set.
	props.reset(vek_source_properties(source));
	{
		// LoadSourceCombo only adds items, so the old ones must go first. Its own blocker comes
		// too late for the index change that clear causes.
		QSignalBlocker blocker(ui->device);
		ui->device->clear();
	}
	LoadSourceCombo(ui->device, source, props.get(), prop_name, is_int);
}

void ComboSelectToolbar::Init()
{
	VEKSource source = GetSource();
	if (source && prop_name)
		LoadSourceCombo(ui->device, source, props.get(), prop_name, is_int);
}

// Stores the picked item's data under prop_name, turned back into a number when is_int is set: "2"
// for "monitor" is written as the integer 2. An index of -1 means that nothing is selected.
void ComboSelectToolbar::SelectDevice(int idx)
{
	VEKSource source = GetSource();
	if (idx == -1 || !source || !prop_name)
		return;

	QString value = ui->device->itemData(idx).toString();
	SnapshotSettings(source);
	UpdateSource(source, [&](vek_data_t *settings) {
		if (is_int)
			vek_data_set_int(settings, prop_name, value.toLongLong(nullptr, 10));
		else
			vek_data_set_string(settings, prop_name, QT_TO_UTF8(value));
	});
	SetUndoProperties(source);
}

// The form is shared with DeviceCaptureToolbar, whose button has no use here; its pointer is
// cleared along with it. prop_name and is_int are set first because Reload and SelectDevice go on
// using them after the list is loaded.
void AudioCaptureToolbar::Init()
{
	delete ui->activateButton;
	ui->activateButton = nullptr;
	prop_name = "device_id";
	is_int = false;
	InitComboToolbar(ui->deviceLabel, ui->device, GetSource(), props.get(), "wasapi-audio",
			 "Device", prop_name, is_int);
}

// Follows the same steps as the device list, but offers the values of the "window" setting.
void ApplicationAudioCaptureToolbar::Init()
{
	delete ui->activateButton;
	ui->activateButton = nullptr;
	prop_name = "window";
	is_int = false;
	InitComboToolbar(ui->deviceLabel, ui->device, GetSource(), props.get(), "wasapi-audio",
			 "Window", prop_name, is_int);
}

void WindowCaptureToolbar::Init()
{
	delete ui->activateButton;
	ui->activateButton = nullptr;
	prop_name = "window";
	is_int = false;
	InitComboToolbar(ui->deviceLabel, ui->device, GetSource(), props.get(), "screen-capture",
			 "WindowCapture.Window", prop_name, is_int);
}

// The monitor setting is a number, unlike those of the other list toolbars, so is_int makes it be
// compared and stored as an integer.
void DisplayCaptureToolbar::Init()
{
	delete ui->activateButton;
	ui->activateButton = nullptr;
	prop_name = "monitor";
	is_int = true;
	InitComboToolbar(ui->deviceLabel, ui->device, GetSource(), props.get(), "screen-capture",
			 "Monitor", prop_name, is_int);
}

/* ------------------------------------------------------------------------ */

DeviceCaptureToolbar::DeviceCaptureToolbar(QWidget *parent, VEKSource source)
    : QWidget(parent), weakSource(vek_source_get_weak_source(source), VEKTakeRef{}),
      ui(new Ui::DeviceSelectToolbar)
{
	ui->setupUi(this);
	connect(ui->activateButton, &QPushButton::clicked, this,
		&DeviceCaptureToolbar::ToggleActive);
	// The reverse of the list toolbars: the button stays, while the label and the list go.
	delete ui->deviceLabel;
	delete ui->device;
	ui->deviceLabel = nullptr;
	ui->device = nullptr;

	VEKData settings(vek_source_get_settings(source), VEKTakeRef{});
	// The toolbar's own record of the state. The button text names the opposite action, so an
	// active device offers "Deactivate".
	active = vek_data_get_bool(settings, "active");

	if (vek_module_t *mod = vek_get_module("dshow-input")) {
		activateText = ModuleText(mod, "Activate");
		deactivateText = ModuleText(mod, "Deactivate");
		ui->activateButton->setText(active ? deactivateText : activateText);
	}
}

DeviceCaptureToolbar::~DeviceCaptureToolbar() = default;

// Compares the toolbar's flag with the source's "active" setting before flipping the flag. Both
// true: the button changes and "activate" is called with false. Flag true but setting already
// false: the button changes to match, and the source is not called.
void DeviceCaptureToolbar::ToggleActive()
{
	VEKSource source(vek_weak_source_get_source(weakSource), VEKTakeRef{});
	if (!source)
		return;

	VEKData settings(vek_source_get_settings(source), VEKTakeRef{});
	bool now = vek_data_get_bool(settings, "active");
	bool desynced = now != active;

	active = !active;
	/* Without the module its texts were never fetched: keep the form's. */
	const QString &text = active ? deactivateText : activateText;
	if (!text.isEmpty())
		ui->activateButton->setText(text);

	/* Out of step, the click only brings the button back in line. */
	if (desynced)
		return;

	calldata_t cd = {};
	calldata_set_bool(&cd, "active", active);
	proc_handler_call(vek_source_get_proc_handler(source), "activate", &cd);
	calldata_free(&cd);
}

/* ------------------------------------------------------------------------ */

GameCaptureToolbar::GameCaptureToolbar(QWidget *parent, VEKSource source)
    : SourceToolbar(parent, source), ui(new Ui::GameCaptureToolbar)
{
	ui->setupUi(this);
	connect(ui->mode, &QComboBox::currentIndexChanged, this, &GameCaptureToolbar::SelectMode);
	connect(ui->window, &QComboBox::currentIndexChanged, this,
		&GameCaptureToolbar::SelectWindow);

	vek_module_t *mod = vek_get_module("screen-capture");
	if (!mod)
		return;

	ui->modeLabel->setText(ModuleText(mod, "Mode"));
	ui->windowLabel->setText(ModuleText(mod, "WindowCapture.Window"));

	VEKData settings(vek_source_get_settings(source), VEKTakeRef{});
	// Both lists are filled alike, with a blocker for each round so that SelectMode and
	// SelectWindow do not write while items are added. A value missing from its list leaves
	// nothing selected, where LoadSourceCombo would show a placeholder.
	for (auto [combo, name] : {std::pair{ui->mode, "capture_mode"}, {ui->window, "window"}}) {
		vek_property_t *p = vek_properties_get(props.get(), name);
		QSignalBlocker blocker(combo);
		int idx = p ? FillComboFromListProperty(combo, p,
							vek_data_get_string(settings, name), false)
			    : -1;
		combo->setCurrentIndex(idx);
		if (combo == ui->window && idx != -1 && vek_property_list_item_disabled(p, idx))
			SetComboItemEnabled(combo, idx, false);
	}
	ShowWindowPicker();
}

GameCaptureToolbar::~GameCaptureToolbar() = default;

// The window list has a meaning only in the "window" mode. Reads the selected item's data, so the
// mode list must be filled and set before this is called.
void GameCaptureToolbar::ShowWindowPicker()
{
	bool show = ui->mode->currentData().toString() == "window";
	ui->windowLabel->setVisible(show);
	ui->window->setVisible(show);
}

void GameCaptureToolbar::SelectMode(int idx)
{
	VEKSource source = GetSource();
	if (idx == -1 || !source)
		return;

	QString mode = ui->mode->itemData(idx).toString();
	SnapshotSettings(source);
	UpdateSource(source, [&](vek_data_t *settings) {
		vek_data_set_string(settings, "capture_mode", QT_TO_UTF8(mode));
	});
	// The undo entry is finished before the window list is shown or hidden, as that step concerns
	// the form alone.
	SetUndoProperties(source);
	ShowWindowPicker();
}

void GameCaptureToolbar::SelectWindow(int idx)
{
	VEKSource source = GetSource();
	if (idx == -1 || !source)
		return;

	QString window = ui->window->itemData(idx).toString();
	SnapshotSettings(source);
	UpdateSource(source, [&](vek_data_t *settings) {
		vek_data_set_string(settings, "window", QT_TO_UTF8(window));
	});
	SetUndoProperties(source);
}

/* ------------------------------------------------------------------------ */

PictureSourceToolbar::PictureSourceToolbar(QWidget *parent, VEKSource source)
    : SourceToolbar(parent, source), ui(new Ui::PictureSourceToolbar)
{
	ui->setupUi(this);
	connect(ui->browse, &QPushButton::clicked, this, &PictureSourceToolbar::BrowseFile);
	if (vek_module_t *mod = vek_get_module("picture-source"))
		ui->pathLabel->setText(ModuleText(mod, "File"));
	VEKData settings(vek_source_get_settings(source), VEKTakeRef{});
	ui->path->setText(QT_UTF8(vek_data_get_string(settings, "file")));
}

PictureSourceToolbar::~PictureSourceToolbar() = default;

void PictureSourceToolbar::BrowseFile()
{
	// The property supplies the dialog's title, start folder and filter, so without it there is
	// nothing to open.
	vek_property_t *p = vek_properties_get(props.get(), "file");
	if (!p || !GetSource())
		return;

	auto *dialog = new QFileDialog(this, QT_UTF8(vek_property_description(p)),
				       QT_UTF8(vek_property_path_default_path(p)),
				       QT_UTF8(vek_property_path_filter(p)));
	dialog->setFileMode(QFileDialog::ExistingFile);
	QString path;
	// value(0) gives an empty string when no file is selected, and the check below refuses it.
	if (!ExecOwned(this, dialog, [&](QFileDialog *d) { path = d->selectedFiles().value(0); }))
		return;
	// Fetched again instead of being held across the dialog, since the source may be removed while
	// the user is choosing.
	VEKSource source = GetSource();
	if (!source || path.isEmpty())
		return;

	ui->path->setText(path);
	SnapshotSettings(source);
	UpdateSource(source, [&](vek_data_t *settings) {
		vek_data_set_string(settings, "file", QT_TO_UTF8(path));
	});
	SetUndoProperties(source);
}

/* ------------------------------------------------------------------------ */

ColorSourceToolbar::ColorSourceToolbar(QWidget *parent, VEKSource source)
    : SourceToolbar(parent, source), ui(new Ui::ColorSourceToolbar)
{
	ui->setupUi(this);
	connect(ui->choose, &QPushButton::clicked, this, &ColorSourceToolbar::ChooseColor);
	VEKData settings(vek_source_get_settings(source), VEKTakeRef{});
	color = UnpackColor(vek_data_get_int(settings, "color"));
	ShowColor();
}

ColorSourceToolbar::~ColorSourceToolbar() = default;

// A QPalette made from one colour also picks black or white for the text, whichever contrasts.
// Both go into the style sheet, so the hex code stays readable on its own colour. HexRgb leaves
// alpha out of the text.
void ColorSourceToolbar::ShowColor()
{
	QPalette palette(color);
	ui->color->setFrameStyle(QFrame::Sunken | QFrame::Panel);
	ui->color->setText(color.name(QColor::HexRgb));
	ui->color->setPalette(palette);
	ui->color->setStyleSheet(
	    QString("background-color :%1; color: %2;")
		.arg(palette.color(QPalette::Window).name(QColor::HexRgb))
		.arg(palette.color(QPalette::WindowText).name(QColor::HexRgb)));
	ui->color->setAutoFillBackground(true);
	ui->color->setAlignment(Qt::AlignCenter);
}

void ColorSourceToolbar::ChooseColor()
{
	if (!GetSource())
		return;

	QColor chosen;
	if (!ExecOwned(this,
		       MakeColorDialog(this, color, PropertyDescription(props.get(), "color")),
		       [&](QColorDialog *d) { chosen = d->selectedColor(); }))
		return;
	// The dialog may have been open for long, so the source is looked up anew before anything is
	// written.
	VEKSource source = GetSource();
	if (!source || !chosen.isValid())
		return;

	// Kept in the toolbar as well, so the swatch and the next dialog start from the new colour.
	color = chosen;
	ShowColor();
	SnapshotSettings(source);
	UpdateSource(source, [&](vek_data_t *settings) {
		vek_data_set_int(settings, "color", PackColor(color));
	});
	SetUndoProperties(source);
}

/* ------------------------------------------------------------------------ */

namespace
{
// Compares 15 characters, the whole length of "text_ft2_source", so an id with a version suffix
// such as "text_ft2_source_v2" matches too.
bool IsFreeTypeText(vek_source_t *source)
{
	return strncmp(vek_source_get_id(source), "text_ft2_source", 15) == 0;
}
} // namespace

TextSourceToolbar::TextSourceToolbar(QWidget *parent, VEKSource source)
    : SourceToolbar(parent, source), ui(new Ui::TextSourceToolbar)
{
	ui->setupUi(this);
	connect(ui->selectColor, &QPushButton::clicked, this, &TextSourceToolbar::ChooseColor);
	connect(ui->selectFont, &QPushButton::clicked, this, &TextSourceToolbar::ChooseFont);
	connect(ui->text, &QLineEdit::textChanged, this, &TextSourceToolbar::ApplyText);

	// The kinds of text source name their settings differently: FreeType text uses "from_file" and
	// "color1", the other "read_from_file" and "color".
	bool freeType = strcmp(vek_source_get_unversioned_id(source), "text_ft2_source") == 0;
	const char *fromFileKey = freeType ? "from_file" : "read_from_file";
	const char *colorKey = IsFreeTypeText(source) ? "color1" : "color";

	VEKData settings(vek_source_get_settings(source), VEKTakeRef{});
	VEKData fontData(vek_data_get_obj(settings, "font"), VEKTakeRef{});
	SetQFontFromData(fontData, font, false);
	color = UnpackColor(vek_data_get_int(settings, colorKey));

	const char *text = vek_data_get_string(settings, "text");
	// A line edit holds a single line. Text with a line break, or text that comes from a file,
	// cannot be edited there without loss, so the field gives way to empty space.
	bool singleLine = !vek_data_get_bool(settings, fromFileKey) && !strchr(text, '\n');

	ui->text->setVisible(singleLine);
	ui->emptySpace->setVisible(!singleLine);
	if (singleLine) {
		// Otherwise showing the stored text would run ApplyText as if the user had typed it.
		QSignalBlocker blocker(ui->text);
		ui->text->setText(QT_UTF8(text));
	}
}

TextSourceToolbar::~TextSourceToolbar() = default;

void TextSourceToolbar::ChooseColor()
{
	VEKSource source = GetSource();
	if (!source)
		return;
	// Settled before the dialog opens and used again after it, so the title and the written key
	// refer to the same setting.
	bool freeType = IsFreeTypeText(source);
	const char *colorKey = freeType ? "color1" : "color";

	QColor chosen;
	if (!ExecOwned(this,
		       MakeColorDialog(this, color, PropertyDescription(props.get(), colorKey)),
		       [&](QColorDialog *d) { chosen = d->selectedColor(); }))
		return;
	source = GetSource();
	if (!source || !chosen.isValid())
		return;

	color = chosen;
	SnapshotSettings(source);
	UpdateSource(source, [&](vek_data_t *settings) {
		vek_data_set_int(settings, colorKey, PackColor(color));
		// FreeType text has a second colour; giving it the same value keeps the text in one plain
		// colour.
		if (freeType)
			vek_data_set_int(settings, "color2", PackColor(color));
	});
	SetUndoProperties(source);
}

void TextSourceToolbar::ChooseFont()
{
	if (!GetSource())
		return;

	auto *dialog = new QFontDialog(font, this);
	dialog->setWindowTitle("Pick a Font");
	// The toolbar's font changes only when the dialog is accepted, so a cancelled one leaves the
	// starting point for next time as it was.
	if (!ExecOwned(this, dialog, [&](QFontDialog *d) { font = d->selectedFont(); }))
		return;
	VEKSource source = GetSource();
	if (!source)
		return;

	VEKData fontData(vek_data_create(), VEKTakeRef{});
	vek_data_set_string(fontData, "face", QT_TO_UTF8(font.family()));
	vek_data_set_string(fontData, "style", QT_TO_UTF8(font.styleName()));
	vek_data_set_int(fontData, "size", font.pointSize());
	// The flags add up: 1 for a weight above Medium, 2 for italic or oblique, 4 for underline and
	// 8 for strikeout. A bold, underlined font gives 1 + 4 = 5.
	int flags = font.weight() > QFont::Medium ? 1 : 0;
	flags |= font.style() != QFont::StyleNormal ? 2 : 0;
	flags |= font.underline() ? 4 : 0;
	flags |= font.strikeOut() ? 8 : 0;
	vek_data_set_int(fontData, "flags", flags);

	SnapshotSettings(source);
	UpdateSource(source,
		     [&](vek_data_t *settings) { vek_data_set_obj(settings, "font", fontData); });
	SetUndoProperties(source);
}

// Runs at each change of the line, so a single typed character goes through snapshot, update and
// undo. This is the one call that passes true for repeatable, which goes on to the undo stack with
// the entry.
void TextSourceToolbar::ApplyText()
{
	VEKSource source = GetSource();
	if (!source)
		return;

	SnapshotSettings(source);
	UpdateSource(source, [&](vek_data_t *settings) {
		vek_data_set_string(settings, "text", QT_TO_UTF8(ui->text->text()));
	});
	SetUndoProperties(source, true);
}

/* ------------------------------------------------------------------------ */

BrowserToolbar::BrowserToolbar(QWidget *parent, VEKSource source)
    : SourceToolbar(parent, source), ui(new Ui::BrowserSourceToolbar)
{
	ui->setupUi(this);
	connect(ui->refresh, &QPushButton::clicked, this, &BrowserToolbar::Refresh);
}

BrowserToolbar::~BrowserToolbar() = default;

// Presses the source's own "refreshnocache" button through its property. No setting is written
// here, so there is nothing to undo; a source without that property is left alone.
void BrowserToolbar::Refresh()
{
	VEKSource source = GetSource();
	if (!source)
		return;
	if (vek_property_t *p = vek_properties_get(props.get(), "refreshnocache"))
		vek_property_button_clicked(p, source);
}
