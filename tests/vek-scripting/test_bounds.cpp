/* Script code that holds the graphics thread: Python code that never
 * returns (on the graphics thread or in its load) and a Lua pattern search
 * that backtracks inside one C call are stopped after their bound; a
 * script whose calls keep taking longer than a frame is warned about once
 * and then stopped. A stopped script gets no more calls on the
 * graphics thread until it is reloaded, and the frames go on. */

#include "script_fixture.hpp"
#include "script-overrun.hpp"

#include <algorithm>

using namespace script_test;

namespace
{

class PythonBounds : public PythonVideo
{
      protected:
	size_t stopped_lines(const char *file)
	{
		return log.count(LOG_ERROR, std::string("[Python: ") + file + "] Script '" + file +
						"' ran longer than 2 s on the graphics thread and "
						"was stopped; the graphics thread calls it no more "
						"until it is reloaded");
	}
};

/* A tick that busies the graphics thread for 0.3 s every frame: warned
 * once, then stopped; later frames call it no more. */
void SlowTickStopped(ScriptLog &slog, StepClock &clock, vek_script_t *script,
		     const std::string &file)
{
	ASSERT_TRUE(vek_script_loaded(script));
	const std::string stopped =
	    "Script '" + file +
	    "' took longer than a frame on the graphics thread too often "
	    "and was stopped; the graphics thread calls it no more until it "
	    "is reloaded";
	for (int frame = 0; frame < 30 && !slog.count(stopped); frame++)
		ASSERT_TRUE(clock.advance(1));
	EXPECT_EQ(slog.count(stopped), 1u);
	EXPECT_EQ(slog.count("Script '" + file +
			     "' keeps taking longer than a frame on the graphics thread; it is "
			     "stopped if it goes on"),
		  1u);
	const size_t ticks = slog.count("slow tick");
	ASSERT_TRUE(clock.advance(3));
	EXPECT_EQ(slog.count("slow tick"), ticks);
}

/* Three frames after a script that runs past the bound came: it was
 * entered once, and another script ticked in each frame. */
void EnteredOnceWhileAnotherTicks(ScriptLog &slog, StepClock &clock, vek_script_t *script,
				  vek_script_t *ticking)
{
	slog.clear();
	ASSERT_TRUE(clock.advance(3)) << "the frames stopped";
	const std::vector<std::string> texts = slog.texts(script);
	EXPECT_EQ(std::count(texts.begin(), texts.end(), "entered"), 1);
	const std::vector<std::string> ticks = slog.texts(ticking);
	EXPECT_EQ(std::count(ticks.begin(), ticks.end(), "ticked"), 3);
}

} // namespace

/* The debt rule on given times, in calls of one kind after another: the
 * call (counted from 1) that draws the warning and the one that stops. */
TEST(ScriptOverrun, WarnsOnceThenStops)
{
	constexpr uint64_t ms = 1000000ULL;
	constexpr uint64_t frame = 1000000000ULL / 60;
	struct spell {
		uint64_t spent;
		int calls;
	};
	const struct {
		const char *name;
		std::vector<spell> spells;
		int warn, stop;
	} cases[] = {
	    {"half a second every frame", {{500 * ms, 10}}, 1, 5},
	    {"20 ms every frame", {{20 * ms, 700}}, 75, 600},
	    {"within the frame", {{frame, 1000}}, 0, 0},
	    {"slow then paid back", {{100 * ms, 3}, {0, 100}, {100 * ms, 30}}, 3, 127},
	    {"slow every other frame",
	     {{500 * ms, 1},
	      {0, 1},
	      {500 * ms, 1},
	      {0, 1},
	      {500 * ms, 1},
	      {0, 1},
	      {500 * ms, 1},
	      {0, 1},
	      {500 * ms, 1},
	      {0, 1}},
	     1,
	     9},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		struct script_overrun overrun = {};
		int call = 0, warn = 0, stop = 0;
		for (const spell &s : c.spells)
			for (int i = 0; i < s.calls; i++) {
				call++;
				switch (script_overrun_note(&overrun, s.spent, frame)) {
				case SCRIPT_OVERRUN_WARN:
					EXPECT_EQ(warn, 0);
					warn = call;
					break;
				case SCRIPT_OVERRUN_STOP:
					EXPECT_EQ(stop, 0);
					stop = call;
					break;
				case SCRIPT_OVERRUN_NONE:
					break;
				}
			}
		EXPECT_EQ(warn, c.warn);
		EXPECT_EQ(stop, c.stop);
	}
}

