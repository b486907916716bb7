/*
 * Runs the scripts of the current scene collection and the window that manages them. scriptData
 * owns the script handles, while the list widget holds only paths, so each action on a row looks
 * its script up by path. The frontend drives the lifetime: preload builds the list from saved
 * data, saving writes it out, collection clean-up empties it and exit deletes it with both
 * windows. Selecting a row builds a properties view bound to that script. Log messages may come
 * from any thread and are passed on to the log window.
 */
#include "scripts-tool.hpp"
#include "script-log-window.hpp"
#include "tools-module.hpp"

#include "widgets/qt-wrappers.hpp"
#include "widgets/properties-view.hpp"

#include <vek-frontend-api.h>
#include <vek-scripting.h>
#include <util/config-file.h>
#include <util/platform.h>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <vector>

/* The scripts of the collection, in the order they were added or loaded;
 * each destroyed with the list. UI thread. */
struct ScriptList {
	// Owned handles. Code that destroys one must also erase it, or the destructor would destroy it
	// a second time.
	std::vector<vek_script_t *> scripts;
	~ScriptList()
	{
		for (vek_script_t *script : scripts)
			vek_script_destroy(script);
	}
	// Compares the paths as plain text, so two spellings of one file count as two scripts. The
	// result is still owned by the list; null means there is no such script.
	vek_script_t *Find(const std::string &path) const
	{
		for (vek_script_t *script : scripts)
			if (path == vek_script_get_path(script))
				return script;
		return nullptr;
	}
};

// Null before InstallScriptsTool and after the exit event. In between it always points to a list,
// which may be empty.
static ScriptList *scriptData = nullptr;
// Created when the menu entry is first used. Having no parent, both windows are deleted by hand in
// ScriptsToolEvent.
static QPointer<ScriptsTool> scriptsWindow;
static QPointer<ScriptLogWindow> scriptLogWindow;
/* The add dialog's folder, kept for the run. */
static QString lastBrowsedDir;

static config_t *GlobalConfig()
{
	return vek_frontend_get_global_config();
}

/* Applies an empty settings object once, so the sheet's change callbacks
 * run as they do when the script is first shown. */
static void ApplyEmptySettings(vek_script_t *script)
{
	vek_properties_t *props = vek_script_get_properties(script);
	vek_data_t *empty = vek_data_create();
	vek_properties_apply_settings(props, empty);
	vek_data_release(empty);
	vek_properties_destroy(props);
}

/* The scripts window */

static QPushButton *ToolButton(QWidget *parent, const char *name, const char *key,
			       const char *theme)
{
	auto *button = Named(new QPushButton(parent), name);
	button->setFlat(true);
	// The button shows no text, so the same string serves as tooltip and as the name for screen
	// readers.
	button->setToolTip(ToolText(key));
	button->setAccessibleName(ToolText(key));
	button->setProperty("themeID", theme);
	return button;
}

