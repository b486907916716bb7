/*
 * Keeps a settings tree as a linked list of items sorted by name, where an item holds up to three
 * values of one type: user, default and autoselect. Setters find or create the item, then resize
 * its single allocation and shift the later values; getters read straight from it. Reading the
 * user layer falls back to the default and then to the autoselect value. A stored object or array
 * holds one reference. A longer value may move an item, so pointers into it do not outlive a
 * change. Counts are atomic, but the list and values are not locked.
 */
#include "vek-data-internal.h"
#include "util/base.h"
#include "util/bmem.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

/*
 * One allocation per item: this header, the zero-terminated name padded so
 * that the value areas start on the allocator's alignment, then the user,
 * default and autoselect areas packed in that order.
 */
struct vek_data_item {
	// The list holds one reference, taken at creation; handles given out to callers add theirs.
	int32_t ref;
	// Not counted. It is cleared when the item leaves the list, so null means detached.
	vek_data_t *parent;
	// Names rise in strcmp order along this link.
	vek_data_item *next;
	// Shared by the three layers, which is why a change of type drops the other values.
	enum vek_data_type type;
	// Includes the closing zero and the padding, so the header plus this length is where the
	// values begin.
	size_t name_len;
	// The length is the room up to the next area and the size is the bytes in use; size 0 means no
	// value. With an alignment of 16, a 5-byte text followed by a default has size 5 and length
	// 16.
	size_t data_len;
	size_t data_size;
	size_t default_len;
	size_t default_size;
	// The last area needs no padded length, as nothing follows it.
	size_t autoselect_size;
	// Bytes allocated for the whole item. This grows and does not shrink, so removing or
	// shortening a value leaves the item in place.
	size_t capacity;
};

