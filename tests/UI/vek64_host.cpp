/* The program with hooks for tests and the start-up benchmark (it keeps the
 * foreign libraries of foreign_libraries.hpp loaded), chosen by
 * VEK_TEST_HOOKS (comma-separated):
 *   close-when-shown  close the main window once it shows;
 *   stay-until-file   with close-when-shown: wait for $VEK_TEST_RELEASE first;
 *   shown-file        create $VEK_TEST_SHOWN once the window shows;
 *   answer-cancel     click "Cancel" (else the first button) of any modal box,
 *                     printing "modal: <title>" and "modal text: <text>" to
 *                     standard output;
 *   answer-launch     the same, clicking the yes-role button instead;
 *   fetch-when-shown  once the window shows, open the about box with its
 *                     contributor list fetched from $VEK_TEST_FETCH_URL with
 *                     a time limit of $VEK_TEST_FETCH_SECONDS; with
 *                     close-when-shown, the close waits for the request to
 *                     run and prints "fetch running at close";
 *   crash-when-shown  fault once the window shows;
 *   print-layout      while the window shows, print "layout: <window width>
 *                     <height> <maximized 0|1> <scenes> <sources> <mixer>
 *                     <transitions> <controls>" (the docks' widths) and
 *                     "cut: <names>" (the tool bar buttons and lock boxes
 *                     hidden or not wholly inside their dock, else "none")
 *                     whenever either changes;
 *   print-controls    while the window is the active one, print
 *                     "control exitButton: X Y" and "control menu_File: X Y"
 *                     (screen centres of the Exit button and the File menu's
 *                     title) whenever they move, and "control actionE_xit:
 *                     X Y" while the File menu shows; the same for the Tools
 *                     menu ("menuTools") and its "autoConfigure" entry, for a
 *                     test's pointer;
 *   take-core         start the core before the program does;
 *   restart-once      append the arguments to $VEK_TEST_RESTART_LOG; the first
 *                     run asks for a restart before it closes;
 *   print-mutex       print the single-instance name and exit 0;
 *   register-vcam     register the virtual camera's class module
 *                     $VEK_TEST_VCAM_MODULE in this configuration root's key
 *                     store before the program starts, as its installer does
 *                     (exit 3 when that fails);
 *   first-frame       with close-when-shown: wait for the preview's first drawn
 *                     frame, then create $VEK_TEST_FRAME (if set) and close;
 *   print-video       once the window shows, print "levels: <sdr> <hdr>" and
 *                     "preview: <width> <height> <ratio> <x> <y> <scale>
 *                     <base width> <base height>";
 *   settings-script   once the window shows, run the steps of the file
 *                     $VEK_TEST_SCRIPT, one a line, writing what they read
 *                     to $VEK_TEST_SCRIPT_OUT, then close the window:
 *                       open              build and show the settings dialog
 *                       click NAME        click the dialog's button NAME
 *                       set NAME TEXT     set the line edit's text, or pick
 *                                         the list's item of that text (else
 *                                         of that data; else an editable
 *                                         list takes TEXT as its text)
 *                       ok | apply | cancel  press that button; ok and cancel
 *                                         destroy the dialog
 *                       dump NAME         write "NAME=<text or checked>"
 *                                         (a label's text and a spin box's
 *                                         value too; a list view's rows, top
 *                                         first, joined by ",")
 *                       fact service-mode write "service-mode=<octal mode>"
 *                                         of the profile's service.json
 *                       stream N | record N  run that output N seconds
 *                                         through the output handler,
 *                                         writing "stream=ok" or
 *                                         "record=ok" when it started and
 *                                         stopped;
 *                       start-record       start a recording that runs on
 *                                         through the next steps, writing
 *                                         "start-record=ok" once it runs
 *                       stop-record        stop it and wait for the file
 *                       fact nice          write "nice=<nice value>" of the
 *                                         process;
 *                       fact rates         write "rates=<fps num>/<fps den>
 *                                         <samples per second>" the core runs;
 *                       fact channel N     write "channel N=<kind> <device_id>"
 *                                         of the source on output channel N,
 *                                         or "channel N=none";
 *                       tools TEXT         trigger the Tools menu's entry TEXT
 *                       window NAME        later steps name controls of the
 *                                         top-level window NAME (while no
 *                                         settings dialog is open); set
 *                                         and dump take a list's row
 *                       place X Y W H      give that window this geometry
 *                       geometry           write "geometry=X Y W H" of it;
 *                       bind KEYS NAME [SOURCE]  on the dialog's Hotkeys page,
 *                                         give the row of the hotkey NAME
 *                                         (the one of source SOURCE when
 *                                         given) the combination KEYS, as
 *                                         Ctrl+F1 (Ctrl, Shift and Alt, then
 *                                         a key name without VEK_KEY_),
 *                                         writing "bind NAME=<edit's text>"
 *                                         or "bind NAME=<missing>";
 *                       wait-scene NAME    run events until the current scene
 *                                         is NAME (four minutes at most), then
 *                                         write "scene=<its name>";
 *                       profile NAME       trigger the Profile menu's entry
 *                                         NAME, run events until a message box
 *                                         shows (30 seconds at most), close it
 *                                         and write "box=<title>" (or
 *                                         "box=none")
 *                       fact profile       write "profile=<current profile>
 *                                         outputs=<made or none>"
 *                       collections N A B  switch the scene collection N times
 *                                         from the Scene Collection menu, to A
 *                                         and B in turn, running events for
 *                                         100 ms after each, then write
 *                                         "collections=<switches that took>". */

