/*
 * Checks how key codes turn into virtual keys and back, how keys and modifier combinations are
 * written as text, and what an unknown code or an absent display gives. The two text helpers let
 * the library write into a dstr, copy the result into a std::string and free the dstr, so the
 * tests compare plain values. Codes past the table are expected to give an empty result and an
 * error in the captured log. The last test removes DISPLAY from the process environment before it
 * starts the hotkey platform.
 */
#include "../platform/test_util.hpp"

#include <util/keys-platform.h>
#include <vek-hotkeys.h>

#include <cstdlib>

/* C callers may pass any int; C++ may not hold -1 in a vek_key_t. */
extern "C" const char *key_name_from_c(int code);

namespace
{

// When nothing is written the text pointer stays null, which becomes an empty string here.
std::string key_text(vek_key_t key)
{
	struct dstr str = {};
	vek_key_to_str(key, &str);
	std::string text = str.text ? str.text : "";
	dstr_free(&str);
	return text;
}

// A given start text is in the dstr before the call, which shows that the combination is appended:
// "Held" with alt and A gives "Held + Alt_L + A".
std::string combination_text(uint32_t modifiers, vek_key_t key, const char *start = nullptr)
{
	struct dstr str = {};
	if (start)
		dstr_copy(&str, start);
	vek_key_combination_to_str({modifiers, key}, &str);
	std::string text = str.text ? str.text : "";
	dstr_free(&str);
	return text;
}

constexpr uint32_t shift = 0x2, control = 0x4, alt = 0x8, command = 0x80;

} // namespace

TEST(KeyMapping, KeyCodesToVirtualKeysAndBack)
{
	// A vk of 0 means that the key has no virtual key. Code 636 is one past the last named code,
	// 635.
	const struct {
		vek_key_t key;
		int vk;
	} to_vk[] = {
	    {VEK_KEY_A, 0x41},       {VEK_KEY_0x41, 0x41},         {VEK_KEY_META, 0x5B},
	    {VEK_KEY_VK_LWIN, 0x5B}, {VEK_KEY_ENTER, 0},           {VEK_KEY_F24, 0x87},
	    {VEK_KEY_F25, 0},        {VEK_KEY_VK_OEM_CLEAR, 0xFE}, {VEK_KEY_MOUSE5, 0x06},
	    {VEK_KEY_NUM9, 0x69},    {VEK_KEY_0xB9, 0xB9},         {VEK_KEY_BACKTAB, 0xF5},
	    {(vek_key_t)636, 0},
	};
	for (const auto &c : to_vk)
		EXPECT_EQ(vek_key_to_virtual_key(c.key), c.vk) << (int)c.key;

	/* The lowest code wins over its hexadecimal-named twin; the Windows
	 * key maps back to its own code, not to VEK_KEY_META. */
	const struct {
		// VEK_KEY_A and VEK_KEY_0x41 both map to 0x41, so the way back must pick one. Values
		// without a key, such as 0x1000, give VEK_KEY_NONE.
		int vk;
		vek_key_t key;
	} from_vk[] = {
	    {0x41, VEK_KEY_A},      {0x30, VEK_KEY_0},      {0x5B, VEK_KEY_VK_LWIN},
	    {0x0D, VEK_KEY_RETURN}, {0x5E, VEK_KEY_0x5E},   {0xE2, VEK_KEY_BACKSLASH_RT102},
	    {0xFF, VEK_KEY_NONE},   {0x1000, VEK_KEY_NONE},
	};
	for (const auto &c : from_vk)
		EXPECT_EQ(vek_key_from_virtual_key(c.vk), c.key) << c.vk;
}

