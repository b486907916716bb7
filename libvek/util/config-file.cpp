/*
 * Keeps ini-style settings in memory as two layers of sections, user values and defaults, and
 * moves the user layer to and from disk. parse_text turns text into a layer, and build_text turns
 * the user layer back into text for save_to. Typed setters convert their value to text and end in
 * set_item; typed getters convert the text that config_get_string or config_get_default_string
 * finds. Both layers share one recursive mutex, so a function holding it can call another that
 * locks. A configuration must come from config_create, config_open or config_open_string, which
 * set that mutex up, and ends with config_close.
 */
#include "config-file.h"
#include "base.h"
#include "bmem.h"
#include "bmem-ptr.hpp"
#include "text-helpers.hpp"
#include "dstr.h"
#include "mutex.h"
#include "platform.h"

#include <pthread.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using vek_mem::bfree_deleter;

/* Texts are handed out by pointer, so each lives in its own allocation that
 * moves nowhere when the containers grow. */
using config_text = std::unique_ptr<char, bfree_deleter>;

// Copies len bytes and adds the terminating zero, so the source need not end there. parse_text
// uses this to cut names and keys out of the middle of a file.
config_text make_text(const char *text, size_t len)
{
	auto *copy = static_cast<char *>(bmalloc(len + 1));
	if (len)
		memcpy(copy, text, len);
	copy[len] = 0;
	return config_text(copy);
}

// Null becomes an empty text, so config_set_string with a null value stores an empty value and
// does not remove the key.
config_text make_text(const char *text)
{
	return make_text(text ? text : "", text ? strlen(text) : 0);
}

// Neither text is null once the item is in a layer; an empty value is an empty string.
// config_get_string depends on this to tell an empty user value from a missing one.
struct config_item {
	config_text name;
	config_text value;
};

// Parsing keeps repeated keys as separate items in file order. Lookups stop at the first match, so
// x=1 followed by x=2 reads as 1.
struct config_section {
	config_text name;
	std::vector<config_item> items;
};

using config_layer = std::vector<config_section>;

using vek_text::utf8_bom;

using vek_text::is_newline;

// parse_text skips forward on this test alone, so it must stay false for the terminating zero.
inline bool is_whitespace(char ch)
{
	return ch == ' ' || ch == '\t' || is_newline(ch);
}

// Stops on the newline, not after it. parse_text takes the result as the end of a value and leaves
// the newline to its whitespace loop.
const char *skip_line(const char *p)
{
	while (*p && !is_newline(*p))
		p++;
	return p;
}

// Reverses append_escaped in one pass from left to right. The file text C:\\new gives C:\new: the
// two backslashes are consumed as a pair, so the n after them is an ordinary letter.
config_text unescape_value(const char *value, size_t len)
{
	// Each step writes one character for one or two read, so the result never outgrows len.
	auto *out = static_cast<char *>(bmalloc(len + 1));
	size_t n = 0;

	for (size_t i = 0; i < len; i++) {
		char ch = value[i];
		// A backslash at the very end has no partner and is kept, as is one before any other
		// letter: \t stays two characters.
		if (ch == '\\' && i + 1 < len) {
			char next = value[i + 1];
			if (next == '\\' || next == 'r' || next == 'n') {
				out[n++] = next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
				i++;
				continue;
			}
		}
		out[n++] = ch;
	}

	out[n] = 0;
	return config_text(out);
}

void add_item(config_section &section, const char *key, size_t key_len, const char *value,
	      size_t value_len)
{
	config_item item;
	item.name = make_text(key, key_len);
	item.value = value_len ? unescape_value(value, value_len) : make_text("", 0);
	section.items.push_back(std::move(item));
}

/* Lines before the first section, and after a section header with no name,
 * belong to no section and are passed over. */
