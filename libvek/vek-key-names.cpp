/* Key codes to names and back. Names are looked up for every saved binding
 * that is loaded, so the core keeps a compressed prefix tree of them; the
 * linear search remains for callers without a core. */

#include "vek-internal.h"
#include "util/base.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>

namespace
{

#define VEK_KEY_NAME_ENTRY(name) "VEK_KEY_" #name,
constexpr const char *key_names[] = {VEK_KEY_LIST(VEK_KEY_NAME_ENTRY)};
#undef VEK_KEY_NAME_ENTRY

static_assert(sizeof(key_names) / sizeof(key_names[0]) == VEK_KEY_LAST_VALUE);
static_assert(VEK_KEY_LAST_VALUE == 636);

constexpr size_t longest_name()
{
	size_t longest = 0;
	for (const char *name : key_names)
		longest = std::max(longest, std::string_view(name).size());
	return longest;
}
/* Edge labels keep their length in one byte, and the tree is no deeper than
 * the longest name, which bounds the recursion that frees it. */
static_assert(longest_name() < 256);

/* ------------------------------------------------------------------------- */
/* Prefix tree */

constexpr size_t inline_label = 15;

struct name_map_node;

struct name_map_edge {
	uint8_t prefix_len;
	/* Labels shorter than inline_label live in the edge. */
	union {
		char prefix[inline_label];
		char *prefix_ptr;
	};
	name_map_node *node;

	const char *label() const { return prefix_len < inline_label ? prefix : prefix_ptr; }
};

struct name_map_node {
	bool is_leaf;
	int val;
	DARRAY(name_map_edge) children;
};

} // namespace

struct key_name_map_state {
	std::once_flag once;
	name_map_node *root = nullptr;
	name_map_node *leaves = nullptr;
	size_t leaves_used = 0;
};

