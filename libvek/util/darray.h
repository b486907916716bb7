/*
 * Keeps elements as raw bytes in one heap block and moves them with memcpy and memmove, so no
 * constructor, destructor or per-element cleanup runs. Adding operations pass through
 * darray_ensure_capacity, which may replace the block, so element pointers obtained earlier must
 * not be used after a call that can grow the array. Because a source may lie in that same block,
 * the copying and inserting operations first call darray_detach_ and read from the duplicate if
 * there is one. Removing elements only lowers the count and keeps the storage, while darray_free
 * and copying from an empty source release it. The typed macros derive the element size from the
 * pointer type and forward to these functions.
 */
#pragma once

/* Growable array of fixed-size, bytewise-movable elements. Header only: every
 * deliverable compiles its own copy. The darray_* operations take the element
 * size first; the DARRAY(type) record with the da_* macros is the typed form
 * and works from C and C++. */

#include "c99defs.h"
#include "base.h"
#include "bmem.h"

#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result of a search without a match. It is the largest size_t, so test for it before using the
   result as an index. */
#define DARRAY_INVALID ((size_t)-1)

/* The record owns its block, and num never exceeds capacity in these operations. Both count
   elements, not bytes. The fields must keep the order and types of the inner struct in DARRAY,
   which overlays them. Assigning one record to another shares the block, and freeing both would
   then release it twice; use darray_copy or darray_move. */
struct darray {
	void *array;
	size_t num;
	size_t capacity;
};

/* For a fresh record only: a block already held is forgotten, not released. */
static inline void darray_init(struct darray *dst)
{
	dst->array = NULL;
	dst->num = 0;
	dst->capacity = 0;
}

/* Leaves the record in the same state as darray_init, so it can be filled again without another
   init. */
static inline void darray_free(struct darray *dst)
{
	bfree(dst->array);
	dst->array = NULL;
	dst->num = 0;
	dst->capacity = 0;
}

/* A count that cannot be represented would make the copies below run past
 * the storage; treat it like any other allocation that cannot succeed. */
static inline size_t darray_bytes_(const size_t element_size, const size_t n)
{
	size_t bytes;
	if (__builtin_mul_overflow(element_size, n, &bytes))
		bcrash("darray: size overflow");
	return bytes;
}

/* Guards the new element count before any operation stores it in num; a wrapped sum would look
   like a small request and skip the growth. */
static inline size_t darray_add_(const size_t a, const size_t b)
{
	size_t sum;
	if (__builtin_add_overflow(a, b, &sum))
		bcrash("darray: size overflow");
	return sum;
}

/* Bytes in use, not bytes allocated. The product needs no overflow check, since num is at most
   capacity and the byte size of capacity was checked at allocation. */
static inline size_t darray_alloc_size(const size_t element_size, const struct darray *da)
{
	return element_size * da->num;
}

/* Does no range check; callers compare idx with num first. An index equal to num gives the address
   just past the last element, which the append paths use as their target. */
static inline void *darray_item(const size_t element_size, const struct darray *da, size_t idx)
{
	return (uint8_t *)da->array + element_size * idx;
}

/* Points to the last element itself, not one past it as a C++ end() would, and gives NULL for an
   empty array. */
static inline void *darray_end(const size_t element_size, const struct darray *da)
{
	if (!da->num)
		return NULL;
	return darray_item(element_size, da, da->num - 1);
}

/* A source that lies in the array's own storage would be freed or shifted
 * while it is read, so it is copied first (NULL when it is elsewhere). */
static inline void *darray_detach_(const size_t element_size, const struct darray *dst,
				   const void *src, size_t n)
{
	uintptr_t s = (uintptr_t)src;
	uintptr_t a = (uintptr_t)dst->array;
	size_t bytes = element_size * n;

	/* Tests against the capacity rather than num, because a source in the unused tail is also lost
	   when the block is replaced. The caller owns the duplicate and releases it with bfree. */
	if (!dst->array || !bytes || s + bytes <= a || s >= a + element_size * dst->capacity)
		return NULL;
	return bmemdup(src, bytes);
}