#include "foreign_libraries.hpp"
#include "output/output-handler.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "app-core/launch-options.hpp"
#include "platform.hpp"
#include "vek-app.hpp"
#include "vek-main.hpp"
#include "settings/settings-dialog.hpp"
#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "net/remote-text.hpp"
#include "vek-app.hpp"
#include "hotkey_rows.hpp"

#include <vek.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>
#include <QToolBar>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>

static bool hook(const char *name)
{
	const char *hooks = getenv("VEK_TEST_HOOKS");
	if (!hooks)
		return false;
	std::string list = std::string(",") + hooks + ",";
	return list.find(std::string(",") + name + ",") != std::string::npos;
}

static bool file_exists(const char *env)
{
	const char *path = getenv(env);
	return path && access(path, F_OK) == 0;
}

static int restart_runs()
{
	const char *path = getenv("VEK_TEST_RESTART_LOG");
	std::ifstream in(path ? path : "");
	int lines = 0;
	std::string line;
	while (std::getline(in, line))
		lines++;
	return lines;
}

static void answer_modal(bool launch)
{
	auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
	if (!box)
		return;
	QAbstractButton *choice = nullptr;
	for (QAbstractButton *b : box->buttons()) {
		bool wanted =
		    launch ? box->buttonRole(b) == QMessageBox::YesRole : b->text() == "Cancel";
		if (!choice || wanted)
			choice = b;
	}
	printf("modal: %s\n", box->windowTitle().toUtf8().constData());
	printf("modal text: %s\n", box->text().toUtf8().constData());
	fflush(stdout);
	if (choice)
		choice->click();
}

static std::atomic<bool> frameDrawn{false};

static void OnPreviewFrame(void *, uint32_t, uint32_t)
{
	frameDrawn = true;
}

/* True once the preview drew its first frame; the watch is added to its
 * display once it exists and taken off after that frame. */
static bool PreviewFrameDrawn(VEKBasic *window)
{
	static vek_display_t *watched = nullptr;
	static bool done = false;
	if (done)
		return true;
	vek_display_t *display = window->Preview()->GetDisplay();
	if (!watched && display) {
		watched = display;
		vek_display_add_draw_callback(display, OnPreviewFrame, nullptr);
	}
	if (!frameDrawn)
		return false;
	vek_display_remove_draw_callback(watched, OnPreviewFrame, nullptr);
	if (const char *path = getenv("VEK_TEST_FRAME"))
		std::ofstream(path) << "drawn\n";
	done = true;
	return true;
}

/* How long an output may take to start or stop: an encoder far behind on a
 * loaded machine drains for a long time. */
constexpr int output_wait_ms = 240000;

