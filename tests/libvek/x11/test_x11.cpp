/*
 * Runs the key state and window functions against a real X server and checks them with faked input
 * and purpose-made windows. Key tests press and release through XTest and query the platform
 * before, during or after. Window tests create windows whose properties claim a process, machine,
 * class or state, then list them and look them up by the stored text title:class:executable. The
 * windows overlap, so the order of creation sets the stacking order that many expectations rest
 * on. Each change is followed by XSync, because a query must not run ahead of requests still
 * waiting in the test's own connection.
 */
#include "xvfb_test.hpp"

#include <spawn.h>
#include <util/bmem.h>
#include <util/keys-platform.h>
#include <util/window-helpers.h>
#include <vek-properties.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <climits>
#include <memory>
#include <utility>
#include <vector>

namespace
{

using X11Test = XvfbTest;

/* ------------------------------------------------------------------------- */
/* Key state */

class X11Keys : public X11Test
{
      protected:
	// The platform starts after the base fixture and is freed before it, so it lives wholly within
	// the fixture's lifetime.
	void SetUp() override
	{
		X11Test::SetUp();
		ASSERT_TRUE(hotkey_platform_init());
	}
	void TearDown() override
	{
		hotkey_platform_free();
		X11Test::TearDown();
	}

	void button(unsigned int number, bool down)
	{
		// The last argument is the delay, so the event is due at once; XSync then returns only
		// when the server has handled it.
		XTestFakeButtonEvent(dpy, number, down, 0);
		XSync(dpy, False);
	}
};

struct held_case {
	const char *what;
	std::vector<vek_key_t> down; /* read down while held, up after */
	std::vector<vek_key_t> up;   /* read up all along */
};

// The held flag applies to the down list alone. Keys in the up list must read up in both phases,
// which catches a press that leaks to a neighbouring key.
void expect_keys(const held_case &c, bool held)
{
	for (vek_key_t key : c.down)
		EXPECT_EQ(hotkey_platform_key_down(key), held) << c.what << " key " << (int)key;
	for (vek_key_t key : c.up)
		EXPECT_FALSE(hotkey_platform_key_down(key)) << c.what << " key " << (int)key;
}

TEST_F(X11Keys, HeldKeysReadDown)
{
	// A sided modifier must read down under its general code and its own side only: Shift_R sets
	// VEK_KEY_SHIFT and VEK_KEY_VK_RSHIFT but not VEK_KEY_VK_LSHIFT. The keypad's Enter reads as
	// VEK_KEY_RETURN, while keypad 7 stays apart from the 7 of the main row.
	const struct {
		KeySym sym;
		held_case keys;
	} cases[] = {
	    {XK_a, {"a", {VEK_KEY_A, VEK_KEY_0x41}, {VEK_KEY_B, VEK_KEY_SHIFT}}},
	    {XK_F5, {"F5", {VEK_KEY_F5}, {VEK_KEY_F6}}},
	    {XK_Shift_R, {"Shift_R", {VEK_KEY_SHIFT, VEK_KEY_VK_RSHIFT}, {VEK_KEY_VK_LSHIFT}}},
	    {XK_Control_L,
	     {"Control_L", {VEK_KEY_CONTROL, VEK_KEY_VK_LCONTROL}, {VEK_KEY_VK_RCONTROL}}},
	    {XK_Super_R, {"Super_R", {VEK_KEY_META, VEK_KEY_VK_RWIN}, {VEK_KEY_VK_LWIN}}},
	    {XK_KP_Enter, {"KP_Enter", {VEK_KEY_RETURN}, {VEK_KEY_NUM0}}},
	    {XK_KP_7, {"KP_7", {VEK_KEY_NUM7}, {VEK_KEY_7}}},
	};

	for (const auto &c : cases) {
		// Checking before the press as well shows that no key is left down from the case before.
		expect_keys(c.keys, false);
		key(c.sym, true);
		expect_keys(c.keys, true);
		key(c.sym, false);
		expect_keys(c.keys, false);
	}
}

TEST_F(X11Keys, HeldMouseButtonsReadDown)
{
	// X counts the middle button as 2 and the right one as 3, while VEK_KEY_MOUSE2 is the right
	// and VEK_KEY_MOUSE3 the middle, so the two numbers swap.
	const struct {
		unsigned int button;
		held_case keys;
	} cases[] = {
	    {1, {"left", {VEK_KEY_MOUSE1}, {VEK_KEY_MOUSE2, VEK_KEY_MOUSE3}}},
	    {3, {"right", {VEK_KEY_MOUSE2}, {VEK_KEY_MOUSE1, VEK_KEY_MOUSE3}}},
	    {2, {"middle", {VEK_KEY_MOUSE3}, {VEK_KEY_MOUSE1, VEK_KEY_MOUSE2}}},
	};

	for (const auto &c : cases) {
		button(c.button, true);
		expect_keys(c.keys, true);
		button(c.button, false);
		expect_keys(c.keys, false);
	}
}

/* ------------------------------------------------------------------------- */
/* Windows */

/* A process other than this one, to own the test windows. */
class OtherProcess
{
      public:
	OtherProcess()
	{
		// The program's name matters: the tests expect "sleep" as the executable of windows
		// carrying this pid.
		const char *argv[] = {"sleep", "600", nullptr};
		EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char **>(argv),
				       environ),
			  0);
	}
	~OtherProcess()
	{
		// SIGKILL ends the child without waiting for its 600 seconds, and waitpid reaps it so that
		// no zombie remains.
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
	pid_t pid = 0;
};

