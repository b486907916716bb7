/* The General page: language and theme, output warnings, automatic
 * recording and replay, snapping, projectors, tray, preview overflow and
 * guides, importer search, studio mode and the multiview. UI thread.
 * X11 cannot keep windows out of screen capture: the page deletes that
 * box, and this page has nothing to load or save for it. */

#include "settings/general-page.hpp"
#include "scene-editing/projector.hpp"
#include "ui_VEKBasicSettings.h"

#include "app-core/locale-names.hpp"
#include "settings/settings-context.hpp"
#include "scene-editing/main-preview.hpp"
#include "main-window/projector-menus.hpp"
#include "scene-editing/studio-mode.hpp"
#include "main-window/system-tray.hpp"
#include "platform.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/user-dirs.hpp"
#include "vek-app.hpp"

#include <QDirIterator>
#include <QFileInfo>

#include <set>

namespace
{

// Ties each check box of the page to a config section, a key and a store, so that loading and
// saving share one table. Load walks the whole table and then fills the lists that need more than
// a flag; Save picks boxes by member, in its own order, and pushes some changed values to the
// running projectors, tray, preview and studio layout. A theme takes effect as soon as it is
// picked, and prevTheme remembers what RestorePreviews goes back to until Save adopts the new one.
// The language is only compared by list position, to tell whether a restart is needed.
enum class Store { Global, Profile };

/* A check box of the page and where its value lives. */
struct GeneralBox {
	// A pointer to member rather than to a widget, so the constant table works before any form
	// exists; it needs a form to resolve, as in f.*b.box.
	QCheckBox *Ui::VEKBasicSettings::*box;
	const char *section;
	const char *key;
	// Rows that name no store go to the global config; openStatsOnStartup is the one row kept in
	// the profile.
	Store store = Store::Global;
};

/* In the order the loader reads them. */
const GeneralBox kGeneralBoxes[] = {
    {&Ui::VEKBasicSettings::enableAutoUpdates, "General", "EnableAutoUpdates"},
    {&Ui::VEKBasicSettings::openStatsOnStartup, "General", "OpenStatsOnStartup", Store::Profile},
    {&Ui::VEKBasicSettings::recordWhenStreaming, "BasicWindow", "RecordWhenStreaming"},
    {&Ui::VEKBasicSettings::keepRecordStreamStops, "BasicWindow", "KeepRecordingWhenStreamStops"},
    {&Ui::VEKBasicSettings::replayWhileStreaming, "BasicWindow", "ReplayBufferWhileStreaming"},
    {&Ui::VEKBasicSettings::keepReplayStreamStops, "BasicWindow", "KeepReplayBufferStreamStops"},
    {&Ui::VEKBasicSettings::systemTrayEnabled, "BasicWindow", "SysTrayEnabled"},
    {&Ui::VEKBasicSettings::systemTrayWhenStarted, "BasicWindow", "SysTrayWhenStarted"},
    {&Ui::VEKBasicSettings::systemTrayAlways, "BasicWindow", "SysTrayMinimizeToTray"},
    {&Ui::VEKBasicSettings::saveProjectors, "BasicWindow", "SaveProjectors"},
    {&Ui::VEKBasicSettings::closeProjectors, "BasicWindow", "CloseExistingProjectors"},
    {&Ui::VEKBasicSettings::snappingEnabled, "BasicWindow", "SnappingEnabled"},
    {&Ui::VEKBasicSettings::screenSnapping, "BasicWindow", "ScreenSnapping"},
    {&Ui::VEKBasicSettings::centerSnapping, "BasicWindow", "CenterSnapping"},
    {&Ui::VEKBasicSettings::sourceSnapping, "BasicWindow", "SourceSnapping"},
    {&Ui::VEKBasicSettings::warnBeforeStreamStart, "BasicWindow", "WarnBeforeStartingStream"},
    {&Ui::VEKBasicSettings::previewSpacingHelpers, "BasicWindow", "SpacingHelpersEnabled"},
    {&Ui::VEKBasicSettings::warnBeforeStreamStop, "BasicWindow", "WarnBeforeStoppingStream"},
    {&Ui::VEKBasicSettings::warnBeforeRecordStop, "BasicWindow", "WarnBeforeStoppingRecord"},
    {&Ui::VEKBasicSettings::hideProjectorCursor, "BasicWindow", "HideProjectorCursor"},
    {&Ui::VEKBasicSettings::projectorAlwaysOnTop, "BasicWindow", "ProjectorAlwaysOnTop"},
    {&Ui::VEKBasicSettings::overflowHide, "BasicWindow", "OverflowHidden"},
    {&Ui::VEKBasicSettings::overflowAlwaysVisible, "BasicWindow", "OverflowAlwaysVisible"},
    {&Ui::VEKBasicSettings::overflowSelectionHide, "BasicWindow", "OverflowSelectionHidden"},
    {&Ui::VEKBasicSettings::previewSafeAreas, "BasicWindow", "ShowSafeAreas"},
    {&Ui::VEKBasicSettings::automaticSearch, "General", "AutomaticCollectionSearch"},
    {&Ui::VEKBasicSettings::doubleClickSwitch, "BasicWindow", "TransitionOnDoubleClick"},
    {&Ui::VEKBasicSettings::studioPortraitLayout, "BasicWindow", "StudioPortraitLayout"},
    {&Ui::VEKBasicSettings::prevProgLabelToggle, "BasicWindow", "StudioModeLabels"},
    {&Ui::VEKBasicSettings::multiviewMouseSwitch, "BasicWindow", "MultiviewMouseSwitch"},
    {&Ui::VEKBasicSettings::multiviewDrawNames, "BasicWindow", "MultiviewDrawNames"},
    {&Ui::VEKBasicSettings::multiviewDrawAreas, "BasicWindow", "MultiviewDrawAreas"},
};

/* The list shows the 18-scene layout before the extended one. */
const std::pair<const char *, int> kMultiviewLayouts[] = {
    {"Basic.Settings.General.MultiviewLayout.Horizontal.Top", 0},
    {"Basic.Settings.General.MultiviewLayout.Horizontal.Bottom", 1},
    {"Basic.Settings.General.MultiviewLayout.Vertical.Left", 2},
    {"Basic.Settings.General.MultiviewLayout.Vertical.Right", 3},
    {"Basic.Settings.General.MultiviewLayout.Horizontal.18Scene.Top", 5},
    {"Basic.Settings.General.MultiviewLayout.Horizontal.Extended.Top", 4},
    {"Basic.Settings.General.MultiviewLayout.4Scene", 6},
    {"Basic.Settings.General.MultiviewLayout.9Scene", 7},
    {"Basic.Settings.General.MultiviewLayout.16Scene", 8},
    {"Basic.Settings.General.MultiviewLayout.25Scene", 9},
};

/* Base names of the "*.qss" files of dir, in directory order. */
QStringList ThemeFiles(const QString &dir)
{
	QStringList names;
	// Without a subdirectory flag the iterator stays in dir itself. A directory that does not
	// exist yields an empty list.
	QDirIterator it(dir, {"*.qss"}, QDir::Files);
	// completeBaseName cuts only the last suffix, so "Dark.Blue.qss" becomes "Dark.Blue" and names
	// with dots survive.
	while (it.hasNext())
		names << QFileInfo(it.next()).completeBaseName();
	return names;
}

} // namespace