/* Runs the event loop for ms, or until done holds when given. */
static bool run_events(int ms, const std::function<bool()> &done = nullptr)
{
	QElapsedTimer clock;
	clock.start();
	while (clock.elapsed() < ms) {
		if (done && done())
			return true;
		QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
	}
	return !done || done();
}

/* "Ctrl+Shift+F1" and the like: modifiers, then a key name without its
 * VEK_KEY_ prefix. */
static vek_key_combination_t ParseKeys(const std::string &text)
{
	vek_key_combination_t combo = {};
	size_t start = 0;
	for (size_t plus; (plus = text.find('+', start)) != std::string::npos; start = plus + 1) {
		std::string modifier = text.substr(start, plus - start);
		combo.modifiers |= modifier == "Ctrl"    ? VEK_INTERACT_CONTROL_KEY
				   : modifier == "Shift" ? VEK_INTERACT_SHIFT_KEY
				   : modifier == "Alt"   ? VEK_INTERACT_ALT_KEY
							 : 0;
	}
	combo.key = vek_key_from_name(("VEK_KEY_" + text.substr(start)).c_str());
	return combo;
}

/* A view's rows by their accessible names (the sources list has no other
 * text), else their display texts. */
static QString RowTexts(QAbstractItemView *view)
{
	QStringList rows;
	QAbstractItemModel *model = view->model();
	for (int row = 0; model && row < model->rowCount(); row++) {
		QModelIndex index = model->index(row, 0);
		QString name = index.data(Qt::AccessibleTextRole).toString();
		rows << (name.isEmpty() ? index.data().toString() : name);
	}
	return rows.join(",");
}