TEST(KeyNames, DisplayNamesFollowTheKeysymNames)
{
	const struct {
		vek_key_t key;
		const char *text;
	} cases[] = {
	    {VEK_KEY_A, "A"},
	    {VEK_KEY_5, "5"},
	    {VEK_KEY_F12, "F12"},
	    {VEK_KEY_F20, "F20"},
	    {VEK_KEY_RETURN, "Return"},
	    {VEK_KEY_PAGEUP, "Prior"},
	    {VEK_KEY_SHIFT, "Shift_L"},
	    {VEK_KEY_NUM5, "KP_5"},
	    {VEK_KEY_PLUS, "equal"},
	    {VEK_KEY_KANJI, "Kanji"},
	    {VEK_KEY_MOUSE4, "Mouse 4"},
	    {VEK_KEY_MOUSE29, "Mouse 29"},
	    {VEK_KEY_PAUSE, "Pause"},
	    {VEK_KEY_META, "Windows"},
	    /* No virtual key, or a code of the VK_ range: the table name. */
	    {VEK_KEY_ENTER, "VEK_KEY_ENTER"},
	    {VEK_KEY_F25, "VEK_KEY_F25"},
	    {VEK_KEY_VK_LWIN, "VEK_KEY_VK_LWIN"},
	    {VEK_KEY_0x41, "VEK_KEY_0x41"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(key_text(c.key), c.text) << (int)c.key;

	/* Nothing is written for no key. */
	struct dstr str = {};
	// The earlier text would reveal a call that clears or overwrites the string.
	dstr_copy(&str, "kept");
	vek_key_to_str(VEK_KEY_NONE, &str);
	EXPECT_STREQ(str.text, "kept");
	dstr_free(&str);
}

TEST(KeyNames, CombinationsJoinModifiersInTheirOrder)
{
	EXPECT_EQ(combination_text(control | shift, VEK_KEY_S), "Control_L + Shift_L + S");
	// The bits combine to 0x8E, and neither their values nor the order written here decides the
	// order of the names.
	EXPECT_EQ(combination_text(shift | alt | command | control, VEK_KEY_F20),
		  "Control_L + Windows + Alt_L + Shift_L + F20");
	// Without a key no separator may trail the last modifier.
	EXPECT_EQ(combination_text(command, VEK_KEY_NONE), "Windows");
	EXPECT_EQ(combination_text(0, VEK_KEY_MOUSE4), "Mouse 4");
	EXPECT_EQ(combination_text(0, VEK_KEY_NONE), "");
	EXPECT_EQ(combination_text(alt, VEK_KEY_A, "Held"), "Held + Alt_L + A");
}

TEST(KeyNames, TableNamesAndUnknownCodes)
{
	EXPECT_STREQ(vek_key_to_name(VEK_KEY_NONE), "VEK_KEY_NONE");
	EXPECT_STREQ(vek_key_to_name(VEK_KEY_F1), "VEK_KEY_F1");
	EXPECT_STREQ(vek_key_to_name((vek_key_t)470), "VEK_KEY_0x07");
	EXPECT_STREQ(vek_key_to_name((vek_key_t)635), "VEK_KEY_VK_OEM_CLEAR");

	// The capture has to exist before the queries, since their log lines are read from it below.
	vek_test::LogCapture log;
	EXPECT_STREQ(vek_key_to_name((vek_key_t)636), "");
	EXPECT_STREQ(key_name_from_c(-1), "");
	EXPECT_EQ(key_text((vek_key_t)636), "");
	EXPECT_FALSE(hotkey_platform_key_down((vek_key_t)636));
	EXPECT_NE(log.lines.find(std::to_string(LOG_ERROR) +
				 ":vek-hotkey: queried unknown key with code 636\n"),
		  std::string::npos);
	EXPECT_NE(log.lines.find(std::to_string(LOG_ERROR) +
				 ":vek-hotkey: queried unknown key with code -1\n"),
		  std::string::npos);
}

TEST(KeyState, WithoutADisplayEveryKeyIsUp)
{
	unsetenv("DISPLAY");
	ASSERT_TRUE(hotkey_platform_init());
	for (vek_key_t key : {VEK_KEY_A, VEK_KEY_SHIFT, VEK_KEY_META, VEK_KEY_MOUSE1})
		EXPECT_FALSE(hotkey_platform_key_down(key)) << (int)key;
	hotkey_platform_free();
	// The query must still answer after the platform is freed.
	EXPECT_FALSE(hotkey_platform_key_down(VEK_KEY_A));
}
