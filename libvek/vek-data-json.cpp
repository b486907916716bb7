/*
 * Turns settings trees into JSON text and back, and holds the counted arrays of trees that both
 * directions use. Reading parses the text with the JSON library and copies the result, member by
 * member, into a new tree, recursing for nested objects. Writing walks the tree's items and builds
 * the text directly; the finished text replaces the one stored in the tree. A returned text
 * pointer therefore lasts until the tree is next serialised or freed. Arrays share their entries
 * by reference count.
 */
#include "vek-data-internal.h"
#include "util/base.h"
#include "util/bmem.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <jansson.h>

/* ------------------------------------------------------------------------- */
/* Arrays */

vek_data_array_t *vek_data_array_create(void)
{
	auto *array = new vek_data_array;
	array->ref = 1;
	return array;
}

void vek_data_array_addref(vek_data_array_t *array)
{
	if (array)
		ref_inc(array->ref);
}

void vek_data_array_release(vek_data_array_t *array)
{
	if (!array || !ref_dec(array->ref))
		return;
	// The array held one reference to each entry, so an entry with another holder lives on.
	for (vek_data_t *obj : array->objects)
		vek_data_release(obj);
	delete array;
}

size_t vek_data_array_count(vek_data_array_t *array)
{
	return array ? array->objects.size() : 0;
}

vek_data_t *vek_data_array_item(vek_data_array_t *array, size_t idx)
{
	if (!array || idx >= array->objects.size())
		return nullptr;
	// The caller gets a reference of its own and must release it; the tree stays valid if the
	// array later drops the entry.
	vek_data_t *obj = array->objects[idx];
	vek_data_addref(obj);
	return obj;
}

size_t vek_data_array_push_back(vek_data_array_t *array, vek_data_t *obj)
{
	// Null is refused, so code that walks the entries can use them unchecked. The 0 returned then
	// is also the index of a first entry.
	if (!array || !obj)
		return 0;
	vek_data_addref(obj);
	array->objects.push_back(obj);
	return array->objects.size() - 1;
}

void vek_data_array_insert(vek_data_array_t *array, size_t idx, vek_data_t *obj)
{
	// An index equal to the count is allowed and appends.
	if (!array || !obj || idx > array->objects.size())
		return;
	vek_data_addref(obj);
	array->objects.insert(array->objects.begin() + (ptrdiff_t)idx, obj);
}

void vek_data_array_push_back_array(vek_data_array_t *array, vek_data_array_t *array2)
{
	if (!array || !array2)
		return;
	/* By index, so appending an array to itself stays well defined. */
	const size_t count = array2->objects.size();
	array->objects.reserve(array->objects.size() + count);
	for (size_t i = 0; i < count; i++) {
		vek_data_t *obj = array2->objects[i];
		vek_data_addref(obj);
		array->objects.push_back(obj);
	}
}

void vek_data_array_erase(vek_data_array_t *array, size_t idx)
{
	if (!array || idx >= array->objects.size())
		return;
	vek_data_t *obj = array->objects[idx];
	// The entry leaves the array before its reference is dropped, so the array is not left
	// pointing at a freed tree.
	array->objects.erase(array->objects.begin() + (ptrdiff_t)idx);
	vek_data_release(obj);
}

void vek_data_array_enum(vek_data_array_t *array, void (*cb)(vek_data_t *data, void *param),
			 void *param)
{
	if (!array || !cb)
		return;
	// The count is read again each round, so entries the callback appends are visited too. The
	// callback borrows the tree and must add a reference to keep it.
	for (size_t i = 0; i < array->objects.size(); i++)
		cb(array->objects[i], param);
}

/* ------------------------------------------------------------------------- */
/* Reading JSON */