static void run_settings_script(VEKBasic *window)
{
	std::ifstream script(getenv("VEK_TEST_SCRIPT") ? getenv("VEK_TEST_SCRIPT") : "");
	const char *outPath = getenv("VEK_TEST_SCRIPT_OUT");
	std::ofstream out(outPath ? outPath : "/dev/null");
	VEKBasicSettings *dialog = nullptr;
	QWidget *scope = nullptr;
	auto press = [&](QDialogButtonBox::StandardButton which) {
		if (!dialog)
			return;
		auto *box = dialog->findChild<QDialogButtonBox *>("buttonBox");
		box->button(which)->click();
		if (which != QDialogButtonBox::Apply) {
			delete dialog;
			dialog = nullptr;
		}
	};
	std::string line;
	while (std::getline(script, line)) {
		std::string step = line.substr(0, line.find(' '));
		std::string rest = line.size() > step.size() ? line.substr(step.size() + 1) : "";
		std::string name = rest.substr(0, rest.find(' '));
		std::string value = rest.size() > name.size() ? rest.substr(name.size() + 1) : "";
		QWidget *within = dialog ? dialog : scope;
		QWidget *target =
		    within ? within->findChild<QWidget *>(QString::fromStdString(name)) : nullptr;
		if (step == "open") {
			dialog = new VEKBasicSettings(window, window);
			dialog->show();
		} else if (step == "click" && qobject_cast<QAbstractButton *>(target)) {
			qobject_cast<QAbstractButton *>(target)->click();
		} else if (step == "set" && qobject_cast<QListWidget *>(target)) {
			qobject_cast<QListWidget *>(target)->setCurrentRow(atoi(value.c_str()));
		} else if (step == "set" && qobject_cast<QLineEdit *>(target)) {
			qobject_cast<QLineEdit *>(target)->setText(QString::fromStdString(value));
		} else if (step == "set" && qobject_cast<QSpinBox *>(target)) {
			qobject_cast<QSpinBox *>(target)->setValue(atoi(value.c_str()));
		} else if (step == "set" && qobject_cast<QComboBox *>(target)) {
			auto *list = qobject_cast<QComboBox *>(target);
			QString wanted = QString::fromStdString(value);
			int index = list->findText(wanted);
			if (index < 0)
				index = list->findData(wanted);
			if (index < 0 && list->isEditable())
				list->setEditText(wanted);
			else
				list->setCurrentIndex(index);
		} else if (step == "ok") {
			press(QDialogButtonBox::Ok);
		} else if (step == "apply") {
			press(QDialogButtonBox::Apply);
		} else if (step == "cancel") {
			press(QDialogButtonBox::Cancel);
		} else if (step == "dump") {
			QString text;
			if (auto *edit = qobject_cast<QLineEdit *>(target))
				text = edit->text();
			else if (auto *list = qobject_cast<QComboBox *>(target))
				text = list->currentText();
			else if (auto *button = qobject_cast<QAbstractButton *>(target))
				text = button->isChecked() ? "checked" : "unchecked";
			else if (auto *spin = qobject_cast<QSpinBox *>(target))
				text = QString::number(spin->value());
			else if (auto *label = qobject_cast<QLabel *>(target))
				text = label->text();
			else if (auto *rows = qobject_cast<QListWidget *>(target))
				text = QString::number(rows->currentRow());
			else if (auto *view = qobject_cast<QAbstractItemView *>(target))
				text = RowTexts(view);
			else
				text = "<missing>";
			out << name << "=" << text.toStdString() << "\n";
		} else if (step == "fact" && name == "service-mode") {
			char path[512];
			struct stat st = {};
			bool found =
			    window->GetProfilePath(path, sizeof(path), "service.json") > 0 &&
			    stat(path, &st) == 0;
			char mode[16];
			snprintf(mode, sizeof(mode), "%o", found ? st.st_mode & 0777 : 0);
			out << "service-mode=" << mode << "\n";
		} else if (step == "fact" && name == "rates") {
			vek_video_info ovi = {};
			vek_audio_info ai = {};
			vek_get_video_info(&ovi);
			vek_get_audio_info(&ai);
			out << "rates=" << ovi.fps_num << "/" << ovi.fps_den << " "
			    << ai.samples_per_sec << "\n";
		} else if (step == "fact" && name == "nice") {
			errno = 0;
			out << "nice=" << getpriority(PRIO_PROCESS, 0) << "\n";
		} else if (step == "tools") {
			for (QAction *entry : window->ui->menuTools->actions())
				if (entry->text().toStdString() == rest)
					entry->trigger();
		} else if (step == "window") {
			scope = nullptr;
			for (QWidget *top : QApplication::topLevelWidgets())
				if (top->objectName().toStdString() == name)
					scope = top;
		} else if (step == "place" && scope) {
			int x = 0, y = 0, w = 0, h = 0;
			sscanf(rest.c_str(), "%d %d %d %d", &x, &y, &w, &h);
			scope->setGeometry(x, y, w, h);
		} else if (step == "geometry" && scope) {
			QRect r = scope->geometry();
			out << "geometry=" << r.x() << " " << r.y() << " " << r.width() << " "
			    << r.height() << "\n";
		} else if (step == "fact" && name == "channel") {
			uint32_t channel = (uint32_t)atoi(value.c_str());
			std::string text = "none";
			if (vek_source_t *source = vek_get_output_source(channel)) {
				vek_data_t *settings = vek_source_get_settings(source);
				text = std::string(vek_source_get_id(source)) + " " +
				       vek_data_get_string(settings, "device_id");
				vek_data_release(settings);
				vek_source_release(source);
			}
			out << "channel " << channel << "=" << text << "\n";
		} else if (step == "start-record" || step == "stop-record") {
			BasicOutputHandler *handler = window->OutputsSetup().Handler();
			bool start = step == "start-record";
			bool done = handler && (!start || handler->StartRecording());
			if (done && !start)
				handler->StopRecording();
			done = done && run_events(output_wait_ms, [&] {
				       return handler->RecordingActive() == start;
			       });
			out << step << "=" << (done ? "ok" : "failed") << "\n";
		} else if (step == "stream" || step == "record") {
			BasicOutputHandler *handler = window->OutputsSetup().Handler();
			bool stream = step == "stream";
			bool started =
			    handler &&
			    (stream ? handler->SetupStreaming(window->Service().GetService()) &&
					  handler->StartStreaming(window->Service().GetService())
				    : handler->StartRecording());
			auto active = [&] {
				return stream ? handler->StreamingActive()
					      : handler->RecordingActive();
			};
			started = started && run_events(output_wait_ms, active);
			bool stopped = false;
			if (started) {
				run_events(atoi(name.c_str()) * 1000);
				/* a loaded machine may not have encoded the first
				 * frame yet, and a recording stopped before it leaves
				 * no file */
				if (!stream)
					run_events(output_wait_ms, [&] {
						return vek_output_get_total_frames(
							   handler->recordOutput) > 0;
					});
				stream ? handler->StopStreaming() : handler->StopRecording();
				stopped = run_events(output_wait_ms, [&] { return !active(); });
			}
			out << step << "="
			    << (!started  ? "failed"
				: stopped ? "ok"
					  : "still running")
			    << "\n";
		} else if (step == "bind" && dialog) {
			std::string hotkey = value.substr(0, value.find(' '));
			std::string owner =
			    value.size() > hotkey.size() ? value.substr(hotkey.size() + 1) : "";
			VEKSource source(owner.empty() ? nullptr
						       : vek_get_source_by_name(owner.c_str()),
					 VEKTakeRef());
			VEKHotkeyEdit *edit = owner.empty() || source
						  ? HotkeyRowEdit(*dialog, hotkey, source)
						  : nullptr;
			if (edit)
				edit->HandleNewKey(ParseKeys(name));
			out << "bind " << hotkey << "="
			    << (edit ? edit->text().toStdString() : "<missing>") << "\n";
		} else if (step == "collections") {
			std::istringstream words(rest);
			int count = 0, took = 0;
			std::string names[2];
			words >> count >> names[0] >> names[1];
			for (int i = 0; i < count; i++) {
				const std::string &next = names[i % 2];
				/* the switch rebuilds the menu */
				QAction *chosen = nullptr;
				for (QAction *entry : window->ui->sceneCollectionMenu->actions())
					if (entry->property("file_name").isValid() &&
					    entry->text().toStdString() == next)
						chosen = entry;
				if (chosen)
					chosen->trigger();
				const char *current = config_get_string(App()->GlobalConfig(),
									"Basic", "SceneCollection");
				took += current && next == current;
				run_events(100);
			}
			out << "collections=" << took << "\n";
		} else if (step == "wait-scene") {
			auto current = [&] {
				VEKScene scene = window->GetCurrentScene();
				return std::string(
				    scene ? vek_source_get_name(vek_scene_get_source(scene)) : "");
			};
			run_events(240000, [&] { return current() == name; });
			out << "scene=" << current() << "\n";
		} else if (step == "profile") {
			/* The switch rebuilds the menu, deleting its entries. */
			QAction *chosen = nullptr;
			for (QAction *entry : window->ui->profileMenu->actions())
				if (entry->property("file_name").isValid() &&
				    entry->text().toStdString() == rest)
					chosen = entry;
			if (chosen)
				chosen->trigger();
			/* Its own timer: the hooks' timer does not fire while it
			 * runs this script. */
			QString title;
			QTimer watch;
			QObject::connect(&watch, &QTimer::timeout, [&] {
				auto *box =
				    qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
				if (!box || !title.isEmpty())
					return;
				title = box->windowTitle();
				box->done(QMessageBox::Ok);
			});
			watch.start(5);
			run_events(30000, [&] { return !title.isEmpty(); });
			out << "box=" << (title.isEmpty() ? "none" : title.toStdString()) << "\n";
		} else if (step == "fact" && name == "profile") {
			const char *current =
			    config_get_string(App()->GlobalConfig(), "Basic", "Profile");
			out << "profile=" << (current ? current : "")
			    << " outputs=" << (window->OutputsSetup().Handler() ? "made" : "none")
			    << "\n";
		} else {
			out << "unknown step: " << line << "\n";
		}
		out.flush();
	}
	delete dialog;
}