namespace
{

void set_label(name_map_edge *edge, const char *text, size_t len)
{
	edge->prefix_len = uint8_t(len);
	if (len < inline_label) {
		memcpy(edge->prefix, text, len);
	} else {
		edge->prefix_ptr = static_cast<char *>(bmalloc(len));
		memcpy(edge->prefix_ptr, text, len);
	}
}

void free_label(name_map_edge *edge)
{
	if (edge->prefix_len >= inline_label)
		bfree(edge->prefix_ptr);
}

name_map_node *new_inner()
{
	return static_cast<name_map_node *>(core_zalloc(sizeof(name_map_node)));
}

name_map_node *new_leaf(key_name_map_state *map, int code)
{
	name_map_node *leaf = &map->leaves[map->leaves_used++];
	leaf->is_leaf = true;
	leaf->val = code;
	return leaf;
}

void add_edge(name_map_node *node, const char *label, size_t len, name_map_node *child)
{
	name_map_edge *edge = da_push_back_new(node->children);
	set_label(edge, label, len);
	edge->node = child;
}

size_t shared_prefix(const char *label, size_t label_len, std::string_view rest)
{
	size_t n = 0;
	while (n < label_len && n < rest.size() && label[n] == rest[n])
		n++;
	return n;
}

void insert(key_name_map_state *map, std::string_view rest, int code)
{
	name_map_node *node = map->root;
	name_map_edge *via = nullptr; /* the edge that led to node */

	for (;;) {
		if (node->is_leaf) {
			if (rest.empty()) {
				node->val = code;
				return;
			}
			name_map_node *inner = new_inner();
			add_edge(inner, "", 0, node);
			add_edge(inner, rest.data(), rest.size(), new_leaf(map, code));
			via->node = inner;
			return;
		}

		name_map_edge *edge = nullptr;
		size_t shared = 0;
		for (size_t i = 0; i < node->children.num && !rest.empty(); i++) {
			name_map_edge *e = &node->children.array[i];
			shared = shared_prefix(e->label(), e->prefix_len, rest);
			if (shared) {
				edge = e;
				break;
			}
		}

		if (!edge) {
			add_edge(node, rest.data(), rest.size(), new_leaf(map, code));
			return;
		}

		if (shared < edge->prefix_len) {
			/* Split: the shared part leads to a new node that holds
			 * the rest of the old label and the rest of the name. */
			char old_label[256];
			size_t old_len = edge->prefix_len;
			memcpy(old_label, edge->label(), old_len);

			name_map_node *split = new_inner();
			add_edge(split, old_label + shared, old_len - shared, edge->node);
			add_edge(split, rest.data() + shared, rest.size() - shared,
				 new_leaf(map, code));

			free_label(edge);
			set_label(edge, old_label, shared);
			edge->node = split;
			return;
		}

		rest.remove_prefix(shared);
		via = edge;
		node = edge->node;
	}
}

/* Depth is bounded by the longest key name (see the static_assert). */
void free_node(name_map_node *node)
{
	if (node->is_leaf)
		return;
	for (size_t i = 0; i < node->children.num; i++) {
		name_map_edge *edge = &node->children.array[i];
		free_node(edge->node);
		free_label(edge);
	}
	da_free(node->children);
	bfree(node);
}

void build(key_name_map_state *map)
{
	map->leaves =
	    static_cast<name_map_node *>(core_zalloc(sizeof(name_map_node) * VEK_KEY_LAST_VALUE));
	map->root = new_inner();
	for (int code = 0; code < VEK_KEY_LAST_VALUE; code++)
		insert(map, key_names[code], code);
}

vek_key_t find(const key_name_map_state *map, std::string_view rest)
{
	if (!map->root)
		return VEK_KEY_NONE;

	const name_map_node *node = map->root;
	for (size_t i = 0; !node->is_leaf && i < node->children.num;) {
		const name_map_edge *edge = &node->children.array[i];
		size_t shared = shared_prefix(edge->label(), edge->prefix_len, rest);
		if (!shared) {
			i++;
			continue;
		}
		if (shared < edge->prefix_len)
			return VEK_KEY_NONE;

		rest.remove_prefix(shared);
		const name_map_node *child = edge->node;
		if (rest.empty()) {
			if (child->is_leaf)
				return (vek_key_t)child->val;
			for (size_t j = 0; j < child->children.num; j++) {
				const name_map_edge *e = &child->children.array[j];
				if (!e->prefix_len && e->node->is_leaf)
					return (vek_key_t)e->node->val;
			}
			return VEK_KEY_NONE;
		}
		node = child;
		i = 0;
	}
	return VEK_KEY_NONE;
}

} // namespace

/* vek_startup, on the thread that starts the core. */
bool key_name_map_init(void)
{
	void *mem = bmalloc(sizeof(key_name_map_state));
	vek->hotkeys.name_map = new (mem) key_name_map_state;
	return true;
}

/* vek_shutdown, once every other thread is gone. */
void key_name_map_free(void)
{
	key_name_map_state *map = vek->hotkeys.name_map;
	if (!map)
		return;
	if (map->root)
		free_node(map->root);
	bfree(map->leaves);
	map->~key_name_map_state();
	bfree(map);
	vek->hotkeys.name_map = nullptr;
}

const char *vek_key_to_name(vek_key_t key)
{
	if ((int)key < 0 || (int)key >= VEK_KEY_LAST_VALUE) {
		blog(LOG_ERROR, "vek-hotkey: queried unknown key with code %d", (int)key);
		return "";
	}
	return key_names[key];
}

vek_key_t key_from_name_linear(const char *name)
{
	if (!name)
		return VEK_KEY_NONE;
	for (int code = 0; code < VEK_KEY_LAST_VALUE; code++)
		if (strcmp(key_names[code], name) == 0)
			return (vek_key_t)code;
	return VEK_KEY_NONE;
}

/* Any thread: the tree is built once under the context's token and only
 * read afterwards. */
vek_key_t vek_key_from_name(const char *name)
{
	if (!vek || !vek->hotkeys.name_map)
		return key_from_name_linear(name);

	key_name_map_state *map = vek->hotkeys.name_map;
	try {
		std::call_once(map->once, build, map);
	} catch (const std::system_error &) {
		return key_from_name_linear(name);
	}

	if (!name)
		return VEK_KEY_NONE;
	return find(map, name);
}
