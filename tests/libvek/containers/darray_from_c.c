/* Compiled as C: the typed array macros must work without C++. */
#include <vek.h>

#include <stdio.h>

struct item {
	int id;
	int name;
};

struct holder {
	DARRAY(struct item) items;
};

/* Runs the macros on a struct type and writes the resulting items, the capacity and the allocation
   check into out; returns -1 as soon as an intermediate state is wrong. */
int darray_from_c(char *out, size_t out_size)
{
	int32_t allocs = bnum_allocs();
	struct holder h = {0};
	struct item y = {2, 'y'};
	struct item w = {4, 'w'};
	struct item *it;
	int len = 0;

	it = da_push_back_new(h.items);
	it->id = 1;
	it->name = 'x';
	da_push_back(h.items, &y);
	it = da_insert_new(h.items, 2);
	it->id = 3;
	it->name = 'z';
	da_insert(h.items, 3, &w);
	/* Moves y behind w, giving 1:x 3:z 4:w 2:y. */
	da_move_item(h.items, 1, 3);
	/* Finds the element by its contents, since the array holds a copy of y. */
	da_erase_item(h.items, &y);
	if (da_end(h.items)->name != 'w')
		return -1;

	for (size_t i = 0; i < h.items.num; i++)
		len += snprintf(out + len, out_size - (size_t)len, "%s%d:%c", i ? " " : "",
				h.items.array[i].id, h.items.array[i].name);
	len += snprintf(out + len, out_size - (size_t)len, "|cap %zu", h.items.capacity);

	DARRAY(struct item) copy;
	da_init(copy);
	da_copy(copy, h.items);
	da_join(h.items, copy);
	if (h.items.num != 6 || copy.num != 0)
		return -1;
	/* The join emptied copy, so this one free must bring the allocation count back to its start. */
	da_free(h.items);

	snprintf(out + len, out_size - (size_t)len, "|bnum %s",
		 bnum_allocs() == allocs ? "ok" : "leak");
	return 0;
}