namespace
{

enum class layer { user, def, autoselect };

constexpr size_t header_size = sizeof(vek_data_item);

inline size_t alignment()
{
	static const size_t a = (size_t)base_get_alignment();
	return a;
}

inline size_t align_size(size_t size)
{
	const size_t a = alignment();
	// Division rather than a bit mask, so the alignment need not be a power of two: 17 with 16
	// gives 32 / 16 * 16 = 32.
	return (size + a - 1) / a * a;
}

inline size_t name_area_size(const char *name)
{
	// Header and name are rounded up together. With a header of 88 bytes and an alignment of 16,
	// "width" and its zero end at 94, rounded to 96, so the name area is 8 bytes.
	return align_size(header_size + strlen(name) + 1) - header_size;
}

inline char *item_name(vek_data_item *item)
{
	return reinterpret_cast<char *>(item) + header_size;
}

inline uint8_t *value_area(vek_data_item *item)
{
	return reinterpret_cast<uint8_t *>(item) + header_size + item->name_len;
}

inline uint8_t *item_data(vek_data_item *item)
{
	// Missing layers take no room, so the value area begins with the first value present: user,
	// else default, else autoselect. This gives the user-layer getters their fallback.
	if (!item || (!item->data_size && !item->default_size && !item->autoselect_size))
		return nullptr;
	return value_area(item);
}

inline uint8_t *item_user_data(vek_data_item *item)
{
	// Strictly the user value, with no fallback, for code that releases, copies or saves it.
	return item && item->data_size ? value_area(item) : nullptr;
}

inline uint8_t *item_default_data(vek_data_item *item)
{
	// The default begins after the room of the user area, which is 0 when there is no user value.
	return item && item->default_size ? value_area(item) + item->data_len : nullptr;
}

inline uint8_t *item_autoselect_data(vek_data_item *item)
{
	return item && item->autoselect_size ? value_area(item) + item->data_len + item->default_len
					     : nullptr;
}

inline uint8_t *item_layer_data(vek_data_item *item, layer l)
{
	switch (l) {
	case layer::user:
		// The user layer alone falls back to the others; the default and autoselect layers answer
		// null when empty.
		return item_data(item);
	case layer::def:
		return item_default_data(item);
	case layer::autoselect:
		return item_autoselect_data(item);
	}
	return nullptr;
}

/* Drops the reference an object or array value holds. */
void release_value(enum vek_data_type type, uint8_t *ptr)
{
	// A layer without a value passes null, so callers need not test first. The type must be the
	// one the value was stored under, so callers release before they change the item's type.
	if (!ptr)
		return;
	if (type == VEK_DATA_OBJECT) {
		vek_data_t *obj;
		memcpy(&obj, ptr, sizeof(obj));
		vek_data_release(obj);
	} else if (type == VEK_DATA_ARRAY) {
		vek_data_array_t *arr;
		memcpy(&arr, ptr, sizeof(arr));
		vek_data_array_release(arr);
	}
}

void addref_value(enum vek_data_type type, const void *ptr)
{
	// Strings, numbers and booleans own nothing outside the item and need no count. A null object
	// or array is let through, as the add functions ignore null.
	if (type == VEK_DATA_OBJECT) {
		vek_data_t *obj;
		memcpy(&obj, ptr, sizeof(obj));
		vek_data_addref(obj);
	} else if (type == VEK_DATA_ARRAY) {
		vek_data_array_t *arr;
		memcpy(&arr, ptr, sizeof(arr));
		vek_data_array_addref(arr);
	}
}

/* The link (list head or a neighbour's next field) that points at the item. */
vek_data_item **find_link(vek_data_item *item)
{
	// A detached item has no link to update. Otherwise the search runs from the head, since the
	// list has no backward pointers.
	if (!item->parent)
		return nullptr;
	vek_data_item **link = &item->parent->first_item;
	while (*link && *link != item)
		link = &(*link)->next;
	return *link ? link : nullptr;
}

void unlink_item(vek_data_item *item)
{
	// The list's reference is left alone; the caller must drop it or be in the middle of
	// destroying the item.
	vek_data_item **link = find_link(item);
	if (link)
		*link = item->next;
	item->parent = nullptr;
	item->next = nullptr;
}

void item_destroy(vek_data_item *item)
{
	release_value(item->type, item_user_data(item));
	release_value(item->type, item_default_data(item));
	release_value(item->type, item_autoselect_data(item));
	if (item->parent)
		unlink_item(item);
	bfree(item);
}

void item_release(vek_data_item *item)
{
	// Whoever brings the count to zero destroys the item, so a caller must not use its pointer
	// after giving up its reference.
	if (item && ref_dec(item->ref))
		item_destroy(item);
}

/* Grows the item to exactly `total` bytes when needed; the list link and the
 * caller's pointer follow it to its new address. */
void item_reserve(vek_data_item **pitem, size_t total)
{
	vek_data_item *item = *pitem;
	if (total <= item->capacity)
		return;

	// The link has to be found before the reallocation, because it is recognised by the item's old
	// address.
	vek_data_item **link = find_link(item);
	item = static_cast<vek_data_item *>(brealloc(item, total));
	item->capacity = total;
	if (link)
		*link = item;
	*pitem = item;
}

/* The values of the other layers were stored under the old type and cannot
 * be read under a new one: drop them rather than keep bytes that would be
 * taken for texts or pointers. */
void drop_other_layers(vek_data_item *item, layer keep)
{
	// The blocks here read the item's old type, so this must run before the caller stores the new
	// one. Values after a dropped one slide down by its length, which keeps the areas packed.
	if (keep != layer::def && item->default_size) {
		release_value(item->type, item_default_data(item));
		uint8_t *area = value_area(item);
		memmove(area + item->data_len, area + item->data_len + item->default_len,
			item->autoselect_size);
		item->default_size = item->default_len = 0;
	}
	if (keep != layer::autoselect && item->autoselect_size) {
		release_value(item->type, item_autoselect_data(item));
		item->autoselect_size = 0;
	}
	// The two remaining areas move as one block; a layer dropped above counts as length 0 here.
	if (keep != layer::user && item->data_size) {
		release_value(item->type, item_user_data(item));
		uint8_t *area = value_area(item);
		memmove(area, area + item->data_len, item->default_len + item->autoselect_size);
		item->data_size = item->data_len = 0;
	}
}

void set_user(vek_data_item **pitem, const void *ptr, size_t size, enum vek_data_type type)
{
	vek_data_item *item = *pitem;
	// A number stored over a text, for example, takes the text's default and autoselect value
	// away.
	if (item->type != type)
		drop_other_layers(item, layer::user);

	// The old reference is dropped before the new one is taken, so a caller storing the same
	// object again must hold a reference to it.
	release_value(item->type, item_user_data(item));
	// Kept because the later areas are still at this old offset after the reallocation.
	const size_t old_len = item->data_len;
	const size_t later = item->default_len + item->autoselect_size;
	// Padding is needed only if another area follows. With an alignment of 16, 5 bytes take 16
	// before a default and 5 at the end of the item.
	const size_t new_len =
	    (item->default_size || item->autoselect_size) ? align_size(size) : size;

	item->data_size = size;
	item->type = type;
	item_reserve(pitem, header_size + item->name_len + new_len + later);
	item = *pitem;

	uint8_t *area = value_area(item);
	// The later areas move before the new value is written, or a longer value would overwrite
	// them. The old and new places can overlap, hence memmove.
	memmove(area + new_len, area + old_len, later);
	item->data_len = new_len;
	memcpy(area, ptr, size);
	// The item counts its own reference; the caller keeps the one it had.
	addref_value(type, ptr);
}

void set_default(vek_data_item **pitem, const void *ptr, size_t size, enum vek_data_type type)
{
	vek_data_item *item = *pitem;
	// A default does not change the type of an existing item; it is ignored instead.
	if (item->type != type)
		return;

	release_value(item->type, item_default_data(item));
	const size_t old_data_len = item->data_len;
	const size_t old_def_len = item->default_len;
	// A user value that was last in the item may be unpadded. Now a default follows it, so at an
	// alignment of 16 the area of a 5-byte text grows from 5 to 16 bytes.
	const size_t new_data_len = item->data_size ? align_size(item->data_size) : 0;
	const size_t new_def_len = item->autoselect_size ? align_size(size) : size;

	item->default_size = size;
	item_reserve(pitem, header_size + item->name_len + new_data_len + new_def_len +
				item->autoselect_size);
	item = *pitem;

	uint8_t *area = value_area(item);
	// The autoselect value must be out of the way before the default is written. The old default
	// is not moved, as it is about to be replaced, and the user value keeps its place at the
	// start.
	memmove(area + new_data_len + new_def_len, area + old_data_len + old_def_len,
		item->autoselect_size);
	item->data_len = new_data_len;
	item->default_len = new_def_len;
	memcpy(area + new_data_len, ptr, size);
	addref_value(type, ptr);
}

void set_autoselect(vek_data_item **pitem, const void *ptr, size_t size, enum vek_data_type type)
{
	vek_data_item *item = *pitem;
	// Unlike a default, an autoselect value of another type wins: the user and default values are
	// dropped.
	if (item->type != type)
		drop_other_layers(item, layer::autoselect);

	release_value(item->type, item_autoselect_data(item));
	const size_t old_data_len = item->data_len;
	const size_t new_data_len = item->data_size ? align_size(item->data_size) : 0;
	// Both earlier areas need padding now that a value follows them. Dropped layers have size 0
	// and get no room.
	const size_t new_def_len = item->default_size ? align_size(item->default_size) : 0;

	item->type = type;
	item->autoselect_size = size;
	item_reserve(pitem, header_size + item->name_len + new_data_len + new_def_len + size);
	item = *pitem;

	uint8_t *area = value_area(item);
	// The default shifts when padding lengthens the user area. The old autoselect value is
	// replaced, so it is not moved.
	memmove(area + new_data_len, area + old_data_len, item->default_size);
	item->data_len = new_data_len;
	item->default_len = new_def_len;
	memcpy(area + new_data_len + new_def_len, ptr, size);
	addref_value(type, ptr);
}

void item_set(vek_data_item **pitem, const void *ptr, size_t size, enum vek_data_type type, layer l)
{
	/* A value read from this very item (a text getter's pointer) would move
	 * under the copy: take it aside first. */
	const uintptr_t at = reinterpret_cast<uintptr_t>(ptr);
	// The addresses are compared as integers, because ordering pointers to unrelated objects has
	// no dependable result in C++.
	const uintptr_t start = reinterpret_cast<uintptr_t>(*pitem);
	std::vector<uint8_t> copy;
	// Setting "a" to the text that the getter for "a" returned gives an address inside the item.
	// The vector keeps the bytes until the setter has finished.
	if (at >= start && at < start + (*pitem)->capacity) {
		const uint8_t *bytes = static_cast<const uint8_t *>(ptr);
		copy.assign(bytes, bytes + size);
		ptr = copy.data();
	}

	switch (l) {
	case layer::user:
		set_user(pitem, ptr, size, type);
		break;
	case layer::def:
		set_default(pitem, ptr, size, type);
		break;
	case layer::autoselect:
		set_autoselect(pitem, ptr, size, type);
		break;
	}
}

vek_data_item *item_create(const char *name, const void *ptr, size_t size, enum vek_data_type type,
			   layer l)
{
	const size_t name_len = name_area_size(name);
	// The first value ends the allocation and gets no padding; a later layer adds that when it
	// comes.
	const size_t total = header_size + name_len + size;
	auto *item = static_cast<vek_data_item *>(bmalloc(total));
	// Zeroed sizes mark the other layers as absent, and the links start out null.
	memset(item, 0, total);

	// This first reference becomes the list's when the item is linked.
	item->ref = 1;
	item->capacity = total;
	item->name_len = name_len;
	item->type = type;
	switch (l) {
	case layer::user:
		item->data_len = item->data_size = size;
		break;
	case layer::def:
		item->default_len = item->default_size = size;
		break;
	case layer::autoselect:
		item->autoselect_size = size;
		break;
	}
	strcpy(item_name(item), name);
	memcpy(value_area(item), ptr, size);
	addref_value(type, ptr);
	return item;
}

void link_sorted(vek_data_t *data, vek_data_item *item, vek_data_item *hint)
{
	const char *name = item_name(item);
	item->parent = data;

	vek_data_item *prev = nullptr;
	// The hint helps only if it is in this tree and sorts before the new name; otherwise the walk
	// starts at the head. If the head does not sort before the name either, the new item becomes
	// the head.
	if (hint && hint->parent == data && strcmp(item_name(hint), name) < 0)
		prev = hint;
	else if (data->first_item && strcmp(item_name(data->first_item), name) < 0)
		prev = data->first_item;

	if (!prev) {
		item->next = data->first_item;
		data->first_item = item;
		return;
	}
	// Stops at the last smaller name: putting b into a, c stops at a, since c is not smaller than
	// b.
	while (prev->next && strcmp(item_name(prev->next), name) < 0)
		prev = prev->next;
	item->next = prev->next;
	prev->next = item;
}

/* The link that points at the named item (so setters can follow a move). */
vek_data_item **get_item_link(vek_data_t *data, const char *name)
{
	if (!data || !name)
		return nullptr;
	// The search runs from the head, so its cost grows with the number of items. The link returned
	// is good until the list changes.
	for (vek_data_item **link = &data->first_item; *link; link = &(*link)->next) {
		if (strcmp(item_name(*link), name) == 0)
			return link;
	}
	return nullptr;
}

vek_data_item *get_item(vek_data_t *data, const char *name)
{
	vek_data_item **link = get_item_link(data, name);
	// The item is borrowed: no reference is added, so exported functions that hand it out must add
	// one.
	return link ? *link : nullptr;
}

void set_value(vek_data_t *data, const char *name, const void *ptr, size_t size,
	       enum vek_data_type type, layer l)
{
	if (!data || !name)
		return;

