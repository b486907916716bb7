/* The Python host with the system's runtime: its search, the module of each
 * script, entry points, the script log and hooks on a running core. The
 * interpreter starts once per process, so each case runs in its own. */

#include "script_fixture.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

using namespace script_test;

namespace
{

// Starts the system's runtime before the case body runs, for cases whose subject is a script and
// not the search. PythonRuntime is the bare ScriptHost instead, because its cases call
// vek_scripting_load_python themselves and check what each call leaves behind. In all of them the
// program's own messages are read from `log` and the lines a script prints from `slog`.
class PythonHost : public ScriptHost
{
      protected:
	void SetUp() override
	{
		ScriptHost::SetUp();
		// A fatal assertion in the base SetUp only returns from that function, so it has to be
		// asked for here, or Python would be started on a host that is not up.
		if (HasFatalFailure())
			return;
		ASSERT_TRUE(vek_scripting_load_python(""));
	}
};

using PythonCallbacks = PythonVideo;

using PythonRuntime = ScriptHost;

// Gives "0.0" until a library has been opened, then the major and minor number, such as "3.11".
std::string version()
{
	char text[16];
	vek_scripting_python_version(text, sizeof(text));
	return text;
}

} // namespace

TEST_F(PythonRuntime, SearchBindsTheSystemsRuntimeOnce)
{
	EXPECT_EQ(version(), "0.0");

	/* A home folder named for another version, whose lib/ holds a library
	 * named for 3.9 without the runtime's symbols. */
	fs::path home = dir / "python3.10";
	fs::create_directories(home / "lib");
	fs::copy_file(FAKE_PYTHON_RUNTIME, home / "lib" / "libpython3.9.so.1.0");
	// The library opens but lacks PyType_Ready, so the load fails at the import of symbols and not
	// at the search.
	EXPECT_FALSE(vek_scripting_load_python(home.c_str()));
	EXPECT_EQ(log.count(LOG_WARNING, "[Python] Failed to import: PyType_Ready"), 1u);
	// The version follows the library's name, not the 3.10 of its folder, and can still be read
	// after the failed import.
	EXPECT_EQ(version(), "3.9");
	// RTLD_NOLOAD gives a handle only for a library already in the process and loads nothing
	// itself, so null shows that the host closed the one it refused.
	EXPECT_EQ(dlopen((home / "lib" / "libpython3.9.so.1.0").c_str(), RTLD_NOW | RTLD_NOLOAD),
		  nullptr);

	fs::path empty = dir / "empty";
	fs::create_directories(empty);
	EXPECT_FALSE(vek_scripting_load_python(empty.c_str()));
	EXPECT_EQ(
	    log.count(LOG_WARNING, "[Python] Could not load library: " + empty.string() + "/"),
	    1u);
	EXPECT_FALSE(vek_scripting_python_loaded());

	// Two failed searches do not spoil a later one: the empty text picks the system's runtime.
	ASSERT_TRUE(vek_scripting_load_python(""));
	EXPECT_EQ(version(), "3.11");
	EXPECT_TRUE(vek_scripting_python_loaded());
	// Once a runtime is bound, the folder is no longer looked at: the same empty folder that
	// failed above now gives true, and the version stays 3.11.
	ASSERT_TRUE(vek_scripting_load_python(empty.c_str()));
	EXPECT_EQ(version(), "3.11");

	// The first print ends without a newline, so its text is held until the second one ends the
	// line. The log gets one entry, not two.
	vek_script_t *script = load("printer.py", "print('half ', end='')\nprint('and whole')\n");
	ASSERT_TRUE(vek_script_loaded(script));
	std::vector<ScriptLine> lines = slog.lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].text, "half and whole");
	EXPECT_EQ(lines[0].level, LOG_INFO);
	EXPECT_EQ(lines[0].script, script);
}

