/*
 * Checks how classic collection text becomes an intermediate JSON object, how its lines are split,
 * and which files the importer accepts. Most parsing rules stand in a table of texts and expected
 * JSON, both compared as parsed values, so layout in the expected text does not matter. The parser
 * tests work on strings alone; the importer tests write real files into a folder that their
 * fixture makes and removes around each test.
 */
#include "classic-format.hpp"
#include "import_test.hpp"
#include "importers.hpp"

using namespace import_test;

namespace
{

// The member what only labels a failure. Each text is parsed with "n" as the collection's name,
// which is why every expected object carries it.
struct ParseCase {
	const char *what;
	const char *text;
	const char *expected;
};

// Entries of a scenes or global sources block are expected twice, under their own key and again in
// sources. In the values case a doubled backslash becomes one slash, a repeated key becomes a list
// of value objects, a key with nothing after its colon gives 0, a lone quote gives the empty text,
// and a line without a key is dropped.
const ParseCase parse_cases[] = {
	{"a top header off by one byte opens scenes",
	 "global sources  : {\n  S : {\n    a : 1\n  }\n}\n",
	 R"({"name": "n", "scenes": [{"a": 1, "name": "S"}], "sources": [{"a": 1, "name": "S"}]})"},
	{"global sources",
	 "global sources : {\n  G : {\n    a : 1\n  }\n}\n",
	 R"({"name": "n", "globals": [{"a": 1, "name": "G"}], "sources": [{"a": 1, "name": "G"}]})"},
	{"the second scenes block replaces the first",
	 "scenes : {\n  A : {\n    a : 1\n  }\n}\nscenes : {\n  B : {\n    b : 2\n  }\n}\n",
	 R"({"name": "n", "scenes": [{"b": 2, "name": "B"}], "sources": [{"b": 2, "name": "B"}]})"},
	{"a scene opening with its sources drops them",
	 "scenes : {\n  S : {\n    sources : {\n      X : {\n        a : 1\n      }\n    }\n"
	 "    b : 2\n  }\n}\n",
	 R"({"name": "n", "scenes": [{"b": 2, "name": "S"}], "sources": [{"b": 2, "name": "S"}]})"},
	{"sources after a member are kept, nested objects likewise",
	 "scenes : {\n  S : {\n    b : 2\n    sources : {\n      X : {\n        c : 3\n"
	 "        data : {\n          d : 4\n        }\n      }\n    }\n  }\n}\n",
	 R"({"name": "n", "scenes": [{"b": 2, "name": "S", "sources": [{"c": 3, "data": {"d": 4},
	 "name": "X"}]}], "sources": [{"b": 2, "name": "S", "sources": [{"c": 3, "data": {"d": 4},
	 "name": "X"}]}]})"},
	{"an element header without colon ends its list, the rest is read above",
	 "scenes : {\n  S : {\n    a : 1\n  }\n  nocolon {\n}\n",
	 R"({"name": "n", "scenes": [], "sources": []})"},
	{"values: backslash path, repeated texts, numbers, empty values",
	 "scenes : {\n  S : {\n    path : C:\\\\a\\\\b.png\n    bitmap : \"x\\\\1\"\n"
	 "    bitmap : \"x2\"\n    bitmap : \"x3\"\n    d : 12.5\n    i : -3\n    t : abc\n"
	 "    e : \n    c :\n    q : \"\n: lost\n  }\n}\n",
	 R"({"name": "n", "scenes": [{"bitmap": [{"value": "x/1"}, {"value": "x2"},
	 {"value": "x3"}], "c": 0, "d": 12.5, "e": 0, "i": -3, "name": "S", "path": "C:/a/b.png",
	 "q": "", "t": "abc"}], "sources": [{"bitmap": [{"value": "x/1"}, {"value": "x2"},
	 {"value": "x3"}], "c": 0, "d": 12.5, "e": 0, "i": -3, "name": "S", "path": "C:/a/b.png",
	 "q": "", "t": "abc"}]})"},
	{"a header with nothing before its colon gives the empty name",
	 "scenes : {\n : {\n  x : 1\n  }\n}\n",
	 R"({"name": "n", "scenes": [{"name": "", "x": 1}], "sources": [{"name": "", "x": 1}]})"},
	{"CR LF lines, and a last line without line end",
	 "scenes : {\r\n  S : {\r\n    a : 7",
	 R"({"name": "n", "scenes": [{"a": 7, "name": "S"}], "sources": [{"a": 7, "name": "S"}]})"},
	{"no blocks", "", R"({"name": "n"})"},
};

} // namespace

TEST(ClassicParserTest, TextsGiveTheirIntermediateObjects)
{
	for (const ParseCase &c : parse_cases) {
		const ImportJson got = ParseClassicText(c.text, "n");
		EXPECT_EQ(got, json(c.expected)) << c.what << "\n" << got.dump();
	}
}