ScriptsTool::ScriptsTool() : QDialog(nullptr)
{
	setObjectName("ScriptsTool");
	setWindowTitle(ToolText("Scripts"));
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	setSizeGripEnabled(true);
	resize(775, 492);

	auto *tabWidget = Named(new QTabWidget(this), "tabWidget");
	tabWidget->tabBar()->setAutoHide(true);
	auto *scriptsTab = Named(new QWidget, "scriptsTab");
	auto *pythonSettingsTab = Named(new QWidget, "pythonSettingsTab");
	tabWidget->addTab(scriptsTab, ToolText("Scripts"));
	tabWidget->addTab(pythonSettingsTab, ToolText("PythonSettings"));

	auto *label_2 = Named(new QLabel(ToolText("LoadedScripts"), scriptsTab), "label_2");
	scripts = Named(new QListWidget(scriptsTab), "scripts");
	scripts->setContextMenuPolicy(Qt::CustomContextMenu);
	// Rows are sorted by file name while scriptData keeps the order of loading, so a row number
	// must not be used as an index into it.
	scripts->setSortingEnabled(true);
	scripts->setSelectionMode(QAbstractItemView::SingleSelection);
	label_2->setBuddy(scripts);
	auto *listButtons = new QHBoxLayout;
	auto *add = ToolButton(scriptsTab, "addScripts", "AddScripts", "addIconSmall");
	auto *remove = ToolButton(scriptsTab, "removeScripts", "RemoveScripts", "removeIconSmall");
	auto *reload = ToolButton(scriptsTab, "reloadScripts", "ReloadScripts", "refreshIconSmall");
	auto *defaults = Named(new QPushButton(ToolText("Defaults"), scriptsTab), "defaults");
	listButtons->addWidget(add);
	listButtons->addWidget(remove);
	listButtons->addWidget(reload);
	listButtons->addStretch();
	listButtons->addWidget(defaults);
	auto *left = new QVBoxLayout;
	left->addWidget(label_2);
	left->addWidget(scripts);
	left->addLayout(listButtons);
	auto *leftButtons = new QHBoxLayout;
	auto *edit = Named(new QPushButton(ToolText("EditScript"), scriptsTab), "editScript");
	auto *log = Named(new QPushButton(ToolText("ScriptLogWindow"), scriptsTab), "scriptLog");
	leftButtons->addWidget(edit);
	leftButtons->addWidget(log);
	left->addLayout(leftButtons);

	propertiesLayout = new QVBoxLayout;
	propertiesLayout->setObjectName("propertiesLayout");
	description = Named(new QLabel(scriptsTab), "description");
	description->setWordWrap(true);
	description->setMargin(12);
	// Links are not opened by the label. They arrive through linkActivated at OpenDescriptionLink,
	// which checks them and asks first.
	description->setOpenExternalLinks(false);
	auto *right = new QVBoxLayout;
	right->addLayout(propertiesLayout, 1);
	right->addWidget(Named(new QLabel(ToolText("Description"), scriptsTab), "label_3"));
	right->addWidget(description);
	auto *scriptsLayout = new QHBoxLayout(scriptsTab);
	scriptsLayout->addLayout(left, 1);
	scriptsLayout->addLayout(right, 2);

	pythonPathLabel = Named(new QLabel(pythonSettingsTab), "pythonPathLabel");
	pythonPath = Named(new QLineEdit(pythonSettingsTab), "pythonPath");
	pythonPath->setReadOnly(true);
	pythonPathLabel->setBuddy(pythonPath);
	auto *browse =
	    Named(new QPushButton(ToolText("Browse"), pythonSettingsTab), "pythonPathBrowse");
	browse->setAccessibleName(ToolText("PythonSettings.BrowsePythonPath"));
	pythonVersionLabel = Named(new QLabel(pythonSettingsTab), "pythonVersionLabel");
	pythonLibraryLabel = Named(new QLabel(pythonSettingsTab), "pythonLibraryLabel");
	pythonLibraryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
	auto *pythonLayout = new QVBoxLayout(pythonSettingsTab);
	auto *pathRow = new QHBoxLayout;
	pathRow->addWidget(pythonPathLabel);
	pathRow->addWidget(pythonPath, 1);
	pathRow->addWidget(browse);
	pythonLayout->addLayout(pathRow);
	pythonLayout->addWidget(pythonVersionLabel);
	pythonLayout->addWidget(pythonLibraryLabel);
	pythonLayout->addStretch();

	auto *layout = new QVBoxLayout(this);
	layout->addWidget(tabWidget);
	auto *bottom = new QHBoxLayout;
	bottom->addStretch();
	auto *close = Named(new QPushButton(ToolText("Close"), this), "close");
	bottom->addWidget(close);
	layout->addLayout(bottom);

	// Filled before the connections are made, so ShowScript does not run while rows are being
	// added.
	RefreshLists();
	pythonPath->setText(
	    QString::fromUtf8(config_get_string(GlobalConfig(), "Python", "Path64bit")));
	pythonPathLabel->setText(ToolText("PythonSettings.PythonInstallPath64bit"));
	UpdatePythonVersion();
	SetPropertiesWidget(nullptr);
	const std::pair<QPushButton *, void (ScriptsTool::*)()> buttons[] = {
	    {add, &ScriptsTool::AddScripts},          {remove, &ScriptsTool::RemoveScript},
	    {reload, &ScriptsTool::ReloadScript},     {defaults, &ScriptsTool::ResetScriptDefaults},
	    {edit, &ScriptsTool::EditScript},         {log, &ScriptsTool::OpenScriptLog},
	    {browse, &ScriptsTool::BrowsePythonPath}, {close, &ScriptsTool::CloseTool},
	};
	for (const auto &[button, slot] : buttons)
		connect(button, &QPushButton::clicked, this, slot);
	connect(scripts, &QListWidget::currentRowChanged, this, &ScriptsTool::ShowScript);
	connect(scripts, &QWidget::customContextMenuRequested, this, &ScriptsTool::ShowScriptsMenu);
	connect(description, &QLabel::linkActivated, this, &ScriptsTool::OpenDescriptionLink);
	// Comes after the connections, so that restoring the row calls ShowScript and fills the
	// right-hand side.
	scripts->setCurrentRow(
	    (int)config_get_int(GlobalConfig(), "scripts-tool", "prevScriptRow"));
}