TEST_F(PythonRuntime, BindingThatFailsToImportStopsPythonForGood)
{
	/* Found before the data folder, which the host appends to the path. */
	write("shadow/vekpython.py", "raise ImportError('shadowed')\n");
	// The interpreter reads PYTHONPATH when it starts, so it must be set before the load.
	setenv("PYTHONPATH", (dir / "shadow").c_str(), 1);
	EXPECT_FALSE(vek_scripting_load_python(""));
	unsetenv("PYTHONPATH");
	EXPECT_EQ(log.count(LOG_WARNING,
			    "[Python] Error importing vekpython.py', unloading vek-python"),
		  1u);
	EXPECT_EQ(log.count(LOG_WARNING, "[Python] Failed to load python plugin"), 1u);
	// The variable is gone by now and the call is still refused: the failure is remembered for the
	// process.
	EXPECT_FALSE(vek_scripting_load_python(""));
	EXPECT_FALSE(vek_scripting_python_loaded());

	// A script made without Python is still an object the caller owns and must destroy; it is just
	// not loaded.
	vek_script_t *script = load("later.py", "print('ran')\n");
	ASSERT_NE(script, nullptr);
	EXPECT_FALSE(vek_script_loaded(script));
	/* Host stop after the failed start destroys nothing twice. */
	destroy(script);
	vek_scripting_unload();
	// Stopping and starting the host brings scripting back but does not clear the Python failure.
	ASSERT_TRUE(vek_scripting_load());
	EXPECT_FALSE(vek_scripting_load_python(""));
}

TEST_F(PythonHost, ModuleIsTheFileNameWithoutItsFinalPy)
{
	// Importing "my.pyramid" would make Python import "my" first and so run this file. Its line
	// missing from the log shows that the dotted name is refused before any import.
	write("my.py", "print('my ran')\n");
	vek_script_t *scene = load("scene.py", "print('module ' + __name__)\n");
	vek_script_t *dotted = load("my.pyramid.py", "print('pyramid ran')\n");
	// Without its final .py the name is "json.tools", which Python would look up inside the
	// standard library's json package.
	vek_script_t *library = load("json.tools.py", "print('tools ran')\n");

	EXPECT_TRUE(vek_script_loaded(scene));
	EXPECT_EQ(slog.texts(scene), std::vector<std::string>{"module scene"});
	// A refused script is not null, but neither the load nor a later reload runs its code.
	for (vek_script_t *refused : {dotted, library}) {
		ASSERT_NE(refused, nullptr);
		EXPECT_FALSE(vek_script_loaded(refused));
		EXPECT_FALSE(vek_script_reload(refused));
	}
	EXPECT_EQ(slog.count("my ran"), 0u);
	EXPECT_EQ(slog.count("pyramid ran"), 0u);
	EXPECT_EQ(slog.count("tools ran"), 0u);
}

// The second script's count is the telling one: its load finds the folder already on sys.path, and
// a second entry would print 2.
TEST_F(PythonHost, ScriptsOfOneFolderAddItOnce)
{
	/* The module's own attributes come after its import. */
	const std::string code = "import sys\n"
				 "def script_load(settings):\n"
				 "\tprint(str(sys.path.count(script_path())))\n"
				 "\tprint(script_path() == __script_dir__)\n";
	vek_script_t *first = load("one.py", code);
	vek_script_t *second = load("two.py", code);
	EXPECT_EQ(slog.texts(first), (std::vector<std::string>{"1", "True"}));
	EXPECT_EQ(slog.texts(second), (std::vector<std::string>{"1", "True"}));
}

