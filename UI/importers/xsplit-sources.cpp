/*
 * Picks the native kind and settings for a single XSplit item and holds the XML and text parsing
 * this needs. ConvertXSplitSource branches on the item's type number to a helper, which reads the
 * item's attributes and writes the source's "id" and settings. For several types the "item"
 * attribute holds a document of its own, XML or JSON. When that cannot be parsed, the kind is
 * still set and the settings stay empty or hold blank parts.
 */
#include "classic-format.hpp"
#include "other-formats.hpp"

#include <QDomDocument>
#include <QXmlStreamReader>
#include <QString>

#include <algorithm>
#include <cstdint>

namespace
{

bool BeginsWith(const std::string &text, const char *prefix)
{
	return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string Slashed(std::string text)
{
	for (char &c : text)
		if (c == '\\')
			c = '/';
	return text;
}

/* The text up to the first stop, or all of it. */
std::string UpTo(const std::string &text, char stop)
{
	return text.substr(0, text.find(stop));
}

/* The root element of a fragment; a null one when it is not well-formed. */
QDomElement FragmentRoot(const std::string &text, QDomDocument &doc)
{
	if (!LoadXmlDocument(text, doc))
		return {};
	return doc.documentElement();
}

void ConvertXSplitMedia(const QDomElement &item, ImportJson::object &source,
			ImportJson::object &settings)
{
	// A playlist takes precedence over the "item" attribute, which is not read at all in that
	// case.
	const std::string playlist = XmlAttr(item, "FilePlaylist");
	if (!playlist.empty()) {
		source["id"] = "vlc_source";
		settings["playlist"] = ParseXSplitPlaylist(playlist);
		if (XmlAttr(item, "OpWhenFinished") == "2")
			settings["loop"] = true;
		return;
	}
	const std::string text = XmlAttr(item, "item");
	// "://" tells an address from a file path: without it the text is a local file.
	const size_t scheme_end = text.find("://");
	if (scheme_end == std::string::npos) {
		source["id"] = "ffmpeg_source";
		settings["local_file"] = Slashed(text);
		settings["is_local_file"] = true;
	} else if (text.compare(0, scheme_end, "smlndi") == 0 && scheme_end == 6) {
		source["id"] = "ndi_source";
	} else {
		source["id"] = "ffmpeg_source";
		// Whatever follows the first backslash is not part of the address.
		settings["input"] = UpTo(text, '\\');
		settings["is_local_file"] = false;
	}
}

void ConvertXSplitAudio(const QDomElement &item, ImportJson::object &source,
			ImportJson::object &settings)
{
	const std::string address = XmlAttr(item, "itemaudio");
	if (address.empty()) {
		source["id"] = "dshow_input";
		return;
	}
	// The marker is six characters long, so the id starts at wave + 6. Without the marker the
	// first five characters are dropped; the min keeps substr from throwing on a shorter text.
	const size_t wave = address.find("\\wave:");
	const std::string rest = wave != std::string::npos
				     ? address.substr(wave + 6)
				     : address.substr(std::min<size_t>(5, address.size()));
	source["id"] = "wasapi_input_capture";
	settings["device_id"] =
	    QString::fromStdString("{0.0.1.00000000}." + rest).toLower().toStdString();
}

void ConvertXSplitScreen(const QDomElement &item, ImportJson::object &source,
			 ImportJson::object &settings)
{
	QDomDocument doc;
	const QDomElement root = FragmentRoot(XmlAttr(item, "item"), doc);
	// A fragment that does not parse has a null root and so also lands in the window branch, with
	// empty parts.
	if (XmlAttr(root, "desktop").empty()) {
		const std::string module = XmlAttr(root, "module");
		const std::string klass = XmlAttr(root, "class");
		source["id"] = "window_capture";
		// The parts are title, class and program file. A module "C:\Apps\game.exe" is cut to
		// "game.exe"; without a backslash npos + 1 is 0 and the whole text stays.
		settings["window"] = XmlAttr(root, "window") + ":" +
				     (klass.empty() ? "class" : klass) + ":" +
				     module.substr(module.find_last_of('\\') + 1);
		settings["priority"] = 2;
	} else {
		bool ok = false;
		const int show = item.attribute("ScrCapShowMouse").toInt(&ok, 10);
		source["id"] = "monitor_capture";
		// A missing or non-numeric attribute counts as a hidden cursor.
		settings["capture_cursor"] = ok && show == 1;
	}
}

void ConvertXSplitGame(const QDomElement &item, ImportJson::object &source,
		       ImportJson::object &settings)
{
	// The markup inside this attribute is escaped once more, so it still holds entities after the
	// outer document has been parsed and must be unescaped before it can be loaded.
	std::string text = ReplaceAll(XmlAttr(item, "item"), "&lt;", "<");
	text = ReplaceAll(text, "&gt;", ">");
	text = ReplaceAll(text, "&quot;", "\"");
	QDomDocument doc;
	const QDomElement root = FragmentRoot(text, doc);
	source["id"] = "game_capture";
	// Same three parts as for a window capture, with title and class left empty so that only the
	// program file is given.
	settings["window"] = "::" + XmlAttr(root, "imagename");
	settings["capture_mode"] = "window";
}

void ConvertXSplitPlugin(const QDomElement &item, ImportJson::object &source,
			 ImportJson::object &settings)
{
	const std::string text = XmlAttr(item, "item");
	// The text's beginning tells the plugins apart. One that fits none of the three leaves the
	// source without an "id".
	if (BeginsWith(text, "html:plugin:imageslideshowplg*")) {
		source["id"] = "slideshow";
		settings = ConvertXSplitSlideshow(text);
	} else if (BeginsWith(text, "html:plugin:titleplg")) {
		source["id"] = "text_gdiplus";
		settings = ConvertXSplitTitle(text);
	} else if (BeginsWith(text, "http")) {
		source["id"] = "browser_source";
		settings["url"] = UpTo(text, '*');
	}
}

} // namespace

std::string XmlAttr(const QDomElement &element, const char *name)
{
	return element.attribute(QString::fromLatin1(name)).toStdString();
}

bool LoadXmlDocument(const std::string &text, QDomDocument &doc)
{
	/* The DOM frees its nodes recursively: deep nesting is refused before
	 * the tree is built. */
	QXmlStreamReader reader(QByteArray::fromStdString(text));
	int depth = 0;
	while (!reader.atEnd()) {
		const QXmlStreamReader::TokenType token = reader.readNext();
		// Counts open elements only, so siblings do not add up: a depth of 256 passes and 257 is
		// refused.
		if (token == QXmlStreamReader::StartElement && ++depth > xml_max_depth)
			return false;
		if (token == QXmlStreamReader::EndElement)
			depth--;
	}
	// The reader also stops at its first error, so leaving the loop does not yet mean the text is
	// well-formed.
	if (reader.hasError())
		return false;
	// The explicit conversion is needed because, depending on the Qt version, setContent returns a
	// bool or a result object.
	return bool(doc.setContent(QString::fromStdString(text)));
}

void ConvertXSplitSource(const QDomElement &item, ImportJson::object &source,
			 ImportJson::object &settings)
{
	// A missing or non-numeric type reads as 0 and takes the default branch, which leaves source
	// and settings as they are.
	switch (item.attribute("type").toInt(nullptr, 10)) {
	case 1:
		ConvertXSplitMedia(item, source, settings);
		break;
	case 2:
		ConvertXSplitAudio(item, source, settings);
		break;
	case 4:
		source["id"] = "picture_source";
		settings["file"] = Slashed(XmlAttr(item, "item"));
		break;
	case 5:
		ConvertXSplitScreen(item, source, settings);
		break;
	case 7:
		ConvertXSplitGame(item, source, settings);
		break;
	case 8:
		ConvertXSplitPlugin(item, source, settings);
		break;
	default:
		break;
	}
}

ImportJson::array ParseXSplitPlaylist(std::string text)
{
	ImportJson::array entries;
	for (;;) {
		// Entries are separated by '|', and within one the path ends at the first '*':
		// "a.mp4*1|b.mp4*2" gives "a.mp4" and "b.mp4". As the entry is added before the search for
		// a bar, an empty text still gives one entry with an empty value.
		entries.push_back(ImportJson::object{{"value", UpTo(text, '*')}});
		const size_t bar = text.find('|');
		if (bar == std::string::npos)
			return entries;
		text.erase(0, bar + 1);
	}
}

ImportJson::object ConvertXSplitSlideshow(const std::string &text)
{
	const size_t images = text.find("images\":[");
	if (images == std::string::npos)
		return {};
	// Adding 8 skips the key, its closing quote and the colon, so rest starts at the '['. Escaped
	// backslashes in the paths become slashes before the list is parsed.
	const std::string rest = ReplaceAll(text.substr(images + 8), "\\\\", "/");
	const size_t close = rest.find(']');
	if (close == std::string::npos)
		return {};
	std::string err;
	const ImportJson list = ImportJson::parse(rest.substr(0, close + 1), err);
	if (!err.empty())
		return {};
	std::string tail = rest.substr(close + 1);
	/* nothing after the list: no options to read */
	if (tail.empty())
		return {};
	// The tail starts with the comma that followed the list. Overwriting it turns ',"delay":5}'
	// into '{"delay":5}', an object that can be parsed by itself.
	tail[0] = '{';
	const ImportJson options = ImportJson::parse(tail, err);
	if (!err.empty())
		return {};

	ImportJson::array files;
	for (const ImportJson &element : list.array_items())
		files.push_back(ImportJson::object{{"value", element.string_value()}});
	const ImportJson &delay = options["delay"];
	ImportJson::object settings{{"files", std::move(files)}, {"randomize", options["random"]}};
	/* a delay past 64 bits in milliseconds keeps its value as a double */
	int64_t ms = 0;
	// Whole seconds are computed as integers and stay exact: a delay of 5 gives 5700. A fractional
	// delay takes the other branch.
	if (delay.is_integer() && !__builtin_mul_overflow(delay.integer_value(), 1000, &ms) &&
	    !__builtin_add_overflow(ms, 700, &ms))
		settings["slide_time"] = ms;
	else
		settings["slide_time"] = delay.number_value() * 1000 + 700;
	return settings;
}

ImportJson::object ConvertXSplitTitle(const std::string &text)
{
	const size_t start = text.find("*{");
	std::string err;
	// Adding 1 skips the '*' so that the JSON starts at its brace; without the marker the whole
	// text is tried.
	const ImportJson config = ImportJson::parse(
	    Slashed(start == std::string::npos ? text : text.substr(start + 1)), err);
	if (!err.empty())
		return {};

	const std::string outline = config["outline"].string_value();
	// A word not listed here gives 0, which also switches the outline off below.
	const int outline_size = outline == "thick"     ? 20
				 : outline == "thicker" ? 40
				 : outline == "thinner" ? 5
				 : outline == "thin"    ? 10
							: 0;
	std::string valign = config["vertAlign"].string_value();
	if (valign == "middle")
		valign = "center";

	ImportJson::object settings{
	    {"text", config["text"]},
	    {"font", ImportJson::object{{"face", config["fontStyle"]}, {"size", 200}}},
	    {"outline", outline_size != 0},
	    {"outline_size", outline_size},
	    {"align", config["textAlign"]},
	    {"valign", valign},
	    {"alpha", config["opacity"]},
	};
	// Without a readable colour the key is left out altogether, here and for the text colour.
	if (std::optional<int> colour = ParseHexColour(config["outlineColor"].string_value()))
		settings["outline_color"] = *colour;
	if (std::optional<int> colour = ParseHexColour(config["color"].string_value()))
		settings["color"] = *colour;
	return settings;
}

std::optional<int> ParseHexColour(const std::string &text)
{
	const size_t start = !text.empty() && text[0] == '#' ? 1 : 0;
	// A lone "#" has no digits and counts as empty.
	if (start == text.size())
		return std::nullopt;
	uint32_t rgb = 0;
	for (size_t i = start; i < text.size(); i++) {
		const char c = text[i];
		uint32_t digit;
		if (c >= '0' && c <= '9')
			digit = uint32_t(c - '0');
		else if (c >= 'A' && c <= 'F')
			digit = uint32_t(c - 'A' + 10);
		else if (c >= 'a' && c <= 'f')
			digit = uint32_t(c - 'a' + 10);
		else
			return std::nullopt;
		// Unsigned arithmetic drops the upper digits of a long text, so the last six decide the
		// colour.
		rgb = rgb * 16 + digit;
	}
	const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
	// Red and blue change places and alpha is set to full: "#FF8000" becomes 0xFF0080FF. With the
	// top bit set the result is a negative int, here -16744193.
	return int32_t(0xFF000000u | b << 16 | g << 8 | r);
}
