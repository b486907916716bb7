#pragma once

/* One application object per test process (ctest runs each test alone), a
 * configuration root and a working directory of the test's own, with the
 * fixture locale as the working directory's data folder. */

#include "child.hpp"
#include "app-core/launch-options.hpp"
#include "main-window/main-window.hpp"
#include "vek-app.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

class AppTest : public ::testing::Test
{
      protected:
	TempDir t;
	fs::path cfg = t.path / "cfg";
	fs::path oldCwd = fs::current_path();
	std::unique_ptr<VEKApp> app;

	void SetUp() override
	{
		fs::copy(fs::path(VEK_TEST_FIXTURES) / "vek64/data", t.path / "data",
			 fs::copy_options::recursive);
		fs::current_path(t.path);
		setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
		setenv("XDG_RUNTIME_DIR", t.path.c_str(), 1);
		LaunchOptions = LaunchOptionsData();
	}

	void TearDown() override
	{
		app.reset();
		fs::current_path(oldCwd);
	}

	VEKApp *MakeApp()
	{
		static int argc = 1;
		static char name[] = "test-vek64";
		static char *argv[] = {name, nullptr};
		if (!app)
			app = std::make_unique<VEKApp>(argc, argv, nullptr);
		return app.get();
	}

	fs::path devud(const char *name) const { return cfg / "Devud" / name; }

	/* VEKInit on the bare run tree, whose core has no encoder kinds: the
	 * start ends where the output handler cannot be made, once the core,
	 * the main window and its profile are up. */
	bool InitWithoutEncoders()
	{
		try {
			return app->VEKInit();
		} catch (const char *text) {
			return strcmp(text, "Failed to create video streaming encoder (simple "
					    "output)") == 0;
		}
	}
};

/* Runs answer on the next modal box once it is up. */
inline void OnNextModal(std::function<void(QMessageBox *)> answer)
{
	auto *timer = new QTimer;
	QObject::connect(timer, &QTimer::timeout, [timer, answer] {
		auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
		if (!box)
			return;
		timer->stop();
		timer->deleteLater();
		answer(box);
	});
	timer->start(1);
}

inline QAbstractButton *ButtonWithText(QMessageBox *box, const QString &text)
{
	for (QAbstractButton *b : box->buttons())
		if (b->text() == text)
			return b;
	return nullptr;
}

/* Accepts the next count boxes, each once. */
inline void AnswerModals(int count)
{
	auto *timer = new QTimer;
	/* A box that is gone reads as null, even when the next one takes its address. */
	auto last = std::make_shared<QPointer<QMessageBox>>();
	auto answered = std::make_shared<int>(0);
	QObject::connect(timer, &QTimer::timeout, [timer, last, answered, count] {
		auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
		if (!box || box == last->data())
			return;
		*last = box;
		if (++*answered == count) {
			timer->stop();
			timer->deleteLater();
		}
		box->accept();
	});
	timer->start(1);
}