TEST_F(PythonHost, EntryPointsAndReloadOfChangedCode)
{
	vek_script_t *bare = load("bare.py", "x = 1\n");
	ASSERT_TRUE(vek_script_loaded(bare));
	// A script with no script_properties gives an empty sheet, not null, and the caller destroys
	// it like any other.
	vek_properties_t *empty = vek_script_get_properties(bare);
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(vek_properties_first(empty), nullptr);
	vek_properties_destroy(empty);

	// The code uses vekpython without importing it, so the host must have put the name into the
	// module before it calls an entry point. The defaults are set before script_load, which is why
	// that prints 7 with no settings given.
	vek_script_t *script = load("entry.py", R"(
def script_description():
	return 'first'
def script_defaults(settings):
	vekpython.vek_data_set_default_int(settings, 'n', 7)
def script_load(settings):
	print('load one ' + str(vekpython.vek_data_get_int(settings, 'n')))
def script_update(settings):
	print('update one')
def script_properties():
	props = vekpython.vek_properties_create()
	vekpython.vek_properties_add_int(props, 'n', 'N', 0, 10, 1)
	return props
def script_unload():
	print('unload one')
)");
	ASSERT_TRUE(vek_script_loaded(script));
	EXPECT_STREQ(vek_script_get_description(script), "first");
	vek_properties_t *props = vek_script_get_properties(script);
	ASSERT_NE(props, nullptr);
	EXPECT_NE(vek_properties_get(props, "n"), nullptr);
	vek_properties_destroy(props);

	// The new file has no script_unload, so the "unload one" expected below can only come from the
	// old module, called before the new code takes its place.
	write("entry.py", "def script_load(settings):\n\tprint('load two')\n"
			  "def script_update(settings):\n\tprint('update two')\n");
	ASSERT_TRUE(vek_script_reload(script));
	// Each load is followed by an update: load, update, then on reload the old unload, the new
	// load and the new update.
	EXPECT_EQ(slog.texts(script), (std::vector<std::string>{"load one 7", "update one",
								"unload one", "load two",
								"update two"}));
}

TEST_F(PythonHost, LogLinesAndErrors)
{
	vek_script_t *script = load("log.py", R"(
import vekpython
vekpython.script_log_no_endl(vekpython.LOG_WARNING, 'a')
vekpython.script_log(vekpython.LOG_WARNING, 'b\nc')
def script_load(settings):
	raise ValueError('broken')
)");
	// An exception in script_load is reported but does not make the script count as not loaded.
	ASSERT_TRUE(vek_script_loaded(script));
	std::vector<ScriptLine> lines = slog.lines();
	ASSERT_GE(lines.size(), 3u);
	// The 'a' waits for the end of its line and is joined by the 'b' of the next call, whose
	// newline closes "ab". The rest, "c", is ended by script_log itself.
	EXPECT_EQ(lines[0].text, "ab");
	EXPECT_EQ(lines[1].text, "c");
	EXPECT_EQ(lines[0].level, LOG_WARNING);
	std::vector<std::string> warnings = log.at(LOG_WARNING);
	// rfind with position 0 tests for a prefix, so the text after the colon is left open.
	EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string &w) {
		return w.rfind("[Python] Python failure in load_python_script:", 0) == 0;
	}));
	// The traceback goes to the script's log as separate error lines, and Python ends it with the
	// exception's type and message.
	bool traced = std::any_of(lines.begin(), lines.end(), [](const ScriptLine &l) {
		return l.level == LOG_ERROR && l.text == "ValueError: broken";
	});
	EXPECT_TRUE(traced);
}

TEST_F(PythonHost, HookFunctionsNeedAScriptAndPlainFunctions)
{
	// The worker waits for the event that script_load sets last, so it asks for its hook after the
	// script's own hooks are made. It runs outside any call the host makes into the script, and so
	// gets a RuntimeError.
	vek_script_t *script = load("thread.py", R"(
import threading
import vekpython
ready = threading.Event()
class Holder:
	def method(self, seconds):
		pass
def own_thread():
	ready.wait()
	try:
		vekpython.vek_add_tick_callback(lambda s: None)
	except RuntimeError as e:
		print('raised ' + str(e))
worker = threading.Thread(target=own_thread)
worker.start()
def script_load(settings):
	vekpython.vek_add_tick_callback(Holder().method)
	print('bound ' + str(vekpython.vek_hotkey_register_frontend('py.key', 'Key', Holder().method)))
	vekpython.vek_add_tick_callback(lambda s: None)
	ready.set()
)");
	ASSERT_TRUE(vek_script_loaded(script));
	// The worker prints in its own time, so the line is waited for, not just counted.
	ASSERT_TRUE(slog.wait_for("raised No active script, report this to Zarvik"));
	// The number is 2^64 - 1, returned for a bound method in place of a hotkey id.
	EXPECT_EQ(slog.count("bound 18446744073709551615"), 1u);
	EXPECT_EQ(hotkey_named("py.key"), VEK_INVALID_HOTKEY_ID);
	/* The bound method made no hook, the lambda one. */
	destroy(script);
	vek_scripting_unload();
	// Of four attempts, two bound methods in script_load and the worker's lambda are turned down;
	// the lambda in script_load is the one counted.
	EXPECT_EQ(log.count(LOG_INFO, "[Scripting] Total detached callbacks: 1"), 1u);
	ASSERT_TRUE(vek_scripting_load());
}

