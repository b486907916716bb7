/*
 * Splits the legacy text into lines and parses its nested blocks by recursive descent into
 * ImportJson. ParseClassicText reads each top header and calls ParseList, which calls ParseObject
 * for each element; ParseObject goes back to ParseList for sources, to itself for other blocks and
 * to ParseValueLine for the rest. All of them take lines from one LegacyLines cursor, so a block
 * must be read up to its closing brace for its parent to go on at the right line. An empty line
 * ends a block just as the end of the text does.
 */
#include "classic-format.hpp"

#include <charconv>
#include <cstring>

namespace
{

/* Nested blocks deeper than this are read through and dropped: the text is
 * outside input and the parser recurses per block. */
constexpr int max_block_depth = 64;

size_t IndentOf(const std::string &line)
{
	size_t indent = 0;
	while (indent < line.size() && line[indent] == ' ')
		indent++;
	return indent;
}

/* The text after the indentation up to the character before the colon; the
 * empty text when nothing lies there. */
std::string NameBefore(const std::string &line, size_t colon)
{
	const size_t indent = IndentOf(line);
	// For "  name : 1" the indent is 2 and the colon at 7, so 4 characters give "name". The check
	// keeps the unsigned length from wrapping when the colon follows the indentation directly.
	if (colon < indent + 1)
		return {};
	return line.substr(indent, colon - 1 - indent);
}

bool IsTextStart(unsigned char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '\\' || c == '/';
}

/* The number at the start of the value, as the legacy program's C library
 * read it: leading blanks and one sign allowed, 0 without digits. */
ImportJson NumberOf(const std::string &value)
{
	const char *begin = value.c_str();
	const char *end = begin + value.size();
	while (begin < end && (*begin == ' ' || *begin == '\t'))
		begin++;
	// from_chars takes no plus sign, so one is skipped: "+5" gives 5, while "+-5" keeps its plus
	// and gives 0.
	if (begin < end && *begin == '+' && begin + 1 < end && *(begin + 1) != '-')
		begin++;
	if (value.find('.') != std::string::npos) {
		double d = 0.0;
		std::from_chars(begin, end, d, std::chars_format::general);
		return d;
	}
	int64_t i = 0;
	// Out of range, from_chars leaves i alone, so the limit on the number's side is put in;
	// "12abc" gives 12.
	if (std::from_chars(begin, end, i).ec == std::errc::result_out_of_range)
		i = *begin == '-' ? INT64_MIN : INT64_MAX;
	return i;
}

std::string Unescaped(const std::string &text)
{
	return ReplaceAll(text, "\\\\", "/");
}

void AppendTextValue(const std::string &text, ImportJson::array &array)
{
	array.push_back(ImportJson::object{{"value", Unescaped(text)}});
}

void ParseValueLine(ImportJson::object &object, const std::string &line)
{
	const size_t colon = line.find(':');
	if (colon == 0)
		return;
	std::string key, value;
	if (colon == std::string::npos) {
		key = line.substr(IndentOf(line));
		value = line.substr(1);
	} else {
		key = NameBefore(line, colon);
		/* a colon that ends the line leaves the empty value */
		if (colon + 2 <= line.size())
			value = line.substr(colon + 2);
	}

	const unsigned char first = value.empty() ? 0 : (unsigned char)value[0];
	std::string text;
	if (IsTextStart(first)) {
		text = value;
	} else if (first == '"') {
		if (value.size() >= 2)
			text = value.substr(1, value.size() - 2);
	} else {
		// A repeated number replaces the former value; repeated texts are collected below.
		object[key] = NumberOf(value);
		return;
	}

	auto member = object.find(key);
	if (member == object.end()) {
		object[key] = Unescaped(text);
		return;
	}
	// The second text under a key turns the member into an array: "a" then "b" gives two objects
	// whose "value" is "a" and "b". A number held before is dropped.
	ImportJson::array items;
	if (member->second.is_array())
		items = std::move(member->second).array_items_moved();
	else if (member->second.is_string())
		AppendTextValue(member->second.string_value(), items);
	AppendTextValue(text, items);
	member->second = std::move(items);
}

char LastOf(const std::string &line)
{
	return line.empty() ? '\0' : line.back();
}

class ClassicParser
{
      public:
	explicit ClassicParser(std::string text) : lines(std::move(text)) {}

	ImportJson::array ParseList(ImportJson::object &parent, int depth);
	ImportJson::object ParseObject(ImportJson::object &parent, const std::string &header,
				       int depth);
	std::string Next() { return lines.TakeLine(); }

      private:
	void SkipBlock();

