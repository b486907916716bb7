#pragma once

/* The program's application object and main window, started once per suite
 * on a private 2560x1440 X server through Qt's xcb platform, with the real
 * core, the OpenGL back end and the built plug-ins, on a configuration root
 * of the suite's own. The test front-end plug-in comes through the plug-in
 * variables. */

#include "child.hpp"
#include "foreign_libraries.hpp"
#include "app-core/launch-options.hpp"
#include "output/output-handler.hpp"
#include "output/status-bar.hpp"
#include "output/stats-panel.hpp"
#include "scene-editing/projector.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "vek-app.hpp"
#include "main-window/main-window.hpp"
#include "xvfb.hpp"

#include <vek.h>

#include <QScreen>
#include <QTest>

#include <cstdarg>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <utility>

/* The log lines written while it lives, passed on to the program's log. */
class LogCapture
{
	log_handler_t prev = nullptr;
	void *prevParam = nullptr;
	std::mutex mutex;
	std::vector<std::string> lines;

	static void Handle(int level, const char *format, va_list args, void *param)
	{
		auto *self = static_cast<LogCapture *>(param);
		char text[4096];
		va_list copy;
		va_copy(copy, args);
		vsnprintf(text, sizeof(text), format, copy);
		va_end(copy);
		{
			std::lock_guard<std::mutex> lock(self->mutex);
			self->lines.push_back(text);
		}
		if (self->prev)
			self->prev(level, format, args, self->prevParam);
	}

      public:
	LogCapture()
	{
		base_get_log_handler(&prev, &prevParam);
		base_set_log_handler(Handle, this);
	}
	~LogCapture() { base_set_log_handler(prev, prevParam); }

	int Count(const std::string &line)
	{
		std::lock_guard<std::mutex> lock(mutex);
		return (int)std::count(lines.begin(), lines.end(), line);
	}

	std::vector<std::string> Starting(const std::string &prefix)
	{
		std::lock_guard<std::mutex> lock(mutex);
		std::vector<std::string> found;
		for (const std::string &l : lines)
			if (l.compare(0, prefix.size(), prefix) == 0)
				found.push_back(l);
		return found;
	}

	int CountStarting(const std::string &prefix)
	{
		std::lock_guard<std::mutex> lock(mutex);
		return (int)std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
			return l.compare(0, prefix.size(), prefix) == 0;
		});
	}
};

class MainWindowTest : public ::testing::Test
{
      protected:
	static inline Xvfb *server = nullptr;
	static inline TempDir *dir = nullptr;
	static inline VEKApp *app = nullptr;
	static inline VEKBasic *main = nullptr;
	static inline fs::path oldCwd;
	/* The X screens a suite starts with; set before SetUpTestSuite. */
	static inline std::vector<std::string> screens = {"2560x1440x24"};
	/* Run on the suite's X server and configuration root before the
	 * program starts; set before SetUpTestSuite, which clears it. */
	static inline std::function<void()> beforeStart;

	static void SetUpTestSuite()
	{
		KeepForeignLibrariesLoaded();
		server = new Xvfb(screens);
		if (!server->running())
			return;
		dir = new TempDir;
		fs::create_directories(dir->path / "run");
		chmod((dir->path / "run").c_str(), 0700);
		fs::create_directory_symlink(fs::path(VEK_TEST_RUNDIR) / "data",
					     dir->path / "data");
		oldCwd = fs::current_path();
		fs::current_path(dir->path);
		setenv("XDG_CONFIG_HOME", (dir->path / "cfg").c_str(), 1);
		setenv("XDG_RUNTIME_DIR", (dir->path / "run").c_str(), 1);
		setenv("QT_QPA_PLATFORM", "xcb", 1);
		setenv("VEK_PLUGINS_PATH", VEK_TEST_FRONTEND_MODULES, 1);
		setenv("VEK_PLUGINS_DATA_PATH", (dir->path / "plugin-data").c_str(), 1);
#ifdef VEK_TEST_MODULE_DATA
		/* The data of the one module the plug-in variables name. */
		fs::create_directories(dir->path / "plugin-data");
		fs::create_directory_symlink(VEK_TEST_MODULE_DATA,
					     dir->path / "plugin-data" / VEK_TEST_MODULE_DATA_NAME);
#endif
#ifdef VEK_TEST_MODULE_DATA_2
		fs::create_directory_symlink(VEK_TEST_MODULE_DATA_2,
					     dir->path / "plugin-data" / VEK_TEST_MODULE_DATA_2_NAME);
#endif
		/* The preview redraws at the frame rate, and on the software
		 * renderer that was about a third of a suite's CPU; the suites check
		 * widgets and pixels, not pacing, so the profile runs at 10 fps. */
		fs::create_directories(Profile("").parent_path());
		std::ofstream(Profile("basic.ini"))
		    << "[General]\nName=Untitled\n[Video]\nFPSType=0\nFPSCommon=10\n";
		LaunchOptions = LaunchOptionsData();
		if (auto hook = std::exchange(beforeStart, nullptr))
			hook();

		static int argc = 1;
		static char name[] = "test-vek64-main-window";
		static char *argv[] = {name, nullptr};
		app = new VEKApp(argc, argv, nullptr);
		app->AppInit();
		if (!app->VEKInit())
			return;
		main = VEKBasic::Get();
		/* A window started hidden makes its preview when first shown. */
		if (main->isVisible())
			(void)QTest::qWaitFor(
			    [] { return main->Preview()->GetDisplay() != nullptr; }, 20000);
	}

	static void TearDownTestSuite()
	{
		delete app;
		app = nullptr;
		main = nullptr;
		if (dir)
			fs::current_path(oldCwd);
		delete dir;
		dir = nullptr;
		delete server;
		server = nullptr;
	}

	void SetUp() override
	{
		ASSERT_TRUE(server && server->running()) << "Xvfb did not start";
		ASSERT_NE(main, nullptr) << "the main window did not start";
		ASSERT_NE(main->Preview()->GetDisplay(), nullptr);
	}

	/* Canvas and output sizes through the profile; true when the video
	 * reset took them. */
	static bool SetVideo(uint32_t baseCX, uint32_t baseCY, uint32_t outCX, uint32_t outCY)
	{
		config_t *profile = main->GetProfileConfig();
		config_set_uint(profile, "Video", "BaseCX", baseCX);
		config_set_uint(profile, "Video", "BaseCY", baseCY);
		config_set_uint(profile, "Video", "OutputCX", outCX);
		config_set_uint(profile, "Video", "OutputCY", outCY);
		return main->ResetVideo() == 0;
	}

	static fs::path Profile(const char *file)
	{
		return dir->path / "cfg/Devud/basic/profiles/Untitled" / file;
	}

	/* The preview as shown on the screen. */
	static QImage Grab()
	{
		QWidget *preview = main->Preview();
		return preview->screen()->grabWindow(preview->winId()).toImage();
	}

	/* Grabs until check holds for the picture; a bound only stops a
	 * picture that never comes. */
	static QImage GrabUntil(const std::function<bool(const QImage &)> &check)
	{
		QImage image;
		for (int i = 0; i < 200; i++) {
			QTest::qWait(50);
			image = Grab();
			if (check(image))
				break;
		}
		return image;
	}
};