TEST_F(PythonCallbacks, TicksTimersAndPrintsOnTheGraphicsThread)
{
	// An interval of 0 fires the timer on each frame, so three frames give three timer lines.
	// Ticks of zero seconds are left out of the count.
	vek_script_t *script = load("x.py", R"(
import vekpython
def every():
	print('timer')
def script_tick(seconds):
	if seconds > 0:
		print('tick')
vekpython.timer_add(every, 0)
)");
	ASSERT_TRUE(vek_script_loaded(script));
	flush();
	ASSERT_TRUE(clock.advance(3));
	std::vector<std::string> texts = slog.texts(script);
	EXPECT_EQ(std::count(texts.begin(), texts.end(), "tick"), 3);
	EXPECT_EQ(std::count(texts.begin(), texts.end(), "timer"), 3);
	// Script lines are repeated in the program's log with the language and file name in front.
	EXPECT_EQ(log.count(LOG_INFO, "[Python: x.py] tick"), 3u);
}

TEST_F(PythonCallbacks, AFailingTickIsPrintedOnceUntilItSucceedsAgain)
{
	vek_script_t *script = load("failing.py", R"(
import vekpython
failing = True
def script_update(settings):
	global failing
	failing = vekpython.vek_data_get_bool(settings, "fail")
def script_tick(seconds):
	if failing:
		raise ValueError("broken tick")
)",
				    R"({"fail": true})");
	ASSERT_TRUE(vek_script_loaded(script));
	// Adds 1 for each warning that begins with the tick's failure text, whatever follows it.
	auto failures = [&] {
		size_t n = 0;
		for (const std::string &line : log.at(LOG_WARNING))
			n += line.rfind("[Python] Python failure in python_tick:", 0) == 0;
		return n;
	};
	// Five frames fail in a row and give one report.
	ASSERT_TRUE(clock.advance(5));
	EXPECT_EQ(failures(), 1u);

	/* a good tick between two failing spells: one report per spell */
	for (bool fail : {false, true}) {
		// script_update copies the setting into the module's flag. Four good frames end the first
		// spell, then four failing ones start a second, so the total goes from 1 to 2.
		vek_data_t *settings = vek_data_create();
		vek_data_set_bool(settings, "fail", fail);
		vek_script_update(script, settings);
		vek_data_release(settings);
		ASSERT_TRUE(clock.advance(4));
	}
	EXPECT_EQ(failures(), 2u);
}