std::string host_name()
{
	char name[HOST_NAME_MAX + 1] = {};
	// Passing one byte less than the buffer holds keeps the last zero in place, so the name is
	// terminated even if it was cut short.
	gethostname(name, sizeof(name) - 1);
	return name;
}

// A field left at null or 0 leaves its property off the window, apart from machine, which falls
// back to this host and is written only together with a pid.
struct window_options {
	const char *title = nullptr;        /* _NET_WM_NAME, UTF-8 */
	const char *latin1_title = nullptr; /* WM_NAME only */
	const char *window_class = nullptr;
	long pid = 0;
	const char *machine = nullptr; /* default: this host */
	const char *type = nullptr;    /* _NET_WM_WINDOW_TYPE_... */
	bool mapped = true;
	bool override_redirect = false;
	bool iconic = false;
	Window parent = 0;
};

class TestWindow
{
      public:
	TestWindow(Display *dpy, const window_options &o) : dpy(dpy)
	{
		XSetWindowAttributes attributes = {};
		attributes.override_redirect = o.override_redirect;
		Window parent = o.parent ? o.parent : DefaultRootWindow(dpy);
		// The windows share one position and size, and X places a new window above its siblings,
		// so a window created later covers the earlier ones.
		id = XCreateWindow(dpy, parent, 10, 10, 200, 100, 0, CopyFromParent, InputOutput,
				   CopyFromParent, CWOverrideRedirect, &attributes);

		if (o.title)
			set_title(o.title);
		if (o.latin1_title)
			XStoreName(dpy, id, o.latin1_title);
		if (o.window_class) {
			// The hint holds the instance name first and the class second. Lookups are expected to
			// use the class, so the instance is the same for every window.
			XClassHint hint = {const_cast<char *>("vek-instance"),
					   const_cast<char *>(o.window_class)};
			XSetClassHint(dpy, id, &hint);
		}
		if (o.pid) {
			// Xlib reads 32-bit property data as an array of long, even where long has 64 bits, so
			// the value is copied into a long first.
			long pid = o.pid;
			XChangeProperty(dpy, id, atom("_NET_WM_PID"), XA_CARDINAL, 32,
					PropModeReplace, (unsigned char *)&pid, 1);
			// A pid means something only on the machine that issued it. With a foreign name such
			// as "elsewhere.invalid" the executable is expected to read "unknown", although the
			// pid exists here.
			std::string machine = o.machine ? o.machine : host_name();
			// With format 8 the count is in bytes, and the terminating zero is not stored.
			XChangeProperty(dpy, id, XA_WM_CLIENT_MACHINE, XA_STRING, 8,
					PropModeReplace, (const unsigned char *)machine.c_str(),
					(int)machine.size());
		}
		if (o.type) {
			long type = (long)atom(o.type);
			XChangeProperty(dpy, id, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
					PropModeReplace, (unsigned char *)&type, 1);
		}
		if (o.iconic) {
			// WM_STATE holds the state and then the icon window, where 0 means none.
			long state[] = {IconicState, 0};
			XChangeProperty(dpy, id, atom("WM_STATE"), atom("WM_STATE"), 32,
					PropModeReplace, (unsigned char *)state, 2);
			long hidden = (long)atom("_NET_WM_STATE_HIDDEN");
			XChangeProperty(dpy, id, atom("_NET_WM_STATE"), XA_ATOM, 32,
					PropModeReplace, (unsigned char *)&hidden, 1);
		}
		// The window is mapped last, so its properties are in place by the time it appears.
		if (o.mapped)
			XMapWindow(dpy, id);
		XSync(dpy, False);
	}

