/*
 * Reads and changes the data that belongs to one kind of property: limits and suffixes of numbers,
 * text and path options, list items, button actions, frame rates and group contents. The public
 * functions take the general property pointer and turn it into typed data through kind<>, directly
 * or by way of small helpers in unnamed namespaces. Number accessors share templates, while list,
 * button group and frame rate accessors share lookups that also check the index. Items live in
 * vectors inside the property, so an index or item pointer holds only until the next insert,
 * removal or clear.
 */
#include "vek-properties-internal.h"
#include "vek-context-data.h"

/* Every accessor checks the property's kind first: setters on another kind do
 * nothing, getters give the neutral value. */

/* ------------------------------------------------------------------------- */
/* Numbers: int and float properties share one shape */

namespace
{

// Maps a data struct to the kind tag it must be paired with. The primary template answers INT for
// every type but float_data, so a further number struct needs its own specialization or it would
// be looked up as an int property.
template <typename D> constexpr vek_property_type number_kind = VEK_PROPERTY_INT;
template <> constexpr vek_property_type number_kind<float_data> = VEK_PROPERTY_FLOAT;

// Both D and V are deduced from the member pointer, so &int_data::max selects int_data and an int
// result. On another kind V{} yields zero: asking a float property for its int maximum gives 0,
// which can't be told from a real limit of 0.
template <typename D, typename V> V number_field(vek_property_t *p, V D::*field)
{
	D *d = kind<D>(p, number_kind<D>);
	return d ? d->*field : V{};
}

// Nothing in the arguments names D here, so callers have to spell it out, as in
// number_suffix<int_data>(p).
template <typename D> const char *number_suffix(vek_property_t *p)
{
	D *d = kind<D>(p, number_kind<D>);
	return d ? text_ptr(d->suffix) : nullptr;
}

// The three limits must have one common type V, or deduction fails. They are stored as given and
// are not compared with each other, so keeping min at or below max is up to the caller.
template <typename D, typename V> void number_set_limits(vek_property_t *p, V min, V max, V step)
{
	if (D *d = kind<D>(p, number_kind<D>)) {
		d->min = min;
		d->max = max;
		d->step = step;
	}
}

template <typename D> void number_set_suffix(vek_property_t *p, const char *suffix)
{
	if (D *d = kind<D>(p, number_kind<D>))
		d->suffix = copy_text(suffix);
}

} // namespace

int vek_property_int_min(vek_property_t *p)
{
	return number_field(p, &int_data::min);
}

int vek_property_int_max(vek_property_t *p)
{
	return number_field(p, &int_data::max);
}

int vek_property_int_step(vek_property_t *p)
{
	return number_field(p, &int_data::step);
}

enum vek_number_type vek_property_int_type(vek_property_t *p)
{
	// For this enum field the neutral V{} is the enumerator with value 0, whatever its name.
	return number_field(p, &int_data::type);
}

const char *vek_property_int_suffix(vek_property_t *p)
{
	return number_suffix<int_data>(p);
}

void vek_property_int_set_limits(vek_property_t *p, int min, int max, int step)
{
	number_set_limits<int_data>(p, min, max, step);
}

void vek_property_int_set_suffix(vek_property_t *p, const char *suffix)
{
	number_set_suffix<int_data>(p, suffix);
}

double vek_property_float_min(vek_property_t *p)
{
	return number_field(p, &float_data::min);
}

double vek_property_float_max(vek_property_t *p)
{
	return number_field(p, &float_data::max);
}

double vek_property_float_step(vek_property_t *p)
{
	return number_field(p, &float_data::step);
}

enum vek_number_type vek_property_float_type(vek_property_t *p)
{
	return number_field(p, &float_data::type);
}

const char *vek_property_float_suffix(vek_property_t *p)
{
	return number_suffix<float_data>(p);
}

void vek_property_float_set_limits(vek_property_t *p, double min, double max, double step)
{
	number_set_limits<float_data>(p, min, max, step);
}

void vek_property_float_set_suffix(vek_property_t *p, const char *suffix)
{
	number_set_suffix<float_data>(p, suffix);
}

/* ------------------------------------------------------------------------- */
/* Texts, paths and editable lists */

enum vek_text_type vek_property_text_type(vek_property_t *p)
{
	text_data *d = kind<text_data>(p, VEK_PROPERTY_TEXT);
	return d ? d->type : VEK_TEXT_DEFAULT;
}

// Second exported spelling of the same getter. It forwards, so the two can't drift apart; callers
// may be linked against either name.
enum vek_text_type vek_proprety_text_type(vek_property_t *p)
{
	return vek_property_text_type(p);
}