void parse_text(config_layer &layer, const char *text)
{
	const char *p = text;
	// Starts false even when the layer already holds sections, so leading lines of a second
	// defaults file do not join the last section of the first.
	bool in_section = false;

	while (*p) {
		while (is_whitespace(*p))
			p++;
		if (!*p)
			break;

		if (*p == '[') {
			const char *name = ++p;
			while (*p && *p != ']' && !is_newline(*p))
				p++;

			/* An empty or unterminated header is skipped so that the
			 * sections after it still load (and survive the next
			 * save). */
			if (p == name) {
				in_section = false;
				p = skip_line(p);
				continue;
			}

			// A name that runs to the end of its line without a ']' still opens a section. A
			// repeated name adds another section and merges nothing.
			config_section section;
			section.name = make_text(name, (size_t)(p - name));
			layer.push_back(std::move(section));
			in_section = true;
			// Only the bracket is consumed, so in "[a] x=1" the rest of the line is parsed as an
			// item of a.
			if (*p == ']')
				p++;
			continue;
		}

		// The in_section test also protects the layer.back() calls below, which need at least one
		// section. A '#' marks a comment only as the first non-blank character of a line; in x=1#2
		// it belongs to the value.
		if (!in_section || *p == '#') {
			p = skip_line(p);
			continue;
		}

		const char *key = p;
		while (*p && *p != '=' && !is_newline(*p))
			p++;
		if (is_newline(*p))
			continue;
		if (!*p) {
			add_item(layer.back(), key, (size_t)(p - key), "", 0);
			break;
		}

		// key_end stays on the '=' while p moves past it. Only the first '=' splits, so x=a=b
		// gives key x and value a=b. Blanks next to the '=' are kept in the key or the value.
		const char *key_end = p++;
		const char *value = p;
		p = skip_line(p);
		add_item(layer.back(), key, (size_t)(key_end - key), value, (size_t)(p - value));
	}
}

// Keeps a value on one line, since parse_text ends it at the first newline. The backslash must be
// doubled too, or a stored C:\new would come back with a line break in it.
void append_escaped(std::string &out, const char *value)
{
	for (const char *p = value; *p; p++) {
		switch (*p) {
		case '\\':
			out += "\\\\";
			break;
		case '\r':
			out += "\\r";
			break;
		case '\n':
			out += "\\n";
			break;
		default:
			out += *p;
		}
	}
}

// Sections are separated by a blank line, which the parser skips: a with x=1 and b with y=2 become
// "[a]", "x=1", "", "[b]", "y=2". Comments from a loaded file are not held in the layer, so a save
// drops them.
std::string build_text(const config_layer &layer)
{
	std::string out;
	for (size_t i = 0; i < layer.size(); i++) {
		if (i)
			out += '\n';
		out += '[';
		out += layer[i].name.get();
		out += "]\n";
		for (const config_item &item : layer[i].items) {
			out += item.name.get();
			out += '=';
			append_escaped(out, item.value.get());
			out += '\n';
		}
	}
	return out;
}

// The result points into the vector, so adding a section to the layer can invalidate it. The same
// holds for find_item; callers keep the lock while they use either.
config_section *find_section(config_layer &layer, const char *name)
{
	for (config_section &section : layer)
		if (astrcmpi(section.name.get(), name) == 0)
			return &section;
	return nullptr;
}

/* Later sections of the same name are searched too. */
config_item *find_item(config_layer &layer, const char *section, const char *name,
		       config_section **owner = nullptr)
{
	for (config_section &sec : layer) {
		if (astrcmpi(sec.name.get(), section) != 0)
			continue;
		for (config_item &item : sec.items) {
			if (astrcmpi(item.name.get(), name) == 0) {
				// The item may sit in a later section of the same name, so config_remove_value
				// needs to know which vector to erase from.
				if (owner)
					*owner = &sec;
				return &item;
			}
		}
	}
	return nullptr;
}

} // namespace

