/* The tree writes its compact text itself; it must be byte for byte what the
 * JSON library's own compact dump gives for the same tree, since saved files
 * and peers compare and parse it. */
#include <gtest/gtest.h>

#include <vek-data.h>

#include <jansson.h>

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace
{

std::string library_dump(json_t *root)
{
	char *text = json_dumps(root, JSON_PRESERVE_ORDER | JSON_COMPACT);
	std::string out = text ? text : "";
	free(text);
	return out;
}

/* The tree's text must hold what the tree holds, in the very bytes the
 * library's dump gives for the same members in the same order. */
void expect_library_form(const std::string &written, json_t *content)
{
	json_error_t error;
	json_t *reread = json_loads(written.c_str(), 0, &error);
	ASSERT_NE(reread, nullptr) << error.text;
	if (content) {
		EXPECT_TRUE(json_equal(reread, content));
	}
	EXPECT_EQ(library_dump(reread), written);
	json_decref(reread);
}

/* Reads the library's dump of root into a tree and checks the tree's text. */
void expect_same_text(json_t *root)
{
	vek_data_t *data = vek_data_create_from_json(library_dump(root).c_str());
	ASSERT_NE(data, nullptr);
	expect_library_form(vek_data_get_json(data), root);
	vek_data_release(data);
	json_decref(root);
}

} // namespace

TEST(DataJsonWriter, EscapesLikeTheLibrary)
{
	std::string every_control;
	for (int c = 1; c < 0x20; c++)
		every_control += (char)c;
	const std::string texts[] = {
	    "",
	    "plain",
	    every_control,
	    "quote \" backslash \\ slash / delete \x7f",
	    "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\xac \xef\xbf\xbf \xf4\x8f\xbf\xbf",
	    "tab\tat the end\n",
	};
	json_t *root = json_object();
	int i = 0;
	for (const std::string &text : texts) {
		/* as member name and as value */
		json_object_set_new(root, ("k" + std::to_string(i++)).c_str(),
				    json_string(text.c_str()));
		json_object_set_new(root, (text + "#" + std::to_string(i)).c_str(),
				    json_integer(i));
		i++;
	}
	expect_same_text(root);
}

TEST(DataJsonWriter, NumbersLikeTheLibrary)
{
	const double reals[] = {0.0,     -0.0,    1.0,   -1.0,    0.1,      1.0 / 3,
				1e15,    1e16,    1e17,  1e20,    1e21,     123456789.125,
				1e-5,    -2.5e-7, 1e300, -1e-300, 5e-324,   DBL_MAX,
				DBL_MIN, 100.0,   1e100, 1e-100,  0.000123, 4.35};
	const long long integers[] = {0, 1, -1, 42, LLONG_MAX, LLONG_MIN, 1000000};

	json_t *root = json_object();
	int n = 0;
	for (double r : reals)
		json_object_set_new(root, ("r" + std::to_string(n++)).c_str(), json_real(r));
	for (long long v : integers)
		json_object_set_new(root, ("i" + std::to_string(n++)).c_str(), json_integer(v));

	/* and reals from random bit patterns, every finite one */
	std::mt19937_64 rng(53);
	for (int k = 0; k < 4000; k++) {
		uint64_t bits = rng();
		double r;
		memcpy(&r, &bits, sizeof(r));
		if (std::isfinite(r))
			json_object_set_new(root, ("x" + std::to_string(n++)).c_str(),
					    json_real(r));
	}
	expect_same_text(root);
}

TEST(DataJsonWriter, ShapesLikeTheLibrary)
{
	json_t *root = json_object();
	json_object_set_new(root, "empty", json_object());
	json_object_set_new(root, "none", json_array());
	json_object_set_new(root, "yes", json_true());
	json_object_set_new(root, "no", json_false());
	json_t *items = json_array();
	for (int i = 0; i < 3; i++) {
		json_t *item = json_object();
		json_object_set_new(item, "id", json_integer(i));
		json_t *inner = json_object();
		json_object_set_new(inner, "deep", json_pack("{s:[{s:s}]}", "list", "a", "b"));
		json_object_set_new(item, "inner", inner);
		json_array_append_new(items, item);
	}
	json_array_append_new(items, json_object());
	json_object_set_new(root, "items", items);
	json_object_set_new(root, "last", json_string("end"));
	expect_same_text(root);

	/* a tree built by hand, not read */
	vek_data_t *data = vek_data_create();
	vek_data_set_string(data, "s", "x\"y");
	vek_data_set_int(data, "i", -7);
	vek_data_set_double(data, "d", 2.0);
	vek_data_set_bool(data, "b", true);
	vek_data_t *child = vek_data_create();
	vek_data_set_obj(data, "o", child);
	vek_data_release(child);
	json_t *content =
	    json_pack("{s:s,s:i,s:f,s:b,s:{}}", "s", "x\"y", "i", -7, "d", 2.0, "b", 1, "o");
	expect_library_form(vek_data_get_json(data), content);
	json_decref(content);
	vek_data_release(data);
}