bool vek_property_text_monospace(vek_property_t *p)
{
	text_data *d = kind<text_data>(p, VEK_PROPERTY_TEXT);
	return d ? d->monospace : false;
}

void vek_property_text_set_monospace(vek_property_t *p, bool monospace)
{
	if (text_data *d = kind<text_data>(p, VEK_PROPERTY_TEXT))
		d->monospace = monospace;
}

enum vek_text_info_type vek_property_text_info_type(vek_property_t *p)
{
	text_data *d = kind<text_data>(p, VEK_PROPERTY_TEXT);
	return d ? d->info_type : VEK_TEXT_INFO_NORMAL;
}

void vek_property_text_set_info_type(vek_property_t *p, enum vek_text_info_type type)
{
	if (text_data *d = kind<text_data>(p, VEK_PROPERTY_TEXT))
		d->info_type = type;
}

bool vek_property_text_info_word_wrap(vek_property_t *p)
{
	text_data *d = kind<text_data>(p, VEK_PROPERTY_TEXT);
	// The neutral value is true here, unlike the monospace getter, which answers false on another
	// kind.
	return d ? d->info_word_wrap : true;
}

void vek_property_text_set_info_word_wrap(vek_property_t *p, bool word_wrap)
{
	if (text_data *d = kind<text_data>(p, VEK_PROPERTY_TEXT))
		d->info_word_wrap = word_wrap;
}

enum vek_path_type vek_property_path_type(vek_property_t *p)
{
	path_data *d = kind<path_data>(p, VEK_PROPERTY_PATH);
	// Directory is also a genuine path type, so this answer alone does not prove that the property
	// is a path.
	return d ? d->type : VEK_PATH_DIRECTORY;
}

const char *vek_property_path_filter(vek_property_t *p)
{
	path_data *d = kind<path_data>(p, VEK_PROPERTY_PATH);
	return d ? text_ptr(d->filter) : nullptr;
}

const char *vek_property_path_default_path(vek_property_t *p)
{
	path_data *d = kind<path_data>(p, VEK_PROPERTY_PATH);
	return d ? text_ptr(d->default_path) : nullptr;
}

enum vek_editable_list_type vek_property_editable_list_type(vek_property_t *p)
{
	editable_list_data *d = kind<editable_list_data>(p, VEK_PROPERTY_EDITABLE_LIST);
	return d ? d->type : VEK_EDITABLE_LIST_TYPE_STRINGS;
}

const char *vek_property_editable_list_filter(vek_property_t *p)
{
	editable_list_data *d = kind<editable_list_data>(p, VEK_PROPERTY_EDITABLE_LIST);
	return d ? text_ptr(d->filter) : nullptr;
}

const char *vek_property_editable_list_default_path(vek_property_t *p)
{
	editable_list_data *d = kind<editable_list_data>(p, VEK_PROPERTY_EDITABLE_LIST);
	return d ? text_ptr(d->default_path) : nullptr;
}

/* ------------------------------------------------------------------------- */
/* Lists */

namespace
{

// Adds the format to the kind check. The typed add, insert and read functions go through it, which
// keeps all items of one list on the same value field.
list_data *list_of_format(vek_property_t *p, enum vek_combo_format format)
{
	list_data *d = kind<list_data>(p, VEK_PROPERTY_LIST);
	return d && d->format == format ? d : nullptr;
}

// Checks kind and bounds but not the format, so names and disabled flags work for any list. The
// pointer aims into the vector and must not be kept across a change to the items.
list_item *list_item_at(vek_property_t *p, size_t idx)
{
	list_data *d = kind<list_data>(p, VEK_PROPERTY_LIST);
	return d && idx < d->items.size() ? &d->items[idx] : nullptr;
}

// Builds the item completely before it touches the list; fill sets only the value field that
// matches the format. Returns the new index, so adding to a list of 3 returns 3. A refused call
// returns 0, which is also the index of a first item, so check kind and format beforehand if the
// difference matters.
template <typename Fill>
size_t list_add(vek_property_t *p, enum vek_combo_format format, const char *name, Fill fill)
{
	list_data *d = list_of_format(p, format);
	if (!d)
		return 0;
	list_item item;
	item.name = copy_text(name);
	fill(item);
	d->items.push_back(std::move(item));
	return d->items.size() - 1;
}

template <typename Fill>
void list_insert(vek_property_t *p, size_t idx, enum vek_combo_format format, const char *name,
		 Fill fill)
{
	list_data *d = list_of_format(p, format);
	// An index equal to the size is allowed and appends. With 3 items, index 3 adds at the end and
	// index 4 does nothing.
	if (!d || idx > d->items.size())
		return;
	list_item item;
	item.name = copy_text(name);
	fill(item);
	d->items.insert(d->items.begin() + (ptrdiff_t)idx, std::move(item));
}

} // namespace