ScriptsTool::~ScriptsTool()
{
	// The row is read from the live list, so the list must still hold its rows when the window is
	// deleted. It is -1 if no row is current.
	config_set_int(GlobalConfig(), "scripts-tool", "prevScriptRow", scripts->currentRow());
}

void ScriptsTool::UpdatePythonVersion()
{
	if (vek_scripting_python_loaded()) {
		char version[8];
		vek_scripting_python_version(version, sizeof(version));
		pythonVersionLabel->setText(ToolText("PythonSettings.PythonVersion").arg(version));
		/* The version alone does not tell which of several installations
		 * of it runs. */
		char library[1024];
		vek_scripting_python_library(library, sizeof(library));
		pythonLibraryLabel->setText(
		    ToolText("PythonSettings.PythonLibrary").arg(QString::fromUtf8(library)));
	} else {
		pythonVersionLabel->setText(ToolText("PythonSettings.PythonNotLoaded"));
		pythonLibraryLabel->clear();
	}
}

/* Replaces the properties widget; null puts a blank one there. */
void ScriptsTool::SetPropertiesWidget(QWidget *widget)
{
	if (propertiesView) {
		propertiesLayout->removeWidget(propertiesView);
		delete propertiesView;
	}
	if (!widget) {
		widget = new QWidget;
		// The blank widget expands as a real view would, which keeps the description at the
		// bottom.
		widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	}
	propertiesView = widget;
	propertiesLayout->addWidget(widget);
}

// Clearing the list drops the current row, which calls ShowScript with -1 and blanks the
// properties and description. Without a scriptData the list stays empty.
void ScriptsTool::RefreshLists()
{
	scripts->clear();
	if (!scriptData)
		return;
	for (vek_script_t *script : scriptData->scripts) {
		auto *item = new QListWidgetItem(QString::fromUtf8(vek_script_get_file(script)));
		item->setData(Qt::UserRole, QString::fromUtf8(vek_script_get_path(script)));
		scripts->addItem(item);
	}
}

// Clean-up calls this before it deletes the scripts, so no properties view is left holding a
// pointer to a destroyed one.
void ScriptsTool::DropScriptView()
{
	SetPropertiesWidget(nullptr);
	description->clear();
}

void ScriptsTool::CloseTool()
{
	close();
}

void ScriptsTool::AddScripts()
{
	QString extensions;
	// The formats end with a null pointer. With lua and py the loop builds "*.lua *.py", and the
	// file dialog gets that in brackets after the filter's name. No formats means no script could
	// run, so no dialog opens.
	for (const char **format = vek_scripting_supported_formats(); format && *format; format++) {
		if (!extensions.isEmpty())
			extensions += " ";
		extensions += QString("*.") + *format;
	}
	if (extensions.isEmpty())
		return;
	QString filter = ToolText("FileFilter.ScriptFiles") + " (" + extensions + ")";

	// The first dialog of a run starts in the module's scripts folder, or in the home folder if
	// there is none.
	if (lastBrowsedDir.isEmpty()) {
		char *folder = vek_module_file("scripts");
		lastBrowsedDir = folder ? QString::fromUtf8(folder) : QDir::homePath();
		bfree(folder);
	}
	QStringList files = ChooseOpenFiles(this, ToolText("AddScripts"), lastBrowsedDir, filter);
	for (const QString &file : files) {
		lastBrowsedDir = QFileInfo(file).absolutePath();
		std::string path = file.toStdString();
		// A file that is already loaded is skipped, which keeps paths unique; lookups and removal
		// stop at the first match.
		if (scriptData->Find(path))
			continue;
		vek_script_t *script = vek_script_create(path.c_str(), nullptr);
		if (!script)
			continue;
		// Stored before the row becomes current: setCurrentItem below calls ShowScript, which has
		// to find the script in this list.
		scriptData->scripts.push_back(script);
		auto *item = new QListWidgetItem(QString::fromUtf8(vek_script_get_file(script)));
		item->setData(Qt::UserRole, file);
		scripts->addItem(item);
		ApplyEmptySettings(script);
		scripts->setCurrentItem(item);
	}
}

