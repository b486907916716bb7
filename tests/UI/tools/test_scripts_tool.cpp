/* The scripts window on the real main window: scripts of the collection
 * with their properties views and descriptions, the log window, what is
 * saved, clean-up, Defaults and description links; and the module entry. */

#include "tools_fixture.hpp"

#include <vek-frontend-api.h>
#include <vek-scripting.h>
#include <util/config-file.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>

#include <dlfcn.h>

#include <fstream>

namespace
{

class ScriptsToolTest : public ToolsTest
{
      protected:
	/* Python is chosen in the window here: the folder set at start holds
	 * none, so that none loads before. */
	static void SetUpTestSuite()
	{
		beforeStart = [] {
			fs::create_directories(dir->path / "cfg/Devud");
			fs::create_directories(dir->path / "no-python");
			std::ofstream(dir->path / "cfg/Devud/global.ini")
			    << "[Python]\nPath64bit=" << (dir->path / "no-python").string() << "\n";
		};
		ToolsTest::SetUpTestSuite();
	}

	static fs::path CollectionFile() { return dir->path / "cfg/Devud/basic/scenes/Untitled.json"; }

	fs::path script;

	void SetUp() override
	{
		ToolsTest::SetUp();
		script = dir->path / "flagged.lua";
		std::ofstream(script) << R"(
function script_description() return "Flags things" end
function script_properties()
	local p = veklua.vek_properties_create()
	veklua.vek_properties_add_bool(p, "flag", "Flag")
	return p
end
function script_load(settings) veklua.script_log(veklua.LOG_WARNING, "careful") end
)";
	}

	/* The collection as saved now, with its "scripts-tool" replaced by
	 * json (none for null), loaded again. */
	static void LoadScripts(const std::string &json)
	{
		main->SaveProjectNow();
		VEKData saved(vek_data_create_from_json_file(CollectionFile().c_str()), VEKTakeRef());
		VEKData modules(vek_data_get_obj(saved, "modules"), VEKTakeRef());
		vek_data_erase(modules, "scripts-tool");
		if (!json.empty()) {
			VEKData wrap(vek_data_create_from_json(("{\"a\":" + json + "}").c_str()),
				     VEKTakeRef());
			vek_data_array_t *array = vek_data_get_array(wrap, "a");
			vek_data_set_array(modules, "scripts-tool", array);
			vek_data_array_release(array);
		}
		vek_data_save_json(saved, CollectionFile().c_str());
		main->Load(CollectionFile().c_str());
	}

	/* The "scripts-tool" array as the front end saves it now. */
	static std::string SavedScripts()
	{
		main->SaveProjectNow();
		VEKData saved(vek_data_create_from_json_file(CollectionFile().c_str()), VEKTakeRef());
		VEKData modules(vek_data_get_obj(saved, "modules"), VEKTakeRef());
		vek_data_array_t *array = vek_data_get_array(modules, "scripts-tool");
		std::string out;
		for (size_t i = 0; i < vek_data_array_count(array); i++) {
			VEKData item(vek_data_array_item(array, i), VEKTakeRef());
			VEKData settings(vek_data_get_obj(item, "settings"), VEKTakeRef());
			out += fs::path(vek_data_get_string(item, "path")).filename().string() +
			       (vek_data_get_bool(settings, "flag") ? " flag;" : ";");
		}
		vek_data_array_release(array);
		return out;
	}

	static QDialog *LogWindow()
	{
		for (QWidget *w : QApplication::topLevelWidgets())
			if (w->objectName() == "ScriptLogWindow")
				return qobject_cast<QDialog *>(w);
		return nullptr;
	}

	static QDialog *OpenTool()
	{
		QAction *entry = ToolsEntry("Scripts");
		if (!entry)
			return nullptr;
		entry->trigger();
		for (QWidget *w : QApplication::topLevelWidgets())
			if (w->objectName() == "ScriptsTool")
				return qobject_cast<QDialog *>(w);
		return nullptr;
	}

	/* The next file or folder dialog chooses path. */
	static void AnswerNextFileDialog(const QString &path)
	{
		QTimer::singleShot(0, [path] {
			QTest::qWaitFor([] { return QApplication::activeModalWidget(); }, 10000);
			auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
			if (dialog) {
				dialog->setDirectory(QFileInfo(path).absolutePath());
				dialog->selectFile(path);
				QMetaObject::invokeMethod(dialog, "accept");
			}
		});
	}

	void TearDown() override
	{
		LoadScripts("");
		if (QDialog *log = LogWindow())
			log->hide();
		ToolsTest::TearDown();
	}
};

/* A script of the collection: its warning pops the log window up under an
 * empty first line, the window lists it with its properties and
 * description, it is saved with its settings, and Defaults clears them. */