enum vek_combo_type vek_property_list_type(vek_property_t *p)
{
	list_data *d = kind<list_data>(p, VEK_PROPERTY_LIST);
	// No named enumerator serves as the neutral value here, so zero is cast to the enum.
	return d ? d->type : (enum vek_combo_type)0;
}

enum vek_combo_format vek_property_list_format(vek_property_t *p)
{
	list_data *d = kind<list_data>(p, VEK_PROPERTY_LIST);
	return d ? d->format : VEK_COMBO_FORMAT_INVALID;
}

size_t vek_property_list_add_string(vek_property_t *p, const char *name, const char *val)
{
	return list_add(p, VEK_COMBO_FORMAT_STRING, name,
			[&](list_item &item) { item.str = copy_text(val); });
}

size_t vek_property_list_add_int(vek_property_t *p, const char *name, long long val)
{
	return list_add(p, VEK_COMBO_FORMAT_INT, name, [&](list_item &item) { item.ll = val; });
}

size_t vek_property_list_add_float(vek_property_t *p, const char *name, double val)
{
	return list_add(p, VEK_COMBO_FORMAT_FLOAT, name, [&](list_item &item) { item.d = val; });
}

void vek_property_list_insert_string(vek_property_t *p, size_t idx, const char *name,
				     const char *val)
{
	list_insert(p, idx, VEK_COMBO_FORMAT_STRING, name,
		    [&](list_item &item) { item.str = copy_text(val); });
}

void vek_property_list_insert_int(vek_property_t *p, size_t idx, const char *name, long long val)
{
	list_insert(p, idx, VEK_COMBO_FORMAT_INT, name, [&](list_item &item) { item.ll = val; });
}

void vek_property_list_insert_float(vek_property_t *p, size_t idx, const char *name, double val)
{
	list_insert(p, idx, VEK_COMBO_FORMAT_FLOAT, name, [&](list_item &item) { item.d = val; });
}

// Erasing moves later items down by one: removing index 0 from a, b, c leaves b at 0. To remove
// several by index, go from the highest to the lowest.
void vek_property_list_item_remove(vek_property_t *p, size_t idx)
{
	list_data *d = kind<list_data>(p, VEK_PROPERTY_LIST);
	if (d && idx < d->items.size())
		d->items.erase(d->items.begin() + (ptrdiff_t)idx);
}

void vek_property_list_clear(vek_property_t *p)
{
	// Swapping with an empty temporary also releases the storage, which clear() would keep as
	// capacity. The old items are destroyed at the end of this statement, and pointers to them die
	// with it.
	if (list_data *d = kind<list_data>(p, VEK_PROPERTY_LIST))
		std::vector<list_item>().swap(d->items);
}

size_t vek_property_list_item_count(vek_property_t *p)
{
	list_data *d = kind<list_data>(p, VEK_PROPERTY_LIST);
	return d ? d->items.size() : 0;
}

const char *vek_property_list_item_name(vek_property_t *p, size_t idx)
{
	list_item *item = list_item_at(p, idx);
	return item ? text_ptr(item->name) : nullptr;
}

const char *vek_property_list_item_string(vek_property_t *p, size_t idx)
{
	// The format is checked first because an item has separate str, ll and d fields and the add
	// functions fill just one. Reading a string from an int list therefore gives null instead of
	// an unfilled field.
	list_item *item =
	    list_of_format(p, VEK_COMBO_FORMAT_STRING) ? list_item_at(p, idx) : nullptr;
	return item ? text_ptr(item->str) : nullptr;
}

long long vek_property_list_item_int(vek_property_t *p, size_t idx)
{
	list_item *item = list_of_format(p, VEK_COMBO_FORMAT_INT) ? list_item_at(p, idx) : nullptr;
	return item ? item->ll : 0;
}

double vek_property_list_item_float(vek_property_t *p, size_t idx)
{
	list_item *item =
	    list_of_format(p, VEK_COMBO_FORMAT_FLOAT) ? list_item_at(p, idx) : nullptr;
	return item ? item->d : 0.0;
}

void vek_property_list_item_disable(vek_property_t *p, size_t idx, bool disabled)
{
	if (list_item *item = list_item_at(p, idx))
		item->disabled = disabled;
}