// file is null for a configuration opened from a string, which makes both save functions fail. It
// is set in new_config and freed in config_close, so it can be read without the lock; the mutex
// guards the two layers.
struct config_data {
	char *file = nullptr;
	config_layer sections;
	config_layer defaults;
	pthread_mutex_t mutex;
};

namespace
{

// Holds the mutex for the length of a scope, so early returns release it as well. Copying is
// deleted because a second destructor would unlock once too often.
class config_lock
{
      public:
	explicit config_lock(config_t *config) : mutex(&config->mutex)
	{
		pthread_mutex_lock(mutex);
	}
	~config_lock() { pthread_mutex_unlock(mutex); }
	config_lock(const config_lock &) = delete;
	config_lock &operator=(const config_lock &) = delete;

      private:
	pthread_mutex_t *mutex;
};

// Shared by every way of creating a configuration. The path is copied, so the caller's string may
// go away afterwards.
config_t *new_config(const char *file)
{
	auto *config = new config_data;
	// This failure path deletes directly and does not use config_close, which would destroy a
	// mutex that was never initialised.
	if (mutex_init_recursive(&config->mutex) != 0) {
		delete config;
		return nullptr;
	}
	config->file = file ? bstrdup(file) : nullptr;
	return config;
}

// Public functions call this before locking, because config_lock reads the mutex through the
// pointer.
bool check_config(const config_t *config, const char *func)
{
	if (!config) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", func, "config");
		return false;
	}
	return true;
}

/* False only when the file cannot be opened (or created); an empty file
 * adds nothing. */
bool read_file(const char *path, bool create, config_layer &layer)
{
	FILE *file = os_fopen(path, "rb");
	// Creation is tried only after opening for reading has failed, so a file that can be read is
	// not truncated here.
	if (!file && create)
		file = os_fopen(path, "w+");
	if (!file)
		return false;

	char *text = nullptr;
	os_fread_utf8(file, &text);
	fclose(file);

	if (text)
		parse_text(layer, text);
	bfree(text);
	return true;
}

/* A temporary file that will replace the real one is synced first. */
int save_to(config_t *config, const char *path, bool sync)
{
	FILE *file = os_fopen(path, "wb");
	if (!file)
		return CONFIG_FILE_NOT_FOUND;

	// Callers hold the lock, so the layer cannot change while it is turned into text.
	std::string text = build_text(config->sections);
	bool ok = fwrite(utf8_bom, 1, 3, file) == 3;
	// With no sections there is nothing more to write, and the file consists of the three marker
	// bytes.
	if (ok && !text.empty())
		ok = fwrite(text.data(), 1, text.size(), file) == text.size();
	if (ok)
		ok = fflush(file) == 0;
	// The flush above must come first: fsync covers only what has already left the stdio buffer.
	if (ok && sync)
		ok = fsync(fileno(file)) == 0;
	// The file is closed even after a failed write, and an error reported at this point also fails
	// the save.
	if (fclose(file) != 0)
		ok = false;

	return ok ? CONFIG_SUCCESS : CONFIG_ERROR;
}

// The extension is appended, not swapped: a.ini with either tmp or .tmp gives a.ini.tmp.
std::string path_with_ext(const char *path, const char *ext)
{
	std::string result(path);
	if (*ext != '.')
		result += '.';
	result += ext;
	return result;
}

// Takes ownership of value; if section or name is null, nothing is stored and the text is freed on
// return.
void set_item(config_t *config, config_layer &layer, const char *section, const char *name,
	      config_text value)
{
	if (!section || !name)
		return;

	config_lock lock(config);
	// Only the first section of this name is considered. If the key sits in a later one, a new
	// item is added here, and find_item meets it first from then on.
	config_section *sec = find_section(layer, section);
	if (!sec) {
		config_section added;
		added.name = make_text(section);
		layer.push_back(std::move(added));
		sec = &layer.back();
	}

	for (config_item &item : sec->items) {
		if (astrcmpi(item.name.get(), name) == 0) {
			// Frees the old text, so a pointer returned earlier for this key dangles from here on.
			item.value = std::move(value);
			return;
		}
	}

	config_item item;
	item.name = make_text(name);
	item.value = std::move(value);
	sec->items.push_back(std::move(item));
}

