#pragma once

/* The conversions of the Streamlabs and XSplit importers that stand on their
 * own: hotkeys and key names, and an XSplit item's source by its kind. */

#include "import-json.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

class QDomDocument;
class QDomElement;

/* Loads well-formed XML nested at most xml_max_depth elements deep. */
constexpr int xml_max_depth = 256;
bool LoadXmlDocument(const std::string &text, QDomDocument &doc);
/* The attribute's text, empty when missing or on a null element. */
std::string XmlAttr(const QDomElement &element, const char *name);

/* The converted sources of an import with their names and ids at hand, so
 * that lookups stay cheap in large collections. A source's name and id are
 * read when it is added and never change after. */
class IndexedSources
{
      public:
	explicit IndexedSources(const char *id_key) : id_key(id_key) {}
	void push_back(ImportJson source);
	bool HasName(const std::string &name) const { return names.count(name) != 0; }
	/* The first source whose id text is id, or nullptr. */
	const ImportJson *Find(const std::string &id) const;
	ImportJson &operator[](size_t index) { return list[index]; }
	ImportJson::array Take() && { return std::move(list); }

      private:
	const char *id_key;
	ImportJson::array list;
	std::unordered_set<std::string> names;
	std::unordered_map<std::string, size_t> ids;
};

/* Adds every hotkey of list to hotkeys under its native name; the last one of
 * a name wins. source_name is empty for a source's or scene's own hotkeys. */
void ConvertSLHotkeys(ImportJson::object &hotkeys, const ImportJson &list,
		      const std::string &source_name);
std::string SLActionToHotkeyName(const ImportJson &hotkey, const std::string &source_name);
std::string SLKeyToKeyName(const std::string &code);
/* The kind and settings of a "screen_capture" source, rewritten in place. */
void ConvertSLScreenCapture(ImportJson::object &settings, std::string &kind);

/* Sets source "id" (when the item's type has a kind) and fills settings. */
void ConvertXSplitSource(const QDomElement &item, ImportJson::object &source,
			 ImportJson::object &settings);
ImportJson::array ParseXSplitPlaylist(std::string text);
ImportJson::object ConvertXSplitSlideshow(const std::string &text);
ImportJson::object ConvertXSplitTitle(const std::string &text);
/* "#RRGGBB" as the core's opaque colour (red in the low byte); nothing for
 * an empty text or one with a character that is no hexadecimal digit. */
std::optional<int> ParseHexColour(const std::string &text);