// False covers an enabled item as well as a bad index or another kind; compare the index with the
// item count to tell them apart.
bool vek_property_list_item_disabled(vek_property_t *p, size_t idx)
{
	list_item *item = list_item_at(p, idx);
	return item ? item->disabled : false;
}

/* ------------------------------------------------------------------------- */
/* Buttons and button groups */

bool vek_property_button_clicked(vek_property_t *p, void *obj)
{
	button_data *d = kind<button_data>(p, VEK_PROPERTY_BUTTON);
	if (!d || !d->callback)
		return false;

	// Private data set on the property wins over the object's own data, so obj is consulted only
	// when priv is null. The callback has to expect whichever of the two applies.
	void *data = p->priv ? p->priv : vek_obj_get_data(obj);
	return d->callback(property_root(p), p, data);
}

enum vek_button_type vek_property_button_type(vek_property_t *p)
{
	button_data *d = kind<button_data>(p, VEK_PROPERTY_BUTTON);
	return d ? d->type : VEK_BUTTON_DEFAULT;
}

void vek_property_button_set_type(vek_property_t *p, enum vek_button_type type)
{
	if (button_data *d = kind<button_data>(p, VEK_PROPERTY_BUTTON))
		d->type = type;
}

const char *vek_property_button_url(vek_property_t *p)
{
	button_data *d = kind<button_data>(p, VEK_PROPERTY_BUTTON);
	// The neutral value is an empty string here, while the other text getters give null for
	// another kind.
	return d ? text_ptr(d->url) : "";
}

void vek_property_button_set_url(vek_property_t *p, const char *url)
{
	/* A copy: callers pass texts they go on to free or change. */
	if (button_data *d = kind<button_data>(p, VEK_PROPERTY_BUTTON))
		d->url = copy_text(url);
}

namespace
{

// Button groups reuse list_item but keep their own data struct, so the list lookups above would
// reject them by kind.
list_item *button_group_item_at(vek_property_t *p, size_t idx)
{
	button_group_data *d = kind<button_group_data>(p, VEK_PROPERTY_BUTTON_GROUP);
	return d && idx < d->items.size() ? &d->items[idx] : nullptr;
}

} // namespace

size_t vek_property_button_group_add_string(vek_property_t *p, const char *name, const char *val)
{
	button_group_data *d = kind<button_group_data>(p, VEK_PROPERTY_BUTTON_GROUP);
	// Only string groups accept items here; another format is refused with 0, the same number that
	// a first successful add returns.
	if (!d || d->format != VEK_COMBO_FORMAT_STRING)
		return 0;
	list_item item;
	item.name = copy_text(name);
	item.str = copy_text(val);
	d->items.push_back(std::move(item));
	return d->items.size() - 1;
}

size_t vek_property_button_group_item_count(vek_property_t *p)
{
	button_group_data *d = kind<button_group_data>(p, VEK_PROPERTY_BUTTON_GROUP);
	return d ? d->items.size() : 0;
}

const char *vek_property_button_group_item_name(vek_property_t *p, size_t idx)
{
	list_item *item = button_group_item_at(p, idx);
	return item ? text_ptr(item->name) : nullptr;
}

const char *vek_property_button_group_item_string(vek_property_t *p, size_t idx)
{
	button_group_data *d = kind<button_group_data>(p, VEK_PROPERTY_BUTTON_GROUP);
	list_item *item = button_group_item_at(p, idx);
	// A non-null item means the same kind check has already succeeded, so d can't be null where it
	// is read. Keep the item test first in the condition.
	return item && d->format == VEK_COMBO_FORMAT_STRING ? text_ptr(item->str) : nullptr;
}

enum vek_group_type vek_property_button_group_type(vek_property_t *p)
{
	button_group_data *d = kind<button_group_data>(p, VEK_PROPERTY_BUTTON_GROUP);
	return d ? d->type : (enum vek_group_type)0;
}

enum vek_combo_format vek_property_button_group_format(vek_property_t *p)
{
	button_group_data *d = kind<button_group_data>(p, VEK_PROPERTY_BUTTON_GROUP);
	return d ? d->format : VEK_COMBO_FORMAT_INVALID;
}

/* ------------------------------------------------------------------------- */
/* Frame rates */