// The lock covers the search only. The returned pointer is still owned by the layer and must not
// be freed by the caller.
const char *get_item(config_t *config, config_layer &layer, const char *section, const char *name)
{
	if (!section || !name)
		return nullptr;

	config_lock lock(config);
	config_item *item = find_item(layer, section, name);
	return item ? item->value.get() : nullptr;
}

// Leading digits count and the rest is ignored, so 12ab gives 12 and text without digits gives 0.
// Values out of range are clamped by strtoll to the int64_t limits.
int64_t text_to_int(const char *value)
{
	if (!value || !*value)
		return 0;
	// Only a lowercase 0x at the very start selects base 16: 0x1F gives 31, while 0X1F is read as
	// decimal and gives 0.
	if (value[0] == '0' && value[1] == 'x')
		return strtoll(value + 2, nullptr, 16);
	return strtoll(value, nullptr, 10);
}

uint64_t text_to_uint(const char *value)
{
	if (!value || !*value)
		return 0;
	if (value[0] == '0' && value[1] == 'x')
		return strtoull(value + 2, nullptr, 16);
	return strtoull(value, nullptr, 10);
}

// True for "true" in any case or for a number other than zero, so 1 and 0x10 are true while yes,
// which has no digits, is false.
bool text_to_bool(const char *value)
{
	if (!value || !*value)
		return false;
	if (astrcmpi(value, "true") == 0)
		return true;
	return text_to_uint(value) != 0;
}

double text_to_double(const char *value)
{
	return value ? os_strtod(value) : 0.0;
}

config_text format_text(const char *format, ...) PRINTFATTR(1, 2);

// The buffer is ample for its uses here: a 64-bit integer needs at most 20 characters, and
// vsnprintf cuts off anything longer than 63.
config_text format_text(const char *format, ...)
{
	char buf[64];
	va_list args;
	va_start(args, format);
	vsnprintf(buf, sizeof(buf), format, args);
	va_end(args);
	return make_text(buf);
}

config_text double_text(double value)
{
	char buf[64];
	// A failed conversion is stored as an empty text instead of whatever the buffer held.
	if (os_dtostr(value, buf, sizeof(buf)) < 0)
		buf[0] = 0;
	return make_text(buf);
}

} // namespace

// Opening for writing empties an existing file at once, before anything is saved. The
// configuration starts with no sections.
config_t *config_create(const char *file)
{
	FILE *f = os_fopen(file, "wb");
	if (!f)
		return nullptr;
	fclose(f);
	return new_config(file);
}

// The output is cleared first and set only on success, so it is null after a failed open.
int config_open(config_t **config, const char *file, enum config_open_type open_type)
{
	if (!config)
		return CONFIG_ERROR;
	*config = nullptr;

	config_t *c = new_config(file);
	if (!c)
		return CONFIG_ERROR;

	// Runs without the lock, since no other thread can know this configuration yet.
	if (!read_file(file, open_type == CONFIG_OPEN_ALWAYS, c->sections)) {
		config_close(c);
		return CONFIG_FILE_NOT_FOUND;
	}

	*config = c;
	return CONFIG_SUCCESS;
}

int config_open_string(config_t **config, const char *str)
{
	if (!config)
		return CONFIG_ERROR;
	*config = new_config(nullptr);
	if (!*config)
		return CONFIG_ERROR;

	if (str)
		parse_text((*config)->sections, str);
	return CONFIG_SUCCESS;
}

