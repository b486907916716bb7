/* Listing, storing and finding windows; the window system is behind
 * x_session. */

#include "window-helpers-internal.hpp"
#include "base.h"
#include "bmem.h"
#include "text-helpers.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>

using vek_windows::x_session;

namespace
{

// The worst rating; best_window accepts only lower ones, so a window rated this way is never
// chosen.
constexpr int no_match = INT_MAX;

/* Compared without case against the whole executable name. */
const char *const excluded_exes[] = {
    "startmenuexperiencehost.exe",
    "applicationframehost.exe",
    "peopleexperiencehost.exe",
    "shellexperiencehost.exe",
    "microsoft.notes.exe",
    "systemsettings.exe",
    "textinputhost.exe",
    "searchapp.exe",
    "video.ui.exe",
    "searchui.exe",
    "lockapp.exe",
    "cortana.exe",
    "gamebar.exe",
    "tabtip.exe",
    "time.exe",
};

bool is_excluded_exe(const std::string &exe)
{
	for (const char *name : excluded_exes)
		if (astrcmpi(exe.c_str(), name) == 0)
			return true;
	return astrcmpi_n(exe.c_str(), "windowsinternal", strlen("windowsinternal")) == 0;
}

using vek_text::replace_all;

/* No part of a stored window text holds a ":". */
std::string encode(std::string text)
{
	// The "#" is escaped first; otherwise the one in "#3A" would be escaped again. "a#:b" becomes
	// "a#22#3Ab".
	replace_all(text, "#", "#22");
	replace_all(text, ":", "#3A");
	return text;
}

char *decode(const char *part)
{
	// Undoes encode in reverse order: the stored "#223A" must give the text "#3A", but expanding
	// "#22" first would turn it into ":". The caller frees the result with bfree.
	std::string text = part;
	replace_all(text, "#3A", ":");
	replace_all(text, "#22", "#");
	return bstrdup(text.c_str());
}

/* Capturable windows in the window manager's order, else in stacking order. */
std::vector<ms_window_t> window_order(x_session &session, enum ms_window_search_mode mode)
{
	std::vector<ms_window_t> windows;
	// The stacking order below is used whenever no listed window is capturable, not only when the
	// list is missing.
	for (ms_window_t window : session.client_list())
		if (session.capturable(window, mode))
			windows.push_back(window);
	if (!windows.empty())
		return windows;

	for (ms_window_t window : session.top_level())
		if (session.capturable(window, mode))
			windows.push_back(window);
	return windows;
}

void add_window(x_session &session, vek_property_t *p, ms_window_t window,
		ms_window_filter_t filter)
{
	std::string exe;
	if (!session.exe(window, exe) || is_excluded_exe(exe))
		return;

	std::string title = session.title(window);
	if (exe == "explorer.exe" && title.empty())
		return;

	std::string cls = session.window_class(window);
	if (filter && !filter(title.c_str(), cls.c_str(), exe.c_str()))
		return;

	std::string label = "[" + exe + "]: " + title;
	// Title, class and exe, in the order ms_build_window_strings reads them back. Escaping leaves
	// the two separators as the only colons.
	std::string value = encode(title) + ":" + encode(cls) + ":" + encode(exe);
	vek_property_list_add_string(p, label.c_str(), value.c_str());
}

// Rates how well a window fits: 0 is a full match for the priority, larger is worse, and no_match
// rules it out. Windows of this process are ruled out.
int window_rating(x_session &session, ms_window_t window, enum ms_window_priority priority,
		  const char *cls, const char *title, const char *exe)
{
	std::string cur_exe;
	if (!session.exe(window, cur_exe))
		return no_match;
	std::string cur_title = session.title(window);
	std::string cur_class = session.window_class(window);

	bool class_matches = astrcmpi(cur_class.c_str(), cls) == 0;
	bool exe_matches = astrcmpi(cur_exe.c_str(), exe) == 0;
	// Only the size of the comparison result counts; 0 means the titles are equal apart from case.
	int title_distance = std::abs(astrcmpi(cur_title.c_str(), title));

	/* Many unrelated browser windows share one class. */
	if (priority == MS_MATCH_CLASS && astrstri(cls, "Chrome"))
		priority = MS_MATCH_TITLE;

	bool uwp_core = strcmp(cls, "Windows.UI.Core.CoreWindow") == 0;
	// Windows of this class are held to an equal title whatever the priority, and under
	// MS_MATCH_EXE to an equal executable too.
	if (uwp_core || priority == MS_MATCH_TITLE) {
		if (title_distance != 0 || (uwp_core && priority == MS_MATCH_EXE && !exe_matches))
			return no_match;
		return 0;
	}

	if (priority == MS_MATCH_EXE)
		return exe_matches ? title_distance : no_match;

	if (!class_matches)
		return no_match;
	// A wrong executable costs 4096: a title result of 3 with the right one rates 3 and beats an
	// equal title with the wrong one, which rates 4096.
	return title_distance + (exe_matches ? 0 : 4096);
}

ms_window_t best_window(x_session &session, const std::vector<ms_window_t> &windows,
			enum ms_window_priority priority, const char *cls, const char *title,
			const char *exe)
{
	ms_window_t best = 0;
	int best_rating = no_match;
	for (ms_window_t window : windows) {
		int rating = window_rating(session, window, priority, cls, title, exe);
		// The strict comparison keeps the earlier window on a tie, so the order of the list
		// matters; 0 cannot be beaten and ends the search.
		if (rating < best_rating) {
			best = window;
			best_rating = rating;
			if (rating == 0)
				break;
		}
	}
	return best;
}

} // namespace

