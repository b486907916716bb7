/*
 * Runs the XSplit importer on small placement files and compares the JSON it builds. The fixture
 * writes each text to a file, imports it and, for the table of source kinds, cuts the result down
 * to kind and settings. Slideshow, title and colour texts go straight to their converters, without
 * a file. Recognition is tested apart from parsing, since a file can pass the check of its first
 * lines and still fail to import.
 */
#include "import_test.hpp"
#include "importers.hpp"
#include "other-formats.hpp"

#include <cstdlib>

using namespace import_test;

namespace
{

// googletest builds a new fixture for each test, so no importer state passes from one test to the
// next.
class XSplitTest : public ImportFolder
{
      protected:
	// The name is taken by value because ImportFile may write the default name into it. A failed
	// import is reported but does not stop the test, and the result is then returned as it stands.
	ImportJson import(const std::string &text, std::string name = "")
	{
		const std::string path = write("Placements.bpres", text);
		ImportJson out;
		EXPECT_EQ(importer.ImportFile(path, name, out), ImportOk) << text;
		return out;
	}

	/* The source made from one item of the given attributes. */
	ImportJson source_of(const std::string &attributes)
	{
		// The attributes are pasted into the item tag, so they must already be escaped as XML. The
		// scene is entry 0 and its one source entry 1.
		const ImportJson out = import("<configuration>\n<placement name=\"S\" id=\"p\">"
					      "<item srcid=\"s\" name=\"N\" " +
					      attributes + "/></placement></configuration>\n");
		EXPECT_EQ(out["sources"].array_items().size(), 2u) << attributes;
		ImportJson::object source = out["sources"][1].object_items();
		// These three keys come from the wrapper's item rather than from the kind under test, so
		// the tables need not repeat them.
		source.erase("name");
		source.erase("src_id");
		source.erase("volume");
		return source;
	}

	XSplitImporter importer;
};

} // namespace

// Lines that begin with "<?xml" are skipped, here up to two of them, and the next line must begin
// with "<configuration" in exactly that case. A blank line or leading spaces are enough to refuse
// the file. The tag needs at least one more byte after it, whatever that byte is: the bare word
// fails, while the one followed by 0xff passes.
TEST_F(XSplitTest, FirstLinesDecide)
{
	const std::pair<const char *, bool> cases[] = {
		{"<?xml version=\"1.0\"?>\n<configuration>\n", true},
		{"<?xml version=\"1.0\"?>\r\n<?xml again?>\r\n<configuration a=\"1\">\r\n", true},
		{"<configuration>\n", true},
		{"<configuration", false},
		{"<?xml version=\"1.0\"?>\n\n<configuration>\n", false},
		{"  <configuration>\n", false},
		{"<Configuration>\n", false},
		{"<configuration\xff", true},
		{"", false},
	};
	for (const auto &[text, accepted] : cases)
		EXPECT_EQ(importer.CanImport(write("Placements.bpres", text)), accepted) << text;
	// The collection name is a fixed text, so it is returned even for a file that does not exist.
	EXPECT_FALSE(importer.CanImport((dir / "absent").string()));
	EXPECT_EQ(importer.CollectionName((dir / "absent").string()), "XSplit Import");
}

