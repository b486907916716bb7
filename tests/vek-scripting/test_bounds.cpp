/* Python code that never returns on the graphics thread or in its load:
 * the call is stopped after its bound, the frames go on and the graphics
 * thread calls the script no more until it is reloaded. */

#include "script_fixture.hpp"

#include <algorithm>

using namespace script_test;

namespace
{

class PythonBounds : public ScriptVideo
{
      protected:
	void SetUp() override
	{
		ScriptVideo::SetUp();
		if (HasFatalFailure())
			return;
		ASSERT_TRUE(vek_scripting_load_python(""));
	}

	size_t stopped_lines(const char *file)
	{
		return log.count(LOG_ERROR, std::string("[Python: ") + file + "] Script '" + file +
						"' ran longer than 2 s on the graphics thread and "
						"was stopped; the graphics thread calls it no more "
						"until it is reloaded");
	}
};

} // namespace

/* A tick, a timer and a tick that catches every Exception, each looping
 * for ever once it printed: each is stopped once, and later frames call
 * nothing of it while another script ticks on. */
TEST_F(PythonBounds, EndlessGraphicsThreadCallsAreStopped)
{
	const struct {
		const char *file;
		const char *code;
	} cases[] = {
	    {"tick.py", R"(
def script_tick(seconds):
	print('entered')
	while True:
		pass
)"},
	    {"timer.py", R"(
import vekpython
def every():
	print('entered')
	while True:
		pass
vekpython.timer_add(every, 0)
)"},
	    {"stubborn.py", R"(
def script_tick(seconds):
	print('entered')
	while True:
		try:
			while True:
				pass
		except Exception:
			pass
)"},
	};
	vek_script_t *ticking = load("ticking.py", R"(
def script_tick(seconds):
	print('ticked')
)");
	ASSERT_TRUE(vek_script_loaded(ticking));
	for (const auto &c : cases) {
		SCOPED_TRACE(c.file);
		vek_script_t *script = load(c.file, c.code);
		ASSERT_TRUE(vek_script_loaded(script));
		flush();
		slog.clear();
		ASSERT_TRUE(clock.advance(3)) << "the frames stopped";
		const std::vector<std::string> texts = slog.texts(script);
		EXPECT_EQ(std::count(texts.begin(), texts.end(), "entered"), 1);
		EXPECT_EQ(stopped_lines(c.file), 1u);
		const std::vector<std::string> ticks = slog.texts(ticking);
		EXPECT_EQ(std::count(ticks.begin(), ticks.end(), "ticked"), 3);
		destroy(script);
	}
}

/* A load that never returns on the UI thread is stopped; the script is
 * not loaded and says why. */
TEST_F(PythonBounds, EndlessLoadIsStopped)
{
	vek_script_t *script = load("endless.py", R"(
while True:
	pass
)");
	ASSERT_NE(script, nullptr);
	EXPECT_FALSE(vek_script_loaded(script));
	EXPECT_EQ(log.count(LOG_ERROR, "[Python: endless.py] Script 'endless.py' ran longer than "
				       "5 s while loading and was stopped"),
		  1u);
}