/* Doubling keeps repeated appends cheap: with capacity 4, a request for 5 gives 8, while a request
   for 20 gives exactly 20. An empty array gets just what is asked for, so single appends grow it
   1, 2, 4, 8. */
static inline void darray_ensure_capacity(const size_t element_size, struct darray *dst,
					  const size_t new_size)
{
	size_t new_cap;
	void *ptr;

	if (new_size <= dst->capacity)
		return;

	new_cap = dst->capacity;
	/* If doubling overflows, new_cap holds a wrapped value, and the requested size replaces it. */
	if (!new_cap || __builtin_mul_overflow(new_cap, (size_t)2, &new_cap) || new_cap < new_size)
		new_cap = new_size;

	ptr = bmalloc(darray_bytes_(element_size, new_cap));
	if (dst->array) {
		/* Copies the entire old block, so slots beyond num keep their bytes too; darray_reserve
		   carries over only the elements in use. */
		memcpy(ptr, dst->array, element_size * dst->capacity);
		bfree(dst->array);
	}
	dst->array = ptr;
	dst->capacity = new_cap;
}

/* Grows the storage to exactly capacity (never shrinks it). */
static inline void darray_reserve(const size_t element_size, struct darray *dst,
				  const size_t capacity)
{
	void *ptr;

	if (capacity <= dst->capacity)
		return;

	/* Raising the reservation by one before each append would reallocate every time, as there is
	   no doubling here; call it once with the expected total. */
	ptr = bmalloc(darray_bytes_(element_size, capacity));
	if (dst->array) {
		if (dst->num)
			memcpy(ptr, dst->array, element_size * dst->num);
		bfree(dst->array);
	}
	dst->array = ptr;
	dst->capacity = capacity;
}

/* Shrinking keeps the storage and the bytes of the dropped elements. Growing zeroes just the added
   ones: going from 5 to 2 and then to 4 leaves elements 0 and 1 alone and clears 2 and 3, which
   still held old data. */
static inline void darray_resize(const size_t element_size, struct darray *dst, const size_t size)
{
	size_t old_num = dst->num;

	if (size == old_num)
		return;
	if (size == 0) {
		dst->num = 0;
		return;
	}

	darray_ensure_capacity(element_size, dst, size);
	dst->num = size;
	if (size > old_num)
		memset(darray_item(element_size, dst, old_num), 0, element_size * (size - old_num));
}

/* Replaces the whole content of dst. An empty source also gives back the storage, unlike a resize
   to 0. */
static inline void darray_copy_array(const size_t element_size, struct darray *dst,
				     const void *array, const size_t num)
{
	void *tmp;

	if (!array || !num) {
		darray_free(dst);
		return;
	}

	/* Has to come before the growth, which may free the block that array points into. */
	tmp = darray_detach_(element_size, dst, array, num);
	darray_ensure_capacity(element_size, dst, num);
	memcpy(dst->array, tmp ? tmp : array, darray_bytes_(element_size, num));
	dst->num = num;
	bfree(tmp);
}

static inline void darray_copy(const size_t element_size, struct darray *dst,
			       const struct darray *da)
{
	/* Copying an array onto itself would change nothing, so the duplicate and the copy are spared. */
	if (dst == da)
		return;
	darray_copy_array(element_size, dst, da->array, da->num);
}

/* dst takes over src's storage; src is left empty. */
static inline void darray_move(struct darray *dst, struct darray *src)
{
	/* Without this check, freeing dst would destroy the very storage that is to be taken over. */
	if (dst == src)
		return;
	darray_free(dst);
	*dst = *src;
	darray_init(src);
}

/* Compares raw bytes from idx onwards, so padding inside a struct counts and pointers match by
   address, not by what they point to. A start at or past num finds nothing. */