void ScriptsTool::RemoveScript()
{
	for (QListWidgetItem *item : scripts->selectedItems()) {
		std::string path = item->data(Qt::UserRole).toString().toStdString();
		auto &list = scriptData->scripts;
		for (auto it = list.begin(); it != list.end(); ++it)
			if (path == vek_script_get_path(*it)) {
				// Destroyed and erased together. The loop must end here, as the erase invalidates
				// its iterator.
				vek_script_destroy(*it);
				list.erase(it);
				break;
			}
	}
	// Only after the loop, because refreshing deletes the items the loop walks over.
	RefreshLists();
}

void ScriptsTool::ReloadScript()
{
	for (QListWidgetItem *item : scripts->selectedItems()) {
		vek_script_t *script =
		    scriptData->Find(item->data(Qt::UserRole).toString().toStdString());
		if (!script)
			continue;
		vek_script_reload(script);
		ApplyEmptySettings(script);
	}
	// The row number has not changed, so no signal comes from the list. The direct call rebuilds
	// the view, as the reloaded script may offer other properties.
	ShowScript(scripts->currentRow());
}

// Opens the file in whichever program the desktop associates with it.
void ScriptsTool::EditScript()
{
	QListWidgetItem *item = scripts->currentItem();
	if (item)
		QDesktopServices::openUrl(QUrl::fromLocalFile(item->data(Qt::UserRole).toString()));
}

void ScriptsTool::OpenScriptLog()
{
	scriptLogWindow->show();
	scriptLogWindow->raise();
}

// Empties the script's settings, tells the script with a null update that no new values come
// along, then reloads it so that the view is rebuilt as well.
void ScriptsTool::ResetScriptDefaults()
{
	QListWidgetItem *item = scripts->currentItem();
	if (!item)
		return;
	vek_script_t *script = scriptData->Find(item->data(Qt::UserRole).toString().toStdString());
	if (!script)
		return;
	vek_data_t *settings = vek_script_get_settings(script);
	vek_data_clear(settings);
	vek_script_update(script, nullptr);
	ReloadScript();
	vek_data_release(settings);
}

void ScriptsTool::OpenScriptParentDirectory()
{
	for (QListWidgetItem *item : scripts->selectedItems())
		QDesktopServices::openUrl(QUrl::fromLocalFile(
		    QFileInfo(item->data(Qt::UserRole).toString()).absolutePath()));
}

// This and ScriptProperties adapt the scripting calls to the untyped callbacks of the properties
// view, which passes back the script pointer it was built with.
static void UpdateScript(void *script, vek_data_t *settings)
{
	vek_script_update(static_cast<vek_script_t *>(script), settings);
}

static vek_properties_t *ScriptProperties(void *script)
{
	return vek_script_get_properties(static_cast<vek_script_t *>(script));
}

// Fills the right-hand side for one row. No row gives a blank panel, and a row whose script is not
// in the list, as between clean-up and the next preload, just loses its view.
void ScriptsTool::ShowScript(int row)
{
	if (row == -1) {
		SetPropertiesWidget(nullptr);
		description->setText(QString());
		return;
	}
	QListWidgetItem *item = scripts->item(row);
	vek_script_t *script =
	    item ? scriptData->Find(item->data(Qt::UserRole).toString().toStdString()) : nullptr;
	if (!script) {
		if (propertiesView) {
			propertiesLayout->removeWidget(propertiesView);
			delete propertiesView;
			// Reset so that the next SetPropertiesWidget does not remove and delete the same
			// widget again.
			propertiesView = nullptr;
		}
		return;
	}
	// This reference is held until the view and description are set up, then released at the end.
	vek_data_t *settings = vek_script_get_settings(script);
	auto *view = new VEKPropertiesView(VEKPropertiesView::PlainObject(), settings, script,
					   ScriptProperties, nullptr, UpdateScript);
	view->setObjectName("scriptProperties");
	view->setMinimumHeight(0);
	SetPropertiesWidget(view);
	description->setText(QString::fromUtf8(vek_script_get_description(script)));
	vek_data_release(settings);
}

