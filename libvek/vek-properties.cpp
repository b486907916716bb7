/*
 * Builds, searches, edits and frees trees of property sheets. The add functions fill a kind record
 * and pass through the same name check, which climbs to the root and searches down from there,
 * before the property is appended to its sheet. Lookup and removal descend from the sheet they are
 * given instead. Destroying a sheet deletes its properties, whose destructor destroys the content
 * of a group in turn. The modified callbacks run either for one property or over a whole sheet,
 * and the code does no locking.
 */
#include "vek-properties-internal.h"
#include "util/base.h"

#include <cstring>

namespace
{

// Climbs two links a step, from sheet to group property to the sheet holding it, and stops at the
// sheet without a parent. props must not be null.
vek_properties_t *sheet_root(vek_properties_t *props)
{
	while (props->parent && props->parent->parent)
		props = props->parent->parent;
	return props;
}

/* Depth first: each property in order, then the content of a group that did
 * not match. */
vek_property_t *find_in_tree(vek_properties_t *props, const char *name)
{
	// A group's own name is tested before its content: in a sheet of a, group g holding b, then c,
	// the order is a, g, b, c.
	for (vek_property_t *p = props->first_property; p; p = p->next) {
		if (p->name == name)
			return p;
		if (group_data *g = kind<group_data>(p, VEK_PROPERTY_GROUP)) {
			if (vek_property_t *found = find_in_tree(g->content, name))
				return found;
		}
	}
	return nullptr;
}

// Starts at the root, so a name used in a sibling group or in an outer sheet counts as taken too.
bool name_taken(vek_properties_t *props, const char *name)
{
	if (find_in_tree(sheet_root(props), name)) {
		blog(LOG_WARNING, "Property '%s' exists", name);
		return true;
	}
	return false;
}

/* Whether `group`'s tree of groups holds `props` or `group` itself. */
bool tree_contains(vek_properties_t *group, vek_properties_t *props, vek_properties_t *walk)
{
	for (vek_property_t *p = walk->first_property; p; p = p->next) {
		group_data *g = kind<group_data>(p, VEK_PROPERTY_GROUP);
		if (!g)
			continue;
		// props below group means that attaching group under props would close a loop.
		if (g->content == props || g->content == group)
			return true;
		if (tree_contains(group, props, g->content))
			return true;
	}
	return false;
}

// Appends without any check, so the caller must have passed can_add first; a null name would break
// the string assignment.
vek_property_t *new_property(vek_properties_t *props, const char *name, const char *desc,
			     enum vek_property_type type, kind_data data)
{
	auto *p = new vek_property;
	p->name = name;
	p->desc = copy_text(desc);
	p->type = type;
	p->parent = props;
	p->data = std::move(data);

	*props->last = p;
	// last now addresses the new tail's next link. Since it starts out addressing first_property,
	// the first append needs no case of its own.
	props->last = &p->next;
	return p;
}

/* Every add checks the sheet and the name across the whole tree first. */
bool can_add(vek_properties_t *props, const char *name)
{
	return props && name && !name_taken(props, name);
}

// data is built before the check, so a refused add just drops it. Left out, it holds monostate,
// for types with nothing beyond the common fields.
vek_property_t *add(vek_properties_t *props, const char *name, const char *desc,
		    enum vek_property_type type, kind_data data = {})
{
	if (!can_add(props, name))
		return nullptr;
	return new_property(props, name, desc, type, std::move(data));
}

void destroy_sheet(vek_properties_t *props)
{
	if (props->destroy && props->param)
		props->destroy(props->param);

	vek_property_t *p = props->first_property;
	while (p) {
		vek_property_t *next = p->next;
		delete p;
		p = next;
	}
	delete props;
}

// Removes the first match in the same depth-first order as find_in_tree and returns at once, since
// p is gone by then. Tells whether something was removed.
bool remove_by_name(vek_properties_t *props, const char *name)
{
	vek_property_t *prev = nullptr;
	for (vek_property_t *p = props->first_property; p; prev = p, p = p->next) {
		if (p->name == name) {
			if (prev)
				prev->next = p->next;
			else
				props->first_property = p->next;
			// When the tail goes, last must move back to the previous link, or the next append
			// would write into freed memory. Removing b from a, b leaves it at a's next; removing
			// a lone a leaves it at first_property.
			if (props->last == &p->next)
				props->last = prev ? &prev->next : &props->first_property;
			delete p;
			return true;
		}
		if (group_data *g = kind<group_data>(p, VEK_PROPERTY_GROUP)) {
			if (remove_by_name(g->content, name))
				return true;
		}
	}
	return false;
}

// top is the sheet the caller named and stays the same through the recursion, so callbacks in
// nested groups get it rather than their own sheet. Their results are ignored here.
void apply_settings(vek_properties_t *walk, vek_properties_t *top, vek_data_t *settings)
{
	for (vek_property_t *p = walk->first_property; p; p = p->next) {
		// Content first, so a group's own callback runs after the callbacks of what it holds.
		if (group_data *g = kind<group_data>(p, VEK_PROPERTY_GROUP))
			apply_settings(g->content, top, settings);
		// p->next is read once the callback returns, so a callback must not remove the property it
		// is called for.
		if (p->modified)
			p->modified(top, p, settings);
		else if (p->modified2)
			p->modified2(p->priv, top, p, settings);
	}
}

} // namespace