namespace
{

frame_rate_data *frame_rate(vek_property_t *p)
{
	return kind<frame_rate_data>(p, VEK_PROPERTY_FRAME_RATE);
}

// Options and ranges are independent vectors with their own indexes; option 2 has no tie to range
// 2.
frame_rate_option *option_at(vek_property_t *p, size_t idx)
{
	frame_rate_data *d = frame_rate(p);
	return d && idx < d->options.size() ? &d->options[idx] : nullptr;
}

frame_rate_range *range_at(vek_property_t *p, size_t idx)
{
	frame_rate_data *d = frame_rate(p);
	return d && idx < d->ranges.size() ? &d->ranges[idx] : nullptr;
}

} // namespace

// Failure is the largest size_t value, not 0 as with lists, so a first option at index 0 stays
// distinguishable from a property of another kind.
size_t vek_property_frame_rate_option_add(vek_property_t *p, const char *name,
					  const char *description)
{
	frame_rate_data *d = frame_rate(p);
	if (!d)
		return (size_t)-1;
	d->options.push_back({copy_text(name), copy_text(description)});
	return d->options.size() - 1;
}

void vek_property_frame_rate_option_insert(vek_property_t *p, size_t idx, const char *name,
					   const char *description)
{
	frame_rate_data *d = frame_rate(p);
	// The bound is inclusive, so inserting at the current count appends; beyond it the call leaves
	// the options as they are.
	if (!d || idx > d->options.size())
		return;
	d->options.insert(d->options.begin() + (ptrdiff_t)idx,
			  {copy_text(name), copy_text(description)});
}

size_t vek_property_frame_rate_options_count(vek_property_t *p)
{
	frame_rate_data *d = frame_rate(p);
	return d ? d->options.size() : 0;
}

const char *vek_property_frame_rate_option_name(vek_property_t *p, size_t idx)
{
	frame_rate_option *o = option_at(p, idx);
	return o ? text_ptr(o->name) : nullptr;
}

const char *vek_property_frame_rate_option_description(vek_property_t *p, size_t idx)
{
	frame_rate_option *o = option_at(p, idx);
	return o ? text_ptr(o->description) : nullptr;
}

void vek_property_frame_rate_options_clear(vek_property_t *p)
{
	if (frame_rate_data *d = frame_rate(p))
		d->options.clear();
}

size_t vek_property_frame_rate_fps_range_add(vek_property_t *p, struct media_frames_per_second min,
					     struct media_frames_per_second max)
{
	frame_rate_data *d = frame_rate(p);
	if (!d)
		return (size_t)-1;
	// The pair is stored in the order given, without comparing min and max.
	d->ranges.push_back({min, max});
	return d->ranges.size() - 1;
}

void vek_property_frame_rate_fps_range_insert(vek_property_t *p, size_t idx,
					      struct media_frames_per_second min,
					      struct media_frames_per_second max)
{
	frame_rate_data *d = frame_rate(p);
	if (!d || idx > d->ranges.size())
		return;
	d->ranges.insert(d->ranges.begin() + (ptrdiff_t)idx, {min, max});
}

size_t vek_property_frame_rate_fps_ranges_count(vek_property_t *p)
{
	frame_rate_data *d = frame_rate(p);
	return d ? d->ranges.size() : 0;
}

struct media_frames_per_second vek_property_frame_rate_fps_range_min(vek_property_t *p, size_t idx)
{
	frame_rate_range *r = range_at(p, idx);
	// Two zeros stand for no such range. Test for them before dividing one part of the rate by the
	// other.
	return r ? r->min : media_frames_per_second{0, 0};
}

struct media_frames_per_second vek_property_frame_rate_fps_range_max(vek_property_t *p, size_t idx)
{
	frame_rate_range *r = range_at(p, idx);
	return r ? r->max : media_frames_per_second{0, 0};
}

void vek_property_frame_rate_fps_ranges_clear(vek_property_t *p)
{
	if (frame_rate_data *d = frame_rate(p))
		d->ranges.clear();
}

// Empties both vectors. Each call repeats the kind check, so on another kind neither does
// anything.
void vek_property_frame_rate_clear(vek_property_t *p)
{
	vek_property_frame_rate_options_clear(p);
	vek_property_frame_rate_fps_ranges_clear(p);
}

/* ------------------------------------------------------------------------- */
/* Groups */

enum vek_group_type vek_property_group_type(vek_property_t *p)
{
	group_data *d = kind<group_data>(p, VEK_PROPERTY_GROUP);
	return d ? d->type : (enum vek_group_type)0;
}

// Hands out the pointer the group itself holds, not a copy, so changes made through it show up in
// the group.
vek_properties_t *vek_property_group_content(vek_property_t *p)
{
	group_data *d = kind<group_data>(p, VEK_PROPERTY_GROUP);
	return d ? d->content : nullptr;
}