static inline size_t darray_find(const size_t element_size, const struct darray *da,
				 const void *item, const size_t idx)
{
	for (size_t i = idx; i < da->num; i++) {
		if (memcmp(darray_item(element_size, da, i), item, element_size) == 0)
			return i;
	}
	return DARRAY_INVALID;
}

/* Returns the index of the new element. The item may be an element of this same array, even when
   the append reallocates. */
static inline size_t darray_push_back(const size_t element_size, struct darray *dst,
				      const void *item)
{
	void *tmp = darray_detach_(element_size, dst, item, 1);

	darray_ensure_capacity(element_size, dst, darray_add_(dst->num, 1));
	/* The count goes up first because darray_end locates the slot through num - 1. */
	dst->num++;
	memcpy(darray_end(element_size, dst), tmp ? tmp : item, element_size);
	bfree(tmp);
	return dst->num - 1;
}

/* The returned pointer is good only until the array next grows, so fill in the element before
   adding another. */
static inline void *darray_push_back_new(const size_t element_size, struct darray *dst)
{
	void *last;

	darray_ensure_capacity(element_size, dst, darray_add_(dst->num, 1));
	dst->num++;
	last = darray_end(element_size, dst);
	memset(last, 0, element_size);
	return last;
}

/* Returns the index of the first appended element. */
static inline size_t darray_push_back_array(const size_t element_size, struct darray *dst,
					    const void *array, const size_t num)
{
	size_t old_num = dst->num;
	void *tmp;

	/* With nothing to append, the result is the current count, an index at which no element exists
	   yet. */
	if (!array || !num)
		return old_num;

	tmp = darray_detach_(element_size, dst, array, num);
	darray_ensure_capacity(element_size, dst, darray_add_(old_num, num));
	memcpy(darray_item(element_size, dst, old_num), tmp ? tmp : array,
	       darray_bytes_(element_size, num));
	dst->num = old_num + num;
	bfree(tmp);
	return old_num;
}

/* Appending an array to itself doubles its content: the count is passed by value before the
   growth, and the source is detached. */
static inline size_t darray_push_back_darray(const size_t element_size, struct darray *dst,
					     const struct darray *da)
{
	return darray_push_back_array(element_size, dst, da->array, da->num);
}

/* Opens a gap of num elements at idx; false (and a log line) when idx is past
 * the end. */
static inline bool darray_open_gap_(const size_t element_size, struct darray *dst, const size_t idx,
				    const size_t num, const char *func)
{
	size_t old_num = dst->num;

	if (idx > old_num) {
		blog(LOG_ERROR, "%s: index %zu is past the end (%zu elements)", func, idx, old_num);
		return false;
	}

	/* The gap still holds old bytes and is already counted in num, so the caller must fill it.
	   With 4 elements, idx 1 and num 2, the 3 elements from index 1 move to index 3 and the count
	   becomes 6. An idx equal to the count moves nothing and acts as an append. */
	darray_ensure_capacity(element_size, dst, darray_add_(old_num, num));
	dst->num = old_num + num;
	if (idx < old_num)
		memmove(darray_item(element_size, dst, idx + num),
			darray_item(element_size, dst, idx), element_size * (old_num - idx));
	return true;
}

static inline void darray_insert(const size_t element_size, struct darray *dst, const size_t idx,
				 const void *item)
{
	/* Duplicated before the gap opens, since the shift could move or overwrite an item that is
	   part of this array. It is released below whether or not the index was accepted. */
	void *tmp = darray_detach_(element_size, dst, item, 1);

	if (darray_open_gap_(element_size, dst, idx, 1, "darray_insert"))
		memcpy(darray_item(element_size, dst, idx), tmp ? tmp : item, element_size);
	bfree(tmp);
}

