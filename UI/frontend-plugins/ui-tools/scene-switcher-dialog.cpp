/*
 * Shows and edits the rules that pair a window title with a scene, along with the no-match
 * behaviour and the check interval. The constructor fills the form from the shared switcher state,
 * and the slots then write each change back while holding its lock. A list row carries its window
 * title as data, and that title is the key that ties the row to its rule. The lock is not
 * recursive, so nothing that can trigger another locking slot may run while it is held.
 */
#include "scene-switcher-dialog.hpp"
#include "auto-scene-switcher.hpp"
#include "tools-module.hpp"
#include "window-titles.hpp"

#include <vek-frontend-api.h>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

// For display only: scene Game and title Editor give "[Game]: Editor". The text is never parsed
// back, as either part may itself contain brackets; the slots read the title from the item's
// UserRole data.
static QString ItemText(const QString &scene, const QString &title)
{
	return "[" + scene + "]: " + title;
}

SceneSwitcher::SceneSwitcher(QWidget *parent) : QDialog(parent)
{
	setObjectName("SceneSwitcher");
	setWindowTitle(ToolText("SceneSwitcher"));
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	resize(743, 563);

	windows = Named(new QComboBox(this), "windows");
	windows->setEditable(true);
	windows->setMaxVisibleItems(20);
	scenes = Named(new QComboBox(this), "scenes");
	scenes->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
	scenes->setMinimumWidth(100);
	switches = Named(new QListWidget(this), "switches");
	switches->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	switches->setSpacing(1);
	// Sorted by the shown text, so rows are grouped by scene and their order differs from that of
	// the rules. Rows are therefore matched by title and not by index.
	switches->setSortingEnabled(true);
	auto *add = Named(new QPushButton(this), "add");
	auto *remove = Named(new QPushButton(this), "remove");
	for (QPushButton *b : {add, remove}) {
		b->setFlat(true);
		b->setProperty("toolButton", true);
	}
	add->setProperty("themeID", "addIconSmall");
	remove->setProperty("themeID", "removeIconSmall");
	noMatchDontSwitch =
	    Named(new QRadioButton(ToolText("SceneSwitcher.OnNoMatch.DontSwitch"), this),
		  "noMatchDontSwitch");
	noMatchDontSwitch->setChecked(true);
	noMatchSwitch = Named(new QRadioButton(ToolText("SceneSwitcher.OnNoMatch.SwitchTo"), this),
			      "noMatchSwitch");
	noMatchSwitchScene = Named(new QComboBox(this), "noMatchSwitchScene");
	noMatchSwitchScene->setMinimumWidth(100);
	noMatchSwitchScene->setEnabled(false);
	checkInterval = Named(new QSpinBox(this), "checkInterval");
	checkInterval->setMinimumWidth(100);
	checkInterval->setRange(50, 20000);
	checkInterval->setValue(300);
	checkInterval->setSuffix("ms");
	auto *label_2 = Named(new QLabel(ToolText("SceneSwitcher.CheckInterval"), this), "label_2");
	label_2->setBuddy(checkInterval);
	pluginRunningText = Named(new QLabel("Not Active", this), "pluginRunningText");
	toggleStartButton = Named(new QPushButton(ToolText("Start"), this), "toggleStartButton");
	auto *close = Named(new QPushButton(ToolText("Close"), this), "close");

	auto *layout = new QVBoxLayout(this);
	auto *top = new QHBoxLayout;
	top->addWidget(windows, 1);
	top->addWidget(scenes);
	top->addWidget(add);
	top->addWidget(remove);
	layout->addLayout(top);
	layout->addWidget(switches);
	auto *grid = new QGridLayout;
	grid->addWidget(Named(new QLabel(ToolText("SceneSwitcher.OnNoMatch"), this), "label"), 0,
			0);
	grid->addWidget(noMatchDontSwitch, 0, 1);
	grid->addWidget(noMatchSwitch, 1, 1);
	grid->addWidget(noMatchSwitchScene, 1, 2);
	grid->addWidget(label_2, 2, 0);
	grid->addWidget(checkInterval, 2, 1);
	grid->addWidget(
	    Named(new QLabel(ToolText("SceneSwitcher.ActiveOrNotActive"), this), "label_4"), 3, 0);
	grid->addWidget(pluginRunningText, 3, 1);
	grid->addWidget(toggleStartButton, 3, 2);
	layout->addLayout(grid);
	auto *bottom = new QHBoxLayout;
	bottom->addStretch();
	bottom->addWidget(close);
	layout->addLayout(bottom);
	// Connected before the form is filled, so checking noMatchSwitch below also enables the scene
	// box beside it.
	connect(noMatchSwitch, &QRadioButton::toggled, noMatchSwitchScene, &QWidget::setEnabled);

	// Held to the end of the constructor. SetCheckInterval and SetNoMatchScene take the same
	// mutex, so they must not run while their controls are being filled, or the thread would lock
	// it twice. Prune and Running are called with it held and must not take it themselves.
	std::lock_guard<std::mutex> guard(switcher->lock);
	populating = true;
	switcher->Prune();
	char **names = vek_frontend_get_scene_names();
	for (char **name = names; name && *name; name++) {
		scenes->addItem(QString::fromUtf8(*name));
		noMatchSwitchScene->addItem(QString::fromUtf8(*name));
	}
	// Freed only now, after both combo boxes have made their own copies of the names.
	bfree(names);
	if (switcher->switchIfNotMatching)
		noMatchSwitch->setChecked(true);
	else
		noMatchDontSwitch->setChecked(true);
	noMatchSwitchScene->setCurrentText(
	    QString::fromStdString(WeakSceneName(switcher->nonMatchingScene.get())));
	checkInterval->setValue(switcher->interval);
	std::vector<std::string> titles;
	ListWindowTitles(titles);
	for (const std::string &title : titles)
		windows->addItem(QString::fromStdString(title));
	for (const WindowSwitchRule &rule : switcher->rules) {
		QString title = QString::fromStdString(rule.title);
		auto *item = new QListWidgetItem(
		    ItemText(QString::fromStdString(WeakSceneName(rule.scene.get())), title),
		    switches);
		// The bare title, by which AddSwitch, RemoveSwitch and SelectSwitch find the rule again.
		item->setData(Qt::UserRole, title);
	}
	SetStarted(switcher->Running());
	populating = false;
	/* Connected once the form is filled, so filling it changes nothing. */
	const std::pair<QAbstractButton *, void (SceneSwitcher::*)()> buttons[] = {
	    {add, &SceneSwitcher::AddSwitch},
	    {remove, &SceneSwitcher::RemoveSwitch},
	    {noMatchDontSwitch, &SceneSwitcher::KeepSceneOnNoMatch},
	    {noMatchSwitch, &SceneSwitcher::SwitchSceneOnNoMatch},
	    {toggleStartButton, &SceneSwitcher::ToggleSwitcher},
	    {close, &SceneSwitcher::CloseSwitcher},
	};
	for (const auto &[button, slot] : buttons)
		connect(button, &QAbstractButton::clicked, this, slot);
	connect(switches, &QListWidget::currentRowChanged, this, &SceneSwitcher::SelectSwitch);
	connect(checkInterval, &QSpinBox::valueChanged, this, &SceneSwitcher::SetCheckInterval);
	connect(noMatchSwitchScene, &QComboBox::currentTextChanged, this,
		&SceneSwitcher::SetNoMatchScene);
}

