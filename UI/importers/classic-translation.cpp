/*
 * Turns the parsed legacy object into a native collection. ConvertClassicCollection converts the
 * globals, then each scene's sources, and appends them to one array; SourceNames maps names to
 * positions in that array and has to grow in step with it. ConvertSource uses the map to resolve
 * references to global sources and to rename clashing ones, and leaves the choice of kind and
 * settings to KindOf. ConvertClassicItem then makes the scene's entry that places the source by
 * name.
 */
#include "classic-format.hpp"

#include <QByteArray>

#include <unordered_map>

namespace
{

bool FlagOf(const ImportJson &value)
{
	return value.int_value() == 1;
}

/* Names of the sources converted so far, each with its first holder. */
class SourceNames
{
      public:
	explicit SourceNames(const ImportJson::array &sources)
	{
		for (size_t i = 0; i < sources.size(); i++)
			Add(sources[i], i);
	}
	void Add(const ImportJson &source, size_t index)
	{
		// emplace keeps the first holder when a name comes twice.
		first.emplace(source["name"].string_value(), index);
	}
	const size_t *Find(const std::string &name) const
	{
		auto it = first.find(name);
		return it == first.end() ? nullptr : &it->second;
	}
	/* name followed by the first of 1, 2, 3 ... that no source has; names
	 * are only ever added, so the search goes on where it last ended */
	std::string FreeName(const std::string &name)
	{
		// A new entry starts at 0 and is raised to 1. With "Cam" and "Cam1" taken, "Cam" gives
		// "Cam2". The name is not reserved: until it is added, a second call returns it again.
		int &n = next_suffix[name];
		if (n < 1)
			n = 1;
		while (Find(name + std::to_string(n)))
			n++;
		return name + std::to_string(n);
	}

      private:
	std::unordered_map<std::string, size_t> first;
	std::unordered_map<std::string, int> next_suffix;
};

ImportJson::object TextSettings(const ImportJson &d)
{
	// Underline shows only in the font flags, not in the style name: bold with underline gives
	// flags 1 + 4 = 5 and "Bold".
	const bool bold = FlagOf(d["bold"]);
	const bool italic = FlagOf(d["italic"]);
	const bool underline = FlagOf(d["underline"]);
	const char *style = bold && italic ? "Bold Italic"
			    : bold         ? "Bold"
			    : italic       ? "Italic"
					   : "Regular";
	const int align = d["align"].int_value();

	return ImportJson::object{
	    {"color", ConvertClassicColor(d["color"].int_value())},
	    {"bk_color", ConvertClassicColor(d["backgroundColor"].int_value())},
	    {"outline_color", ConvertClassicColor(d["outlineColor"].int_value())},
	    {"text", d["text"]},
	    {"bk_opacity", d["backgroundOpacity"].int_value()},
	    {"vertical", FlagOf(d["vertical"])},
	    {"opacity", d["textOpacity"].int_value()},
	    {"outline", FlagOf(d["useOutline"])},
	    {"outline_opacity", d["outlineOpacity"].int_value()},
	    {"outline_size", d["outlineSize"].int_value()},
	    {"extents", FlagOf(d["useTextExtents"])},
	    {"extents_cx", d["extentWidth"].int_value()},
	    {"extents_cy", d["extentHeight"].int_value()},
	    {"read_from_file", FlagOf(d["mode"])},
	    {"extents_wrap", FlagOf(d["wrap"])},
	    {"file", ReplaceAll(d["file"].string_value(), "\\\\", "/")},
	    {"align", align == 0   ? "left"
		      : align == 1 ? "center"
				   : "right"},
	    {"font",
	     ImportJson::object{{"face", d["font"]},
				{"size", d["fontSize"].int_value()},
				{"flags", (bold ? 1 : 0) + (italic ? 2 : 0) + (underline ? 4 : 0)},
				{"style", style}}},
	};
}

/* The kind and settings of a legacy class; false when the browser's settings
 * do not decode, which leaves the whole source empty. */
bool KindOf(const std::string &cls, const ImportJson &d, std::string &id,
	    ImportJson::object &settings)
{
	// A class without a branch here still returns true with id and settings empty; the source then
	// keeps its name and gets no "id".
	if (cls == "TextSource") {
		id = "text_gdiplus";
		settings = TextSettings(d);
	} else if (cls == "MonitorCaptureSource") {
		id = "monitor_capture";
		settings = {{"monitor", d["monitor"].int_value()},
			    {"capture_cursor", FlagOf(d["captureMouse"])}};
	} else if (cls == "BitmapImageSource") {
		id = "picture_source";
		settings = {{"file", ReplaceAll(d["path"].string_value(), "\\\\", "/")}};
	} else if (cls == "BitmapTransitionSource") {
		id = "slideshow";
		// The parser makes an array only of a repeated key, so a single bitmap is wrapped to give
		// "files" an array in both cases.
		const ImportJson &bitmap = d["bitmap"];
		settings = {{"files", bitmap.is_array() ? bitmap : ImportJson::array{bitmap}}};
	} else if (cls == "WindowCaptureSource") {
		id = "window_capture";
		// The parser made slashes of doubled backslashes; this puts them back.
		std::string title = ReplaceAll(d["window"].string_value(), "/", "\\\\");
		// Colons separate the fields of the window value, so those inside a field are escaped:
		// title "a:b" with class "C" gives "a#3Ab:C:".
		title = ReplaceAll(title, ":", "#3A");
		const std::string window_class =
		    ReplaceAll(d["windowClass"].string_value(), ":", "#3A");
		settings = {{"window", title + ":" + window_class + ":"}, {"priority", 0}};
	} else if (cls == "CLRBrowserSource") {
		const QByteArray encoded =
		    QByteArray::fromStdString(d["sourceSettings"].string_value());
		// fromBase64 skips characters outside its alphabet instead of failing, so bad data shows
		// only when the JSON is parsed.
		const QByteArray decoded = QByteArray::fromBase64(encoded);
		std::string err;
		const ImportJson browser = ImportJson::parse(decoded.toStdString(), err);
		if (!err.empty())
			return false;
		id = "browser_source";
		settings = {{"css", browser["CSS"]},
			    {"height", browser["Height"].int_value()},
			    {"width", browser["Width"].int_value()},
			    {"url", browser["Url"]}};
	} else if (cls == "DeviceCapture") {
		id = "dshow_input";
		settings = {{"video_device_id",
			     d["deviceName"].string_value() + ":" + d["deviceID"].string_value()},
			    {"resolution", std::to_string(d["resolutionWidth"].int_value()) + "x" +
					       std::to_string(d["resolutionHeight"].int_value())}};
	} else if (cls == "GraphicsCapture") {
		settings = {{"capture_mode", FlagOf(d["useHotkey"]) ? "hotkey" : "window"},
			    {"window", ":" + d["windowClass"].string_value() + ":" +
					   d["executable"].string_value()},
			    {"capture_cursor", FlagOf(d["captureMouse"])}};
	}
	return true;
}

ImportJson ConvertSource(const ImportJson &legacy, const ImportJson::array &sources,
			 SourceNames &names)
{
	const std::string &cls = legacy["class"].string_value();
	const std::string &name = legacy["name"].string_value();

	if (cls == "GlobalSource") {
		// A reference to a source already converted returns a copy, so that the item can take its
		// name; "preexist" tells the caller not to add it again. Without a match it is converted
		// like any other class.
		if (const size_t *index = names.Find(name)) {
			ImportJson::object copy = sources[*index].object_items();
			copy["preexist"] = true;
			return copy;
		}
	}

	std::string unique = name;
	if (names.Find(unique))
		unique = names.FreeName(name);

	std::string id;
	ImportJson::object settings;
	if (!KindOf(cls, legacy["data"], id, settings))
		return ImportJson::object{};

	ImportJson::object source{{"name", unique}, {"settings", std::move(settings)}};
	if (!id.empty())
		source["id"] = id;
	return source;
}

} // namespace