/* Returns the new zeroed element, or NULL when idx is past the end. */
static inline void *darray_insert_new(const size_t element_size, struct darray *dst,
				      const size_t idx)
{
	void *item;

	if (!darray_open_gap_(element_size, dst, idx, 1, "darray_insert_new"))
		return NULL;
	item = darray_item(element_size, dst, idx);
	memset(item, 0, element_size);
	return item;
}

static inline void darray_insert_array(const size_t element_size, struct darray *dst,
				       const size_t idx, const void *array, const size_t num)
{
	void *tmp;

	if (!array || !num)
		return;

	tmp = darray_detach_(element_size, dst, array, num);
	/* The byte count below needs no check of its own: the growth has already checked the larger
	   total of old and new elements. */
	if (darray_open_gap_(element_size, dst, idx, num, "darray_insert_array"))
		memcpy(darray_item(element_size, dst, idx), tmp ? tmp : array, element_size * num);
	bfree(tmp);
}

static inline void darray_insert_darray(const size_t element_size, struct darray *dst,
					const size_t idx, const struct darray *da)
{
	darray_insert_array(element_size, dst, idx, da->array, da->num);
}

/* Keeps the order of the remaining elements, at the cost of shifting all those behind idx. */
static inline void darray_erase(const size_t element_size, struct darray *dst, const size_t idx)
{
	if (idx >= dst->num) {
		blog(LOG_ERROR, "darray_erase: index %zu is out of range (%zu elements)", idx,
		     dst->num);
		return;
	}

	/* The lowered count is what the shift below relies on: erasing index 1 of 5 leaves num at 4,
	   so 4 - 1 = 3 elements move down by one. Erasing the last element moves zero bytes. */
	if (--dst->num == 0)
		return;
	memmove(darray_item(element_size, dst, idx), darray_item(element_size, dst, idx + 1),
		element_size * (dst->num - idx));
}

/* Removes the first match only; later duplicates stay, and an item that is not found is silently
   ignored. */
static inline void darray_erase_item(const size_t element_size, struct darray *dst,
				     const void *item)
{
	size_t idx = darray_find(element_size, dst, item, 0);
	if (idx != DARRAY_INVALID)
		darray_erase(element_size, dst, idx);
}

/* Removes the elements from start up to, not including, end. */
static inline void darray_erase_range(const size_t element_size, struct darray *dst,
				      const size_t start, const size_t end)
{
	if (start > end || end > dst->num) {
		blog(LOG_ERROR, "darray_erase_range: range %zu-%zu is out of range (%zu elements)",
		     start, end, dst->num);
		return;
	}
	if (start == end)
		return;

	/* For 6 elements and the range 1 to 3, the 3 elements from index 3 move to index 1 and the
	   count drops to 4. A range that reaches the end needs no move. */
	if (end < dst->num)
		memmove(darray_item(element_size, dst, start), darray_item(element_size, dst, end),
			element_size * (dst->num - end));
	dst->num -= end - start;
}

/* Does nothing on an empty array, where the count would otherwise wrap to a huge value. */
static inline void darray_pop_back(const size_t element_size, struct darray *dst)
{
	UNUSED_PARAMETER(element_size);
	if (dst->num)
		dst->num--;
}

/* Appends da to dst and frees da. */
static inline void darray_join(const size_t element_size, struct darray *dst, struct darray *da)
{
	/* Joining an array to itself would append its content and then free all of it. */
	if (dst == da)
		return;
	darray_push_back_darray(element_size, dst, da);
	darray_free(da);
}

/* dst1 gets the elements before idx, dst2 those from idx on; da is kept
 * (it may be one of the two). */
