#pragma once

/* The main window with the tools module loaded from the runnable tree, once
 * per program, on the output fixture's canvas; openbox manages the private X
 * server's windows so that other programs' windows can be brought to the
 * front. The module's widgets are found by their object names. */

#include "output/output_fixture.hpp"
#include "main-window/main-window-form.hpp"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>

#include <csignal>
#include <spawn.h>

class ToolsTest : public OutputTest
{
      protected:
	static inline pid_t openbox = -1;

	static void SetUpTestSuite()
	{
		OutputTest::SetUpTestSuite();
		if (!main)
			return;
		openbox = Spawn({"openbox", "--sm-disable"});
		/* Managing starts once openbox owns the screen's selection. */
		QTest::qWaitFor([] { return ScreenManaged(); }, 20000);
	}

	static void TearDownTestSuite()
	{
		if (openbox > 0) {
			kill(openbox, SIGTERM);
			waitpid(openbox, nullptr, 0);
			openbox = -1;
		}
		OutputTest::TearDownTestSuite();
	}

	static bool ScreenManaged()
	{
		return output_test::Capture("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
			   .find("window id") != std::string::npos;
	}

      public:
	static pid_t Spawn(const std::vector<std::string> &args) { return SpawnQuiet(args); }

      protected:
	static QAction *ToolsEntry(const QString &text)
	{
		for (QAction *action : main->ui->menuTools->actions())
			if (action->text() == text)
				return action;
		return nullptr;
	}

	template <typename T> static T *Find(QObject *parent, const char *name)
	{
		return parent ? parent->findChild<T *>(name) : nullptr;
	}

	static QDialog *TimerDialog() { return Find<QDialog>(main, "OutputTimer"); }

	static fs::path CollectionFile() { return dir->path / "cfg/Devud/basic/scenes/Untitled.json"; }

	/* A tool's object in the collection file, loaded as the collection;
	 * null saves the collection without one. */
	static void LoadModuleObject(const char *key, const char *json)
	{
		main->SaveProjectNow();
		VEKData saved(vek_data_create_from_json_file(CollectionFile().c_str()), VEKTakeRef());
		VEKData modules(vek_data_get_obj(saved, "modules"), VEKTakeRef());
		vek_data_erase(modules, key);
		if (json) {
			VEKData obj(vek_data_create_from_json(json), VEKTakeRef());
			vek_data_set_obj(modules, key, obj);
		}
		vek_data_save_json(saved, CollectionFile().c_str());
		main->Load(CollectionFile().c_str());
	}

	/* A tool's object as the front end saves it now. */
	static VEKData SavedModuleObject(const char *key)
	{
		main->SaveProjectNow();
		VEKData saved(vek_data_create_from_json_file(CollectionFile().c_str()), VEKTakeRef());
		VEKData modules(vek_data_get_obj(saved, "modules"), VEKTakeRef());
		return VEKData(vek_data_get_obj(modules, key), VEKTakeRef());
	}
};