GeneralPage::GeneralPage(const SettingsPageContext &context)
    : SettingsPage(context, "general", context.ui->generalPage)
{
	Ui::VEKBasicSettings &f = *ui;
	// activated fires only for a choice by the user, so filling the list in LoadThemeList does not
	// switch the theme.
	connect(f.theme, &QComboBox::activated, this, &GeneralPage::ThemeActivated);
	for (QComboBox *list : {f.language, f.theme, f.multiviewLayout})
		Track(list, &QComboBox::currentIndexChanged);
	// clicked is not emitted by setChecked, so Load can set these boxes without them counting as
	// edits. The list and spin box signals do fire on changes from code.
	for (const GeneralBox &b : kGeneralBoxes)
		Track(f.*b.box, &QCheckBox::clicked);
	Track(f.hideVEKFromCapture, &QCheckBox::clicked);
	Track(f.snapDistance, &QDoubleSpinBox::valueChanged);

	/* X11 cannot keep a window out of screen capture. */
	if (!SupportsExcludeFromCapture()) {
		delete f.hideVEKFromCapture;
		// The form's pointer is cleared with the widget; code that reaches this box through the
		// form has to test it for null.
		f.hideVEKFromCapture = nullptr;
	}
	f.snappingEnabled->setAccessibleName(QTStr("Basic.Settings.General.Snapping"));
	f.systemTrayEnabled->setAccessibleName(QTStr("Basic.Settings.General.SysTray"));
}