// The chosen folder is stored first, whatever happens next, and InstallScriptsTool reads it at the
// next start. Python is loaded at once only if none is loaded yet; otherwise a changed folder just
// brings up a message naming the running version.
void ScriptsTool::BrowsePythonPath()
{
	// Kept from before the field is overwritten, since the comparison below needs the old folder.
	// An empty result from the chooser leaves everything as it was.
	QString shown = pythonPath->text();
	QString folder = ChooseDirectory(this, pythonPathLabel->text(), shown);
	if (folder.isEmpty())
		return;
	config_set_string(GlobalConfig(), "Python", "Path64bit", folder.toUtf8().constData());
	pythonPath->setText(folder);

	if (!vek_scripting_python_loaded()) {
		// If loading fails, the folder stays in the config and in the field, but no script is
		// reloaded.
		if (!vek_scripting_load_python(folder.toUtf8().constData()))
			return;
		UpdatePythonVersion();
		for (vek_script_t *script : scriptData->scripts)
			if (vek_script_get_lang(script) == 2)
				vek_script_reload(script);
		// Rebuilds the view for the unchanged row, as the current script may be among those just
		// reloaded.
		ShowScript(scripts->currentRow());
	} else if (folder != shown) {
		char version[8];
		vek_scripting_python_version(version, sizeof(version));
		VEKMessageBox::information(
		    this, ToolText("PythonSettings.AlreadyLoaded.Title"),
		    ToolText("PythonSettings.AlreadyLoaded.Message").arg(version));
	}
}

// The link text comes from a script's description. Anything but a valid http or https address is
// ignored, so a file: link does nothing; for the rest the user sees the full address and decides.
void ScriptsTool::OpenDescriptionLink(const QString &link)
{
	QUrl url(link, QUrl::StrictMode);
	if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https"))
		return;
	QString text = ToolText("ScriptDescriptionLink.Text") + "\n\n" +
		       ToolText("ScriptDescriptionLink.Text.Url").arg(link);
	QMessageBox box(QMessageBox::Question, ToolText("ScriptDescriptionLink.OpenURL"), text,
			QMessageBox::NoButton, this);
	vek_frontend_push_ui_translation(vek_module_get_string);
	QPushButton *open =
	    box.addButton(ToolText("ScriptDescriptionLink.OpenURL"), QMessageBox::AcceptRole);
	QPushButton *cancel =
	    box.addButton(QString::fromUtf8(TranslateKey("Cancel")), QMessageBox::RejectRole);
	vek_frontend_pop_ui_translation();
	box.setDefaultButton(open);
	// Escape counts as a click on Cancel, so only the open button leads to the browser.
	box.setEscapeButton(cancel);
	box.exec();
	if (box.clickedButton() == open)
		QDesktopServices::openUrl(url);
}

// Over an empty part of the list only Add is offered. The other entries work on the list's
// selection; the item under the pointer only decides whether they appear.
void ScriptsTool::ShowScriptsMenu(const QPoint &pos)
{
	QListWidgetItem *item = scripts->itemAt(pos);
	vek_frontend_push_ui_translation(vek_module_get_string);
	QMenu menu(this);
	menu.addAction(ToolText("Add"), this, &ScriptsTool::AddScripts);
	if (item) {
		menu.addSeparator();
		menu.addAction(ToolText("Reload"), this, &ScriptsTool::ReloadScript);
		menu.addAction(ToolText("OpenFileLocation"), this,
			       &ScriptsTool::OpenScriptParentDirectory);
		menu.addSeparator();
		menu.addAction(ToolText("Remove"), this, &ScriptsTool::RemoveScript);
	}
	// Popped before the menu runs, so the module's translation is not in force for dialogs its
	// actions open.
	vek_frontend_pop_ui_translation();
	menu.exec(QCursor::pos());
}

/* The host's log callback: any thread. */
static void ScriptLogCallback(void *, vek_script_t *script, int level, const char *message)
{
	// The two-argument form of arg fills both places in one pass, so a file name that contains %2
	// is not taken for a placeholder. The line is built here, on the calling thread, and copied
	// into the call below.
	QString line = script
			   ? QString("[%1] %2").arg(QString::fromUtf8(vek_script_get_file(script)),
						    QString::fromUtf8(message))
			   : QString("[Unknown Script] %1").arg(QString::fromUtf8(message));
	if (ScriptLogWindow *window = scriptLogWindow.data())
		QMetaObject::invokeMethod(
		    window, [window, level, line] { window->AddLogMsg(level, line); },
		    Qt::AutoConnection);
}