/* Prints "control NAME: X Y" when the point differs from the last printed
 * for NAME. */
static void print_control(const char *name, QPoint at)
{
	static std::map<std::string, QPoint> printed;
	auto found = printed.find(name);
	if (found != printed.end() && found->second == at)
		return;
	printed[name] = at;
	printf("control %s: %d %d\n", name, at.x(), at.y());
	fflush(stdout);
}

static void print_controls(VEKBasic *window)
{
	if (!window->isActiveWindow())
		return;
	QWidget *exit = window->findChild<QPushButton *>("exitButton");
	QMenuBar *bar = window->menuBar();
	QMenu *file = window->findChild<QMenu *>("menu_File");
	QAction *quit = window->findChild<QAction *>("actionE_xit");
	if (exit && exit->isVisible())
		print_control("exitButton", exit->mapToGlobal(exit->rect().center()));
	if (bar && file)
		print_control("menu_File",
			      bar->mapToGlobal(bar->actionGeometry(file->menuAction()).center()));
	if (file && quit && file->isVisible())
		print_control("actionE_xit",
			      file->mapToGlobal(file->actionGeometry(quit).center()));
	QMenu *tools = window->ui->menuTools;
	if (bar && tools)
		print_control("menuTools",
			      bar->mapToGlobal(bar->actionGeometry(tools->menuAction()).center()));
	if (tools && tools->isVisible())
		print_control(
		    "autoConfigure",
		    tools->mapToGlobal(tools->actionGeometry(window->ui->autoConfigure).center()));
}