// A source is identified by its srcid, not by its name: the first item with a given srcid creates
// it, and later ones just refer to it. That is why "Ignored" appears nowhere and the second Main
// can name b's source without giving a name.
TEST_F(XSplitTest, PlacementsBecomeScenesWithSharedSources)
{
	const ImportJson out = import(R"(<?xml version="1.0"?>
<configuration>
  <!-- a comment before the placements keeps scenes with their own items -->
  <global/>
  <placement name="" id="p0"><item srcid="a" cname="Cam" name="Other" type="4" visible="1"/></placement>
  <placement name="Main" id="p1">
    <item srcid="b" name="Cam" type="4" visible="0" volume="0.5"/>
    <item srcid="c" cname="" name="Cam" type="4"/>
    <item srcid="a" name="Ignored" type="4"/>
    <item srcid="d" type="11" item="p0"/>
  </placement>
  <placement name="Main" id="p2"><item srcid="b" type="4"/></placement>
</configuration>
)",
				      "");
	EXPECT_EQ(out["name"].string_value(), "XSplit Import");
	EXPECT_EQ(out["current_scene"].string_value(), "Main");
	EXPECT_EQ(out["current_program_scene"].string_value(), "Main");
	// The scenes come first, then the sources in order of first use. cname goes before name unless
	// it is empty, so a is "Cam", and b and c, which want the same name, get the suffixes 0 and 1.
	// Scene names are not made unique: both "Main" entries stay.
	EXPECT_EQ(names_of(out),
		  (std::vector<std::string>{"", "Main", "Main", "Cam", "Cam 0", "Cam 1"}));

	const ImportJson &scenes = out["sources"];
	EXPECT_EQ(scenes[1]["src_id"].string_value(), "p1");
	EXPECT_EQ(scenes[4]["volume"].number_value(), 0.5);
	std::vector<std::vector<std::string>> items;
	// The first three entries are the scenes. Items keep the order of the file here, and
	// id_counter equals their number.
	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(scenes[i]["id"].string_value(), "scene");
		std::vector<std::string> names;
		for (const ImportJson &item : scenes[i]["settings"]["items"].array_items())
			names.push_back(item["name"].string_value());
		EXPECT_EQ(scenes[i]["settings"]["id_counter"].int_value(), int(names.size()));
		items.push_back(names);
	}
	// The last item of the first Main is of type 11 and names the placement p0 in its item
	// attribute. It becomes an item for that scene, whose name is empty.
	EXPECT_EQ(items, (std::vector<std::vector<std::string>>{
				 {"Cam"}, {"Cam 0", "Cam 1", "Cam", ""}, {"Cam 0"}}));
	/* no core video here: the canvas reads as 0 x 0 */
	EXPECT_EQ(scenes[1]["settings"]["items"][0], json(R"({"name": "Cam 0", "visible": false,
		"bounds_type": 2, "pos": {"x": 0.0, "y": 0.0}, "bounds": {"x": 0.0, "y": 0.0}})"));
	EXPECT_TRUE(scenes[0]["settings"]["items"][0]["visible"].bool_value());
}

TEST_F(XSplitTest, BrokenXmlIsBadContent)
{
	// An unclosed element, plain text and a mismatched end tag. All three have an acceptable first
	// line, so recognition succeeds and the parser has to find the fault.
	for (const char *text : {"<configuration>\n<placement name=\"A\">", "<configuration>\nnot xml",
				 "<configuration>\n<a></b>"}) {
		const std::string path = write("Placements.bpres", text);
		EXPECT_TRUE(importer.CanImport(path)) << text;
		std::string name;
		// A failed parse must leave the result as it was, but the empty name is already filled in
		// with the default by then.
		ImportJson out = json(R"({"before": 1})");
		EXPECT_EQ(importer.ImportFile(path, name, out), ImportBadContent) << text;
		EXPECT_EQ(out, json(R"({"before": 1})")) << text;
		EXPECT_EQ(name, "XSplit Import");
	}
	// This document is well formed, with as many end tags as start tags, so its depth alone causes
	// the refusal. The root adds one more level to the xml_max_depth + 1 nested elements.
	std::string deep = "<configuration>\n";
	for (int i = 0; i < xml_max_depth + 1; i++)
		deep += "<a>";
	for (int i = 0; i < xml_max_depth + 1; i++)
		deep += "</a>";
	deep += "</configuration>";
	std::string name = "Kept";
	ImportJson out;
	EXPECT_EQ(importer.ImportFile(write("deep.bpres", deep), name, out), ImportBadContent);
	// An absent file is unreadable, not bad content. In both failures a name that was already set
	// is kept.
	EXPECT_EQ(importer.ImportFile((dir / "absent").string(), name, out), ImportUnreadable);
	EXPECT_EQ(name, "Kept");
	// A root without placements is a valid, empty collection, and the requested name is used.
	EXPECT_EQ(import("<configuration/>", "Asked"),
		  json(R"({"sources": [], "current_scene": "", "current_program_scene": "",
			   "name": "Asked"})"));
}