	vek_data_item **link = get_item_link(data, name);
	if (!link) {
		link_sorted(data, item_create(name, ptr, size, type, l), nullptr);
		return;
	}
	// A default of another type leaves the item as it is, whether or not the item holds a user
	// value.
	if (l == layer::def && (*link)->type != type)
		return;
	// The list link itself is passed, so a reallocation updates the list directly.
	item_set(link, ptr, size, type, l);
}

/* Typed views of an area; every present value has the item's type. */
const char *read_string(vek_data_item *item, uint8_t *ptr)
{
	// A wrong type gives the empty text; numbers are not converted. The pointer leads into the
	// item and ends when the value changes or the item moves or is freed.
	return ptr && item->type == VEK_DATA_STRING ? reinterpret_cast<const char *>(ptr) : "";
}

bool read_number(vek_data_item *item, uint8_t *ptr, vek_data_number &num)
{
	if (!ptr || item->type != VEK_DATA_NUMBER)
		return false;
	memcpy(&num, ptr, sizeof(num));
	return true;
}

long long to_int(double d)
{
	// The cast at the end is undefined for NaN and for values out of range, so these are handled
	// first.
	if (std::isnan(d))
		return 0;
	// As a double the literal rounds to 2^63, one more than the largest long long, so equality
	// must be caught too.
	if (d >= 9223372036854775807.0)
		return LLONG_MAX;
	if (d <= -9223372036854775808.0)
		return LLONG_MIN;
	// Cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
	return (long long)d;
}

long long read_int(vek_data_item *item, uint8_t *ptr)
{
	vek_data_number num;
	if (!read_number(item, ptr, num))
		return 0;
	// A real is converted on reading, so the stored kind stays as it was.
	return num.type == VEK_DATA_NUM_DOUBLE ? to_int(num.double_val) : num.int_val;
}

double read_double(vek_data_item *item, uint8_t *ptr)
{
	vek_data_number num;
	if (!read_number(item, ptr, num))
		return 0.0;
	// Integers beyond 2^53 may be rounded here.
	return num.type == VEK_DATA_NUM_INT ? (double)num.int_val : num.double_val;
}

bool read_bool(vek_data_item *item, uint8_t *ptr)
{
	// A missing value and a value of another type, such as the number 1, both read as false.
	return ptr && item->type == VEK_DATA_BOOLEAN ? *ptr != 0 : false;
}

vek_data_t *read_obj(vek_data_item *item, uint8_t *ptr)
{
	if (!ptr || item->type != VEK_DATA_OBJECT)
		return nullptr;
	vek_data_t *obj;
	memcpy(&obj, ptr, sizeof(obj));
	// This reference goes to the caller, who must release it; the object then stays alive even if
	// the item is changed later.
	vek_data_addref(obj);
	return obj;
}

vek_data_array_t *read_array(vek_data_item *item, uint8_t *ptr)
{
	if (!ptr || item->type != VEK_DATA_ARRAY)
		return nullptr;
	vek_data_array_t *arr;
	memcpy(&arr, ptr, sizeof(arr));
	// The caller must release the array, as with objects.
	vek_data_array_addref(arr);
	return arr;
}

void set_num(vek_data_t *data, const char *name, vek_data_number num, layer l)
{
	set_value(data, name, &num, sizeof(num), VEK_DATA_NUMBER, l);
}

void item_set_num(vek_data_item **item, vek_data_number num, layer l)
{
	// The caller's own handle is passed on and may come back with a new address.
	if (item && *item)
		item_set(item, &num, sizeof(num), VEK_DATA_NUMBER, l);
}

/* A null text is stored as the empty text. */
void set_str(vek_data_t *data, const char *name, const char *val, layer l)
{
	if (!val)
		val = "";
	// The size includes the closing zero, so even the empty text has size 1 and counts as a value.
	set_value(data, name, val, strlen(val) + 1, VEK_DATA_STRING, l);
}

void item_set_str(vek_data_item **item, const char *val, layer l)
{
	if (!val)
		val = "";
	if (item && *item)
		item_set(item, val, strlen(val) + 1, VEK_DATA_STRING, l);
}

void set_bool(vek_data_t *data, const char *name, bool val, layer l)
{
	uint8_t b = val ? 1 : 0;
	set_value(data, name, &b, 1, VEK_DATA_BOOLEAN, l);
}

void item_set_bool(vek_data_item **item, bool val, layer l)
{
	uint8_t b = val ? 1 : 0;
	if (item && *item)
		item_set(item, &b, 1, VEK_DATA_BOOLEAN, l);
}

template <typename T> void set_handle(vek_data_t *data, const char *name, T *val, layer l)
{
	// The stored type follows from the handle's own type: a tree is an object, and anything else
	// is taken for an array.
	enum vek_data_type t = std::is_same_v<T, vek_data_t> ? VEK_DATA_OBJECT : VEK_DATA_ARRAY;
	// The address of the handle is passed, so the item stores the pointer and not the tree's
	// content. A null handle is stored too and counts as a value.
	set_value(data, name, &val, sizeof(val), t, l);
}

template <typename T> void item_set_handle(vek_data_item **item, T *val, layer l)
{
	enum vek_data_type t = std::is_same_v<T, vek_data_t> ? VEK_DATA_OBJECT : VEK_DATA_ARRAY;
	if (item && *item)
		item_set(item, &val, sizeof(val), t, l);
}

bool has_value(vek_data_item *item, layer l)
{
	if (!item)
		return false;
	// Looks at the named layer alone, unlike the user getters: an item with just a default has no
	// user value here but still reads as the default.
	switch (l) {
	case layer::user:
		return item->data_size != 0;
	case layer::def:
		return item->default_size != 0;
	case layer::autoselect:
		return item->autoselect_size != 0;
	}
	return false;
}

void unset_user(vek_data_item *item)
{
	// The item stays in the list even if no layer is left, so handles to it remain good.
	if (!item || !item->data_size)
		return;
	release_value(item->type, item_user_data(item));
	uint8_t *area = value_area(item);
	// The default now starts the value area, where the user-layer getters look first.
	memmove(area, area + item->data_len, item->default_len + item->autoselect_size);
	item->data_size = item->data_len = 0;
}

void unset_default(vek_data_item *item)
{
	if (!item || !item->default_size)
		return;
	release_value(item->type, item_default_data(item));
	uint8_t *area = value_area(item) + item->data_len;
	// The autoselect value closes the gap, as readers find it by adding the two lengths before it.
	memmove(area, area + item->default_len, item->autoselect_size);
	item->default_size = item->default_len = 0;
}

void unset_autoselect(vek_data_item *item)
{
	if (!item || !item->autoselect_size)
		return;
	release_value(item->type, item_autoselect_data(item));
	// This is the last area, so nothing has to move.
	item->autoselect_size = 0;
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Internal interface for the JSON form */

const void *data_item_user_value(const vek_data_item_t *item)
{
	// There is no fallback, so values that are merely defaults stay out of the JSON text.
	return item_user_data(const_cast<vek_data_item *>(item));
}

const char *data_item_name(const vek_data_item_t *item)
{
	return item_name(const_cast<vek_data_item *>(item));
}

enum vek_data_type data_item_type(const vek_data_item_t *item)
{
	return item->type;
}

vek_data_item_t *data_item_next(const vek_data_item_t *item)
{
	return item->next;
}

void data_add_new_user_value(vek_data_t *data, const char *name, const void *value, size_t size,
			     enum vek_data_type type, vek_data_item_t **hint)
{
	// The name is not looked up: a caller passing one the tree holds would add a second item of
	// that name.
	vek_data_item *item = item_create(name, value, size, type, layer::user);
	link_sorted(data, item, *hint);
	*hint = item;
}

/* ------------------------------------------------------------------------- */
/* Trees */

vek_data_t *vek_data_create(void)
{
	auto *data = static_cast<vek_data_t *>(bmalloc(sizeof(vek_data_t)));
	// Zeroing leaves the list empty and the stored text null.
	memset(data, 0, sizeof(*data));
	data->ref = 1;
	return data;
}

void vek_data_addref(vek_data_t *data)
{
	if (data)
		ref_inc(data->ref);
}

void vek_data_release(vek_data_t *data)
{
	if (!data || !ref_dec(data->ref))
		return;

	/* The large text first: freed after the items, it would make the heap
	 * sweep every small block they left behind. */
	data_free_json_text(data->json);
	data->json = nullptr;

	vek_data_item *item = data->first_item;
	data->first_item = nullptr;
	while (item) {
		vek_data_item *next = item->next;
		/* Detached first, so an item someone still holds never reaches
		 * back into the freed tree. */
		item->parent = nullptr;
		item->next = nullptr;
		// This drops the list's reference alone. An item with another holder lives on, which is
		// why the next pointer was saved and the item detached beforehand.
		item_release(item);
		item = next;
	}
	bfree(data);
}

void vek_data_erase(vek_data_t *data, const char *name)
{
	vek_data_item **link = get_item_link(data, name);
	if (!link)
		return;
	// Unlinking through the link just found spares the second search that unlink_item would make.
	vek_data_item *item = *link;
	*link = item->next;
	item->parent = nullptr;
	item->next = nullptr;
	item_release(item);
}

void vek_data_clear(vek_data_t *data)
{
	if (!data)
		return;
	// Items and their other layers stay, so getters return the defaults afterwards.
	for (vek_data_item *item = data->first_item; item; item = item->next)
		unset_user(item);
}

void vek_data_apply(vek_data_t *target, vek_data_t *apply_data)
{
	// Applying a tree to itself has nothing to add and would replace values while they are being
	// read.
	if (!target || !apply_data || target == apply_data)
		return;

	for (vek_data_item *item = apply_data->first_item; item; item = item->next) {
		// User values alone are carried over. The target keeps its own defaults unless the type of
		// a member changes.
		uint8_t *user = item_user_data(item);
		if (!user)
			continue;

		const char *name = item_name(item);
		if (item->type == VEK_DATA_OBJECT) {
			vek_data_t *obj;
			memcpy(&obj, user, sizeof(obj));
			if (!obj)
				continue;
			// Objects are copied deep and replace the target's object rather than merge with it:
			// {"o":{"b":2}} applied to {"o":{"a":1}} gives {"o":{"b":2}}.
			vek_data_t *copy = vek_data_create();
			vek_data_apply(copy, obj);
			vek_data_set_obj(target, name, copy);
			// The target holds its own reference now, so the one from creation is given back.
			vek_data_release(copy);

		} else if (item->type == VEK_DATA_ARRAY) {
			vek_data_array_t *arr;
			memcpy(&arr, user, sizeof(arr));
			if (!arr)
				continue;
			vek_data_array_t *copy = vek_data_array_create();
			// Entries are copied one by one, so later edits to the source do not show in the
			// target.
			for (vek_data_t *entry : arr->objects) {
				vek_data_t *e = vek_data_create();
				vek_data_apply(e, entry);
				vek_data_array_push_back(copy, e);
				vek_data_release(e);
			}
			vek_data_set_array(target, name, copy);
			vek_data_array_release(copy);

		} else {
			// These values lie whole within the item, so copying their bytes is enough.
			set_value(target, name, user, item->data_size, item->type, layer::user);
		}
	}
}

vek_data_t *vek_data_get_defaults(vek_data_t *data)
{
	vek_data_t *defaults = vek_data_create();
	// Even a null tree gives the caller a new, empty one to release.
	if (!data)
		return defaults;

	for (vek_data_item *item = data->first_item; item; item = item->next) {
		const char *name = item_name(item);
		// This may be null. The readers below then give an empty or zero value, so a member that
		// has just a user value still appears in the result.
		uint8_t *def = item_default_data(item);

		switch (item->type) {
		case VEK_DATA_STRING:
			// Defaults become user values of the new tree, so serialising that tree writes them
			// out.
			vek_data_set_string(defaults, name, read_string(item, def));
			break;
		case VEK_DATA_NUMBER: {
			vek_data_number num;
			// The number's kind comes from the value in effect and the default is converted to it:
			// a user value of 5 with a default of 2.5 gives the integer 2.
			if (!read_number(item, item_data(item), num))
				break;
			if (num.type == VEK_DATA_NUM_INT)
				vek_data_set_int(defaults, name, read_int(item, def));
			else if (num.type == VEK_DATA_NUM_DOUBLE)
				vek_data_set_double(defaults, name, read_double(item, def));
			break;
		}
		case VEK_DATA_BOOLEAN:
			vek_data_set_bool(defaults, name, read_bool(item, def));
			break;
		case VEK_DATA_OBJECT: {
			vek_data_t *obj = read_obj(item, def);
			// A missing default gives null here, and the recursion answers with an empty tree.
			vek_data_t *obj_defaults = vek_data_get_defaults(obj);
			vek_data_set_obj(defaults, name, obj_defaults);
			vek_data_release(obj_defaults);
			vek_data_release(obj);
			break;
		}
		case VEK_DATA_ARRAY: {
			vek_data_array_t *arr = read_array(item, def);
			vek_data_array_t *arr_defaults = vek_data_array_create();
			// Without a default array the result still gets an empty one.
			if (arr) {
				for (vek_data_t *entry : arr->objects) {
					vek_data_t *e = vek_data_get_defaults(entry);
					vek_data_array_push_back(arr_defaults, e);
					vek_data_release(e);
				}
			}
			vek_data_set_array(defaults, name, arr_defaults);
			vek_data_array_release(arr_defaults);
			vek_data_array_release(arr);
			break;
		}
		case VEK_DATA_NULL:
			break;
		}
	}
	return defaults;
}

/* ------------------------------------------------------------------------- */
/* Items */

vek_data_item_t *vek_data_first(vek_data_t *data)
{
	if (!data || !data->first_item)
		return nullptr;
	// The caller receives a counted handle, to be released or passed on to vek_data_item_next.
	ref_inc(data->first_item->ref);
	return data->first_item;
}

vek_data_item_t *vek_data_item_byname(vek_data_t *data, const char *name)
{
	vek_data_item *item = get_item(data, name);
	if (item)
		ref_inc(item->ref);
	return item;
}

bool vek_data_item_next(vek_data_item_t **item)
{
	if (!item || !*item)
		return false;
	// The next item is counted before the current one is released, since that release may free the
	// current item and its link. A detached item has no next, which ends a loop.
	vek_data_item *next = (*item)->next;
	if (next)
		ref_inc(next->ref);
	item_release(*item);
	*item = next;
	// At the end the handle is null, so a loop that runs to its end has nothing left to release.
	return next != nullptr;
}

void vek_data_item_release(vek_data_item_t **item)
{
	if (!item || !*item)
		return;
	item_release(*item);
	*item = nullptr;
}

void vek_data_item_remove(vek_data_item_t **item)
{
	if (!item || !*item)
		return;
	/* Leaving the list also drops the list's reference, or the item
	 * would outlive every holder. */
	if ((*item)->parent) {
		// Unlinking leaves the count alone. The release after it does not free the item, as the
		// caller's handle still counts.
		unlink_item(*item);
		item_release(*item);
	}
	vek_data_item_release(item);
}

const char *vek_data_item_get_name(vek_data_item_t *item)
{
	// The name lies inside the item, so the pointer lasts as long as the item stays where it is.
	return item ? item_name(item) : nullptr;
}

enum vek_data_type vek_data_item_gettype(vek_data_item_t *item)
{
	return item ? item->type : VEK_DATA_NULL;
}

enum vek_data_number_type vek_data_item_numtype(vek_data_item_t *item)
{
	vek_data_number num;
	// Reads the value in effect, so an item with just a default reports the default's kind.
	if (!item || !read_number(item, item_data(item), num))
		return VEK_DATA_NUM_INVALID;
	return (enum vek_data_number_type)num.type;
}

bool vek_data_item_has_user_value(vek_data_item_t *item)
{
	return has_value(item, layer::user);
}

bool vek_data_item_has_default_value(vek_data_item_t *item)
{
	return has_value(item, layer::def);
}

bool vek_data_item_has_autoselect_value(vek_data_item_t *item)
{
	return has_value(item, layer::autoselect);
}

void vek_data_item_unset_user_value(vek_data_item_t *item)
{
	// Unsetting does not reallocate, so the handle is passed by value and stays good.
	unset_user(item);
}

void vek_data_item_unset_default_value(vek_data_item_t *item)
{
	unset_default(item);
}

void vek_data_item_unset_autoselect_value(vek_data_item_t *item)
{
	unset_autoselect(item);
}

bool vek_data_has_user_value(vek_data_t *data, const char *name)
{
	// A null item, from an unknown name or a null tree, counts as having no value.
	return has_value(get_item(data, name), layer::user);
}

bool vek_data_has_default_value(vek_data_t *data, const char *name)
{
	return has_value(get_item(data, name), layer::def);
}

bool vek_data_has_autoselect_value(vek_data_t *data, const char *name)
{
	return has_value(get_item(data, name), layer::autoselect);
}

void vek_data_unset_user_value(vek_data_t *data, const char *name)
{
	// An unknown name gives a null item, which the unset functions ignore.
	unset_user(get_item(data, name));
}

void vek_data_unset_default_value(vek_data_t *data, const char *name)
{
	unset_default(get_item(data, name));
}

void vek_data_unset_autoselect_value(vek_data_t *data, const char *name)
{
	unset_autoselect(get_item(data, name));
}

/* ------------------------------------------------------------------------- */
/* Typed access: one body per kind, exported for every layer and level */

namespace
{

const char *get_str(vek_data_item *item, layer l)
{
	// The text is not copied, so a caller must copy it before changing the value if it needs the
	// old one.
	return item ? read_string(item, item_layer_data(item, l)) : "";
}

long long get_int(vek_data_item *item, layer l)
{
	return item ? read_int(item, item_layer_data(item, l)) : 0;
}

double get_double(vek_data_item *item, layer l)
{
	return item ? read_double(item, item_layer_data(item, l)) : 0.0;
}

bool get_bool(vek_data_item *item, layer l)
{
	return item ? read_bool(item, item_layer_data(item, l)) : false;
}

vek_data_t *get_obj(vek_data_item *item, layer l)
{
	return item ? read_obj(item, item_layer_data(item, l)) : nullptr;
}

vek_data_array_t *get_array(vek_data_item *item, layer l)
{
	return item ? read_array(item, item_layer_data(item, l)) : nullptr;
}

} // namespace

// Defines the set and get functions of one layer, for trees by name and for item handles. LW is
// pasted into the name and L selects the layer: default_ gives vek_data_set_default_string. Item
// setters take a pointer to the handle because the item may move. Object and array getters return
// a counted reference that the caller releases.
#define VEK_DATA_ACCESSORS(LW, L)                                                                  \
	void vek_data_set_##LW##string(vek_data_t *data, const char *name, const char *val)        \
	{                                                                                          \
		set_str(data, name, val, L);                                                       \
	}                                                                                          \
	void vek_data_set_##LW##int(vek_data_t * data, const char *name, long long val)            \
	{                                                                                          \
		set_num(data, name, int_num(val), L);                                              \
	}                                                                                          \
	void vek_data_set_##LW##double(vek_data_t * data, const char *name, double val)            \
	{                                                                                          \
		set_num(data, name, double_num(val), L);                                           \
	}                                                                                          \
	void vek_data_set_##LW##bool(vek_data_t * data, const char *name, bool val)                \
	{                                                                                          \
		set_bool(data, name, val, L);                                                      \
	}                                                                                          \
	void vek_data_set_##LW##obj(vek_data_t *data, const char *name, vek_data_t *val)           \
	{                                                                                          \
		set_handle(data, name, val, L);                                                    \
	}                                                                                          \
	const char *vek_data_get_##LW##string(vek_data_t *data, const char *name)                  \
	{                                                                                          \
		return get_str(get_item(data, name), L);                                           \
	}                                                                                          \
	long long vek_data_get_##LW##int(vek_data_t * data, const char *name)                      \
	{                                                                                          \
		return get_int(get_item(data, name), L);                                           \
	}                                                                                          \
	double vek_data_get_##LW##double(vek_data_t * data, const char *name)                      \
	{                                                                                          \
		return get_double(get_item(data, name), L);                                        \
	}                                                                                          \
	bool vek_data_get_##LW##bool(vek_data_t * data, const char *name)                          \
	{                                                                                          \
		return get_bool(get_item(data, name), L);                                          \
	}                                                                                          \
	vek_data_t *vek_data_get_##LW##obj(vek_data_t *data, const char *name)                     \
	{                                                                                          \
		return get_obj(get_item(data, name), L);                                           \
	}                                                                                          \
	vek_data_array_t *vek_data_get_##LW##array(vek_data_t *data, const char *name)             \
	{                                                                                          \
		return get_array(get_item(data, name), L);                                         \
	}                                                                                          \
	void vek_data_item_set_##LW##string(vek_data_item_t **item, const char *val)               \
	{                                                                                          \
		item_set_str(item, val, L);                                                        \
	}                                                                                          \
	void vek_data_item_set_##LW##int(vek_data_item_t * *item, long long val)                   \
	{                                                                                          \
		item_set_num(item, int_num(val), L);                                               \
	}                                                                                          \
	void vek_data_item_set_##LW##double(vek_data_item_t * *item, double val)                   \
	{                                                                                          \
		item_set_num(item, double_num(val), L);                                            \
	}                                                                                          \
	void vek_data_item_set_##LW##bool(vek_data_item_t * *item, bool val)                       \
	{                                                                                          \
		item_set_bool(item, val, L);                                                       \
	}                                                                                          \
	void vek_data_item_set_##LW##obj(vek_data_item_t **item, vek_data_t *val)                  \
	{                                                                                          \
		item_set_handle(item, val, L);                                                     \
	}                                                                                          \
	void vek_data_item_set_##LW##array(vek_data_item_t **item, vek_data_array_t *val)          \
	{                                                                                          \
		item_set_handle(item, val, L);                                                     \
	}                                                                                          \
	const char *vek_data_item_get_##LW##string(vek_data_item_t *item)                          \
	{                                                                                          \
		return get_str(item, L);                                                           \
	}                                                                                          \
	long long vek_data_item_get_##LW##int(vek_data_item_t * item)                              \
	{                                                                                          \
		return get_int(item, L);                                                           \
	}                                                                                          \
	double vek_data_item_get_##LW##double(vek_data_item_t * item)                              \
	{                                                                                          \
		return get_double(item, L);                                                        \
	}                                                                                          \
	bool vek_data_item_get_##LW##bool(vek_data_item_t * item)                                  \
	{                                                                                          \
		return get_bool(item, L);                                                          \
	}                                                                                          \
	vek_data_t *vek_data_item_get_##LW##obj(vek_data_item_t *item)                             \
	{                                                                                          \
		return get_obj(item, L);                                                           \
	}                                                                                          \
	vek_data_array_t *vek_data_item_get_##LW##array(vek_data_item_t *item)                     \
	{                                                                                          \
		return get_array(item, L);                                                         \
	}

// The empty first argument gives the plain names, such as vek_data_set_string, which work on the
// user layer.
VEK_DATA_ACCESSORS(, layer::user)
VEK_DATA_ACCESSORS(default_, layer::def)
VEK_DATA_ACCESSORS(autoselect_, layer::autoselect)

/* There is no tree-level autoselect array setter. */
void vek_data_set_array(vek_data_t *data, const char *name, vek_data_array_t *array)
{
	// The item adds its own reference, so the caller still has to release its array.
	set_handle(data, name, array, layer::user);
}

void vek_data_set_default_array(vek_data_t *data, const char *name, vek_data_array_t *arr)
{
	set_handle(data, name, arr, layer::def);
}

/* ------------------------------------------------------------------------- */
/* Vectors: the math types keep a fixed layout of x, y, z, w floats from their
 * start, so their components are copied without their headers. */

namespace
{

// Member names by component index; a quaternion uses the same four.
const char *const vec_names[] = {"x", "y", "z", "w"};

void set_vec(vek_data_t *data, const char *name, const void *val, int count, layer l)
{
	if (!data || !val)
		return;
	// The count must not exceed 4, the room in this buffer.
	float v[4];
	memcpy(v, val, sizeof(float) * (size_t)count);

	// The vector becomes a nested object: a vec2 of 1.5 and 2 is stored as {"x":1.5,"y":2.0}. Its
	// members are user values whichever layer the object itself goes into.
	vek_data_t *obj = vek_data_create();
	for (int i = 0; i < count; i++)
		vek_data_set_double(obj, vec_names[i], (double)v[i]);
	set_handle(data, name, obj, l);
	// If the name was null, nothing was stored and this frees the object.
	vek_data_release(obj);
}

void get_vec(vek_data_t *data, const char *name, void *val, int count, int lanes, layer l)
{
	if (!val)
		return;
	vek_data_t *obj = get_obj(get_item(data, name), l);
	// The output is left untouched, so the caller's preset value survives a missing member.
	if (!obj)
		return;

	// The code reads count components and writes lanes floats. For vec3 these are 3 and 4, so the
	// fourth float becomes 0. A component missing from the object also reads as 0.
	float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	for (int i = 0; i < count; i++)
		v[i] = (float)vek_data_get_double(obj, vec_names[i]);
	memcpy(val, v, sizeof(float) * (size_t)lanes);
	vek_data_release(obj);
}

} // namespace

// Names are pasted as in the typed accessors. The two numbers in a getter are components read and
// floats written, and they differ for vec3 alone.
#define VEK_DATA_VEC_ACCESSORS(LW, L)                                                              \
	void vek_data_set_##LW##vec2(vek_data_t *data, const char *name, const struct vec2 *val)   \
	{                                                                                          \
		set_vec(data, name, val, 2, L);                                                    \
	}                                                                                          \
	void vek_data_set_##LW##vec3(vek_data_t *data, const char *name, const struct vec3 *val)   \
	{                                                                                          \
		set_vec(data, name, val, 3, L);                                                    \
	}                                                                                          \
	void vek_data_set_##LW##vec4(vek_data_t *data, const char *name, const struct vec4 *val)   \
	{                                                                                          \
		set_vec(data, name, val, 4, L);                                                    \
	}                                                                                          \
	void vek_data_set_##LW##quat(vek_data_t *data, const char *name, const struct quat *val)   \
	{                                                                                          \
		set_vec(data, name, val, 4, L);                                                    \
	}                                                                                          \
	void vek_data_get_##LW##vec2(vek_data_t *data, const char *name, struct vec2 *val)         \
	{                                                                                          \
		get_vec(data, name, val, 2, 2, L);                                                 \
	}                                                                                          \
	void vek_data_get_##LW##vec3(vek_data_t *data, const char *name, struct vec3 *val)         \
	{                                                                                          \
		get_vec(data, name, val, 3, 4, L);                                                 \
	}                                                                                          \
	void vek_data_get_##LW##vec4(vek_data_t *data, const char *name, struct vec4 *val)         \
	{                                                                                          \
		get_vec(data, name, val, 4, 4, L);                                                 \
	}                                                                                          \
	void vek_data_get_##LW##quat(vek_data_t *data, const char *name, struct quat *val)         \
	{                                                                                          \
		get_vec(data, name, val, 4, 4, L);                                                 \
	}

VEK_DATA_VEC_ACCESSORS(, layer::user)
VEK_DATA_VEC_ACCESSORS(default_, layer::def)
VEK_DATA_VEC_ACCESSORS(autoselect_, layer::autoselect)

/* ------------------------------------------------------------------------- */
/* Frame rates */

namespace
{

/* An empty option counts as none, so a numeric rate is never replaced by
 * an option that names nothing. */
vek_data_t *fps_object(struct media_frames_per_second fps, const char *option)
{
	vek_data_t *obj = vek_data_create();
	if (option && *option) {
		vek_data_set_string(obj, "option", option);
	} else {
		// Doubles hold whole numbers of 32 bits exactly, so 30000 and 1001 read back unchanged.
		vek_data_set_double(obj, "numerator", (double)fps.numerator);
		vek_data_set_double(obj, "denominator", (double)fps.denominator);
	}
	return obj;
}

uint32_t clamp_u32(long long v)
{
	// Values outside the range are pinned to its ends, where a plain cast would wrap: -1 gives 0
	// and 4294967296 gives 4294967295.
	if (v < 0)
		return 0;
	if (v >= 4294967296LL)
		return 4294967295u;
	return (uint32_t)v;
}

bool read_fps(vek_data_t *obj, struct media_frames_per_second *fps, const char **option)
{
	if (!obj)
		return false;

	vek_data_item *opt = get_item(obj, "option");
	// An option wins over the numbers, provided the caller asked for one. The rate is not written
	// in this case.
	if (option && opt) {
		*option = get_str(opt, layer::user);
		return true;
	}

	vek_data_item *num = get_item(obj, "numerator");
	vek_data_item *den = get_item(obj, "denominator");
	// Without an option pointer, an object holding just an option ends here with false, and the
	// rate is untouched.
	if (!fps || !num || !den)
		return false;

	fps->numerator = clamp_u32(get_int(num, layer::user));
	fps->denominator = clamp_u32(get_int(den, layer::user));
	// A zero on either side is no usable rate and gives false, but the caller's struct has been
	// written by then.
	return fps->numerator && fps->denominator;
}

void set_fps(vek_data_t *data, const char *name, struct media_frames_per_second fps,
	     const char *option, layer l)
{
	if (!data || !name)
		return;
	// The rate travels as a nested object; once it is stored, the item's reference is the one that
	// keeps it alive.
	vek_data_t *obj = fps_object(fps, option);
	set_handle(data, name, obj, l);
	vek_data_release(obj);
}

void item_set_fps(vek_data_item **item, struct media_frames_per_second fps, const char *option,
		  layer l)
{
	if (!item || !*item)
		return;
	vek_data_t *obj = fps_object(fps, option);
	item_set_handle(item, obj, l);
	vek_data_release(obj);
}

bool get_fps(vek_data_item *item, struct media_frames_per_second *fps, const char **option, layer l)
{
	// A missing item or value gives null, which read_fps answers with false.
	vek_data_t *obj = get_obj(item, l);
	bool ok = read_fps(obj, fps, option);
	/* The option text lives in the object, which the item keeps alive. */
	vek_data_release(obj);
	return ok;
}

} // namespace

// Defines the frame rate functions of one layer, by name and by item handle. A getter that
// succeeds fills either the option or the rate; the other keeps what the caller put there.
#define VEK_DATA_FPS_ACCESSORS(LW, L)                                                              \
	void vek_data_set_##LW##frames_per_second(vek_data_t *data, const char *name,              \
						  struct media_frames_per_second fps,              \
						  const char *option)                              \
	{                                                                                          \
		set_fps(data, name, fps, option, L);                                               \
	}                                                                                          \
	bool vek_data_get_##LW##frames_per_second(vek_data_t *data, const char *name,              \
						  struct media_frames_per_second *fps,             \
						  const char **option)                             \
	{                                                                                          \
		return get_fps(get_item(data, name), fps, option, L);                              \
	}                                                                                          \
	void vek_data_item_set_##LW##frames_per_second(                                            \
	    vek_data_item_t **item, struct media_frames_per_second fps, const char *option)        \
	{                                                                                          \
		item_set_fps(item, fps, option, L);                                                \
	}                                                                                          \
	bool vek_data_item_get_##LW##frames_per_second(                                            \
	    vek_data_item_t *item, struct media_frames_per_second *fps, const char **option)       \
	{                                                                                          \
		return get_fps(item, fps, option, L);                                              \
	}

// The plain names work on the user layer, whose getters fall back to the default and then the
// autoselect rate.
VEK_DATA_FPS_ACCESSORS(, layer::user)
VEK_DATA_FPS_ACCESSORS(default_, layer::def)
VEK_DATA_FPS_ACCESSORS(autoselect_, layer::autoselect)