using LuaBounds = ScriptVideo;

TEST_F(LuaBounds, TickSlowerThanAFrameIsWarnedThenStopped)
{
	vek_script_t *script = load("slow.lua", R"(
-- the wall clock: os.clock counts CPU time, which a loaded machine
-- stretches past the 2 s bound
local ffi = require("ffi")
ffi.cdef[[
typedef struct { long sec; long nsec; } wall_time;
int clock_gettime(int clock, wall_time *t);
]]
local function now()
	local t = ffi.new("wall_time")
	ffi.C.clock_gettime(1, t)
	return tonumber(t.sec) + tonumber(t.nsec) * 1e-9
end
function script_tick(seconds)
	print("slow tick")
	local start = now()
	while now() - start < 0.3 do end
end
)");
	SlowTickStopped(slog, clock, script, "slow.lua");
}

TEST_F(PythonBounds, TickSlowerThanAFrameIsWarnedThenStopped)
{
	vek_script_t *script = load("slow.py", R"(
import time
def script_tick(seconds):
	print('slow tick')
	start = time.monotonic()
	while time.monotonic() - start < 0.3:
		pass
)");
	SlowTickStopped(slog, clock, script, "slow.py");
}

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
		ASSERT_NO_FATAL_FAILURE(EnteredOnceWhileAnotherTicks(slog, clock, script, ticking));
		EXPECT_EQ(stopped_lines(c.file), 1u);
		destroy(script);
	}
}

/* A pattern search that backtracks inside one C call, from a tick and from
 * a timer (through the strings' methods, the first error swallowed by a
 * pcall): each is stopped at the bound like a Lua loop, once, and calls
 * nothing more while another script ticks on. */
TEST_F(LuaBounds, LongPatternSearchesAreStopped)
{
	const struct {
		const char *file;
		const char *code;
	} cases[] = {
	    {"search-tick.lua", R"(
function script_tick(seconds)
	print("entered")
	string.find(string.rep('a', 20000), '.-.-.-b')
end
)"},
	    {"search-timer.lua", R"(
local subject = string.rep('a', 20000)
veklua.timer_add(function()
	print("entered")
	pcall(subject.gsub, subject, '.-.-.-b', '%0')
	subject:match('.-.-.-b')
end, 1)
)"},
	};
	vek_script_t *ticking = load("ticking.lua", R"(
function script_tick(seconds) print("ticked") end
)");
	ASSERT_TRUE(vek_script_loaded(ticking));
	for (const auto &c : cases) {
		SCOPED_TRACE(c.file);
		vek_script_t *script = load(c.file, c.code);
		ASSERT_TRUE(vek_script_loaded(script));
		flush();
		ASSERT_NO_FATAL_FAILURE(EnteredOnceWhileAnotherTicks(slog, clock, script, ticking));
		EXPECT_EQ(
		    slog.count(std::string("Script '") + c.file +
			       "' ran longer than 2 s on the graphics thread and was stopped; "
			       "the graphics thread calls it no more until it is reloaded"),
		    1u);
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

/* A load that declines, or runs too long at the top or in script_load
 * (also swallowing the error), leaves none of what it registered calling
 * into its closed state. */
TEST_F(LuaBounds, LoadsThatFailOrRunTooLongLeaveNothingCalling)
{
	const struct {
		const char *file;
		const char *code;
		bool overran;
	} cases[] = {
	    {"declines.lua", R"(
local function f() print("called") end
veklua.timer_add(f, 1)
veklua.vek_add_tick_callback(f)
return false
)",
	     false},
	    {"endless.lua", R"(
local function f() print("called") end
veklua.timer_add(f, 1)
while true do end
)",
	     true},
	    {"swallows.lua", R"(
local function f() print("called") end
function script_tick(seconds) print("called") end
function script_load(settings)
	veklua.vek_add_tick_callback(f)
	while true do pcall(function() while true do end end) end
end
)",
	     true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.file);
		vek_script_t *script = load(c.file, c.code);
		ASSERT_NE(script, nullptr);
		EXPECT_FALSE(vek_script_loaded(script));
		EXPECT_EQ(slog.count(std::string("Script '") + c.file +
				     "' ran longer than 5 s while loading and was stopped"),
			  c.overran ? 1u : 0u);
	}
	flush();
	ASSERT_TRUE(clock.advance(3));
	EXPECT_EQ(slog.count("called"), 0u);
}