static void SaveScripts(vek_data_t *save_data, bool saving, void *)
{
	// Loading is not done here but in PreloadScripts.
	if (!saving || !scriptData)
		return;
	vek_data_array_t *array = vek_data_array_create();
	// Written in list order, so the next load creates the scripts in the same order.
	for (vek_script_t *script : scriptData->scripts) {
		vek_data_t *item = vek_data_create();
		vek_data_t *settings = vek_script_save(script);
		vek_data_set_string(item, "path", vek_script_get_path(script));
		vek_data_set_obj(item, "settings", settings);
		vek_data_array_push_back(array, item);
		vek_data_release(settings);
		vek_data_release(item);
	}
	vek_data_set_array(save_data, "scripts-tool", array);
	vek_data_array_release(array);
}

static void PreloadScripts(vek_data_t *load_data, bool, void *)
{
	vek_data_array_t *array = vek_data_get_array(load_data, "scripts-tool");
	// The old scripts are destroyed before the first new one is created, so those of two
	// collections never run together.
	delete scriptData;
	scriptData = new ScriptList;
	for (size_t i = 0; i < vek_data_array_count(array); i++) {
		vek_data_t *item = vek_data_array_item(array, i);
		vek_data_t *settings = vek_data_get_obj(item, "settings");
		vek_script_t *script =
		    vek_script_create(vek_data_get_string(item, "path"), settings);
		// A script that could not be created is left out, so the list never holds a null handle.
		if (script)
			scriptData->scripts.push_back(script);
		vek_data_release(settings);
		vek_data_release(item);
	}
	vek_data_array_release(array);
	if (scriptsWindow)
		scriptsWindow->RefreshLists();
}

static void ScriptsToolEvent(enum vek_frontend_event event, void *)
{
	if (event == VEK_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP) {
		if (scriptLogWindow) {
			scriptLogWindow->hide();
			scriptLogWindow->Clear();
		}
		/* The window's list stays until the next collection's preload
		 * refreshes it: at exit, clean-up comes before the window
		 * stores its row. */
		if (scriptsWindow)
			scriptsWindow->DropScriptView();
		delete scriptData;
		// Replaced by an empty list and not by null, as AddScripts and other actions use
		// scriptData without a check while the window stays open.
		scriptData = new ScriptList;
	} else if (event == VEK_FRONTEND_EVENT_EXIT) {
		delete scriptData;
		scriptData = nullptr;
		delete scriptsWindow;
		delete scriptLogWindow;
	}
}

void InstallScriptsTool()
{
	// Exists before scripting is loaded and the log callback is set, so the first message already
	// has a window to go to.
	scriptLogWindow = new ScriptLogWindow;
	vek_scripting_load();
	vek_scripting_set_log_callback(ScriptLogCallback, nullptr);
	auto *action =
	    static_cast<QAction *>(vek_frontend_add_tools_menu_qaction(vek_module_text("Scripts")));
	/* No folder chosen: the system's own Python, as the loader finds it. */
	const char *pythonHome = config_get_string(GlobalConfig(), "Python", "Path64bit");
	if (!vek_scripting_python_loaded())
		vek_scripting_load_python(pythonHome ? pythonHome : "");
	scriptData = new ScriptList;
	vek_frontend_add_save_callback(SaveScripts, nullptr);
	vek_frontend_add_preload_callback(PreloadScripts, nullptr);
	vek_frontend_add_event_callback(ScriptsToolEvent, nullptr);
	// The window is built on first use and reused afterwards. The module's translation is in force
	// while its texts are set.
	QObject::connect(action, &QAction::triggered, [] {
		vek_frontend_push_ui_translation(vek_module_get_string);
		if (!scriptsWindow)
			scriptsWindow = new ScriptsTool;
		scriptsWindow->show();
		scriptsWindow->raise();
		vek_frontend_pop_ui_translation();
	});
}

void RemoveScriptsTool()
{
	/* A front end that ends without its exit event leaves the list here. */
	delete scriptData;
	scriptData = nullptr;
	// Unloaded last, after the remaining scripts have been destroyed.
	vek_scripting_unload();
}
