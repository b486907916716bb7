/*
 * Gives the concrete layout behind the opaque sheet and property handles. A sheet is a singly
 * linked list of properties, and a group property points to a further sheet, so the two structures
 * form a tree with links back up through their parent fields. What differs between property types
 * sits in one variant, read through a checked accessor.
 */
#pragma once

/* Sheet and property records, shared by the sheet code and the kind code. */

#include "vek-properties.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

using owned_text = std::optional<std::string>;

/* Null stays distinct from the empty text: null gives an unset field, "" gives a set one of length
   0. */
inline owned_text copy_text(const char *text)
{
	return text ? owned_text(text) : std::nullopt;
}

inline const char *text_ptr(const owned_text &text)
{
	return text ? text->c_str() : nullptr;
}

struct list_item {
	owned_text name;
	bool disabled = false;
	owned_text str;
	long long ll = 0;
	double d = 0.0;
};

struct int_data {
	int min = 0, max = 0, step = 0;
	enum vek_number_type type = VEK_NUMBER_SCROLLER;
	owned_text suffix;
};

struct float_data {
	double min = 0.0, max = 0.0, step = 0.0;
	enum vek_number_type type = VEK_NUMBER_SCROLLER;
	owned_text suffix;
};

struct text_data {
	enum vek_text_type type = VEK_TEXT_DEFAULT;
	bool monospace = false;
	enum vek_text_info_type info_type = VEK_TEXT_INFO_NORMAL;
	bool info_word_wrap = true;
};

struct path_data {
	owned_text filter;
	owned_text default_path;
	enum vek_path_type type = VEK_PATH_FILE;
};

struct list_data {
	std::vector<list_item> items;
	enum vek_combo_type type = (enum vek_combo_type)0;
	enum vek_combo_format format = VEK_COMBO_FORMAT_INVALID;
};

struct button_data {
	vek_property_clicked_t callback = nullptr;
	enum vek_button_type type = VEK_BUTTON_DEFAULT;
	owned_text url;
};

struct button_group_data {
	std::vector<list_item> items;
	enum vek_group_type type = (enum vek_group_type)0;
	enum vek_combo_format format = VEK_COMBO_FORMAT_INVALID;
};

struct editable_list_data {
	enum vek_editable_list_type type = VEK_EDITABLE_LIST_TYPE_STRINGS;
	owned_text filter;
	owned_text default_path;
};

struct frame_rate_option {
	owned_text name;
	owned_text description;
};

struct frame_rate_range {
	struct media_frames_per_second min;
	struct media_frames_per_second max;
};

struct frame_rate_data {
	std::vector<frame_rate_option> options;
	std::vector<frame_rate_range> ranges;
};

struct group_data {
	enum vek_group_type type = (enum vek_group_type)0;
	/* Owned: destroying the property destroys this sheet. */
	vek_properties_t *content = nullptr;
};

using kind_data =
    std::variant<std::monostate, int_data, float_data, text_data, path_data, list_data, button_data,
		 button_group_data, editable_list_data, frame_rate_data, group_data>;

struct vek_property {
	std::string name;
	owned_text desc;
	owned_text long_desc;
	/* Passed to modified2; a button added with its own pointer keeps it here too, so the last one
	   written wins. */
	void *priv = nullptr;
	enum vek_property_type type = VEK_PROPERTY_INVALID;
	bool visible = true;
	bool enabled = true;
	/* The sheet that holds this property, not owned. */
	vek_properties_t *parent = nullptr;
	vek_property_modified_t modified = nullptr;
	vek_property_modified2_t modified2 = nullptr;
	vek_property *next = nullptr;
	kind_data data;

	~vek_property();
};

struct vek_properties {
	void *param = nullptr;
	void (*destroy)(void *param) = nullptr;
	uint32_t flags = 0;
	vek_property *first_property = nullptr;
	/* Address of the null link at the tail, where the next property is attached. In an empty sheet
	   it points into the sheet itself, so a sheet must not be copied or moved by value. */
	vek_property **last = &first_property;
	/* The group property that holds this sheet; null at the top level. */
	vek_property *parent = nullptr;
};

/* The kind data of p when p is of that kind, else null. */
template <typename T> T *kind(vek_property_t *p, enum vek_property_type type)
{
	return p && p->type == type ? std::get_if<T>(&p->data) : nullptr;
}

/* The top-level sheet of the tree that holds p. */
vek_properties_t *property_root(vek_property_t *p);