vek_property::~vek_property()
{
	if (group_data *g = std::get_if<group_data>(&data)) {
		if (g->content)
			destroy_sheet(g->content);
	}
}

vek_properties_t *property_root(vek_property_t *p)
{
	// Null for a property in no sheet; p itself must not be null.
	return p->parent ? sheet_root(p->parent) : nullptr;
}

/* ------------------------------------------------------------------------- */
/* Sheets */

vek_properties_t *vek_properties_create(void)
{
	return new vek_properties;
}

vek_properties_t *vek_properties_create_param(void *param, void (*destroy)(void *param))
{
	vek_properties_t *props = vek_properties_create();
	props->param = param;
	props->destroy = destroy;
	return props;
}

void vek_properties_destroy(vek_properties_t *props)
{
	if (props)
		destroy_sheet(props);
}

void vek_properties_set_flags(vek_properties_t *props, uint32_t flags)
{
	if (props)
		props->flags = flags;
}

uint32_t vek_properties_get_flags(vek_properties_t *props)
{
	return props ? props->flags : 0;
}

void vek_properties_set_param(vek_properties_t *props, void *param, void (*destroy)(void *param))
{
	if (!props)
		return;
	// The old pair is used before either field is overwritten; after that the sheet no longer
	// knows it.
	if (props->param && props->destroy)
		props->destroy(props->param);
	props->param = param;
	props->destroy = destroy;
}

void *vek_properties_get_param(vek_properties_t *props)
{
	return props ? props->param : nullptr;
}

vek_property_t *vek_properties_first(vek_properties_t *props)
{
	return props ? props->first_property : nullptr;
}

vek_property_t *vek_properties_get(vek_properties_t *props, const char *name)
{
	return props && name ? find_in_tree(props, name) : nullptr;
}

vek_properties_t *vek_properties_get_parent(vek_properties_t *props)
{
	return props && props->parent ? props->parent->parent : nullptr;
}

void vek_properties_remove_by_name(vek_properties_t *props, const char *name)
{
	if (props && name)
		remove_by_name(props, name);
}

void vek_properties_apply_settings(vek_properties_t *props, vek_data_t *settings)
{
	if (props)
		apply_settings(props, props, settings);
}

/* ------------------------------------------------------------------------- */
/* Adding properties */

vek_property_t *vek_properties_add_bool(vek_properties_t *props, const char *name, const char *desc)
{
	return add(props, name, desc, VEK_PROPERTY_BOOL);
}

namespace
{

// D picks the record and is named by the caller; V is deduced and must be one type for min, max
// and step. Limits are stored as given, without a check that min is below max, and the suffix
// stays unset.
template <typename D, typename V>
vek_property_t *add_number(vek_properties_t *props, const char *name, const char *desc,
			   enum vek_property_type kind, V min, V max, V step,
			   enum vek_number_type type)
{
	D d;
	d.min = min;
	d.max = max;
	d.step = step;
	d.type = type;
	return add(props, name, desc, kind, std::move(d));
}

vek_property_t *add_int(vek_properties_t *props, const char *name, const char *desc, int min,
			int max, int step, enum vek_number_type type)
{
	return add_number<int_data>(props, name, desc, VEK_PROPERTY_INT, min, max, step, type);
}

vek_property_t *add_float(vek_properties_t *props, const char *name, const char *desc, double min,
			  double max, double step, enum vek_number_type type)
{
	return add_number<float_data>(props, name, desc, VEK_PROPERTY_FLOAT, min, max, step, type);
}

} // namespace

