/*
 * Turns the hotkey lists of a Streamlabs collection into native hotkey bindings. ConvertSLHotkeys
 * walks a list, asks SLActionToHotkeyName for the native action and SLKeyToKeyName for the key of
 * each binding. Both build the name from the input where a pattern allows it and fall back to a
 * table of fixed pairs. Nothing is kept between calls; the caller owns the object that collects
 * the result.
 */
#include "other-formats.hpp"

#include <cstring>

namespace
{

struct NamePair {
	const char *from;
	const char *to;
};

const NamePair action_names[] = {
    {"SWITCH_TO_SCENE", "VEKBasic.SelectScene"}, {"TOGGLE_MUTE", "libvek.mute"},
    {"TOGGLE_UNMUTE", "libvek.unmute"},          {"PUSH_TO_MUTE", "libvek.push-to-mute"},
    {"PUSH_TO_TALK", "libvek.push-to-talk"},     {"GAME_CAPTURE_HOTKEY_START", "hotkey_start"},
    {"GAME_CAPTURE_HOTKEY_STOP", "hotkey_stop"},
};

const NamePair key_names[] = {
    {"Backquote", "VEK_KEY_ASCIITILDE"},
    {"Backspace", "VEK_KEY_BACKSPACE"},
    {"Tab", "VEK_KEY_TAB"},
    {"Space", "VEK_KEY_SPACE"},
    {"Period", "VEK_KEY_PERIOD"},
    {"Slash", "VEK_KEY_SLASH"},
    {"Backslash", "VEK_KEY_BACKSLASH"},
    {"Minus", "VEK_KEY_MINUS"},
    {"Comma", "VEK_KEY_COMMA"},
    {"Plus", "VEK_KEY_PLUS"},
    {"Quote", "VEK_KEY_APOSTROPHE"},
    {"Semicolon", "VEK_KEY_SEMICOLON"},
    {"NumpadSubtract", "VEK_KEY_NUMMINUS"},
    {"NumpadAdd", "VEK_KEY_NUMPLUS"},
    {"NumpadDecimal", "VEK_KEY_NUMPERIOD"},
    {"NumpadDivide", "VEK_KEY_NUMSLASH"},
    {"NumpadMultiply", "VEK_KEY_NUMASTERISK"},
    {"Enter", "VEK_KEY_RETURN"},
    {"CapsLock", "VEK_KEY_CAPSLOCK"},
    {"NumLock", "VEK_KEY_NUMLOCK"},
    {"ScrollLock", "VEK_KEY_SCROLLLOCK"},
    {"Pause", "VEK_KEY_PAUSE"},
    {"Insert", "VEK_KEY_INSERT"},
    {"Home", "VEK_KEY_HOME"},
    {"End", "VEK_KEY_END"},
    {"Escape", "VEK_KEY_ESCAPE"},
    {"Delete", "VEK_KEY_DELETE"},
    {"ArrowUp", "VEK_KEY_UP"},
    {"ArrowDown", "VEK_KEY_DOWN"},
    {"ArrowLeft", "VEK_KEY_LEFT"},
    {"ArrowRight", "VEK_KEY_RIGHT"},
    {"PageUp", "VEK_KEY_PAGEUP"},
    {"PageDown", "VEK_KEY_PAGEDOWN"},
    {"BracketLeft", "VEK_KEY_BRACKETLEFT"},
    {"BracketRight", "VEK_KEY_BRACKETRIGHT"},
};

bool StartsWith(const std::string &text, const char *prefix)
{
	return text.compare(0, strlen(prefix), prefix) == 0;
}

} // namespace

std::string SLKeyToKeyName(const std::string &code)
{
	// The length test limits this to one character behind the prefix: "Numpad7" becomes
	// VEK_KEY_NUM7, while "NumpadAdd" goes on to the table.
	if (code.size() == 7 && StartsWith(code, "Numpad"))
		return "VEK_KEY_NUM" + code.substr(6);
	if (StartsWith(code, "Key"))
		return "VEK_KEY_" + code.substr(3);
	if (StartsWith(code, "Digit"))
		return "VEK_KEY_" + code.substr(5);
	// At most three characters pass, so "F5" and "F12" are taken over as they stand.
	if (StartsWith(code, "F") && code.size() < 4)
		return "VEK_KEY_" + code;
	for (const NamePair &pair : key_names)
		if (code == pair.from)
			return pair.to;
	return {};
}

std::string SLActionToHotkeyName(const ImportJson &hotkey, const std::string &source_name)
{
	const std::string action = hotkey["actionName"].string_value();
	// The two visibility actions are bound to one scene item, so the native name ends in the
	// source's name; the actions in the table need no such suffix.
	if (action == "TOGGLE_SOURCE_VISIBILITY_SHOW")
		return "libvek.show_scene_item." + source_name;
	if (action == "TOGGLE_SOURCE_VISIBILITY_HIDE")
		return "libvek.hide_scene_item." + source_name;
	for (const NamePair &pair : action_names)
		if (action == pair.from)
			return pair.to;
	return {};
}

void ConvertSLHotkeys(ImportJson::object &hotkeys, const ImportJson &list,
		      const std::string &source_name)
{
	for (const ImportJson &hotkey : list.array_items()) {
		ImportJson::array bindings;
		for (const ImportJson &binding : hotkey["bindings"].array_items()) {
			const ImportJson &mods = binding["modifiers"];
			bindings.push_back(ImportJson::object{
			    {"control", mods["ctrl"]},
			    {"shift", mods["shift"]},
			    {"command", mods["meta"]},
			    {"alt", mods["alt"]},
			    {"key", SLKeyToKeyName(binding["key"].string_value())},
			});
		}
		// Assignment replaces an entry of the same name and leaves the others alone.
		// ConvertSLSceneItems depends on that when it adds the hotkeys of its items to those the
		// scene already has.
		hotkeys[SLActionToHotkeyName(hotkey, source_name)] = std::move(bindings);
	}
}