TEST_F(PythonCallbacks, SignalsHotkeysAndButtonsUntilRemoved)
{
	vek_data_t *settings = vek_data_create();
	vek_source_t *source = vek_source_create("color_source", "box", settings, nullptr);
	vek_data_release(settings);
	ASSERT_NE(source, nullptr);

	// script_load looks the source up as "box", script_update as "crate", because the case renames
	// it in between. The functions passed for removal are the same objects that were connected.
	vek_script_t *script = load("hooks.py", R"(
import vekpython as v
def pressed(down):
	print('pressed ' + str(down))
def renamed(cd):
	print('renamed to ' + v.calldata_string(cd, 'new_name'))
def anything(name, cd):
	print('signal ' + name)
def clicked(props, prop):
	print('clicked ' + v.vek_property_name(prop))
	return True
def script_load(settings):
	print('id ' + str(v.vek_hotkey_register_frontend('py.key', 'Key', pressed)))
	source = v.vek_get_source_by_name('box')
	handler = v.vek_source_get_signal_handler(source)
	v.signal_handler_connect(handler, 'rename', renamed)
	v.signal_handler_connect_global(handler, anything)
	v.vek_source_release(source)
def script_update(settings):
	if v.vek_data_get_bool(settings, 'off'):
		source = v.vek_get_source_by_name('crate')
		handler = v.vek_source_get_signal_handler(source)
		v.signal_handler_disconnect(handler, 'rename', renamed)
		v.signal_handler_disconnect_global(handler, anything)
		v.vek_source_release(source)
		v.vek_hotkey_unregister(pressed)
def script_properties():
	props = v.vek_properties_create()
	v.vek_properties_add_button(props, 'yes', 'Yes', clicked)
	return props
)");
	ASSERT_TRUE(vek_script_loaded(script));
	flush();
	vek_hotkey_id id = hotkey_named("py.key");
	ASSERT_NE(id, VEK_INVALID_HOTKEY_ID);
	EXPECT_EQ(slog.texts(script)[0], "id " + std::to_string(id));

	// One rename reaches both the handler of that signal and the global one, and both have printed
	// when the call returns.
	vek_source_set_name(source, "crate");
	std::vector<std::string> texts = slog.texts(script);
	EXPECT_EQ(std::count(texts.begin(), texts.end(), "renamed to crate"), 1);
	EXPECT_EQ(std::count(texts.begin(), texts.end(), "signal rename"), 1);

	vek_key_combination_t key = {0, VEK_KEY_F5};
	vek_hotkey_load_bindings(id, &key, 1);
	vek_hotkey_inject_event(key, true);
	// Only a press is injected. The release line is waited for as the later of the two, so the
	// press can be counted afterwards.
	ASSERT_TRUE(slog.wait_for("pressed False"));
	// Hotkey functions run on the scripting worker, not on the thread that injects the key. Linux
	// keeps 15 characters of a thread's name, hence the cut text.
	for (const ScriptLine &line : slog.lines())
		if (line.text.rfind("pressed", 0) == 0)
			EXPECT_EQ(line.thread, "scripting: defe");
	EXPECT_EQ(slog.count("pressed True"), 1u);

	vek_properties_t *props = vek_script_get_properties(script);
	ASSERT_NE(props, nullptr);
	EXPECT_TRUE(vek_property_button_clicked(vek_properties_get(props, "yes"), nullptr));
	EXPECT_EQ(slog.count("clicked yes"), 1u);

	vek_data_t *off = vek_data_create_from_json(R"({"off": true})");
	vek_script_update(script, off);
	vek_data_release(off);
	flush();
	size_t lines = slog.texts(script).size();
	// With both handlers gone the rename adds no line. It also restores the name that script_load
	// needs when the script is reloaded below.
	vek_source_set_name(source, "box");
	EXPECT_EQ(slog.texts(script).size(), lines);
	EXPECT_EQ(hotkey_named("py.key"), VEK_INVALID_HOTKEY_ID);

	/* After an unload the sheet's button calls nothing. */
	ASSERT_TRUE(vek_script_reload(script));
	EXPECT_FALSE(vek_property_button_clicked(vek_properties_get(props, "yes"), nullptr));
	EXPECT_EQ(slog.count("clicked yes"), 1u);
	// The sheet outlives the reload and still belongs to the caller.
	vek_properties_destroy(props);
	vek_source_release(source);
}