void GeneralPage::RestorePreviews()
{
	// prevTheme is the theme found by the last load or written by the last Save, so a saved choice
	// is not undone. Load has to run first, as prevTheme starts out empty.
	if (prevTheme != App()->CurrentTheme())
		App()->SetTheme(prevTheme);
}

bool GeneralPage::NeedsRestart() const
{
	// Positions are comparable because only Load refills the list. Save leaves prevLanguageIndex
	// alone, so the answer stays true after saving a new language, and picking the old one again
	// makes it false.
	return ui->language->currentIndex() != prevLanguageIndex;
}

void GeneralPage::Load()
{
	Ui::VEKBasicSettings &f = *ui;
	// Set before the first list is touched, because clearing and filling the lists below emits
	// change signals that are not edits by the user.
	loading = true;

	LoadLanguageList();
	LoadThemeList();

	config_t *global = App()->GlobalConfig();
	config_t *profile = program->GetProfileConfig();
	for (const GeneralBox &b : kGeneralBoxes) {
		config_t *config = b.store == Store::Profile ? profile : global;
		(f.*b.box)->setChecked(config_get_bool(config, b.section, b.key));
	}
	f.snapDistance->setValue(config_get_double(global, "BasicWindow", "SnapDistance"));

	// Emptied first, so a second Load does not list the layouts twice.
	f.multiviewLayout->clear();
	for (const auto &[text, value] : kMultiviewLayouts)
		f.multiviewLayout->addItem(QTStr(text), value);
	// The stored number is matched against the item data, not the row: 5 selects the fifth row,
	// index 4, since the table puts 5 before 4. An unknown number gives -1 and no selection, and
	// Save then leaves the key alone.
	const int layout = (int)config_get_int(global, "BasicWindow", "MultiviewLayout");
	f.multiviewLayout->setCurrentIndex(f.multiviewLayout->findData(layout));

	// Taken only after LoadLanguageList has sorted the list, since sorting moves the selected
	// entry to another row.
	prevLanguageIndex = f.language->currentIndex();
	if (vek_video_active())
		f.language->setEnabled(false);
	loading = false;
}

void GeneralPage::LoadLanguageList()
{
	QComboBox *list = ui->language;
	list->clear();
	LocaleList names;
	// On failure the list stays empty and disabled while the rest of the page still loads. Its
	// index is then -1, which keeps Save from writing an empty language.
	try {
		names = GetLocaleNames();
	} catch (const char *error) {
		blog(LOG_WARNING, "Settings: no language list: %s", error);
		list->setEnabled(false);
		return;
	}
	const std::string current = App()->CurrentLocale();
	for (const auto &[code, name] : names) {
		// The name is what the user sees; the locale code travels as item data and is what Save
		// writes.
		list->addItem(QT_UTF8(name.c_str()), QT_UTF8(code.c_str()));
		if (code == current)
			list->setCurrentIndex(list->count() - 1);
	}
	// Sorts by the visible name. The selection made in the loop follows its entry, because the
	// combo box tracks it with a persistent model index.
	list->model()->sort(0);
}

void GeneralPage::LoadThemeList()
{
	QComboBox *list = ui->theme;
	prevTheme = App()->CurrentTheme();
	list->clear();

	// Names found in the user's directory, which is read first, so that a user theme hides the
	// program's theme of the same name.
	std::set<QString> userThemes;
	char userDir[512];
	if (GetConfigPath(userDir, sizeof(userDir), "Devud/themes/") > 0) {
		for (const QString &name : ThemeFiles(QT_UTF8(userDir))) {
			list->addItem(name, name);
			userThemes.insert(name);
		}
	}

	std::string programDir;
	if (FindDataFilePath(programDir, "themes/")) {
		for (const QString &name : ThemeFiles(QT_UTF8(programDir.c_str()))) {
			// Only the shown text gets the suffix; the data remains "Rira", which is what
			// findData, SetTheme and the config work with. A program file named "Default" is
			// skipped here, while a user's own file of that name is listed by the loop above.
			QString text = name == "Rira" ? name + " " + QTStr("Default") : name;
			if (userThemes.count(name) || text == "Default")
				continue;
			list->addItem(text, name);
		}
	}

	// When the running theme has no file in either directory, findData returns -1 and the
	// selection is left as it is.
	int current = list->findData(QT_UTF8(prevTheme.c_str()));
	if (current >= 0)
		list->setCurrentIndex(current);
}