vek_property_t *vek_properties_add_int(vek_properties_t *props, const char *name, const char *desc,
				       int min, int max, int step)
{
	return add_int(props, name, desc, min, max, step, VEK_NUMBER_SCROLLER);
}

vek_property_t *vek_properties_add_int_slider(vek_properties_t *props, const char *name,
					      const char *desc, int min, int max, int step)
{
	return add_int(props, name, desc, min, max, step, VEK_NUMBER_SLIDER);
}

vek_property_t *vek_properties_add_float(vek_properties_t *props, const char *name,
					 const char *desc, double min, double max, double step)
{
	return add_float(props, name, desc, min, max, step, VEK_NUMBER_SCROLLER);
}

vek_property_t *vek_properties_add_float_slider(vek_properties_t *props, const char *name,
						const char *desc, double min, double max,
						double step)
{
	return add_float(props, name, desc, min, max, step, VEK_NUMBER_SLIDER);
}

vek_property_t *vek_properties_add_text(vek_properties_t *props, const char *name, const char *desc,
					enum vek_text_type type)
{
	text_data d;
	d.type = type;
	return add(props, name, desc, VEK_PROPERTY_TEXT, d);
}

vek_property_t *vek_properties_add_path(vek_properties_t *props, const char *name, const char *desc,
					enum vek_path_type type, const char *filter,
					const char *default_path)
{
	path_data d;
	d.type = type;
	d.default_path = copy_text(default_path);
	if (type == VEK_PATH_FILE)
		d.filter = copy_text(filter);
	return add(props, name, desc, VEK_PROPERTY_PATH, std::move(d));
}

vek_property_t *vek_properties_add_list(vek_properties_t *props, const char *name, const char *desc,
					enum vek_combo_type type, enum vek_combo_format format)
{
	// Tested here so that name is not null when the warning prints it, and so that new_property
	// below can go without the check.
	if (!can_add(props, name))
		return nullptr;
	// An editable list of ints is refused; a plain list of ints passes.
	if (type == VEK_COMBO_TYPE_EDITABLE && format != VEK_COMBO_FORMAT_STRING) {
		blog(LOG_WARNING,
		     "List '%s', error: Editable combo boxes must be of the 'string' type", name);
		return nullptr;
	}

	list_data d;
	d.type = type;
	d.format = format;
	return new_property(props, name, desc, VEK_PROPERTY_LIST, std::move(d));
}

vek_property_t *vek_properties_add_color(vek_properties_t *props, const char *name,
					 const char *desc)
{
	return add(props, name, desc, VEK_PROPERTY_COLOR);
}

vek_property_t *vek_properties_add_color_alpha(vek_properties_t *props, const char *name,
					       const char *desc)
{
	return add(props, name, desc, VEK_PROPERTY_COLOR_ALPHA);
}

vek_property_t *vek_properties_add_button(vek_properties_t *props, const char *name,
					  const char *text, vek_property_clicked_t callback)
{
	button_data d;
	d.callback = callback;
	return add(props, name, text, VEK_PROPERTY_BUTTON, std::move(d));
}

vek_property_t *vek_properties_add_button2(vek_properties_t *props, const char *name,
					   const char *text, vek_property_clicked_t callback,
					   void *priv)
{
	vek_property_t *p = vek_properties_add_button(props, name, text, callback);
	if (p)
		p->priv = priv;
	return p;
}

vek_property_t *vek_properties_add_button_group(vek_properties_t *props, const char *name,
						const char *desc, enum vek_group_type type,
						enum vek_combo_format format)
{
	button_group_data d;
	d.type = type;
	d.format = format;
	return add(props, name, desc, VEK_PROPERTY_BUTTON_GROUP, std::move(d));
}

vek_property_t *vek_properties_add_font(vek_properties_t *props, const char *name, const char *desc)
{
	return add(props, name, desc, VEK_PROPERTY_FONT);
}

vek_property_t *vek_properties_add_editable_list(vek_properties_t *props, const char *name,
						 const char *desc, enum vek_editable_list_type type,
						 const char *filter, const char *default_path)
{
	editable_list_data d;
	d.type = type;
	d.filter = copy_text(filter);
	d.default_path = copy_text(default_path);
	return add(props, name, desc, VEK_PROPERTY_EDITABLE_LIST, std::move(d));
}