static inline void darray_split(const size_t element_size, struct darray *dst1, struct darray *dst2,
				const struct darray *da, const size_t idx)
{
	struct darray temp;

	/* An index equal to the count is allowed and leaves dst2 empty. A larger one leaves both
	   targets untouched. */
	if (idx > da->num) {
		blog(LOG_ERROR, "darray_split: index %zu is past the end (%zu elements)", idx,
		     da->num);
		return;
	}

	darray_init(&temp);
	/* Works from a full copy because writing dst1 or dst2 may overwrite or free the storage of da.
	   Splitting 5 elements at 2 gives dst1 elements 0 and 1, and dst2 the 3 from index 2. */
	darray_copy(element_size, &temp, da);
	darray_copy_array(element_size, dst1, temp.array, idx);
	/* An empty copy has no block, so NULL is passed instead of computing an address from it. A
	   zero count makes darray_copy_array free the target. */
	darray_copy_array(element_size, dst2,
			  temp.num ? darray_item(element_size, &temp, idx) : NULL, temp.num - idx);
	darray_free(&temp);
}

/* The elements between the two positions shift by one to close the hole. In A B C D, moving 1 to 3
   gives A C D B, and moving 3 to 1 gives A D B C. */
static inline void darray_move_item(const size_t element_size, struct darray *dst,
				    const size_t from, const size_t to)
{
	void *temp, *p_from, *p_to;

	/* Equal indices return before the range check, so they are not reported even when out of
	   range; darray_swap checks the range first. */
	if (from == to)
		return;
	if (from >= dst->num || to >= dst->num) {
		blog(LOG_ERROR, "darray_move_item: %zu to %zu is out of range (%zu elements)", from,
		     to, dst->num);
		return;
	}

	/* The moved element is parked here because the shift overwrites its slot. The buffer comes
	   from malloc and so must be released with free, not bfree. */
	temp = malloc(element_size);
	if (!temp)
		bcrash("darray_move_item: out of memory");

	p_from = darray_item(element_size, dst, from);
	p_to = darray_item(element_size, dst, to);

	memcpy(temp, p_from, element_size);
	if (to < from)
		memmove(darray_item(element_size, dst, to + 1), p_to, element_size * (from - to));
	else
		memmove(p_from, darray_item(element_size, dst, from + 1),
			element_size * (to - from));
	memcpy(p_to, temp, element_size);

	free(temp);
}

static inline void darray_swap(const size_t element_size, struct darray *dst, const size_t a,
			       const size_t b)
{
	uint8_t *pa, *pb;

	if (a >= dst->num || b >= dst->num) {
		blog(LOG_ERROR, "darray_swap: %zu and %zu are out of range (%zu elements)", a, b,
		     dst->num);
		return;
	}
	if (a == b)
		return;

	pa = (uint8_t *)darray_item(element_size, dst, a);
	pb = (uint8_t *)darray_item(element_size, dst, b);
	/* Swapping byte by byte works for any element size without a temporary buffer. */
	for (size_t i = 0; i < element_size; i++) {
		uint8_t t = pa[i];
		pa[i] = pb[i];
		pb[i] = t;
	}
}

#ifdef __cplusplus
}
#endif

/* Typed form. The union lets the element pointer be read as type * while the
 * operations work on the untyped record. */
#define DARRAY(type)                                                                               \
	union {                                                                                    \
		struct darray da;                                                                  \
		struct {                                                                           \
			type *array;                                                               \
			size_t num;                                                                \
			size_t capacity;                                                           \
		};                                                                                 \
	}

/* Gives an untyped result the element pointer type of v. */
#ifdef __cplusplus
#define DA_PTR_(v, ptr) (static_cast<decltype((v).array)>(ptr))
#else
/* C has no decltype, so the compiler's __typeof__ names the pointer type here. In C++ the cast is
   required, as void * does not convert implicitly. */
#define DA_PTR_(v, ptr) ((__typeof__((v).array))(ptr))
#endif

/* The operand of sizeof is not evaluated, so this works while array is still NULL. */
#define DA_ELEM_(v) sizeof(*(v).array)

/* Fails to compile when two typed arrays hold elements of different sizes. */
#define DA_SAME_ELEM_(a, b) ((void)sizeof(char[DA_ELEM_(a) == DA_ELEM_(b) ? 1 : -1]))

