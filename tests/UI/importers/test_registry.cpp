/*
 * These tests cover how a file finds its importer, how collection files are searched for, and the
 * file name and JSON helpers the importers build on. The importers are asked in a fixed order and
 * the first that accepts a file handles it, so the order is part of the behaviour. The registry
 * has to be filled before any lookup, and the search folders come from environment variables,
 * which the fixture points into its temporary folder.
 */
#include "import_test.hpp"
#include "importers.hpp"

#include <algorithm>
#include <cstdlib>

using namespace import_test;

namespace
{

class RegistryTest : public ImportFolder
{
      protected:
	void SetUp() override
	{
		ImportFolder::SetUp();
		CreateImporters();
		// The variables have to be set before a search runs, so that it sees only this test's
		// folders and not the collections of whoever runs the tests.
		setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
		setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
	}
	void TearDown() override
	{
		// The environment belongs to the whole process, so it must not go on pointing at a folder
		// that is about to disappear.
		unsetenv("XDG_CONFIG_HOME");
		unsetenv("XDG_DATA_DIRS");
		ImportFolder::TearDown();
	}
};

const char *const native_file =
	R"({"name": "Show", "current_scene": "A", "sources": []})";

} // namespace

TEST_F(RegistryTest, RegistryKeepsItsOrderAndRebuilds)
{
	// The set-up has already filled the registry once. Four entries after this second call show
	// that it is rebuilt, not appended to.
	CreateImporters();
	const std::vector<Importer *> &importers = RegisteredImporters();
	ASSERT_EQ(importers.size(), 4u);
	EXPECT_EQ(importers[0]->ProgramId(), "VEKStudio");
	EXPECT_EQ(importers[1]->ProgramId(), "VEKClassic");
	EXPECT_EQ(importers[2]->ProgramId(), "Streamlabs");
	EXPECT_EQ(importers[3]->ProgramId(), "XSplitBroadcaster");
}

TEST_F(RegistryTest, FilesGoToTheImporterThatAcceptsThem)
{
	const std::string native = write("show.json", native_file);
	const std::string classic = write("live.xconfig", "scenes : {\r\n}\r\n");
	const std::string other = write("notes.txt", "scenes : {\n}\n");
	// Has the root node mark of one format and the keys of the other, so two importers would
	// accept it.
	const std::string both = write("both.json", R"({"nodeType": "RootNode", "name": "Show",
		"current_scene": "A", "sources": []})");
	const std::string streamlabs = write("sl.json", R"({"nodeType": "RootNode"})");
	const std::string xsplit = write("Placements.bpres", "<configuration>\n</configuration>\n");

	EXPECT_EQ(ProgramOfFile(native), "VEKStudio");
	EXPECT_EQ(ProgramOfFile(classic), "VEKClassic");
	EXPECT_EQ(ProgramOfFile(other), "Null");
	/* the earlier importer takes a file that two accept */
	EXPECT_EQ(ProgramOfFile(both), "VEKStudio");
	EXPECT_EQ(ProgramOfFile(streamlabs), "Streamlabs");
	EXPECT_EQ(ProgramOfFile(xsplit), "XSplitBroadcaster");
	EXPECT_EQ(CollectionNameOf(native, "VEKStudio"), "Show");
	// The classic name comes from the file name, while the native one above is read from the
	// file's content.
	EXPECT_EQ(CollectionNameOf(classic, "VEKClassic"), "live");

	std::string name;
	ImportJson out;
	EXPECT_EQ(ImportCollectionFile(other, name, out), ImportNotRecognised);
	EXPECT_TRUE(out.is_null());
	EXPECT_EQ(ImportCollectionFile(native, name, out), ImportOk);
	// An empty name asks for the importer's default, even though the file itself says "Show".
	EXPECT_EQ(out["name"].string_value(), "VEK Studio Import");
}