// Appends to the defaults already present. Lookups take the first match, so a default set or
// loaded earlier wins over the same key in this file.
int config_open_defaults(config_t *config, const char *file)
{
	if (!check_config(config, "config_open_defaults"))
		return CONFIG_ERROR;

	config_lock lock(config);
	return read_file(file, false, config->defaults) ? CONFIG_SUCCESS : CONFIG_FILE_NOT_FOUND;
}

int config_save(config_t *config)
{
	if (!check_config(config, "config_save"))
		return CONFIG_ERROR;
	if (!config->file)
		return CONFIG_ERROR;

	config_lock lock(config);
	return save_to(config, config->file, false);
}

// Writes the whole text to a temporary file beside the real one and then swaps it in, so a failed
// write returns with the real file as it was. The lock is held throughout.
int config_save_safe(config_t *config, const char *temp_ext, const char *backup_ext)
{
	if (!temp_ext || !*temp_ext) {
		blog(LOG_ERROR, "config_save_safe: invalid temporary extension specified");
		return CONFIG_ERROR;
	}
	if (!check_config(config, "config_save_safe"))
		return CONFIG_ERROR;
	if (!config->file)
		return CONFIG_ERROR;

	config_lock lock(config);

	std::string temp_path = path_with_ext(config->file, temp_ext);
	int ret = save_to(config, temp_path.c_str(), true);
	if (ret != CONFIG_SUCCESS) {
		blog(LOG_ERROR, "config_save_safe: failed to write to %s", temp_path.c_str());
		return ret;
	}

	std::string backup_path;
	if (backup_ext && *backup_ext)
		backup_path = path_with_ext(config->file, backup_ext);

	// A null or empty backup_ext leads to a null backup path.
	if (os_safe_replace(config->file, temp_path.c_str(),
			    backup_path.empty() ? nullptr : backup_path.c_str()) != 0)
		return CONFIG_ERROR;
	return CONFIG_SUCCESS;
}

// Takes no lock, so no other thread may still be using the configuration. Every text it returned
// is freed along with the layers.
void config_close(config_t *config)
{
	if (!config)
		return;
	bfree(config->file);
	pthread_mutex_destroy(&config->mutex);
	delete config;
}

// Counts the user layer only; sections that exist just in the defaults are left out, and repeated
// names count separately.
size_t config_num_sections(config_t *config)
{
	if (!check_config(config, "config_num_sections"))
		return 0;
	config_lock lock(config);
	return config->sections.size();
}

const char *config_get_section(config_t *config, size_t idx)
{
	if (!check_config(config, "config_get_section"))
		return nullptr;
	config_lock lock(config);
	if (idx >= config->sections.size())
		return nullptr;
	return config->sections[idx].name.get();
}

void config_set_string(config_t *config, const char *section, const char *name, const char *value)
{
	if (check_config(config, "config_set_string"))
		set_item(config, config->sections, section, name, make_text(value));
}

void config_set_int(config_t *config, const char *section, const char *name, int64_t value)
{
	if (check_config(config, "config_set_int"))
		set_item(config, config->sections, section, name,
			 format_text("%lld", (long long)value));
}

void config_set_uint(config_t *config, const char *section, const char *name, uint64_t value)
{
	if (check_config(config, "config_set_uint"))
		set_item(config, config->sections, section, name,
			 format_text("%llu", (unsigned long long)value));
}

void config_set_bool(config_t *config, const char *section, const char *name, bool value)
{
	if (check_config(config, "config_set_bool"))
		set_item(config, config->sections, section, name,
			 make_text(value ? "true" : "false"));
}

void config_set_double(config_t *config, const char *section, const char *name, double value)
{
	if (check_config(config, "config_set_double"))
		set_item(config, config->sections, section, name, double_text(value));
}

void config_set_default_string(config_t *config, const char *section, const char *name,
			       const char *value)
{
	if (check_config(config, "config_set_default_string"))
		set_item(config, config->defaults, section, name, make_text(value));
}

