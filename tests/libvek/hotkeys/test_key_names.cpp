#include "hotkeys_test.hpp"

#include <vek.h>

#include <X11/keysym.h>

#include <string>
#include <thread>
#include <vector>

using core_test::Core;

namespace
{

std::string key_text(vek_key_t key)
{
	struct dstr str = {};
	vek_key_to_str(key, &str);
	std::string text = str.text ? str.text : "";
	dstr_free(&str);
	return text;
}

/* The same answers with and without a core: the prefix tree and the
 * linear search must agree. */
void expect_lookups()
{
	const struct {
		const char *name;
		vek_key_t code;
	} cases[] = {
	    {"VEK_KEY_F1", (vek_key_t)29},
	    {"VEK_KEY_F10", (vek_key_t)38},
	    {"VEK_KEY_F35", VEK_KEY_F35},
	    /* case-sensitive */
	    {"vek_key_f1", VEK_KEY_NONE},
	    {"VEK_KEY_a", VEK_KEY_NONE},
	    /* the letter F: a name that is a prefix of others */
	    {"VEK_KEY_F", VEK_KEY_F},
	    {"VEK_KEY_MOUSE2", VEK_KEY_MOUSE2},
	    {"VEK_KEY_MOUSE29", VEK_KEY_MOUSE29},
	    /* ends inside the tree, where no name ends */
	    {"VEK_KEY_", VEK_KEY_NONE},
	    {"VEK_KEY_NUM", VEK_KEY_NONE},
	    {"VEK_KEY_0x", VEK_KEY_NONE},
	    /* goes on past a name, or differs inside a label */
	    {"VEK_KEY_F36", VEK_KEY_NONE},
	    {"VEK_KEY_F1 ", VEK_KEY_NONE},
	    {"VEK_KEY_NONEX", VEK_KEY_NONE},
	    {"VEK_KEY_DEAD_SEMIVOICED_SOUNX", VEK_KEY_NONE},
	    {"VEK_KEY_DEAD_SEMIVOICED_SOUND", VEK_KEY_DEAD_SEMIVOICED_SOUND},
	    {"VEK_KEY_NONE", VEK_KEY_NONE},
	    {"VEK_KEY_VK_OEM_CLEAR", (vek_key_t)635},
	    {"", VEK_KEY_NONE},
	    {nullptr, VEK_KEY_NONE},
	};
	for (const auto &c : cases)
		EXPECT_EQ(vek_key_from_name(c.name), c.code) << (c.name ? c.name : "(null)");

	for (int code = 0; code < VEK_KEY_LAST_VALUE; code++)
		ASSERT_EQ(vek_key_from_name(vek_key_to_name((vek_key_t)code)), code)
		    << vek_key_to_name((vek_key_t)code);
}

} // namespace

TEST(KeyNames, LinearSearchWithoutACore)
{
	ASSERT_EQ(vek, nullptr);
	expect_lookups();
}

/* Key events of the program's own windows carry X keysyms. */
TEST(KeyNames, KeysymsOfKeyEvents)
{
	const struct {
		uint32_t sym;
		vek_key_t key;
	} cases[] = {
	    {XK_a, VEK_KEY_A}, /* typed without shift */
	    {XK_A, VEK_KEY_A},
	    {XK_Return, VEK_KEY_RETURN},
	    {XK_KP_Enter, VEK_KEY_RETURN}, /* the other key of a virtual key */
	    {XK_F1, VEK_KEY_F1},
	    {XK_Shift_R, VEK_KEY_SHIFT},
	    {XK_KP_1, VEK_KEY_NUM1},
	    {XK_semicolon, VEK_KEY_SEMICOLON},
	    {XK_exclam, VEK_KEY_NONE},
	    {0, VEK_KEY_NONE},
	};
	for (const auto &c : cases)
		EXPECT_EQ(vek_key_from_keysym(c.sym), c.key) << std::hex << c.sym;
}

TEST_F(Core, KeyNamesThroughThePrefixTree)
{
	expect_lookups();
}

TEST_F(Core, FirstLookupsFromManyThreadsBuildTheTreeOnce)
{
	std::vector<std::thread> threads;
	std::vector<int> wrong(8, 0);
	for (size_t t = 0; t < wrong.size(); t++)
		threads.emplace_back([&wrong, t] {
			for (int code = 0; code < VEK_KEY_LAST_VALUE; code++)
				if (vek_key_from_name(vek_key_to_name((vek_key_t)code)) != code)
					wrong[t]++;
		});
	for (std::thread &thread : threads)
		thread.join();
	for (int n : wrong)
		EXPECT_EQ(n, 0);
}