	LegacyLines lines;
};

/* Reads through a block and the blocks inside it without keeping anything. */
void ClassicParser::SkipBlock()
{
	size_t open = 1;
	std::string line = Next();
	while (!line.empty()) {
		if (LastOf(line) == '}' && --open == 0)
			return;
		if (LastOf(line) == '{')
			open++;
		line = Next();
	}
}

ImportJson::array ClassicParser::ParseList(ImportJson::object &parent, int depth)
{
	ImportJson::array list;
	if (depth > max_block_depth) {
		// Skipping still uses up the block, so the caller goes on after its closing brace.
		SkipBlock();
		return list;
	}
	std::string line = Next();
	while (!line.empty()) {
		if (LastOf(line) == '}')
			break;
		const size_t colon = line.find(':');
		if (colon == std::string::npos)
			return {};
		std::string name = NameBefore(line, colon);
		// Being empty, it is not written to by ParseObject; the element comes back as the result.
		// Its name is set afterwards and wins over a name line inside the block.
		ImportJson::object none;
		ImportJson::object element = ParseObject(none, line, depth + 1);
		element["name"] = std::move(name);
		list.push_back(std::move(element));
		line = Next();
	}
	if (!parent.empty())
		parent["sources"] = list;
	return list;
}

ImportJson::object ClassicParser::ParseObject(ImportJson::object &parent, const std::string &header,
					      int depth)
{
	const size_t colon = header.find(':');
	if (colon == std::string::npos)
		return {};
	ImportJson::object object;
	if (depth > max_block_depth) {
		SkipBlock();
		return object;
	}
	std::string key = NameBefore(header, colon);

	std::string line = Next();
	while (!line.empty()) {
		if (LastOf(line) == '}')
			break;
		const size_t indent = IndentOf(line);
		// Tested before the brace, since a sources line that opens a block would otherwise be
		// parsed as an object.
		if (line.compare(indent, 7, "sources") == 0)
			ParseList(object, depth + 1);
		else if (LastOf(line) == '{')
			ParseObject(object, line, depth + 1);
		else
			ParseValueLine(object, line);
		line = Next();
	}
	if (!parent.empty())
		parent[key] = object;
	return object;
}

} // namespace

LegacyLines::LegacyLines(std::string source) : text(std::move(source))
{
	/* folded until no pair is left: a run of CRs before an LF goes */
	size_t out = 0;
	for (size_t in = 0; in < text.size(); in++) {
		if (text[in] == '\r') {
			// "a", CR, CR, LF, "b" becomes "a", LF, "b"; a run with no LF after it stays.
			size_t run = in;
			while (run < text.size() && text[run] == '\r')
				run++;
			if (run < text.size() && text[run] == '\n')
				in = run;
		}
		text[out++] = text[in];
	}
	text.resize(out);
}

std::string LegacyLines::TakeFirstLine()
{
	size_t end = std::string::npos;
	if (!lf_gone) {
		end = text.find('\n', pos);
		lf_gone = end == std::string::npos;
	}
	if (end == std::string::npos && !ff_gone) {
		end = text.find('\xff', pos);
		ff_gone = end == std::string::npos;
	}
	if (end == std::string::npos)
		end = text.find('\0', pos);
	if (end == std::string::npos)
		return {};
	std::string line = text.substr(pos, end - pos);
	pos = end + 1;
	return line;
}

std::string LegacyLines::TakeLine()
{
	const size_t before = pos;
	std::string line = TakeFirstLine();
	// An empty line moves pos past its terminator, so an unmoved pos with text left means that
	// none was found.
	if (pos == before && pos < text.size()) {
		line = text.substr(pos);
		pos = text.size();
	}
	return line;
}

std::string ReplaceAll(std::string text, const std::string &what, const std::string &with)
{
	if (what.empty())
		return text;
	/* One pass: the earliest match to end is the leftmost one, and a
	 * replacement is scanned again as if it came next in the text. */
	std::string out;
	out.reserve(text.size());
	std::string pending; /* reversed */
	size_t next = 0;
	while (!pending.empty() || next < text.size()) {
		if (!pending.empty()) {
			out.push_back(pending.back());
			pending.pop_back();
		} else {
			out.push_back(text[next++]);
		}
		// Only the tail of out can be a new match. With "ab" replaced by nothing, "aabb" shrinks
		// to "a" at the first b and to the empty text at the second.
		if (out.size() >= what.size() &&
		    out.compare(out.size() - what.size(), what.size(), what) == 0) {
			out.resize(out.size() - what.size());
			pending.append(with.rbegin(), with.rend());
		}
	}
	return out;
}

ImportJson ParseClassicText(const std::string &text, const std::string &name)
{
	ImportJson::object root{{"name", name}};
	ClassicParser parser(text);
	std::string line = parser.Next();
	while (!line.empty() && line[0] != '\0') {
		// Only this exact line opens the globals; any other header counts as scenes, and a later
		// block replaces an earlier one under the same key.
		const char *key = line == "global sources : {" ? "globals" : "scenes";
		root[key] = parser.ParseList(root, 1);
		line = parser.Next();
	}
	return root;
}