namespace
{

void fill_from_json(vek_data_t *data, json_t *obj);

vek_data_t *tree_from_json(json_t *obj)
{
	vek_data_t *data = vek_data_create();
	fill_from_json(data, obj);
	return data;
}

void fill_from_json(vek_data_t *data, json_t *obj)
{
	/* The library refuses texts that name a member twice, so every member
	 * is new to the tree. */
	vek_data_item_t *hint = nullptr;
	const char *key;
	json_t *value;

	json_object_foreach(obj, key, value)
	{
		switch (json_typeof(value)) {
		case JSON_OBJECT: {
			vek_data_t *child = tree_from_json(value);
			data_add_new_user_value(data, key, &child, sizeof(child), VEK_DATA_OBJECT,
						&hint);
			// The item took its own reference, so the one from creation is given back and the
			// parent becomes the sole holder.
			vek_data_release(child);
			break;
		}
		case JSON_ARRAY: {
			vek_data_array_t *array = vek_data_array_create();
			size_t idx;
			json_t *element;
			json_array_foreach(value, idx, element)
			{
				// Arrays hold trees alone: [1, {"a":2}, "b"] becomes an array with one entry.
				if (!json_is_object(element))
					continue;
				// The new tree's first reference passes straight to the array, so none is added or
				// released here.
				array->objects.push_back(tree_from_json(element));
			}
			data_add_new_user_value(data, key, &array, sizeof(array), VEK_DATA_ARRAY,
						&hint);
			vek_data_array_release(array);
			break;
		}
		case JSON_STRING: {
			const char *text = json_string_value(value);
			// The size counts the closing zero, which readers of the item rely on.
			data_add_new_user_value(data, key, text, strlen(text) + 1, VEK_DATA_STRING,
						&hint);
			break;
		}
		case JSON_INTEGER:
		case JSON_REAL: {
			vek_data_number num = json_is_integer(value)
						  ? int_num(json_integer_value(value))
						  : double_num(json_real_value(value));
			data_add_new_user_value(data, key, &num, sizeof(num), VEK_DATA_NUMBER,
						&hint);
			break;
		}
		case JSON_TRUE:
		case JSON_FALSE: {
			uint8_t b = json_is_true(value) ? 1 : 0;
			data_add_new_user_value(data, key, &b, 1, VEK_DATA_BOOLEAN, &hint);
			break;
		}
		// A null member leaves no item, so it is absent when the tree is written again.
		case JSON_NULL:
			break;
		}
	}
}

} // namespace

vek_data_t *vek_data_create_from_json(const char *json_string)
{
	if (!json_string)
		return nullptr;

	json_error_t error;
	json_t *root = json_loads(json_string, JSON_REJECT_DUPLICATES, &error);
	if (!root) {
		blog(LOG_ERROR,
		     "vek-data: [vek_data_create_from_json] Failed reading json string (%d): %s",
		     error.line, error.text);
		return nullptr;
	}

	vek_data_t *data = vek_data_create();
	// A top-level array parses without error but gives an empty tree rather than null.
	if (json_is_object(root))
		fill_from_json(data, root);
	json_decref(root);
	return data;
}

/* ------------------------------------------------------------------------- */
/* Writing JSON */