void SceneSwitcher::SetStarted(bool started)
{
	toggleStartButton->setText(ToolText(started ? "Stop" : "Start"));
	pluginRunningText->setText(ToolText(started ? "Active" : "Inactive"));
}

// Asks the frontend to save when the dialog is closed, so the edits do not wait for a later save.
void SceneSwitcher::closeEvent(QCloseEvent *event)
{
	vek_frontend_save();
	QDialog::closeEvent(event);
}

// Adds a rule, or gives an existing one a new scene if the title is already in the list, so a
// title entered twice keeps one row. An empty title is ignored.
void SceneSwitcher::AddSwitch()
{
	QString sceneName = scenes->currentText();
	QString windowName = windows->currentText();
	if (windowName.isEmpty())
		return;
	// Looked up before the lock is taken. It is moved into exactly one rule: the update path
	// returns before AddSwitchRule could use it again.
	WeakScene scene = WeakSceneByName(sceneName.toUtf8().constData());
	std::string title = windowName.toStdString();

	for (int i = 0; i < switches->count(); i++) {
		QListWidgetItem *item = switches->item(i);
		if (item->data(Qt::UserRole).toString() != windowName)
			continue;
		item->setText(ItemText(sceneName, windowName));
		{
			std::lock_guard<std::mutex> guard(switcher->lock);
			for (WindowSwitchRule &rule : switcher->rules)
				if (rule.title == title) {
					rule.scene = std::move(scene);
					break;
				}
		}
		// The text begins with the scene name, so a new scene can change the row's place.
		switches->sortItems();
		return;
	}

	bool added;
	{
		// The lock ends with this block. The warning below runs its own event loop until the user
		// answers, and holding the lock that long would block everyone else who needs it.
		std::lock_guard<std::mutex> guard(switcher->lock);
		added = AddSwitchRule(std::move(scene), title);
	}
	if (!added) {
		QMessageBox::warning(this, ToolText("InvalidRegex.Title"),
				     ToolText("InvalidRegex.Text"));
		return;
	}
	// The row is added only after the rule was accepted, so the list shows no title without a
	// rule.
	auto *item = new QListWidgetItem(ItemText(sceneName, windowName), switches);
	item->setData(Qt::UserRole, windowName);
}