TEST_F(RegistryTest, AbsentPathsAndUnknownPrograms)
{
	const std::string absent = (dir / "gone" / "live.xconfig").string();
	// Both outputs start with a value, which shows that a missing file leaves them untouched.
	std::string name = "kept";
	ImportJson out = json(R"({"before": 1})");

	EXPECT_EQ(ProgramOfFile(absent), "Null");
	EXPECT_EQ(ImportCollectionFile(absent, name, out), ImportFileMissing);
	EXPECT_EQ(out.dump(), R"({"before":1})");
	EXPECT_EQ(name, "kept");
	/* the name is still the importer's answer, without a look at the file */
	EXPECT_EQ(CollectionNameOf(absent, "VEKClassic"), "live");
	// This importer needs the content to find a name, so without a file the answer is empty;
	// "Null" is kept for unknown programs.
	EXPECT_EQ(CollectionNameOf(absent, "VEKStudio"), "");

	const std::string native = write("show.json", native_file);
	// Program ids are compared with case, so the lower-case spellings are as unknown as the empty
	// one.
	for (const char *id : {"Null", "vekstudio", "streamlabs", ""})
		EXPECT_EQ(CollectionNameOf(native, id), "Null") << id;
}

TEST_F(RegistryTest, NoCollectionFilesWithoutTheFolders)
{
	EXPECT_TRUE(FindAllCollectionFiles().empty());
}

TEST_F(RegistryTest, ClassicSearchTakesXconfigNames)
{
	const fs::path folder = dir / "config" / "VEK" / "sceneCollection";
	struct Case {
		const char *name;
		bool found;
	};
	// A match needs some text before the extension, no leading dot, the extension once and at the
	// end, and its exact case.
	const Case cases[] = {
		{"live.xconfig", true},      {"a.xconfig", true},
		{".xconfig", false},         {".hidden.xconfig", false},
		{"xconfig", false},          {"live.xconfig.bak", false},
		{"a.xconfig.xconfig", false}, {"live.XCONFIG", false},
		{"notes.txt", false},
	};
	std::vector<std::string> expected;
	for (const Case &c : cases) {
		write((fs::path("config") / "VEK" / "sceneCollection" / c.name).string(), "x");
		if (c.found)
			expected.push_back((folder / c.name).string());
	}
	// A folder with a fitting name must not be taken for a collection.
	fs::create_directories(folder / "dir.xconfig");

	std::vector<std::string> found = FindAllCollectionFiles();
	// A directory listing comes in no particular order, so both lists are sorted before they are
	// compared.
	std::sort(found.begin(), found.end());
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(found, expected);
}

TEST(FileBaseNameTest, NameWithoutFolderAndLastExtension)
{
	// Both kinds of slash end a folder name, and only a dot after the last of them starts an
	// extension: "my.dir/file" stays "file". A trailing slash leaves nothing.
	const std::pair<const char *, const char *> cases[] = {
		{"C:/sets/live.xconfig", "live"}, {"C:\\sets\\live.old.json", "live.old"},
		{"my.dir/file", "file"},          {"collection.json", "collection"},
		{"noext", "noext"},               {"C:/sets/", ""},
		{"a\\b/c.d\\e", "e"},
	};
	for (const auto &[path, name] : cases)
		EXPECT_EQ(FileBaseName(path), name) << path;
}

TEST(ImportJsonTest, ForgivingReadsKeyOrderAndParseErrors)
{
	const ImportJson value = json(R"({"b": 2.9, "a": -2.9, "s": "t", "n": null, "o": {}})");
	// Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. A value of the wrong type
	// or a missing key gives the type's default instead of an error.
	EXPECT_EQ(value["b"].int_value(), 2);
	EXPECT_EQ(value["a"].int_value(), -2);
	EXPECT_EQ(value["s"].int_value(), 0);
	EXPECT_EQ(value["missing"].string_value(), "");
	EXPECT_FALSE(value["b"].bool_value());
	// Indexing into something that is not a container, or past its end, yields an empty value, so
	// importers can chain lookups without checks.
	EXPECT_TRUE(value["s"]["deeper"][3].array_items().empty());
	EXPECT_EQ(value.dump(), R"({"a":-2.9,"b":2.9,"n":null,"o":{},"s":"t"})");

	// An empty text counts as an error too, and a failed parse always has to be recognisable by
	// its message, as null is also a valid value.
	for (const char *bad : {"{", "[1,]", "// c\n{}", "{\"a\": 1} x", ""}) {
		std::string err;
		EXPECT_TRUE(ImportJson::parse(bad, err).is_null()) << bad;
		EXPECT_NE(err, "") << bad;
	}
	std::string err;
	// The brackets are balanced, so the nesting depth is the only reason left for the parser to
	// refuse this text.
	const std::string deep(ImportJson::max_depth + 1, '[');
	EXPECT_TRUE(ImportJson::parse(deep + std::string(deep.size(), ']'), err).is_null());
	EXPECT_NE(err, "");
}