vek_property_t *vek_properties_add_frame_rate(vek_properties_t *props, const char *name,
					      const char *desc)
{
	// The empty record is needed: with the default argument the variant would hold monostate and
	// kind<frame_rate_data> would give null.
	return add(props, name, desc, VEK_PROPERTY_FRAME_RATE, frame_rate_data{});
}

// Every refusal returns before anything is linked, so group then still belongs to the caller.
vek_property_t *vek_properties_add_group(vek_properties_t *props, const char *name,
					 const char *desc, enum vek_group_type type,
					 vek_properties_t *group)
{
	if (!can_add(props, name))
		return nullptr;
	// Refuses a null sheet, a sheet put into itself and one that already holds props further down.
	// If A holds group g with content B, adding A to B would make A its own descendant.
	if (!group || group == props || tree_contains(group, props, group))
		return nullptr;

	/* One owner per sheet: a second group would free it a second time. */
	if (group->parent) {
		blog(LOG_WARNING,
		     "Group '%s', error: the content sheet already belongs to the group '%s'", name,
		     group->parent->name.c_str());
		return nullptr;
	}

	for (vek_property_t *p = group->first_property; p; p = p->next) {
		if (name_taken(props, p->name.c_str()))
			return nullptr;
	}

	group_data d;
	d.type = type;
	d.content = group;
	vek_property_t *p = new_property(props, name, desc, VEK_PROPERTY_GROUP, d);
	// Marks the sheet as owned; it is this link that refuses a second group and lets searches
	// climb to the root.
	group->parent = p;
	return p;
}

/* ------------------------------------------------------------------------- */
/* Common property operations */

void vek_property_set_modified_callback(vek_property_t *p, vek_property_modified_t modified)
{
	if (p)
		p->modified = modified;
}

void vek_property_set_modified_callback2(vek_property_t *p, vek_property_modified2_t modified2,
					 void *priv)
{
	if (!p)
		return;
	p->modified2 = modified2;
	p->priv = priv;
}

bool vek_property_modified(vek_property_t *p, vek_data_t *settings)
{
	if (!p)
		return false;
	vek_properties_t *root = property_root(p);
	// modified wins when both callbacks are set; modified2 then does not run.
	if (p->modified)
		return p->modified(root, p, settings);
	if (p->modified2)
		return p->modified2(p->priv, root, p, settings);
	return false;
}

void vek_property_set_visible(vek_property_t *p, bool visible)
{
	if (p)
		p->visible = visible;
}

void vek_property_set_enabled(vek_property_t *p, bool enabled)
{
	if (p)
		p->enabled = enabled;
}

namespace
{

/* A null or empty text leaves the field unset. */
void set_optional_text(owned_text &field, const char *text)
{
	// Differs from copy_text, which the add functions use: a description of "" is kept as an empty
	// text by an add but clears the field here.
	field = text && *text ? owned_text(text) : std::nullopt;
}

} // namespace

void vek_property_set_description(vek_property_t *p, const char *description)
{
	if (p)
		set_optional_text(p->desc, description);
}

void vek_property_set_long_description(vek_property_t *p, const char *long_description)
{
	if (p)
		set_optional_text(p->long_desc, long_description);
}

const char *vek_property_name(vek_property_t *p)
{
	return p ? p->name.c_str() : nullptr;
}

const char *vek_property_description(vek_property_t *p)
{
	return p ? text_ptr(p->desc) : nullptr;
}

const char *vek_property_long_description(vek_property_t *p)
{
	return p ? text_ptr(p->long_desc) : nullptr;
}

enum vek_property_type vek_property_get_type(vek_property_t *p)
{
	return p ? p->type : VEK_PROPERTY_INVALID;
}

bool vek_property_enabled(vek_property_t *p)
{
	return p ? p->enabled : false;
}

bool vek_property_visible(vek_property_t *p)
{
	return p ? p->visible : false;
}

bool vek_property_next(vek_property_t **p)
{
	if (!p || !*p)
		return false;
	*p = (*p)->next;
	// *p is already null when this gives false at the end. With two properties the first call
	// moves to the second and returns true, the next sets null and returns false.
	return *p != nullptr;
}