void SceneSwitcher::RemoveSwitch()
{
	QListWidgetItem *item = switches->currentItem();
	if (!item)
		return;
	std::string title = item->data(Qt::UserRole).toString().toStdString();
	{
		std::lock_guard<std::mutex> guard(switcher->lock);
		auto &rules = switcher->rules;
		for (auto it = rules.begin(); it != rules.end(); ++it)
			if (it->title == title) {
				rules.erase(it);
				break;
			}
	}
	// Deleted after the lock is released: removing the current row can change the selection and
	// call SelectSwitch, which takes the lock itself.
	delete item;
}

// Copies the selected rule into the two boxes above the list, ready to be changed and added again.
// Row -1 means that no row is current.
void SceneSwitcher::SelectSwitch(int row)
{
	if (populating || row == -1)
		return;
	std::string title = switches->item(row)->data(Qt::UserRole).toString().toStdString();
	std::lock_guard<std::mutex> guard(switcher->lock);
	for (const WindowSwitchRule &rule : switcher->rules)
		if (rule.title == title) {
			// Done under the lock, which works because no slot that takes it is connected to these
			// two boxes.
			scenes->setCurrentText(
			    QString::fromStdString(WeakSceneName(rule.scene.get())));
			windows->setCurrentText(QString::fromStdString(rule.title));
			break;
		}
}

void SceneSwitcher::SetCheckInterval(int value)
{
	if (populating)
		return;
	std::lock_guard<std::mutex> guard(switcher->lock);
	switcher->interval = value;
}

// Only the flag changes. The chosen scene stays stored.
void SceneSwitcher::KeepSceneOnNoMatch()
{
	if (populating)
		return;
	std::lock_guard<std::mutex> guard(switcher->lock);
	switcher->switchIfNotMatching = false;
}

void SceneSwitcher::SwitchSceneOnNoMatch()
{
	if (populating)
		return;
	// Read from the box again, so the flag and the scene are set under one lock and a reader never
	// sees the new flag with an outdated scene.
	WeakScene scene = WeakSceneByName(noMatchSwitchScene->currentText().toUtf8().constData());
	std::lock_guard<std::mutex> guard(switcher->lock);
	switcher->switchIfNotMatching = true;
	switcher->nonMatchingScene = std::move(scene);
}

void SceneSwitcher::SetNoMatchScene(const QString &text)
{
	if (populating)
		return;
	WeakScene scene = WeakSceneByName(text.toUtf8().constData());
	std::lock_guard<std::mutex> guard(switcher->lock);
	switcher->nonMatchingScene = std::move(scene);
}

// The label and button are set from the action just taken and are not updated if the switcher is
// started or stopped elsewhere while the dialog is open.
void SceneSwitcher::ToggleSwitcher()
{
	if (switcher->Running()) {
		switcher->Stop();
		SetStarted(false);
	} else {
		switcher->Start();
		SetStarted(true);
	}
}

void SceneSwitcher::CloseSwitcher()
{
	done(0);
}