TEST_F(ScriptsToolTest, CollectionScriptInTheWindow)
{
	LoadScripts("[{\"path\": \"" + script.string() + "\", \"settings\": {\"flag\": true}}]");
	QDialog *log = LogWindow();
	ASSERT_NE(log, nullptr);
	ASSERT_TRUE(QTest::qWaitFor([&] { return log->isVisible(); }, 10000))
	    << "a warning pops the log window up";
	auto *text = log->findChild<QPlainTextEdit *>();
	ASSERT_NE(text, nullptr);
	EXPECT_TRUE(text->toPlainText().startsWith("\n[flagged.lua] careful"))
	    << text->toPlainText().toStdString();
	EXPECT_EQ(SavedScripts(), "flagged.lua flag;");

	QDialog *tool = OpenTool();
	ASSERT_NE(tool, nullptr);
	auto *list = Find<QListWidget>(tool, "scripts");
	ASSERT_EQ(list->count(), 1);
	EXPECT_EQ(list->item(0)->text(), "flagged.lua");
	list->setCurrentRow(0);
	ASSERT_TRUE(QTest::qWaitFor(
	    [&] {
		    QWidget *view = Find<QWidget>(tool, "scriptProperties");
		    return view && view->findChild<QCheckBox *>();
	    },
	    10000));
	EXPECT_TRUE(Find<QWidget>(tool, "scriptProperties")->findChild<QCheckBox *>()->isChecked());
	EXPECT_EQ(Find<QLabel>(tool, "description")->text(), "Flags things");

	Find<QPushButton>(tool, "defaults")->click();
	EXPECT_EQ(SavedScripts(), "flagged.lua;");

	/* A local link does nothing; a web link asks first. */
	QStringList asked;
	{
		/* Answered without the accepting button: nothing opens. */
		output_test::MessageBoxes boxes;
		QMetaObject::invokeMethod(
		    tool, "OpenDescriptionLink",
		    Q_ARG(QString, "file://" + QString::fromStdString(script.string())));
		QMetaObject::invokeMethod(tool, "OpenDescriptionLink",
					  Q_ARG(QString, "https://example.invalid/help"));
		asked = boxes.titles;
	}
	EXPECT_EQ(asked, QStringList({"Open URL"}));

	/* Clean-up of the collection empties the list. */
	LoadScripts("");
	EXPECT_EQ(list->count(), 0);
	EXPECT_EQ(SavedScripts(), "");
	tool->hide();
}

/* The same path twice loads once. */
TEST_F(ScriptsToolTest, SamePathLoadsOnce)
{
	QDialog *tool = OpenTool();
	ASSERT_NE(tool, nullptr);
	for (int i = 0; i < 2; i++) {
		AnswerNextFileDialog(QString::fromStdString(script.string()));
		Find<QPushButton>(tool, "addScripts")->click();
	}
	EXPECT_EQ(Find<QListWidget>(tool, "scripts")->count(), 1);
	EXPECT_EQ(SavedScripts(), "flagged.lua;");
	tool->hide();
}

/* The module's entry, on this suite's program start: its Tools entries in
 * order, its exports and its text table. Leaving (the exit event, then the
 * unload) runs at every suite's end, under AddressSanitizer. */
TEST_F(ScriptsToolTest, ModuleEntriesExportsAndTexts)
{
	QStringList entries;
	for (QAction *action : main->ui->menuTools->actions())
		if (action->text() == "Automatic Scene Switcher" || action->text() == "Output Timer" ||
		    action->text() == "Scripts" || action->text() == "Captions")
			entries << action->text();
	EXPECT_EQ(entries, QStringList({"Captions", "Automatic Scene Switcher", "Output Timer", "Scripts"}));

	ASSERT_NE(vek_get_module("ui-tools"), nullptr);
	const std::string file = std::string(VEK_TEST_FRONTEND_MODULES) + "/ui-tools.so";
	void *lib = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(lib, nullptr) << "the core loaded the module";
	auto ver = reinterpret_cast<uint32_t (*)()>(dlsym(lib, "vek_module_ver"));
	auto text = reinterpret_cast<bool (*)(const char *, const char **)>(
	    dlsym(lib, "vek_module_get_string"));
	ASSERT_TRUE(ver && text);
	EXPECT_EQ(ver(), 0x1C010002u);
	const char *out = nullptr;
	EXPECT_TRUE(text("OutputTimer.Record.PauseTimer", &out));
	EXPECT_STREQ(out, "Pause timer when recording is paused");
	out = nullptr;
	EXPECT_FALSE(text("No.Such.Key", &out));
	EXPECT_EQ(out, nullptr);
	dlclose(lib);
}

/* The Python folder: chosen while no Python runs, Python loads from it and
 * the collection's Python script, created before, loads with it and gets
 * its properties view; a Python script added in the window runs too;
 * another folder then only shows the already-loaded box. Last in the
 * suite: Python stays for the rest of the process. */