namespace
{

/* The folder an operator may choose for Python, as each kind is laid out
 * on this system, and what loading from it gives. */
struct FolderCase {
	// Also the test's name; LoadsOrSaysWhy compares it with "EmptyText" and "Venv", so those two
	// must be renamed in both places.
	const char *name;
	/* Builds the folder below dir; returns its path ("" for none). */
	std::string (*make)(const fs::path &dir);
	bool loads;
	/* The runtime file reported; empty: under the folder's lib/. */
	const char *library;
	/* sys.prefix the interpreter reports; empty: the folder itself. */
	const char *prefix;
};

// Ties the cases to Python 3.11 in the x86-64 multiarch folder.
const char system_runtime[] = "/usr/lib/x86_64-linux-gnu/libpython3.11.so.1.0";

std::string make_venv(const fs::path &dir)
{
	fs::path venv = dir / "venv";
	const std::string command = "/usr/bin/python3 -m venv --without-pip " + venv.string();
	// The empty path returned here fails the case's check on folder.empty(); otherwise it would
	// load the system's runtime as if it were the venv.
	if (system(command.c_str()) != 0)
		return {};
	/* A module only the venv's site-packages holds. */
	std::ofstream(venv / "lib/python3.11/site-packages/venvmark.py") << "mark = 'venv'\n";
	return venv.string();
}

// A folder with a lib/ of its own: the runtime is reported by the link's path, and the linked
// standard library lets the interpreter take this folder as its prefix.
std::string make_links(const fs::path &dir)
{
	fs::path home = dir / "python-home";
	fs::create_directories(home / "lib");
	fs::create_symlink(system_runtime, home / "lib/libpython3.11.so.1.0");
	fs::create_directory_symlink("/usr/lib/python3.11", home / "lib/python3.11");
	return home.string();
}

std::string make_empty(const fs::path &dir)
{
	fs::create_directories(dir / "nothing");
	return (dir / "nothing").string();
}

// The configuration names a home that does not exist, so no runtime can be found through it.
std::string make_venv_without_runtime(const fs::path &dir)
{
	fs::create_directories(dir / "orphan/bin");
	std::ofstream(dir / "orphan/pyvenv.cfg")
	    << "home = " << (dir / "gone/bin").string() << "\nversion = 3.11.2\n";
	return (dir / "orphan").string();
}

const FolderCase folder_cases[] = {
    {"EmptyText", [](const fs::path &) { return std::string(); }, true, system_runtime, "/usr"},
    {"Usr", [](const fs::path &) { return std::string("/usr"); }, true, system_runtime, "/usr"},
    {"UsrWithSlash", [](const fs::path &) { return std::string("/usr/"); }, true, system_runtime,
     "/usr"},
    {"Venv", make_venv, true, system_runtime, ""},
    {"FolderOfLinks", make_links, true, "", ""},
    {"EmptyFolder", make_empty, false, "", ""},
    {"VenvOfMissingInstallation", make_venv_without_runtime, false, "", ""},
};

// Built on the bare host, since the case itself loads Python from the folder under test.
class PythonFolder : public ScriptHost, public ::testing::WithParamInterface<FolderCase>
{
};

std::string library()
{
	char text[512];
	vek_scripting_python_library(text, sizeof(text));
	return text;
}

} // namespace

TEST_P(PythonFolder, LoadsOrSaysWhy)
{
	const FolderCase &c = GetParam();
	const std::string folder = c.make(dir);
	ASSERT_EQ(folder.empty(), std::string(c.name) == "EmptyText");
	const bool loaded = vek_scripting_load_python(folder.c_str());
	ASSERT_EQ(loaded, c.loads);
	EXPECT_EQ(vek_scripting_python_loaded(), c.loads);
	if (!c.loads) {
		// The warning names the folder that was chosen, even where a pyvenv.cfg sends the search
		// elsewhere.
		EXPECT_EQ(
		    log.count(LOG_WARNING, "[Python] Could not load library: " + folder + "/"), 1u);
		EXPECT_EQ(library(), "");
		return;
	}

	EXPECT_EQ(version(), "3.11");
	/* The system's runtime may be reached through /lib (merged /usr); a
	 * folder's own runtime is named by its path there. */
	const std::string found = library();
	if (*c.library)
		EXPECT_TRUE(fs::equivalent(found, c.library)) << found;
	else
		EXPECT_EQ(found, folder + "/lib/libpython3.11.so.1.0");
	EXPECT_EQ(log.count(LOG_INFO, "[Python] Runtime 3.11 from " + found), 1u);

	/* The standard library and, in a venv, its own packages. */
	vek_script_t *script = load("where.py", "import sys, json\n"
						"print(sys.prefix)\n"
						"try:\n"
						"\timport venvmark\n"
						"\tprint(venvmark.mark)\n"
						"except ImportError:\n"
						"\tprint('no venv')\n");
	// A standard library that cannot be found would stop the script at its import of json, outside
	// the try.
	ASSERT_TRUE(vek_script_loaded(script));
	const std::string prefix = *c.prefix ? c.prefix : folder;
	const bool venv = std::string(c.name) == "Venv";
	EXPECT_EQ(slog.texts(script),
		  (std::vector<std::string>{prefix, venv ? "venv" : "no venv"}));
}

// GoogleTest builds each test's name from this text, so a case name must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Folders, PythonFolder, ::testing::ValuesIn(folder_cases),
			 [](const ::testing::TestParamInfo<FolderCase> &info) {
				 return std::string(info.param.name);
			 });