namespace
{

/* Whether a text is UTF-8 as JSON accepts it (no overlong forms, no
 * surrogates, nothing past U+10FFFF); checked here once so that the library's
 * unchecked setters can be used. */
bool valid_utf8(const unsigned char *s, size_t &len)
{
	const unsigned char *start = s;
	for (;;) {
		unsigned char c = *s;
		if (c < 0x80) {
			if (!c)
				break;
			s++;
			continue;
		}
		int n;
		uint32_t cp;
		// C0 and C1 could start only overlong forms, so two-byte forms begin at C2 and need no
		// range check later. For C3 A9 the lead byte gives 3, and (3 << 6) | 29 hex is E9 hex.
		if (c >= 0xc2 && c <= 0xdf) {
			n = 1;
			cp = c & 0x1f;
		} else if (c >= 0xe0 && c <= 0xef) {
			n = 2;
			cp = c & 0x0f;
		} else if (c >= 0xf0 && c <= 0xf4) {
			n = 3;
			cp = c & 0x07;
		} else {
			return false;
		}
		for (int i = 1; i <= n; i++) {
			// The closing zero fails this test too, so a sequence cut short does not lead past the
			// end.
			if ((s[i] & 0xc0) != 0x80)
				return false;
			cp = (cp << 6) | (s[i] & 0x3f);
		}
		if ((n == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
		    (n == 3 && (cp < 0x10000 || cp > 0x10ffff)))
			return false;
		s += n + 1;
	}
	len = (size_t)(s - start);
	return true;
}

/* A growing text, handed over as the tree's JSON when complete. */
class json_text
{
	char *buf = nullptr;
	size_t len = 0;
	size_t cap = 0;

	void reserve(size_t more)
	{
		// The strict comparison keeps one byte spare. Room starts at 4096 and doubles: 10000 bytes
		// for an empty buffer take it to 8192, then 16384.
		if (len + more < cap)
			return;
		size_t want = cap ? cap * 2 : 4096;
		while (want <= len + more)
			want *= 2;
		buf = static_cast<char *>(brealloc(buf, want));
		cap = want;
	}

      public:
	json_text() = default;
	json_text(const json_text &) = delete;
	json_text &operator=(const json_text &) = delete;
	~json_text() { bfree(buf); }

	void put(char c)
	{
		reserve(1);
		buf[len++] = c;
	}

	void put(const char *text, size_t n)
	{
		reserve(n);
		memcpy(buf + len, text, n);
		len += n;
	}

	size_t size() const { return len; }
	void truncate(size_t n) { len = n; }

	/* The terminated text, which the caller frees with bfree. */
	char *release()
	{
		reserve(1);
		buf[len] = 0;
		char *text = buf;
		buf = nullptr;
		len = cap = 0;
		return text;
	}
};

/* Writes the compact text the JSON library's own dump gives for the same
 * tree (members in order, its escapes and number forms), straight from the
 * tree: no second tree is built. Where it is, so that a member JSON cannot
 * carry can be named. */
struct json_writer {
	struct segment {
		const char *name;
		size_t index;
	};
	std::vector<segment> path;
	json_text out;
	bool failed = false;

	// Builds the full position for a log line: member "url" in the third entry of "items" reads
	// "items[2].url".
	std::string where(const char *name) const
	{
		std::string s;
		for (const segment &seg : path) {
			if (!s.empty())
				s += '.';
			s += seg.name;
			if (seg.index != SIZE_MAX) {
				s += '[';
				s += std::to_string(seg.index);
				s += ']';
			}
		}
		if (!s.empty())
			s += '.';
		return s + name;
	}

	void invalid_utf8(const char *name)
	{
		blog(LOG_ERROR, "vek-data: member '%s' is not valid UTF-8 and cannot be written",
		     where(name).c_str());
		// The flag is not cleared and writing goes on, so one pass reports further bad members
		// too.
		failed = true;
	}

	void string(const char *text, size_t len);
	void integer(long long value);
	bool real(double value);
	void object(vek_data_t *data);
	bool value(vek_data_item_t *item, const void *user);
};

/* Text already checked as UTF-8: only quotes, backslashes and control
 * characters are escaped, as the library does without its options. */
void json_writer::string(const char *text, size_t len)
{
	static const char hex[] = "0123456789ABCDEF";
	out.put('"');
	size_t run = 0;
	for (size_t i = 0; i < len; i++) {
		const unsigned char c = (unsigned char)text[i];
		if (c >= 0x20 && c != '"' && c != '\\')
			continue;
		// Plain characters are copied in runs. For x, tab, y the tab at index 1 flushes x, its
		// escape follows, and y goes out after the loop.
		out.put(text + run, i - run);
		run = i + 1;
		char esc[6] = {'\\', 0, 0, 0, 0, 0};
		size_t n = 2;
		switch (c) {
		case '"':
		case '\\':
			esc[1] = (char)c;
			break;
		case '\b':
			esc[1] = 'b';
			break;
		case '\f':
			esc[1] = 'f';
			break;
		case '\n':
			esc[1] = 'n';
			break;
		case '\r':
			esc[1] = 'r';
			break;
		case '\t':
			esc[1] = 't';
			break;
		default:
			esc[1] = 'u';
			esc[2] = '0';
			esc[3] = '0';
			esc[4] = hex[c >> 4];
			esc[5] = hex[c & 15];
			n = 6;
			break;
		}
		out.put(esc, n);
	}
	out.put(text + run, len - run);
	out.put('"');
}

void json_writer::integer(long long value)
{
	char buf[24];
	auto res = std::to_chars(buf, buf + sizeof(buf), value);
	out.put(buf, (size_t)(res.ptr - buf));
}

/* 17 significant digits as printf's %g gives them; a dot or exponent always
 * shows (so the value reads back as a real), an exponent has no '+' and no
 * leading zeros. False for what JSON cannot carry. */
bool json_writer::real(double value)
{
	if (!std::isfinite(value))
		return false;
	char buf[40];
	auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general, 17);
	size_t len = (size_t)(res.ptr - buf);

	// The zero stops the scan over exponent zeros below; to_chars does not write one itself.
	buf[len] = 0;

	char *e = static_cast<char *>(memchr(buf, 'e', len));
	// A whole number gets a fraction here: 1 becomes 1.0.
	if (!e && !memchr(buf, '.', len)) {
		buf[len++] = '.';
		buf[len++] = '0';
	}
	if (e) {
		char *start = e + 1; /* the sign */
		char *end = start + 1;
		// A plus is overwritten and a minus kept: 1e+20 becomes 1e20, and an ending of e-05
		// becomes e-5.
		if (*start == '-')
			start++;
		while (*end == '0')
			end++;
		if (end != start) {
			memmove(start, end, (size_t)(buf + len - end));
			len -= (size_t)(end - start);
		}
	}
	out.put(buf, len);
	return true;
}

bool json_writer::value(vek_data_item_t *item, const void *user)
{
	const char *name = data_item_name(item);

	switch (data_item_type(item)) {
	case VEK_DATA_STRING: {
		const char *text = static_cast<const char *>(user);
		size_t len;
		if (!valid_utf8(reinterpret_cast<const unsigned char *>(text), len)) {
			invalid_utf8(name);
			return false;
		}
		string(text, len);
		return true;
	}
	case VEK_DATA_NUMBER: {
		vek_data_number num;
		memcpy(&num, user, sizeof(num));
		if (num.type == VEK_DATA_NUM_INT) {
			integer(num.int_val);
			return true;
		}
		if (num.type != VEK_DATA_NUM_DOUBLE)
			return false;
		if (real(num.double_val))
			return true;
		blog(LOG_WARNING,
		     "vek-data: member '%s' holds %g, which JSON cannot carry; "
		     "it is left out",
		     where(name).c_str(), num.double_val);
		return false;
	}
	case VEK_DATA_BOOLEAN:
		if (*static_cast<const uint8_t *>(user) != 0)
			out.put("true", 4);
		else
			out.put("false", 5);
		return true;
	case VEK_DATA_OBJECT: {
		vek_data_t *obj;
		memcpy(&obj, user, sizeof(obj));
		if (!obj) {
			out.put("{}", 2);
			return true;
		}
		path.push_back({name, SIZE_MAX});
		object(obj);
		path.pop_back();
		return true;
	}
	case VEK_DATA_ARRAY: {
		vek_data_array_t *array;
		memcpy(&array, user, sizeof(array));
		out.put('[');
		for (size_t i = 0; array && i < array->objects.size(); i++) {
			if (i)
				out.put(',');
			path.push_back({name, i});
			object(array->objects[i]);
			path.pop_back();
		}
		out.put(']');
		return true;
	}
	case VEK_DATA_NULL:
		break;
	}
	return false;
}

void json_writer::object(vek_data_t *data)
{
	out.put('{');
	bool first = true;
	for (vek_data_item_t *item = data->first_item; item; item = data_item_next(item)) {
		// Defaults and autoselect values are skipped, so the text carries user values alone.
		const void *user = data_item_user_value(item);
		if (!user)
			continue;
		const char *name = data_item_name(item);
		size_t len;
		if (!valid_utf8(reinterpret_cast<const unsigned char *>(name), len)) {
			invalid_utf8(name);
			continue;
		}

		/* A value that cannot be written takes its name with it. */
		const size_t mark = out.size();
		// The mark lies before the comma. With a = 1 and b = NaN, the text is cut back to {"a":1
		// and then closed. If the first member fails, no stray comma follows, as the flag stays
		// true.
		if (!first)
			out.put(',');
		string(name, len);
		out.put(':');
		if (value(item, user))
			first = false;
		else
			out.truncate(mark);
	}
	out.put('}');
}

} // namespace

void data_free_json_text(char *text)
{
	bfree(text);
}

bool data_serialize(vek_data_t *data)
{
	json_writer writer;
	writer.object(data);

	// The old text is freed once the new one is complete, and pointers to it end here. The new
	// text is stored even when a member was refused.
	data_free_json_text(data->json);
	data->json = writer.out.release();
	return !writer.failed;
}

const char *vek_data_get_json(vek_data_t *data)
{
	if (!data)
		return nullptr;
	data_serialize(data);
	return data->json;
}

const char *vek_data_get_last_json(vek_data_t *data)
{
	// Nothing is serialised here: the text may be older than the tree's values, and it is null
	// before the first serialisation.
	return data ? data->json : nullptr;
}
