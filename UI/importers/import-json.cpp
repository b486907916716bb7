/*
 * Reads JSON text into ImportJson trees, gives typed access to them and writes them back as text.
 * parse lets nlohmann's event parser drive TreeBuilder, so no nlohmann tree is made on the way in;
 * dump does convert to nlohmann values first. Readers answer a kind mismatch with a default, and
 * those that return references use shared constants for it. Integers and doubles stay apart all
 * the way through.
 */
#include "import-json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace
{

// Returned by reference for missing or mismatched values, so they have to outlive the call; a
// local would leave the caller with a dangling reference.
const ImportJson null_value;
const std::string empty_text;
const ImportJson::array empty_array;
const ImportJson::object empty_object;

/* Builds the tree while nlohmann's parser walks the text, so no deeper
 * structure than max_depth is ever made (the parser itself does not
 * recurse). */
class TreeBuilder
{
      public:
	using json = nlohmann::json;

	bool null() { return put(nullptr); }
	bool boolean(bool value) { return put(value); }
	bool number_integer(json::number_integer_t value) { return put(int64_t(value)); }
	bool number_unsigned(json::number_unsigned_t value)
	{
		// 9223372036854775807 still fits and stays an integer, while 9223372036854775808 becomes a
		// double.
		if (value > uint64_t(std::numeric_limits<int64_t>::max()))
			return put(double(value));
		return put(int64_t(value));
	}
	bool number_float(json::number_float_t value, const json::string_t &)
	{
		return put(double(value));
	}
	bool string(json::string_t &value) { return put(std::move(value)); }
	bool binary(json::binary_t &) { return false; }
	bool start_object(std::size_t) { return open(true); }
	bool key(json::string_t &value)
	{
		frames.back().key = std::move(value);
		return true;
	}
	bool end_object() { return close(); }
	bool start_array(std::size_t) { return open(false); }
	bool end_array() { return close(); }
	bool parse_error(std::size_t position, const std::string &,
			 const nlohmann::detail::exception &e)
	{
		error = e.what();
		(void)position;
		return false;
	}

	ImportJson root;
	std::string error;

      private:
	struct Frame {
		bool is_object;
		std::string key;
		ImportJson::object members;
		ImportJson::array elements;
	};

	// An empty stack means the value is the whole document. Otherwise it goes into the innermost
	// open container, where a repeated key overwrites the earlier value.
	bool put(ImportJson value)
	{
		if (frames.empty()) {
			root = std::move(value);
			return true;
		}
		Frame &top = frames.back();
		if (top.is_object)
			top.members[top.key] = std::move(value);
		else
			top.elements.push_back(std::move(value));
		return true;
	}
	bool open(bool is_object)
	{
		// Level 256 is still opened, level 257 is refused. Returning false stops the parser.
		if (frames.size() >= ImportJson::max_depth) {
			error = "nesting too deep";
			return false;
		}
		frames.push_back(Frame{is_object, {}, {}, {}});
		return true;
	}
	bool close()
	{
		// The frame is popped first, so that put sees the parent, or an empty stack for the
		// outermost container.
		Frame top = std::move(frames.back());
		frames.pop_back();
		if (top.is_object)
			return put(std::move(top.members));
		return put(std::move(top.elements));
	}

	std::vector<Frame> frames;
};

nlohmann::json to_nlohmann(const ImportJson &value)
{
	switch (value.type()) {
	case ImportJson::NUL:
		return nullptr;
	case ImportJson::NUMBER:
		// Testing for an integer first keeps 3 from being written as 3.0.
		if (value.is_integer())
			return value.integer_value();
		return value.number_value();
	case ImportJson::BOOL:
		return value.bool_value();
	case ImportJson::STRING:
		return value.string_value();
	case ImportJson::ARRAY: {
		// A default json value is null, so an empty array has to be made as one to dump as [].
		nlohmann::json out = nlohmann::json::array();
		for (const ImportJson &item : value.array_items())
			out.push_back(to_nlohmann(item));
		return out;
	}
	case ImportJson::OBJECT: {
		nlohmann::json out = nlohmann::json::object();
		for (const auto &[key, item] : value.object_items())
			out[key] = to_nlohmann(item);
		return out;
	}
	}
	return nullptr;
}

} // namespace