TEST_F(Core, TranslationsSetDisplayTexts)
{
	EXPECT_EQ(hotkey_key_translation(VEK_KEY_NONE, "fallback"), nullptr);
	EXPECT_STREQ(hotkey_key_translation(VEK_KEY_INSERT, "fallback"), "fallback");
	EXPECT_EQ(key_text(VEK_KEY_PAUSE), "Pause");
	EXPECT_EQ(key_text(VEK_KEY_META), "Windows");

	struct vek_hotkeys_translations t = {};
	t.insert = "Einfg";
	t.pause = "Pausa";
	t.meta = "Super";
	t.numpad_num = "Numpad";   /* no "%1": " %1" is appended */
	t.mouse_num = " Maus %1 "; /* trimmed */
	t.left = "never read";
	t.escape = "Esc";
	vek_hotkeys_set_translations_s(&t, sizeof(t));

	EXPECT_STREQ(hotkey_key_translation(VEK_KEY_INSERT, nullptr), "Einfg");
	EXPECT_STREQ(hotkey_key_translation(VEK_KEY_ESCAPE, nullptr), "Esc");
	EXPECT_STREQ(hotkey_key_translation(VEK_KEY_NUM0, nullptr), "Numpad 0");
	EXPECT_STREQ(hotkey_key_translation(VEK_KEY_NUM9, nullptr), "Numpad 9");
	EXPECT_STREQ(hotkey_key_translation(VEK_KEY_MOUSE1, nullptr), "Maus 1");
	EXPECT_STREQ(hotkey_key_translation(VEK_KEY_MOUSE29, nullptr), "Maus 29");
	EXPECT_EQ(hotkey_key_translation(VEK_KEY_LEFT, nullptr), nullptr);
	EXPECT_EQ(hotkey_key_translation(VEK_KEY_NONE, "fallback"), nullptr);

	/* the platform's key texts show the set pause, meta and mouse texts */
	EXPECT_EQ(key_text(VEK_KEY_PAUSE), "Pausa");
	EXPECT_EQ(key_text(VEK_KEY_META), "Super");
	EXPECT_EQ(key_text(VEK_KEY_MOUSE3), "Maus 3");

	/* A record of size 8 holds only the insert text; the rest of the
	 * caller's memory is never read and other keys keep their texts. */
	const char *insert_only[1] = {"Ins"};
	vek_hotkeys_set_translations_s(
	    reinterpret_cast<const vek_hotkeys_translations *>(insert_only), 8);
	EXPECT_STREQ(hotkey_key_translation(VEK_KEY_INSERT, nullptr), "Ins");
	EXPECT_STREQ(hotkey_key_translation(VEK_KEY_PAUSE, nullptr), "Pausa");

	/* numbers replace every "%1"; a set pattern replaces the old texts */
	t = {};
	t.numpad_num = "%1 (Num %1)";
	vek_hotkeys_set_translations_s(&t, sizeof(t));
	EXPECT_STREQ(hotkey_key_translation(VEK_KEY_NUM7, nullptr), "7 (Num 7)");
	EXPECT_STREQ(hotkey_key_translation(VEK_KEY_MOUSE29, nullptr), "Maus 29");

	vek_hotkeys_set_translations_s(nullptr, sizeof(t));
}

/* Texts, the name tree and registrations all go with the core. */
TEST(HotkeyLifecycle, StartupAndShutdownTwiceLeaveNoAllocations)
{
	const int32_t before = bnum_allocs();
	for (int round = 0; round < 2; round++) {
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-core-test", nullptr));
		EXPECT_EQ(vek_key_from_name("VEK_KEY_F1"), VEK_KEY_F1);

		struct vek_hotkeys_translations t = {};
		t.pause = "Pausa";
		t.mouse_num = "Maus";
		vek_hotkeys_set_translations_s(&t, sizeof(t));
		vek_hotkeys_set_audio_hotkeys_translations("Stumm", nullptr, "a", "b");

		vek_hotkey_id id =
		    vek_hotkey_register_frontend("name", "description", nullptr, nullptr);
		vek_key_combination_t key = {0x4, VEK_KEY_A};
		vek_hotkey_load_bindings(id, &key, 1);
		vek_hotkey_pair_register_frontend("on", "On", "off", "Off", nullptr, nullptr,
						  nullptr, nullptr);
		vek_output_t *output = core_test::make_output("keeps its hotkeys");
		vek_hotkey_register_output(output, "out", "Out", nullptr, nullptr);

		vek_shutdown();
	}
	EXPECT_EQ(bnum_allocs(), before);
}