// The type attribute picks the kind, and the item text can refine it. A missing type, an unlisted
// one such as 3, or a page that does not begin with "http" gives empty settings and no kind.
TEST_F(XSplitTest, SourcesByKind)
{
	// A playlist outweighs the item: entries are split at "|", the part from "*" on is dropped,
	// and a trailing "|" yields an empty entry. An audio id is the lower-cased text after "wave:";
	// without that mark the first five characters go, so "12345MIC" gives "mic" and "abc" gives
	// nothing. For type 5 a non-empty desktop means a monitor, and a missing class reads as
	// "class". The type 7 item is escaped twice, so one level is still left after the file is
	// parsed.
	const std::pair<const char *, const char *> cases[] = {
		{R"(type="1" item="C:\media\clip.mp4")",
		 R"({"id": "ffmpeg_source", "settings": {"local_file": "C:/media/clip.mp4", "is_local_file": true}})"},
		{R"(type="1" item="rtmp://host/app")",
		 R"({"id": "ffmpeg_source", "settings": {"input": "rtmp://host/app", "is_local_file": false}})"},
		{R"(type="1" item="http://host/a\b")",
		 R"({"id": "ffmpeg_source", "settings": {"input": "http://host/a", "is_local_file": false}})"},
		{R"x(type="1" item="smlndi://studio (cam)")x", R"({"id": "ndi_source", "settings": {}})"},
		{R"(type="1" item="x" FilePlaylist="a.mp4*x|b.mp4*y")",
		 R"({"id": "vlc_source", "settings": {"playlist": [{"value": "a.mp4"}, {"value": "b.mp4"}]}})"},
		{R"(type="1" FilePlaylist="a.mp4*1|" OpWhenFinished="2")",
		 R"({"id": "vlc_source", "settings": {"playlist": [{"value": "a.mp4"}, {"value": ""}], "loop": true}})"},
		{R"(type="2")", R"({"id": "dshow_input", "settings": {}})"},
		{R"(type="2" itemaudio="dev:X\wave:{ABC}")",
		 R"({"id": "wasapi_input_capture", "settings": {"device_id": "{0.0.1.00000000}.{abc}"}})"},
		{R"(type="2" itemaudio="12345MIC")",
		 R"({"id": "wasapi_input_capture", "settings": {"device_id": "{0.0.1.00000000}.mic"}})"},
		{R"(type="2" itemaudio="abc")",
		 R"({"id": "wasapi_input_capture", "settings": {"device_id": "{0.0.1.00000000}."}})"},
		{R"(type="4" item="C:\pics\a.png")",
		 R"({"id": "picture_source", "settings": {"file": "C:/pics/a.png"}})"},
		{R"(type="5" item="&lt;s desktop=&quot;&quot; window=&quot;Notepad&quot; class=&quot;Edit&quot; module=&quot;C:\Windows\notepad.exe&quot;/&gt;")",
		 R"({"id": "window_capture", "settings": {"window": "Notepad:Edit:notepad.exe", "priority": 2}})"},
		{R"(type="5" item="&lt;s window=&quot;Notepad&quot; module=&quot;notepad.exe&quot;/&gt;")",
		 R"({"id": "window_capture", "settings": {"window": "Notepad:class:notepad.exe", "priority": 2}})"},
		{R"(type="5" item="&lt;s desktop=&quot;1&quot;/&gt;" ScrCapShowMouse="1")",
		 R"({"id": "monitor_capture", "settings": {"capture_cursor": true}})"},
		{R"(type="5" item="&lt;s desktop=&quot;1&quot;/&gt;" ScrCapShowMouse="2")",
		 R"({"id": "monitor_capture", "settings": {"capture_cursor": false}})"},
		{R"(type="5" item="not xml")",
		 R"({"id": "window_capture", "settings": {"window": ":class:", "priority": 2}})"},
		{R"(type="7" item="&amp;lt;src imagename=&amp;quot;game.exe&amp;quot;/&amp;gt;")",
		 R"({"id": "game_capture", "settings": {"window": "::game.exe", "capture_mode": "window"}})"},
		{R"(type="8" item="https://example.com/page*opts")",
		 R"({"id": "browser_source", "settings": {"url": "https://example.com/page"}})"},
		{R"(type="8" item="httpish")", R"({"id": "browser_source", "settings": {"url": "httpish"}})"},
		{R"(type="8" item="file:page.html")", R"({"settings": {}})"},
		{R"(type="3" item="x")", R"({"settings": {}})"},
		{R"(item="x")", R"({"settings": {}})"},
	};
	for (const auto &[attributes, expected] : cases)
		EXPECT_EQ(ImportJson(source_of(attributes)), json(expected)) << attributes;
}

TEST_F(XSplitTest, SlideshowsAndTitles)
{
	// The text stops before the closing brace, so each case can add its own ending. On its own it
	// serves as a case of broken JSON.
	const std::string show = "html:plugin:imageslideshowplg*{\"images\":[\"C:\\\\a.png\",\"b.jpg\"]";
	// The slide time is the delay in milliseconds plus 700: 5 gives 5700 and 0.5 gives 1200. The
	// huge delay gives 1e19, which is beyond a 64-bit signed integer, so the sum has to be made in
	// floating point. Without "random" the key is present but null. Broken JSON or a missing image
	// list gives an empty object.
	const std::pair<std::string, const char *> slideshows[] = {
	    {show + ",\"delay\":5,\"random\":true}",
	     R"({"files": [{"value": "C:/a.png"}, {"value": "b.jpg"}], "randomize": true, "slide_time": 5700})"},
	    {show + ",\"delay\":0.5}",
	     R"({"files": [{"value": "C:/a.png"}, {"value": "b.jpg"}], "randomize": null, "slide_time": 1200.0})"},
	    {show + ",\"delay\":10000000000000000}",
	     R"({"files": [{"value": "C:/a.png"}, {"value": "b.jpg"}], "randomize": null, "slide_time": 1e19})"},
	    {show, "{}"},
	    {show + ",broken}", "{}"},
	    {"html:plugin:imageslideshowplg*{\"images\":[1,", "{}"},
	    {"html:plugin:imageslideshowplg*{\"other\":[]}", "{}"},
	};
	for (const auto &[text, expected] : slideshows) {
		EXPECT_EQ(ImportJson(ConvertXSplitSlideshow(text)), json(expected)) << text;
	}

	EXPECT_EQ(ImportJson(ConvertXSplitTitle(
			  R"(html:plugin:titleplg*{"text": "On air", "fontStyle": "Sans", "outline": "thin",
			  "outlineColor": "#00ff00", "color": "#FF0000", "textAlign": "left",
			  "vertAlign": "middle", "opacity": 80})")),
		  json(R"({"text": "On air", "font": {"face": "Sans", "size": 200}, "outline": true,
			   "outline_size": 10, "outline_color": -16711936, "color": -16776961,
			   "align": "left", "valign": "center", "alpha": 80})"));
	// The outline words are matched exactly, so "Thin" counts as unknown. An unknown or empty word
	// has size 0, which also turns the outline off.
	const std::pair<const char *, int> outlines[] = {
		{"thick", 20}, {"thicker", 40}, {"thinner", 5}, {"thin", 10}, {"Thin", 0}, {"", 0}};
	for (const auto &[outline, size] : outlines) {
		// The text starts at the brace here, without the plugin prefix used above, and is accepted
		// as well.
		const ImportJson title = ConvertXSplitTitle(std::string("{\"outline\": \"") + outline +
							    "\", \"vertAlign\": \"top\"}");
		EXPECT_EQ(title["outline_size"].int_value(), size) << outline;
		EXPECT_EQ(title["outline"].bool_value(), size != 0) << outline;
		EXPECT_EQ(title["valign"].string_value(), "top");
		EXPECT_TRUE(title["color"].is_null());
	}
	EXPECT_EQ(ImportJson(ConvertXSplitTitle("html:plugin:titleplg*{broken")), json("{}"));

	/* the core keeps red in the low byte */
	const std::pair<const char *, std::optional<int>> colours[] = {
		{"#FF0000", -16776961}, {"#ff0000", -16776961}, {"FF0000", -16776961},
		{"#0000Ff", -65536},     {"#000000", -16777216}, {"#12345g", std::nullopt},
		{"##FF0000", std::nullopt}, {"#", std::nullopt},  {"", std::nullopt},
		{"red", std::nullopt},
	};
	// One leading "#" may be left out, and both letter cases are read. The alpha byte is set to
	// 0xFF, so black is -16777216 and not 0. Text that is no colour gives an empty optional, which
	// keeps it apart from every colour value.
	for (const auto &[text, colour] : colours)
		EXPECT_EQ(ParseHexColour(text), colour) << text;
}

TEST_F(XSplitTest, SearchTakesOnlyThePresentationFile)
{
	// The variable is a colon-separated list of data folders, and the test's own comes first. At
	// this point that folder does not exist yet, which must give an empty list and not an error.
	setenv("XDG_DATA_DIRS", (dir / "data").string().append(":/usr/share").c_str(), 1);
	EXPECT_TRUE(importer.FindCollectionFiles().empty());
	const fs::path folder = dir / "data" / "SplitMediaLabs" / "XSplit" / "Presentation2.0";
	// Near misses: a lower-case first letter, an extra suffix and a leading dot. The name must
	// match as a whole and in case.
	for (const char *name : {"placements.bpres", "Placements.bpres.bak", ".Placements.bpres"})
		write((fs::path("data") / "SplitMediaLabs" / "XSplit" / "Presentation2.0" / name).string(),
		      "x");
	EXPECT_TRUE(importer.FindCollectionFiles().empty());
	write((fs::path("data") / "SplitMediaLabs" / "XSplit" / "Presentation2.0" / "Placements.bpres")
		      .string(),
	      "x");
	EXPECT_EQ(importer.FindCollectionFiles(),
		  std::vector<std::string>{(folder / "Placements.bpres").string()});
	// The environment belongs to the whole process, so the setting would otherwise reach the tests
	// that run after this one.
	unsetenv("XDG_DATA_DIRS");
}