TEST(ClassicParserTest, NumbersKeepTheirKind)
{
	const ImportJson got = ParseClassicText("scenes : {\n  S : {\n    d : 12.5\n    i : -3\n"
						"    w : 5.9x\n  }\n}\n",
						"n");
	const ImportJson &scene = got["scenes"][0];
	EXPECT_FALSE(scene["d"].is_integer());
	EXPECT_TRUE(scene["i"].is_integer());
	// Neither the fraction nor the trailing x keeps 5.9x from giving 5.
	EXPECT_EQ(scene["w"].int_value(), 5);
}

TEST(ClassicParserTest, LinesEndAtLfThenFfThenNul)
{
	// The length of 10 counts all bytes, and the literal is split because "\xffd" would be read as
	// a single hex escape. Both CRs before the LF after b are dropped.
	LegacyLines lines(std::string("a\r\nb\r\r\nc\xff" "d", 10));
	EXPECT_EQ(lines.TakeFirstLine(), "a");
	EXPECT_EQ(lines.TakeFirstLine(), "b");
	EXPECT_EQ(lines.TakeFirstLine(), "c");
	/* a last line without terminator stays where the shared rule leaves it */
	EXPECT_EQ(lines.TakeFirstLine(), "");
	EXPECT_EQ(lines.Rest().substr(lines.Position()), "d");
	// TakeLine does take the unterminated d, unlike TakeFirstLine; with nothing left it gives the
	// empty string.
	EXPECT_EQ(lines.TakeLine(), "d");
	EXPECT_EQ(lines.TakeLine(), "");

	// The length keeps the NUL and the y in the string, which would otherwise end after x.
	LegacyLines nul(std::string("x\0y", 3));
	EXPECT_EQ(nul.TakeFirstLine(), "x");
}

TEST(ClassicParserTest, DeepNestingIsReadThroughAndDropped)
{
	// The 5000 objects open inside one another and all close before b. Finding b as a member of
	// the scene shows that the parser came back to the scene's own level, and a shows that earlier
	// members survive.
	std::string text = "scenes : {\n  S : {\n    a : 1\n";
	for (int i = 0; i < 5000; i++)
		text += "    k : {\n      v : 1\n";
	for (int i = 0; i < 5000; i++)
		text += "    }\n";
	text += "    b : 2\n  }\n}\n";
	const ImportJson got = ParseClassicText(text, "n");
	EXPECT_EQ(got["scenes"][0]["b"].int_value(), 2);
	EXPECT_EQ(got["scenes"][0]["a"].int_value(), 1);
}

class ClassicImportTest : public ImportFolder
{
};

TEST_F(ClassicImportTest, RecognisesOnlyTheCrLfHeader)
{
	ClassicImporter importer;
	EXPECT_TRUE(importer.CanImport(write("crlf.xconfig", "scenes : {\r\n}\r\n")));
	// The three leading bytes are the UTF-8 byte order mark, which may stand before the header.
	EXPECT_TRUE(importer.CanImport(write("bom.xconfig", "\xef\xbb\xbfscenes : {\r\n")));
	EXPECT_FALSE(importer.CanImport(write("lf.xconfig", "scenes : {\n}\n")));
	// This header stops one byte early, after the CR, and must be refused.
	EXPECT_FALSE(importer.CanImport(write("short.xconfig", "scenes : {\r")));
	EXPECT_FALSE(importer.CanImport((dir / "absent.xconfig").string()));
}

TEST_F(ClassicImportTest, NamesTheCollectionAfterTheFileUnlessAsked)
{
	ClassicImporter importer;
	const std::string path = write("live.xconfig", "scenes : {\r\n  Main : {\r\n  }\r\n}\r\n");
	// The name goes both ways: empty on entry, it comes back as the file's stem; when filled, as
	// further down, it is used as given.
	std::string name;
	ImportJson out;
	ASSERT_EQ(importer.ImportFile(path, name, out), ImportOk);
	EXPECT_EQ(name, "live");
	EXPECT_EQ(out["name"].string_value(), "live");
	EXPECT_EQ(out["current_scene"].string_value(), "Main");

	name = "Asked";
	ASSERT_EQ(importer.ImportFile(path, name, out), ImportOk);
	EXPECT_EQ(out["name"].string_value(), "Asked");

	// The marker [1] shows that a failed import leaves the caller's output as it was.
	ImportJson untouched = json("[1]");
	EXPECT_EQ(importer.ImportFile((dir / "absent.xconfig").string(), name, untouched),
		  ImportUnreadable);
	EXPECT_EQ(untouched.dump(), "[1]");
}
