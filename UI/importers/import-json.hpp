#pragma once

/* The JSON value of the importers and the import dialog: an immutable tree
 * with forgiving reads. A missing member or one of another kind reads as the
 * empty text, 0, false or an empty container; objects list their members in
 * key order; nothing throws. Parsing is nlohmann-json's, dumping is compact. */

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

class ImportJson
{
      public:
	using array = std::vector<ImportJson>;
	using object = std::map<std::string, ImportJson>;
	enum Type { NUL, NUMBER, BOOL, STRING, ARRAY, OBJECT };

	ImportJson() = default;
	ImportJson(std::nullptr_t) {}
	ImportJson(double value) : v(value) {}
	ImportJson(int value) : v(int64_t(value)) {}
	ImportJson(int64_t value) : v(value) {}
	ImportJson(bool value) : v(value) {}
	ImportJson(const char *value) : v(std::string(value)) {}
	ImportJson(std::string value) : v(std::move(value)) {}
	ImportJson(array value) : v(std::move(value)) {}
	ImportJson(object value) : v(std::move(value)) {}
	/* no conversion from pointers other than text */
	ImportJson(const void *) = delete;

	Type type() const;
	bool is_null() const { return v.index() == 0; }
	bool is_number() const { return v.index() == 1 || v.index() == 2; }
	/* a number read or made without a fraction */
	bool is_integer() const { return v.index() == 1; }
	bool is_bool() const { return v.index() == 3; }
	bool is_string() const { return v.index() == 4; }
	bool is_array() const { return v.index() == 5; }
	bool is_object() const { return v.index() == 6; }

	double number_value() const;
	/* a double truncates toward zero (saturating); a wide integer keeps
	 * its low 32 bits */
	int int_value() const;
	/* the whole number as read, without the 32-bit wrap */
	int64_t integer_value() const;
	bool bool_value() const;
	const std::string &string_value() const;
	const array &array_items() const;
	const object &object_items() const;

	/* In-place edits: the container, or nullptr for another kind. */
	array *array_ref() { return std::get_if<array>(&v); }
	object *object_ref() { return std::get_if<object>(&v); }

	/* The members or elements taken out (empty for another kind). */
	object object_items_moved() &&;
	array array_items_moved() &&;

	/* the member, or the null value */
	const ImportJson &operator[](const std::string &key) const;
	/* the element, or the null value */
	const ImportJson &operator[](size_t index) const;

	/* Standard JSON without comments. A parse error, or nesting deeper
	 * than max_depth, gives the null value and the error text. */
	static ImportJson parse(const std::string &text, std::string &err);
	std::string dump() const;

	bool operator==(const ImportJson &other) const { return v == other.v; }

	static constexpr int max_depth = 256;

      private:
	/* a whole number keeps its kind apart from a double, so 3 dumps as 3 */
	std::variant<std::nullptr_t, int64_t, double, bool, std::string, array, object> v;
};
