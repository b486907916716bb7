#include "text-lookup.h"
#include "base.h"
#include "bmem.h"
#include "text-helpers.hpp"
#include "platform.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct text_leaf {
	std::string key;
	std::string value;
};

/* A prefix tree: the fragments from the root to a node spell a key prefix.
 * Children are prepended, so the newest comes first. */
struct text_node {
	std::string fragment;
	text_node *first_child = nullptr;
	std::unique_ptr<text_leaf> leaf;
	text_node *next = nullptr;
};

inline char fold(char ch)
{
	return (ch >= 'A' && ch <= 'Z') ? (char)(ch - 'A' + 'a') : ch;
}

/* Case-insensitive match of the whole fragment against the start of key. */
bool fragment_matches(const std::string &fragment, const char *key)
{
	for (size_t i = 0; i < fragment.size(); i++) {
		if (!key[i] || fold(key[i]) != fold(fragment[i]))
			return false;
	}
	return true;
}

void prepend_child(text_node *parent, text_node *child)
{
	child->next = parent->first_child;
	parent->first_child = child;
}

text_node *new_node(const char *fragment, std::unique_ptr<text_leaf> leaf)
{
	auto *node = new text_node;
	node->fragment = fragment;
	node->leaf = std::move(leaf);
	return node;
}

void insert_leaf(text_node *node, const char *key, std::unique_ptr<text_leaf> leaf)
{
	while (*key) {
		text_node *child = node->first_child;
		while (child && (child->fragment.empty() || child->fragment[0] != *key))
			child = child->next;

		if (!child) {
			prepend_child(node, new_node(key, std::move(leaf)));
			return;
		}

		size_t len = child->fragment.size();
		size_t i = 0;
		while (i < len && key[i] && fold(key[i]) == fold(child->fragment[i]))
			i++;

		if (i == len) {
			node = child;
			key += i;
			continue;
		}

		/* Split: the unmatched rest of the fragment moves down into a
		 * node of its own with the child's leaf and children. */
		auto *tail = new_node(child->fragment.c_str() + i, std::move(child->leaf));
		tail->first_child = child->first_child;
		child->first_child = tail;
		child->fragment.resize(i);

		if (key[i])
			prepend_child(child, new_node(key + i, std::move(leaf)));
		else
			child->leaf = std::move(leaf);
		return;
	}

	/* The same key again: the later definition wins. */
	node->leaf = std::move(leaf);
}

const text_leaf *find_leaf(const text_node *root, const char *key)
{
	const text_node *node = root;
	for (;;) {
		const text_node *child = node->first_child;
		while (child && !fragment_matches(child->fragment, key))
			child = child->next;
		if (!child)
			return nullptr;

		key += child->fragment.size();
		if (!*key)
			return child->leaf.get();
		node = child;
	}
}

void free_tree(text_node *root)
{
	/* Iterative, so that long keys cannot exhaust the stack. */
	std::vector<text_node *> pending;
	if (root)
		pending.push_back(root);
	while (!pending.empty()) {
		text_node *node = pending.back();
		pending.pop_back();
		for (text_node *child = node->first_child; child; child = child->next)
			pending.push_back(child);
		delete node;
	}
}

using vek_text::replace_all;

enum class token_kind { newline, space, equals, quoted, plain };

struct locale_token {
	token_kind kind;
	const char *start;
	size_t len;
};

/* Tokens of a locale file: line feeds, single blanks, "=", quoted texts and
 * plain words; '#' comments run to the line end. */
class locale_tokenizer
{
      public:
	explicit locale_tokenizer(const char *text) : p(text) {}

	bool next(locale_token &token)
	{
		if (*p == '#') {
			while (*p && *p != '\n')
				p++;
		}
		if (!*p)
			return false;

		char ch = *p;
		if (ch == '\n' || ch == ' ' || ch == '\t') {
			token = {ch == '\n' ? token_kind::newline : token_kind::space, p++, 1};
			return true;
		}
		if (ch == '=') {
			token = {token_kind::equals, p++, 1};
			return true;
		}
		if (ch == '"') {
			read_quoted(token);
			return true;
		}

		const char *start = p;
		while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '=' && *p != '#')
			p++;
		token = {token_kind::plain, start, (size_t)(p - start)};
		return true;
	}

	/* Passes the rest of the line; false at the end of the text. */
	bool skip_line()
	{
		locale_token token;
		while (next(token)) {
			if (token.kind == token_kind::newline)
				return true;
		}
		return false;
	}

      private:
	const char *p;

	void read_quoted(locale_token &token)
	{
		const char *start = ++p;
		while (*p && *p != '\n' && *p != '"') {
			if (*p == '\\' && p[1] && p[1] != '\n')
				p++;
			p++;
		}

		size_t len = (size_t)(p - start);
		if (*p == '"')
			p++;
		else if (len && start[len - 1] == '"')
			len--;
		token = {token_kind::quoted, start, len};
	}
};

} // namespace

struct text_lookup {
	text_node *top = nullptr;
};

namespace
{

void parse_lookup_text(text_lookup *lookup, const char *text)
{
	locale_tokenizer tokens(text);
	locale_token key, value;

	for (;;) {
		if (!tokens.next(key))
			return;
		if (key.kind == token_kind::newline)
			continue;

		if (!tokens.next(value))
			return;
		if (value.kind == token_kind::equals && !tokens.next(value))
			return;
		if (value.kind == token_kind::newline)
			continue;

		auto leaf = std::make_unique<text_leaf>();
		leaf->key.assign(key.start, key.len);
		leaf->value.assign(value.start, value.len);
		replace_all(leaf->value, "\\n", "\n");
		replace_all(leaf->value, "\\t", "\t");
		replace_all(leaf->value, "\\r", "\r");
		replace_all(leaf->value, "\\\"", "\"");

		std::string key_text = leaf->key;
		insert_leaf(lookup->top, key_text.c_str(), std::move(leaf));

		if (!tokens.skip_line())
			return;
	}
}

} // namespace

text_lookup_t *text_lookup_create(const char *path)
{
	auto *lookup = new text_lookup;
	if (!text_lookup_add(lookup, path)) {
		delete lookup;
		return nullptr;
	}
	return lookup;
}

bool text_lookup_add(text_lookup_t *lookup, const char *path)
{
	if (!lookup) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "text_lookup_add", "lookup");
		return false;
	}

	/* Null both for a file that cannot be opened and for an empty one. */
	char *text = os_quick_read_utf8_file(path);
	if (!text)
		return false;

	if (!lookup->top)
		lookup->top = new text_node;

	/* CR LF files read like LF files. */
	for (char *ch = text; *ch; ch++) {
		if (*ch == '\r')
			*ch = ' ';
	}

	parse_lookup_text(lookup, text);
	bfree(text);
	return true;
}

void text_lookup_destroy(text_lookup_t *lookup)
{
	if (!lookup)
		return;
	free_tree(lookup->top);
	delete lookup;
}

bool text_lookup_getstr(text_lookup_t *lookup, const char *lookup_val, const char **out)
{
	if (!lookup || !lookup_val || !out) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "text_lookup_getstr",
		     !lookup       ? "lookup"
		     : !lookup_val ? "lookup_val"
				   : "out");
		return false;
	}
	if (!lookup->top)
		return false;

	const text_leaf *leaf = find_leaf(lookup->top, lookup_val);
	if (!leaf)
		return false;
	*out = leaf->value.c_str();
	return true;
}