/* These macros take the array itself, not a pointer to it. An argument such as v is evaluated
   once, since its other uses stand inside sizeof or a type. */
#define da_init(v) darray_init(&(v).da)
#define da_free(v) darray_free(&(v).da)
#define da_alloc_size(v) (DA_ELEM_(v) * (v).num)
#define da_end(v) DA_PTR_(v, darray_end(DA_ELEM_(v), &(v).da))

#define da_reserve(v, capacity) darray_reserve(DA_ELEM_(v), &(v).da, capacity)
#define da_resize(v, size) darray_resize(DA_ELEM_(v), &(v).da, size)

#define da_copy(dst, src)                                                                          \
	(DA_SAME_ELEM_(dst, src), darray_copy(DA_ELEM_(dst), &(dst).da, &(src).da))
#define da_copy_array(dst, src_array, n) darray_copy_array(DA_ELEM_(dst), &(dst).da, src_array, n)
#define da_move(dst, src) (DA_SAME_ELEM_(dst, src), darray_move(&(dst).da, &(src).da))

#define da_find(v, item, idx) darray_find(DA_ELEM_(v), &(v).da, item, idx)

/* Pass the address of the item. The parameter is const void *, so the compiler does not notice a
   pointer to a different type, and the element size of v decides how many bytes are read. */
#define da_push_back(v, item) darray_push_back(DA_ELEM_(v), &(v).da, item)
#define da_push_back_new(v) DA_PTR_(v, darray_push_back_new(DA_ELEM_(v), &(v).da))
#define da_push_back_array(dst, src_array, n)                                                      \
	darray_push_back_array(DA_ELEM_(dst), &(dst).da, src_array, n)
#define da_push_back_da(dst, src)                                                                  \
	(DA_SAME_ELEM_(dst, src), darray_push_back_darray(DA_ELEM_(dst), &(dst).da, &(src).da))
/* Appends a copy of src; src is kept (da_join frees it). */
#define da_merge(dst, src) da_push_back_da(dst, src)

#define da_insert(v, idx, item) darray_insert(DA_ELEM_(v), &(v).da, idx, item)
/* Gives a typed NULL when idx is past the end, so check the result before writing through it. */
#define da_insert_new(v, idx) DA_PTR_(v, darray_insert_new(DA_ELEM_(v), &(v).da, idx))
#define da_insert_array(dst, idx, src_array, n)                                                    \
	darray_insert_array(DA_ELEM_(dst), &(dst).da, idx, src_array, n)
#define da_insert_da(dst, idx, src)                                                                \
	(DA_SAME_ELEM_(dst, src), darray_insert_darray(DA_ELEM_(dst), &(dst).da, idx, &(src).da))

#define da_erase(dst, idx) darray_erase(DA_ELEM_(dst), &(dst).da, idx)
#define da_erase_item(dst, item) darray_erase_item(DA_ELEM_(dst), &(dst).da, item)
#define da_erase_range(dst, from, to) darray_erase_range(DA_ELEM_(dst), &(dst).da, from, to)
#define da_pop_back(dst) darray_pop_back(DA_ELEM_(dst), &(dst).da)

#define da_join(dst, src)                                                                          \
	(DA_SAME_ELEM_(dst, src), darray_join(DA_ELEM_(dst), &(dst).da, &(src).da))
/* Both targets are compared with src, because a single element size, that of src, is used for all
   three arrays. */
#define da_split(dst1, dst2, src, idx)                                                             \
	(DA_SAME_ELEM_(dst1, src), DA_SAME_ELEM_(dst2, src),                                       \
	 darray_split(DA_ELEM_(src), &(dst1).da, &(dst2).da, &(src).da, idx))

#define da_move_item(v, from, to) darray_move_item(DA_ELEM_(v), &(v).da, from, to)
#define da_swap(v, idx1, idx2) darray_swap(DA_ELEM_(v), &(v).da, idx1, idx2)