/* The controls of the docks' tool bars and the sources list's lock boxes
 * that are hidden or stick out of what shows of their dock. */
static QString CutControls(VEKBasic *window)
{
	QStringList cut;
	auto inside = [](QWidget *control, QWidget *area) {
		QRect inArea(control->mapTo(area, QPoint(0, 0)), control->size());
		return area->rect().contains(inArea);
	};
	auto dockOf = [](QWidget *w) {
		while (w && !qobject_cast<QDockWidget *>(w))
			w = w->parentWidget();
		return w;
	};
	for (QToolBar *bar :
	     {window->ui->scenesToolbar, window->ui->sourcesToolbar, window->ui->mixerToolbar}) {
		QWidget *dock = dockOf(bar);
		for (QAction *action : bar->actions()) {
			QWidget *button = bar->widgetForAction(action);
			if (button && (!button->isVisible() || !inside(button, dock)))
				cut << bar->objectName() + "/" + action->text();
		}
	}
	QWidget *viewport = window->ui->sources->viewport();
	for (QCheckBox *box : window->ui->sources->findChildren<QCheckBox *>())
		if (box->accessibleName() == QTStr("Basic.Main.Sources.Lock") &&
		    (!box->isVisible() || !inside(box, viewport) || !inside(box, dockOf(box))))
			cut << "lock/" + box->accessibleDescription();
	return cut.isEmpty() ? "none" : cut.join(",");
}

static void print_layout(VEKBasic *window)
{
	static std::string last;
	QStringList widths;
	for (QWidget *dock :
	     {(QWidget *)window->ui->scenesDock, (QWidget *)window->ui->sourcesDock,
	      (QWidget *)window->ui->mixerDock, (QWidget *)window->ui->transitionsDock,
	      (QWidget *)window->ui->controlsDock})
		widths << QString::number(dock->width());
	std::string now = QString("layout: %1 %2 %3 %4\ncut: %5\n")
			      .arg(window->width())
			      .arg(window->height())
			      .arg(window->isMaximized() ? 1 : 0)
			      .arg(widths.join(" "), CutControls(window))
			      .toStdString();
	if (now == last)
		return;
	last = now;
	printf("%s", now.c_str());
	fflush(stdout);
}