void GeneralPage::ThemeActivated(int index)
{
	// Applies the theme without storing it: Save writes the key, RestorePreviews goes back.
	App()->SetTheme(QT_TO_UTF8(ui->theme->itemData(index).toString()));
}

void GeneralPage::Save()
{
	Ui::VEKBasicSettings &f = *ui;
	config_t *global = App()->GlobalConfig();
	config_t *profile = program->GetProfileConfig();
	// Writes one box to its store and returns true only if it did, which callers use to decide
	// whether running parts need an update. With always set, the change test is skipped. A member
	// without a table row writes nothing and returns false.
	auto box = [&](QCheckBox *Ui::VEKBasicSettings::*member, bool always = false) {
		for (const GeneralBox &b : kGeneralBoxes) {
			if (b.box != member)
				continue;
			QCheckBox *control = f.*member;
			if (!always && !ControlChanged(control))
				return false;
			config_set_bool(b.store == Store::Profile ? profile : global, b.section,
					b.key, control->isChecked());
			return true;
		}
		return false;
	};
	using U = Ui::VEKBasicSettings;

	if (f.language->currentIndex() >= 0 && ControlChanged(f.language))
		config_set_string(global, "General", "Language",
				  QT_TO_UTF8(f.language->currentData().toString()));
	if (f.theme->currentIndex() >= 0 && ControlChanged(f.theme)) {
		std::string theme = QT_TO_UTF8(f.theme->currentData().toString());
		config_set_string(global, "General", "CurrentTheme3", theme.c_str());
		// The saved theme becomes the one to return to; otherwise a later RestorePreviews would
		// bring back the theme from before the save.
		prevTheme = theme;
	}
	box(&U::enableAutoUpdates);
	box(&U::openStatsOnStartup);

	for (auto member :
	     {&U::snappingEnabled, &U::screenSnapping, &U::centerSnapping, &U::sourceSnapping})
		box(member);
	if (ControlChanged(f.snapDistance))
		config_set_double(global, "BasicWindow", "SnapDistance", f.snapDistance->value());

	for (auto member : {&U::overflowAlwaysVisible, &U::overflowHide, &U::overflowSelectionHide})
		box(member);
	/* The preview reads these two flags on every frame. */
	if (box(&U::previewSafeAreas))
		program->MainView().SetSafeAreasShown(f.previewSafeAreas->isChecked());
	if (box(&U::previewSpacingHelpers))
		program->MainView().SetSpacingHelpersShown(f.previewSpacingHelpers->isChecked());
	box(&U::doubleClickSwitch);
	box(&U::automaticSearch);

	// These three are written on every save with the state they show, changed or not.
	for (auto member :
	     {&U::warnBeforeStreamStart, &U::warnBeforeStreamStop, &U::warnBeforeRecordStop})
		box(member, true);

	/* open projectors follow at once; new ones read the keys */
	if (box(&U::hideProjectorCursor))
		program->Projectors().UpdateProjectorHideCursor();
	if (box(&U::projectorAlwaysOnTop))
		program->Projectors().UpdateProjectorAlwaysOnTop(
		    f.projectorAlwaysOnTop->isChecked());

	for (auto member : {&U::recordWhenStreaming, &U::keepRecordStreamStops,
			    &U::replayWhileStreaming, &U::keepReplayStreamStops})
		box(member);

	if (box(&U::systemTrayEnabled))
		program->Tray().UpdateSystemTray(false);
	box(&U::systemTrayWhenStarted);
	box(&U::systemTrayAlways);

	box(&U::saveProjectors);
	box(&U::closeProjectors);

	if (box(&U::studioPortraitLayout))
		program->Studio().ApplyPreviewLayout();
	if (box(&U::prevProgLabelToggle))
		program->Studio().ApplyPreviewLayout();

	// Collects whether at least one box was written, so that the projectors are refreshed once
	// rather than per box.
	bool multiview = false;
	for (auto member :
	     {&U::multiviewMouseSwitch, &U::multiviewDrawNames, &U::multiviewDrawAreas})
		multiview = box(member) || multiview;

	if (f.multiviewLayout->currentIndex() >= 0 && ControlChanged(f.multiviewLayout)) {
		// Stores the item data, the counterpart of findData in Load: the fifth row writes 5, not
		// its index 4.
		config_set_int(global, "BasicWindow", "MultiviewLayout",
			       f.multiviewLayout->currentData().toInt());
		VEKProjector::UpdateMultiviewProjectors();
	} else if (multiview) {
		VEKProjector::UpdateMultiviewProjectors();
	}
}