ImportJson::Type ImportJson::type() const
{
	// The numbers are positions in the variant's type list. Reordering that list breaks this
	// switch and the is_ tests in the header.
	switch (v.index()) {
	case 1:
	case 2:
		return NUMBER;
	case 3:
		return BOOL;
	case 4:
		return STRING;
	case 5:
		return ARRAY;
	case 6:
		return OBJECT;
	default:
		return NUL;
	}
}

double ImportJson::number_value() const
{
	if (auto *i = std::get_if<int64_t>(&v))
		return double(*i);
	if (auto *d = std::get_if<double>(&v))
		return *d;
	return 0.0;
}

int ImportJson::int_value() const
{
	// 4294967297, which is 2^32 + 1, reads as 1.
	if (auto *i = std::get_if<int64_t>(&v))
		return int(uint32_t(uint64_t(*i)));
	if (auto *d = std::get_if<double>(&v)) {
		// NaN fails both range tests below, and casting it to int is undefined, so it is caught
		// first. The range tests keep the cast defined as well: 3e9 gives 2147483647, and -2.7
		// gives -2.
		if (std::isnan(*d))
			return 0;
		if (*d >= 2147483647.0)
			return std::numeric_limits<int>::max();
		if (*d <= -2147483648.0)
			return std::numeric_limits<int>::min();
		return int(*d);
	}
	return 0;
}

int64_t ImportJson::integer_value() const
{
	if (auto *i = std::get_if<int64_t>(&v))
		return *i;
	// A double gets int_value's 32-bit limits, so 1e12 reads as 2147483647.
	return int_value();
}

bool ImportJson::bool_value() const
{
	auto *b = std::get_if<bool>(&v);
	return b && *b;
}

const std::string &ImportJson::string_value() const
{
	auto *s = std::get_if<std::string>(&v);
	return s ? *s : empty_text;
}

const ImportJson::array &ImportJson::array_items() const
{
	auto *a = std::get_if<array>(&v);
	return a ? *a : empty_array;
}

const ImportJson::object &ImportJson::object_items() const
{
	auto *o = std::get_if<object>(&v);
	return o ? *o : empty_object;
}

const ImportJson &ImportJson::operator[](const std::string &key) const
{
	auto *o = std::get_if<object>(&v);
	if (!o)
		return null_value;
	auto it = o->find(key);
	return it == o->end() ? null_value : it->second;
}

const ImportJson &ImportJson::operator[](size_t index) const
{
	auto *a = std::get_if<array>(&v);
	return a && index < a->size() ? (*a)[index] : null_value;
}

ImportJson ImportJson::parse(const std::string &text, std::string &err)
{
	TreeBuilder builder;
	bool ok = false;
	try {
		// The last two arguments make text after the value an error and reject comments.
		ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json,
					       true, false);
	} catch (const std::exception &e) {
		builder.error = e.what();
	}
	if (!ok) {
		err = builder.error.empty() ? "parse error" : builder.error;
		return {};
	}
	err.clear();
	return std::move(builder.root);
}

std::string ImportJson::dump() const
{
	try {
		// The replace handler swaps invalid UTF-8 for the replacement character. The default one
		// would throw, and the whole dump would end up as "null".
		return to_nlohmann(*this).dump(-1, ' ', false,
					       nlohmann::json::error_handler_t::replace);
	} catch (const std::exception &) {
		return "null";
	}
}

ImportJson::object ImportJson::object_items_moved() &&
{
	auto *o = std::get_if<object>(&v);
	return o ? std::move(*o) : object{};
}

ImportJson::array ImportJson::array_items_moved() &&
{
	auto *a = std::get_if<array>(&v);
	return a ? std::move(*a) : array{};
}
