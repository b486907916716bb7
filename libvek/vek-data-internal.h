#pragma once

/* Shared between the settings tree and its JSON form; not part of the public
 * interface. */

#include "vek-data.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct vek_data {
	int32_t ref;
	char *json;
	vek_data_item_t *first_item;
};

struct vek_data_array {
	int32_t ref;
	std::vector<vek_data_t *> objects;
};

struct vek_data_number {
	int32_t type;
	union {
		long long int_val;
		double double_val;
	};
};
static_assert(sizeof(vek_data_number) == 16, "number values are 16 bytes");

inline vek_data_number int_num(long long v)
{
	vek_data_number n{};
	n.type = VEK_DATA_NUM_INT;
	n.int_val = v;
	return n;
}

inline vek_data_number double_num(double v)
{
	vek_data_number n{};
	n.type = VEK_DATA_NUM_DOUBLE;
	n.double_val = v;
	return n;
}

/* Reference counts of trees, arrays and items change atomically. */
inline void ref_inc(int32_t &ref)
{
	std::atomic_ref<int32_t>(ref).fetch_add(1);
}

/* True when the count reached zero. */
inline bool ref_dec(int32_t &ref)
{
	return std::atomic_ref<int32_t>(ref).fetch_sub(1) == 1;
}

/* Frees a text that the JSON library allocated. */
void data_free_json_text(char *text);

/* Serialises into the tree's stored text; false when a member had to be
 * refused because JSON cannot carry it. */
bool data_serialize(vek_data_t *data);

/* The user value of an item, or null when it has none. */
const void *data_item_user_value(const vek_data_item_t *item);
const char *data_item_name(const vek_data_item_t *item);
enum vek_data_type data_item_type(const vek_data_item_t *item);
vek_data_item_t *data_item_next(const vek_data_item_t *item);

/* Adds a user value under a name that the tree does not hold yet. `hint` is
 * the item added last: when the new name sorts after it, the sorted insert
 * starts there, so members that arrive in order cost constant time. */
void data_add_new_user_value(vek_data_t *data, const char *name, const void *value, size_t size,
			     enum vek_data_type type, vek_data_item_t **hint);