void config_set_default_int(config_t *config, const char *section, const char *name, int64_t value)
{
	if (check_config(config, "config_set_default_int"))
		set_item(config, config->defaults, section, name,
			 format_text("%lld", (long long)value));
}

void config_set_default_uint(config_t *config, const char *section, const char *name,
			     uint64_t value)
{
	if (check_config(config, "config_set_default_uint"))
		set_item(config, config->defaults, section, name,
			 format_text("%llu", (unsigned long long)value));
}

void config_set_default_bool(config_t *config, const char *section, const char *name, bool value)
{
	if (check_config(config, "config_set_default_bool"))
		set_item(config, config->defaults, section, name,
			 make_text(value ? "true" : "false"));
}

// The %g format keeps six significant digits, so 3.14159265 is stored as 3.14159.
void config_set_default_double(config_t *config, const char *section, const char *name,
			       double value)
{
	if (check_config(config, "config_set_default_double"))
		set_item(config, config->defaults, section, name, format_text("%g", value));
}

// The user layer wins whenever the key exists there, even with an empty value; the default is used
// only when it does not.
const char *config_get_string(config_t *config, const char *section, const char *name)
{
	if (!check_config(config, "config_get_string"))
		return nullptr;

	// Held across both lookups so that no change falls between them. get_item locks again, which
	// is why the mutex has to be recursive.
	config_lock lock(config);
	const char *value = get_item(config, config->sections, section, name);
	return value ? value : get_item(config, config->defaults, section, name);
}

// A missing key gives 0, just like a stored 0. config_has_user_value and config_has_default_value
// tell the two apart.
int64_t config_get_int(config_t *config, const char *section, const char *name)
{
	return text_to_int(config_get_string(config, section, name));
}

uint64_t config_get_uint(config_t *config, const char *section, const char *name)
{
	return text_to_uint(config_get_string(config, section, name));
}

bool config_get_bool(config_t *config, const char *section, const char *name)
{
	return text_to_bool(config_get_string(config, section, name));
}

double config_get_double(config_t *config, const char *section, const char *name)
{
	return text_to_double(config_get_string(config, section, name));
}

const char *config_get_default_string(config_t *config, const char *section, const char *name)
{
	if (!check_config(config, "config_get_default_string"))
		return nullptr;
	return get_item(config, config->defaults, section, name);
}

int64_t config_get_default_int(config_t *config, const char *section, const char *name)
{
	return text_to_int(config_get_default_string(config, section, name));
}

uint64_t config_get_default_uint(config_t *config, const char *section, const char *name)
{
	return text_to_uint(config_get_default_string(config, section, name));
}

bool config_get_default_bool(config_t *config, const char *section, const char *name)
{
	return text_to_bool(config_get_default_string(config, section, name));
}

double config_get_default_double(config_t *config, const char *section, const char *name)
{
	return text_to_double(config_get_default_string(config, section, name));
}

bool config_has_user_value(config_t *config, const char *section, const char *name)
{
	if (!check_config(config, "config_has_user_value"))
		return false;
	return get_item(config, config->sections, section, name) != nullptr;
}

bool config_has_default_value(config_t *config, const char *section, const char *name)
{
	if (!check_config(config, "config_has_default_value"))
		return false;
	return get_item(config, config->defaults, section, name) != nullptr;
}

// Removes the first match from the user layer, after which a repeated key further on or the
// default shows through. The section stays even when it has no items left.
bool config_remove_value(config_t *config, const char *section, const char *name)
{
	if (!check_config(config, "config_remove_value"))
		return false;
	if (!section || !name)
		return false;

	config_lock lock(config);
	config_section *owner = nullptr;
	config_item *item = find_item(config->sections, section, name, &owner);
	if (!item)
		return false;

	// Items lie side by side in the vector, so the pointer difference is the index: the third item
	// gives 2.
	owner->items.erase(owner->items.begin() + (item - owner->items.data()));
	return true;
}