int ConvertClassicColor(int legacy)
{
	// For 0xFF112233 the sum wraps to 0x00112233, so r is 0x33 and q is 0x11. Adding 65535 * 0x22
	// swaps the two bytes and gives 0xFF332211. The sums are unsigned because signed overflow is
	// undefined, and the product needs 64 bits.
	const int32_t v = int32_t(uint32_t(legacy) + 0x01000000u);
	const int64_t r = v % 256;
	const int64_t q = v / 65536;
	return int32_t(uint32_t(int64_t(legacy) + 65535 * (r - q)));
}

ImportJson ConvertClassicSource(const ImportJson &legacy, const ImportJson::array &sources)
{
	SourceNames names(sources);
	return ConvertSource(legacy, sources, names);
}

ImportJson ConvertClassicItem(const ImportJson &legacy, const ImportJson &converted)
{
	ImportJson::object item{
	    {"pos",
	     ImportJson::object{{"x", legacy["x"].int_value()}, {"y", legacy["y"].int_value()}}},
	    {"bounds",
	     ImportJson::object{{"x", legacy["cx"].int_value()}, {"y", legacy["cy"].int_value()}}},
	    {"bounds_type", 2},
	    {"crop_top", legacy["crop.top"].int_value()},
	    {"crop_bottom", legacy["crop.bottom"].int_value()},
	    {"crop_left", legacy["crop.left"].int_value()},
	    {"crop_right", legacy["crop.right"].int_value()},
	    {"visible", true},
	};
	/* a browser source that did not decode has no name to give */
	if (!converted["name"].is_null())
		item["name"] = converted["name"];
	return item;
}

void ConvertClassicCollection(const ImportJson &input, ImportJson &out)
{
	ImportJson::array sources;
	SourceNames names(sources);
	auto add = [&](ImportJson source) {
		// The index is taken before the push, so it is the position the source is about to get.
		names.Add(source, sources.size());
		sources.push_back(std::move(source));
	};

	// Globals go first, so that the references in the scenes find them.
	for (const ImportJson &global : input["globals"].array_items())
		add(ConvertSource(global, sources, names));

	std::string first;
	for (const ImportJson &scene : input["scenes"].array_items()) {
		if (first.empty())
			first = scene["name"].string_value();
		const ImportJson::array &legacy = scene["sources"].array_items();
		ImportJson::array items;
		// Walks the sources backwards while each id keeps the old position: three sources give
		// items with ids 2, 1, 0. An empty list skips the loop.
		for (size_t p = legacy.size(); p-- > 0;) {
			ImportJson converted = ConvertSource(legacy[p], sources, names);
			ImportJson::object item =
			    std::move(ConvertClassicItem(legacy[p], converted))
				.object_items_moved();
			item["id"] = int64_t(p);
			items.push_back(std::move(item));
			if (converted["preexist"].is_null())
				add(std::move(converted));
		}
		// Counted before items is moved into the settings.
		const int64_t count = int64_t(items.size());
		add(ImportJson::object{
		    {"id", "scene"},
		    {"name", scene["name"]},
		    {"settings",
		     ImportJson::object{{"items", std::move(items)}, {"id_counter", count}}},
		});
	}

	out = ImportJson::object{{"current_scene", first},
				 {"current_program_scene", first},
				 {"sources", std::move(sources)},
				 {"name", input["name"]}};
}