bool ms_get_window_exe(struct dstr *name, ms_window_t window)
{
	if (!name)
		return false;
	// The connection lasts for this call only. Without a display the name is "unknown" and the
	// result is still true.
	x_session session;
	std::string exe;
	if (!session.exe(window, exe))
		return false;
	dstr_copy(name, exe.c_str());
	return true;
}

void ms_get_window_title(struct dstr *name, ms_window_t window)
{
	if (!name)
		return;
	x_session session;
	std::string title = session.title(window);
	// With no title the caller's string is left as it was.
	if (!title.empty())
		dstr_copy(name, title.c_str());
}

void ms_get_window_class(struct dstr *window_class, ms_window_t window)
{
	if (!window_class)
		return;
	x_session session;
	std::string cls = session.window_class(window);
	if (!cls.empty())
		dstr_copy(window_class, cls.c_str());
}

bool ms_is_uwp_window(ms_window_t window)
{
	(void)window;
	return false;
}

ms_window_t ms_get_uwp_actual_window(ms_window_t parent)
{
	(void)parent;
	return 0;
}

void ms_build_window_strings(const char *str, char **window_class, char **title, char **exe)
{
	// Outputs are cleared first, so null input or fewer than three parts leaves them null.
	if (window_class)
		*window_class = nullptr;
	if (title)
		*title = nullptr;
	if (exe)
		*exe = nullptr;
	if (!str)
		return;

	// Splitting comes before decoding, so an escaped colon stays inside its part: "a#3Ab:Cls:app"
	// gives title "a:b", class "Cls" and exe "app".
	char **parts = strlist_split(str, ':', true);
	if (parts && parts[0] && parts[1] && parts[2]) {
		if (title)
			*title = decode(parts[0]);
		if (window_class)
			*window_class = decode(parts[1]);
		if (exe)
			*exe = decode(parts[2]);
	}
	strlist_free(parts);
}

void ms_fill_window_list(vek_property_t *p, enum ms_window_search_mode mode,
			 ms_window_filter_t filter)
{
	if (!p) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "ms_fill_window_list", "p");
		return;
	}

	x_session session;
	for (ms_window_t window : window_order(session, mode))
		add_window(session, p, window, filter);
}

// Keeps a stored choice visible when its window is not in the list: inserts it at idx as a
// disabled entry and returns true. An empty setting or one already listed changes nothing.
bool ms_check_window_property_setting(vek_properties_t *ppts, vek_property_t *p,
				      vek_data_t *settings, const char *val, size_t idx)
{
	(void)ppts;
	const char *cur = vek_data_get_string(settings, val);
	if (!p || !cur || !*cur)
		return false;

	size_t count = vek_property_list_item_count(p);
	for (size_t i = 0; i < count; i++) {
		const char *item = vek_property_list_item_string(p, i);
		if (item && strcmp(item, cur) == 0)
			return false;
	}
	/* Nothing can be inserted past the end of the list. */
	if (idx > count)
		return false;

	char *cls, *title, *exe;
	ms_build_window_strings(cur, &cls, &title, &exe);
	// Same form as the labels of add_window; a value without three parts gives "[]: ".
	std::string label = std::string("[") + (exe ? exe : "") + "]: " + (title ? title : "");
	bfree(cls);
	bfree(title);
	bfree(exe);

	vek_property_list_insert_string(p, idx, label.c_str(), cur);
	vek_property_list_item_disable(p, idx, true);
	return true;
}

ms_window_t ms_find_window(enum ms_window_search_mode mode, enum ms_window_priority priority,
			   const char *window_class, const char *title, const char *exe)
{
	if (!window_class)
		return 0;
	x_session session;
	return best_window(session, window_order(session, mode), priority, window_class, title,
			   exe);
}

// Searches in stacking order instead of the client list, so among equal ratings the topmost window
// wins.
ms_window_t ms_find_window_top_level(enum ms_window_search_mode mode,
				     enum ms_window_priority priority, const char *window_class,
				     const char *title, const char *exe)
{
	if (!window_class)
		return 0;

	/* No window is ever cloaked here, so only the capturable test
	 * applies. */
	x_session session;
	std::vector<ms_window_t> windows;
	for (ms_window_t window : session.top_level())
		if (session.capturable(window, mode))
			windows.push_back(window);
	return best_window(session, windows, priority, window_class, title, exe);
}