TEST_F(ScriptsToolTest, PythonFolder)
{
	ASSERT_FALSE(vek_scripting_python_loaded());
	/* The system's own installation prefix: its runtime is in the
	 * multiarch library folder. */
	const fs::path home = "/usr";
	setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
	fs::path py = dir->path / "sheet.py";
	std::ofstream(py) << "def script_properties():\n"
			     "\tp = vekpython.vek_properties_create()\n"
			     "\tvekpython.vek_properties_add_bool(p, 'pyflag', 'Py flag')\n"
			     "\treturn p\n";
	LoadScripts("[{\"path\": \"" + py.string() + "\"}]");

	QDialog *tool = OpenTool();
	ASSERT_NE(tool, nullptr);
	EXPECT_EQ(Find<QLabel>(tool, "pythonVersionLabel")->text(), "Python not currently loaded");
	EXPECT_EQ(Find<QLabel>(tool, "pythonLibraryLabel")->text(), "");
	AnswerNextFileDialog(QString::fromStdString(home.string()));
	QMetaObject::invokeMethod(tool, "BrowsePythonPath");
	ASSERT_TRUE(vek_scripting_python_loaded());
	EXPECT_EQ(Find<QLabel>(tool, "pythonVersionLabel")->text(), "Loaded Python Version: 3.11");
	EXPECT_EQ(Find<QLabel>(tool, "pythonLibraryLabel")->text(),
		  "Python library: /usr/lib/x86_64-linux-gnu/libpython3.11.so.1.0");
	EXPECT_STREQ(config_get_string(vek_frontend_get_global_config(), "Python", "Path64bit"),
		     home.c_str());
	auto *list = Find<QListWidget>(tool, "scripts");
	ASSERT_EQ(list->count(), 1);
	list->setCurrentRow(-1);
	list->setCurrentRow(0);
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] {
		    QWidget *view = Find<QWidget>(tool, "scriptProperties");
		    return view && view->findChild<QCheckBox *>();
	    },
	    10000));

	/* A Python script added in the window gets its properties view; a
	 * line its thread logs outside any call of the script has no script
	 * to name. */
	fs::path flag = dir->path / "log-now";
	fs::path added = dir->path / "added.py";
	std::ofstream(added) << "import os, threading, time\n"
				"def report():\n"
				"\tfor _ in range(3000):\n"
				"\t\tif os.path.exists('" << flag.string() << "'):\n"
				"\t\t\tvekpython.script_log(vekpython.LOG_WARNING, 'from a thread')\n"
				"\t\t\treturn\n"
				"\t\ttime.sleep(0.01)\n"
				"def script_properties():\n"
				"\tp = vekpython.vek_properties_create()\n"
				"\tvekpython.vek_properties_add_int(p, 'count', 'Count', 0, 9, 1)\n"
				"\treturn p\n"
				"def script_load(settings):\n"
				"\tthreading.Thread(target=report, daemon=True).start()\n";
	AnswerNextFileDialog(QString::fromStdString(added.string()));
	Find<QPushButton>(tool, "addScripts")->click();
	ASSERT_EQ(list->count(), 2);
	EXPECT_EQ(list->currentItem()->text(), "added.py");
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] {
		    QWidget *view = Find<QWidget>(tool, "scriptProperties");
		    return view && view->findChild<QSpinBox *>();
	    },
	    10000));
	EXPECT_EQ(SavedScripts(), "sheet.py;added.py;");
	std::ofstream(flag) << "";
	QDialog *log = LogWindow();
	ASSERT_NE(log, nullptr);
	auto *text = log->findChild<QPlainTextEdit *>();
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] { return text->toPlainText().contains("from a thread"); }, 30000));
	EXPECT_TRUE(text->toPlainText().endsWith("\n[Unknown Script] from a thread"))
	    << text->toPlainText().toStdString();

	QStringList shown;
	{
		output_test::MessageBoxes boxes;
		AnswerNextFileDialog(QString::fromStdString(dir->path.string()));
		QMetaObject::invokeMethod(tool, "BrowsePythonPath");
		shown = boxes.titles;
	}
	EXPECT_EQ(shown, QStringList({"Info"}));
	config_remove_value(vek_frontend_get_global_config(), "Python", "Path64bit");
	tool->hide();
}

/* With no Python folder chosen, the system's Python loads at start and the
 * window says which. */
class ScriptsToolSystemPython : public ToolsTest
{
};

TEST_F(ScriptsToolSystemPython, LoadedAtStartWithoutAFolder)
{
	ASSERT_TRUE(vek_scripting_python_loaded());
	QAction *entry = ToolsEntry("Scripts");
	ASSERT_NE(entry, nullptr);
	entry->trigger();
	QDialog *tool = nullptr;
	for (QWidget *w : QApplication::topLevelWidgets())
		if (w->objectName() == "ScriptsTool")
			tool = qobject_cast<QDialog *>(w);
	ASSERT_NE(tool, nullptr);
	EXPECT_EQ(Find<QLineEdit>(tool, "pythonPath")->text(), "");
	EXPECT_EQ(Find<QLabel>(tool, "pythonVersionLabel")->text(), "Loaded Python Version: 3.11");
	const QString library = Find<QLabel>(tool, "pythonLibraryLabel")->text();
	const QString prefix = "Python library: ";
	ASSERT_TRUE(library.startsWith(prefix)) << library.toStdString();
	EXPECT_TRUE(fs::equivalent(library.mid(prefix.size()).toStdString(),
				   "/usr/lib/x86_64-linux-gnu/libpython3.11.so.1.0"))
	    << library.toStdString();
	tool->hide();
}

} // namespace