	~TestWindow()
	{
		XDestroyWindow(dpy, id);
		XSync(dpy, False);
	}

	void set_title(const char *title)
	{
		// Only the UTF-8 title changes; a title given through latin1_title stays in WM_NAME.
		XChangeProperty(dpy, id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
				PropModeReplace, (const unsigned char *)title, (int)strlen(title));
		XSync(dpy, False);
	}

	/* Marks the window as a window manager's client. */
	void set_normal_state()
	{
		long state[] = {NormalState, 0};
		XChangeProperty(dpy, id, atom("WM_STATE"), atom("WM_STATE"), 32, PropModeReplace,
				(unsigned char *)state, 2);
		XSync(dpy, False);
	}

	// False asks the server to create the atom if it does not exist yet, so the result can be used
	// for writing properties straight away.
	Atom atom(const char *name) { return XInternAtom(dpy, name, False); }

	Display *dpy;
	Window id;
};

using item = std::pair<std::string, std::string>; /* label, value */

std::vector<item> window_list(enum ms_window_search_mode mode, ms_window_filter_t filter = nullptr)
{
	vek_properties_t *props = vek_properties_create();
	vek_property_t *list = vek_properties_add_list(
	    props, "window", "Window", VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	ms_fill_window_list(list, mode, filter);
	// Labels and values are copied into strings here, before the properties that hold the list are
	// destroyed.
	std::vector<item> items;
	for (size_t i = 0; i < vek_property_list_item_count(list); i++)
		items.emplace_back(vek_property_list_item_name(list, i),
				   vek_property_list_item_string(list, i));
	vek_properties_destroy(props);
	return items;
}

bool has_label(const std::vector<item> &items, const std::string &label)
{
	for (const item &i : items)
		if (i.first == label)
			return true;
	return false;
}

/* Finds the window a stored value names, as a capture source would. */
ms_window_t find_stored(const std::string &value, enum ms_window_priority priority,
			enum ms_window_search_mode mode = MS_INCLUDE_MINIMIZED)
{
	char *cls, *title, *exe;
	// The split also decodes, so the search gets "Editor: a:b#c" and not "Editor#3A a#3Ab#22c".
	// All three parts are freed here after the search.
	ms_build_window_strings(value.c_str(), &cls, &title, &exe);
	ms_window_t window = ms_find_window(mode, priority, cls, title, exe);
	bfree(cls);
	bfree(title);
	bfree(exe);
	return window;
}

using X11Windows = X11Test;

// Returning true keeps a window in the list; only the class is looked at.
bool no_remote(const char *, const char *window_class, const char *)
{
	return strcmp(window_class, "VekRemote") != 0;
}

TEST_F(X11Windows, ListsDescribesAndFindsAWindow)
{
	// Declared first and so destroyed last: the process outlives the windows that name its pid.
	OtherProcess other;
	TestWindow editor(
	    dpy, {.title = "Editor: a:b#c", .window_class = "VekTestApp", .pid = other.pid});
	// The byte e9 is Latin-1, and the list is expected to give it as the UTF-8 pair c3 a9.
	TestWindow cafe(dpy,
			{.latin1_title = "Caf\xe9", .window_class = "VekCafe", .pid = other.pid});
	TestWindow remote(dpy, {.title = "Remote",
				.window_class = "VekRemote",
				.pid = other.pid,
				.machine = "elsewhere.invalid"});
	TestWindow own(dpy, {.title = "Own", .window_class = "VekOwn", .pid = getpid()});
	TestWindow tool(dpy, {.title = "Palette",
			      .window_class = "VekTool",
			      .pid = other.pid,
			      .type = "_NET_WM_WINDOW_TYPE_UTILITY"});
	TestWindow popup(dpy, {.title = "Popup",
			       .window_class = "VekPopup",
			       .pid = other.pid,
			       .override_redirect = true});
	TestWindow unmapped(dpy, {.title = "Unmapped",
				  .window_class = "VekUnmapped",
				  .pid = other.pid,
				  .mapped = false});

	/* Topmost first; this process's own, tool, popup and unmapped
	 * windows are left out. */
	std::vector<item> items = window_list(MS_INCLUDE_MINIMIZED);
	// The editor was created first, so it lies lowest and comes last. Its value shows the encoding
	// of the title, a:b#c to a#3Ab#22c, while the label stays readable.
	const std::vector<item> expected = {
	    {"[unknown]: Remote", "Remote:VekRemote:unknown"},
	    {"[sleep]: Caf\xc3\xa9", "Caf\xc3\xa9:VekCafe:sleep"},
	    {"[sleep]: Editor: a:b#c", "Editor#3A a#3Ab#22c:VekTestApp:sleep"},
	};
	EXPECT_EQ(items, expected);

	std::vector<item> filtered = window_list(MS_INCLUDE_MINIMIZED, no_remote);
	EXPECT_FALSE(has_label(filtered, "[unknown]: Remote"));
	EXPECT_EQ(filtered.size(), 2u);

	// One dstr serves all the calls, and each replaces the text of the one before it.
	struct dstr text = {};
	ms_get_window_title(&text, editor.id);
	EXPECT_STREQ(text.text, "Editor: a:b#c");
	ms_get_window_class(&text, editor.id);
	EXPECT_STREQ(text.text, "VekTestApp");
	EXPECT_TRUE(ms_get_window_exe(&text, editor.id));
	EXPECT_STREQ(text.text, "sleep");
	// The executable of a window of this very process is refused, in line with its absence from
	// the list.
	EXPECT_FALSE(ms_get_window_exe(&text, own.id));
	dstr_free(&text);

	EXPECT_FALSE(ms_is_uwp_window(editor.id));
	EXPECT_EQ(ms_get_uwp_actual_window(editor.id), 0u);

	/* The stored text finds the window again under every priority. */
	for (auto priority : {MS_MATCH_CLASS, MS_MATCH_TITLE, MS_MATCH_EXE})
		EXPECT_EQ(find_stored(expected[2].second, priority), editor.id) << priority;
	// This search takes the parts themselves, so the title is passed without encoding.
	EXPECT_EQ(ms_find_window_top_level(MS_INCLUDE_MINIMIZED, MS_MATCH_CLASS, "VekTestApp",
					   "Editor: a:b#c", "sleep"),
		  editor.id);
	// Without a class nothing is found, even under title priority with an exact title.
	EXPECT_EQ(
	    ms_find_window(MS_INCLUDE_MINIMIZED, MS_MATCH_TITLE, nullptr, "Editor: a:b#c", "sleep"),
	    0u);
	// The text describes this process's own window exactly, so only the rule that leaves such
	// windows out can make the search fail.
	EXPECT_EQ(
	    find_stored("Own:VekOwn:" + std::string(program_invocation_short_name), MS_MATCH_CLASS),
	    0u);
}

TEST_F(X11Windows, MatchingRules)
{
	OtherProcess other;
	// Created before its sibling of the same class, this window lies beneath it, so a search that
	// took the topmost match would return the wrong one.
	TestWindow second(dpy, {.title = "Doc two", .window_class = "VekEditor", .pid = other.pid});
	TestWindow first(dpy, {.title = "Doc one", .window_class = "VekEditor", .pid = other.pid});
	TestWindow single(dpy, {.title = "Start", .window_class = "VekSingle", .pid = other.pid});
	TestWindow browser(
	    dpy, {.title = "Page A", .window_class = "Vek-Chrome-Test", .pid = other.pid});
	TestWindow same_remote(dpy, {.title = "Twin",
				     .window_class = "VekTwin",
				     .pid = other.pid,
				     .machine = "elsewhere.invalid"});
	TestWindow same_local(dpy, {.title = "Twin", .window_class = "VekTwin", .pid = other.pid});
	// Raising the remote twin puts it above the local one, so stacking alone would choose it and
	// the executable has to decide.
	XRaiseWindow(dpy, same_remote.id);
	XSync(dpy, False);

	/* The identical title wins over the window above it. */
	EXPECT_EQ(find_stored("Doc two:VekEditor:sleep", MS_MATCH_CLASS), second.id);

	/* A changed title is still found by class and executable. */
	single.set_title("Renamed");
	EXPECT_EQ(find_stored("Start:VekSingle:sleep", MS_MATCH_CLASS), single.id);

	/* Another executable is never chosen under executable priority. */
	EXPECT_EQ(find_stored("Doc one:VekEditor:other.bin", MS_MATCH_EXE), 0u);
	// Both documents have this class and executable, and the title picks between them.
	EXPECT_EQ(find_stored("Doc one:VekEditor:sleep", MS_MATCH_EXE), first.id);

	/* Title priority needs the exact title, whatever the class. */
	EXPECT_EQ(find_stored("Doc one:SomeClass:x", MS_MATCH_TITLE), first.id);
	// The beginning of a title is not enough: "Doc" matches neither "Doc one" nor "Doc two".
	EXPECT_EQ(find_stored("Doc:VekEditor:sleep", MS_MATCH_TITLE), 0u);

	/* A browser class is found only by its exact title. */
	EXPECT_EQ(find_stored("Page A:Vek-Chrome-Test:sleep", MS_MATCH_CLASS), browser.id);
	browser.set_title("Page B");
	// Class and executable still match, which was enough for the renamed VekSingle window above
	// but is not for a browser class.
	EXPECT_EQ(find_stored("Page A:Vek-Chrome-Test:sleep", MS_MATCH_CLASS), 0u);

	/* Same class and title: the matching executable beats the one above. */
	EXPECT_EQ(find_stored("Twin:VekTwin:sleep", MS_MATCH_CLASS), same_local.id);
	// The remote window's executable reads "unknown", so that text selects it over the local twin.
	EXPECT_EQ(find_stored("Twin:VekTwin:unknown", MS_MATCH_CLASS), same_remote.id);
}

TEST_F(X11Windows, MinimisedWindowsAndTheClientList)
{
	OtherProcess other;
	// This window is unmapped, yet its iconic state makes it count as minimised, where a merely
	// unmapped window is left out.
	TestWindow minimised(dpy, {.title = "Minimised",
				   .window_class = "VekMin",
				   .pid = other.pid,
				   .mapped = false,
				   .iconic = true});
	TestWindow shown(dpy, {.title = "Shown", .window_class = "VekShown", .pid = other.pid});

	/* A window manager's frame holding its client. */
	TestWindow frame(dpy, {});
	// The frame is declared first, so the child is destroyed before it. The other way round,
	// destroying the frame would take the child along and leave its id invalid.
	TestWindow framed(
	    dpy,
	    {.title = "Framed", .window_class = "VekFramed", .pid = other.pid, .parent = frame.id});
	// The framed window is not a direct child of the root, and this state marks it, not the frame,
	// as the client.
	framed.set_normal_state();

	std::vector<item> all = window_list(MS_INCLUDE_MINIMIZED);
	EXPECT_TRUE(has_label(all, "[sleep]: Minimised"));
	EXPECT_TRUE(has_label(all, "[sleep]: Framed"));
	std::vector<item> shown_only = window_list(MS_EXCLUDE_MINIMIZED);
	EXPECT_FALSE(has_label(shown_only, "[sleep]: Minimised"));
	EXPECT_TRUE(has_label(shown_only, "[sleep]: Shown"));

	EXPECT_EQ(find_stored("Minimised:VekMin:sleep", MS_MATCH_CLASS), minimised.id);
	// The same text finds the window in one mode and not in the other, so the mode limits searches
	// as well as lists.
	EXPECT_EQ(find_stored("Minimised:VekMin:sleep", MS_MATCH_CLASS, MS_EXCLUDE_MINIMIZED), 0u);
	EXPECT_EQ(find_stored("Framed:VekFramed:sleep", MS_MATCH_CLASS), framed.id);

	/* With a window manager's client list, its order and its windows
	 * count; the top-level search still sees every window. */
	Atom client_list = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
	// The framed window is left out on purpose: it still exists, so its absence below comes from
	// the client list alone.
	long clients[] = {(long)shown.id, (long)minimised.id};
	XChangeProperty(dpy, DefaultRootWindow(dpy), client_list, XA_WINDOW, 32, PropModeReplace,
			(unsigned char *)clients, 2);
	XSync(dpy, False);

	const std::vector<item> listed = {
	    {"[sleep]: Shown", "Shown:VekShown:sleep"},
	    {"[sleep]: Minimised", "Minimised:VekMin:sleep"},
	};
	EXPECT_EQ(window_list(MS_INCLUDE_MINIMIZED), listed);
	EXPECT_EQ(find_stored("Framed:VekFramed:sleep", MS_MATCH_CLASS), 0u);
	EXPECT_EQ(ms_find_window_top_level(MS_INCLUDE_MINIMIZED, MS_MATCH_CLASS, "VekFramed",
					   "Framed", "sleep"),
		  framed.id);

	/* When none of the listed windows can be captured, every window is
	 * looked at again. */
	EXPECT_TRUE(has_label(window_list(MS_EXCLUDE_MINIMIZED), "[sleep]: Shown"));
	// With the shown window unmapped and the other one minimised, no listed window passes
	// MS_EXCLUDE_MINIMIZED, which brings the framed one back.
	XUnmapWindow(dpy, shown.id);
	XSync(dpy, False);
	std::vector<item> fallback = window_list(MS_EXCLUDE_MINIMIZED);
	EXPECT_TRUE(has_label(fallback, "[sleep]: Framed"));

	// The property sits on the root window, so destroying the test windows would not remove it.
	XDeleteProperty(dpy, DefaultRootWindow(dpy), client_list);
	XSync(dpy, False);
}

} // namespace