static void poll()
{
	if (hook("answer-cancel") || hook("answer-launch"))
		answer_modal(hook("answer-launch"));

	VEKBasic *window = VEKBasic::Get();
	if (!window || !window->isVisible())
		return;

	static bool marked = false;
	if (!marked && hook("shown-file")) {
		if (const char *path = getenv("VEK_TEST_SHOWN"))
			std::ofstream(path) << "shown\n";
		marked = true;
	}

	static bool printed = false;
	if (!printed && hook("print-video")) {
		QWidget *preview = window->Preview();
		PreviewPlacement p = window->MainView().GetPlacement();
		vek_video_info ovi = {};
		vek_get_video_info(&ovi);
		printf("levels: %g %g\n", vek_get_video_sdr_white_level(),
		       vek_get_video_hdr_nominal_peak_level());
		printf("preview: %d %d %g %d %d %.9g %u %u\n", preview->width(), preview->height(),
		       preview->devicePixelRatioF(), p.x, p.y, p.scale, ovi.base_width,
		       ovi.base_height);
		printf("preview window: %llu\n", (unsigned long long)preview->winId());
		fflush(stdout);
		printed = true;
	}

	static bool scripted = false;
	if (!scripted && hook("settings-script")) {
		scripted = true;
		run_settings_script(window);
		return;
	}

	static bool fetching = false;
	if (!fetching && hook("fetch-when-shown")) {
		fetching = true;
		const char *url = getenv("VEK_TEST_FETCH_URL");
		const char *seconds = getenv("VEK_TEST_FETCH_SECONDS");
		window->Help().ResetPatronJson(url ? url : "", seconds ? atoi(seconds) : 30);
		window->findChild<QAction *>("actionShowAbout")->trigger();
	}

	if (hook("crash-when-shown"))
		raise(SIGSEGV);

	if (hook("print-controls"))
		print_controls(window);
	if (hook("print-layout"))
		print_layout(window);

	/* After a script the window closes as with close-when-shown: from a
	 * timer of its own, not inside this one. */
	if (!hook("close-when-shown") && !scripted)
		return;
	if (hook("first-frame") && !PreviewFrameDrawn(window))
		return;
	if (hook("stay-until-file") && !file_exists("VEK_TEST_RELEASE"))
		return;
	if (hook("fetch-when-shown")) {
		RemoteTextThread *fetch = window->Help().PatronJsonThread();
		if (!fetch || !fetch->isRunning())
			return;
		static bool told = false;
		if (!told)
			printf("fetch running at close\n");
		fflush(stdout);
		told = true;
	}
	/* From a timer of its own: a question the close asks (outputs still
	 * running) runs a nested loop in which this timer answers it. */
	static bool closing = false;
	if (closing)
		return;
	closing = true;
	QTimer::singleShot(0, window, [window] {
		window->close();
		closing = false;
	});
}

static void install_hooks()
{
	auto *timer = new QTimer(qApp);
	QObject::connect(timer, &QTimer::timeout, poll);
	timer->start(5);
}
Q_COREAPP_STARTUP_FUNCTION(install_hooks)

int main(int argc, char *argv[])
{
	KeepForeignLibrariesLoaded();

	if (hook("print-mutex")) {
		ApplyMarkerFiles(GetInstallRoot(), LaunchOptions);
		ParseCommandLine(argc, argv, LaunchOptions);
		printf("%s\n", GetInstanceMutexName().c_str());
		return 0;
	}

	if (hook("register-vcam")) {
		const char *path = getenv("VEK_TEST_VCAM_MODULE");
		void *module = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
		auto install =
		    module ? reinterpret_cast<int32_t (*)()>(dlsym(module, "DllRegisterServer"))
			   : nullptr;
		if (!install || install() != 0) {
			fprintf(stderr, "register-vcam failed\n");
			return 3;
		}
	}

	if (hook("restart-once")) {
		if (const char *path = getenv("VEK_TEST_RESTART_LOG")) {
			bool first = restart_runs() == 0;
			std::ofstream out(path, std::ios::app);
			for (int i = 1; i < argc; i++)
				out << argv[i] << (i + 1 < argc ? " " : "");
			out << "\n";
			LaunchOptions.restart = first;
		}
	}

	profiler_name_store_t *store = nullptr;
	if (hook("take-core")) {
		store = profiler_name_store_create();
		vek_startup("en-US", nullptr, store);
	}

	int ret = RunMain(argc, argv);

	if (store) {
		vek_shutdown();
		profiler_name_store_free(store);
	}
	if (hook("restart-once")) {
		if (const char *path = getenv("VEK_TEST_RESTART_LOG"))
			std::ofstream(path, std::ios::app) << "exit " << ret << "\n";
	}
	return ret;
}
