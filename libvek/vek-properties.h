/*
 * Declares the C interface through which settings are described to an editor. Code that owns
 * settings creates a sheet, adds typed properties in order and then attaches callbacks, limits or
 * items to the handles it gets back; the editor walks the sheet, reads the properties and reports
 * edits through the callbacks. Sheets and properties are opaque here, and the sheet functions
 * accept a null sheet, doing nothing or answering with zero or null.
 */
#pragma once

#include "util/c99defs.h"
#include "vek-data.h"
#include "media-io/frame-rate.h"

/*
 * Property sheets describe, for a generic editor, the settings of one object:
 * an ordered list of typed properties, each bound by its name to an item of
 * the object's settings tree. Groups nest one sheet inside a property of
 * another; names are unique across the whole tree of sheets. A sheet owns its
 * properties and a group owns its content sheet; the receiver of a top-level
 * sheet destroys it once.
 */

#ifdef __cplusplus
extern "C" {
#endif

/* The editor applies edits only when asked. */
#define VEK_PROPERTIES_DEFER_UPDATE (1 << 0)

/* Besides telling the editor what to show, the type fixes which extra record a property carries.
   Bool, font, colour and colour with alpha carry none; the others have functions below that work
   on their record. */
enum vek_property_type {
	VEK_PROPERTY_INVALID = 0,
	VEK_PROPERTY_BOOL = 1,
	VEK_PROPERTY_INT = 2,
	VEK_PROPERTY_FLOAT = 3,
	VEK_PROPERTY_TEXT = 4,
	VEK_PROPERTY_PATH = 5,
	VEK_PROPERTY_LIST = 6,
	VEK_PROPERTY_COLOR = 7,
	VEK_PROPERTY_BUTTON = 8,
	VEK_PROPERTY_BUTTON_GROUP = 9,
	VEK_PROPERTY_FONT = 10,
	VEK_PROPERTY_EDITABLE_LIST = 11,
	VEK_PROPERTY_FRAME_RATE = 12,
	VEK_PROPERTY_GROUP = 13,
	VEK_PROPERTY_COLOR_ALPHA = 14,
};

/* An item has a separate place for each of the three usable formats: a long long, a double and a
   text. */
enum vek_combo_format {
	VEK_COMBO_FORMAT_INVALID = 0,
	VEK_COMBO_FORMAT_INT = 1,
	VEK_COMBO_FORMAT_FLOAT = 2,
	VEK_COMBO_FORMAT_STRING = 3,
};

enum vek_combo_type {
	VEK_COMBO_TYPE_EDITABLE = 1,
	VEK_COMBO_TYPE_LIST = 2,
};

enum vek_editable_list_type {
	VEK_EDITABLE_LIST_TYPE_STRINGS = 0,
	VEK_EDITABLE_LIST_TYPE_FILES = 1,
	VEK_EDITABLE_LIST_TYPE_FILES_AND_URLS = 2,
};

enum vek_path_type {
	VEK_PATH_FILE = 0,
	VEK_PATH_FILE_SAVE = 1,
	VEK_PATH_DIRECTORY = 2,
};

enum vek_text_type {
	VEK_TEXT_DEFAULT = 0,
	VEK_TEXT_PASSWORD = 1,
	VEK_TEXT_MULTILINE = 2,
	VEK_TEXT_INFO = 3,
};

enum vek_text_info_type {
	VEK_TEXT_INFO_NORMAL = 0,
	VEK_TEXT_INFO_WARNING = 1,
	VEK_TEXT_INFO_ERROR = 2,
};

/* Chosen by which add function is called: the _slider forms give VEK_NUMBER_SLIDER, the plain ones
   VEK_NUMBER_SCROLLER. */
enum vek_number_type {
	VEK_NUMBER_SCROLLER = 0,
	VEK_NUMBER_SLIDER = 1,
};

enum vek_group_type {
	VEK_GROUP_NORMAL = 1,
	VEK_GROUP_CHECKABLE = 2,
};

/* Not an argument of the button add functions, which both leave VEK_BUTTON_DEFAULT. */
enum vek_button_type {
	VEK_BUTTON_DEFAULT = 0,
	VEK_BUTTON_URL = 1,
};

struct vek_properties;
struct vek_property;
typedef struct vek_properties vek_properties_t;
typedef struct vek_property vek_property_t;

/* Each returns whether the editor must rebuild the sheet. */
typedef bool (*vek_property_clicked_t)(vek_properties_t *props, vek_property_t *property,
				       void *data);
/* props is the root of the tree when the call comes through vek_property_modified, and the sheet
   named by the caller when it comes through vek_properties_apply_settings. The first hands the
   result on, the second ignores it. */
typedef bool (*vek_property_modified_t)(vek_properties_t *props, vek_property_t *property,
					vek_data_t *settings);
/* priv is the pointer stored on the property, not the param of its sheet. Runs only while no
   vek_property_modified_t is set on the same property. */
typedef bool (*vek_property_modified2_t)(void *priv, vek_properties_t *props,
					 vek_property_t *property, vek_data_t *settings);

/* ------------------------------------------------------------------------- */
/* Sheets */

EXPORT vek_properties_t *vek_properties_create(void);
/* destroy is called with param when the sheet is destroyed or its param is replaced. It is skipped
   when either is null, so a null destroy leaves param with the caller. */
EXPORT vek_properties_t *vek_properties_create_param(void *param, void (*destroy)(void *param));
/* For top-level sheets: the content of a group goes when the group does. Afterwards the handles of
   the properties in the tree, their names and their descriptions are invalid. Null is ignored. */
EXPORT void vek_properties_destroy(vek_properties_t *props);

/* Replaces the whole set of flags, so combine with the current value to add one. */
EXPORT void vek_properties_set_flags(vek_properties_t *props, uint32_t flags);
EXPORT uint32_t vek_properties_get_flags(vek_properties_t *props);

/* The previous param is destroyed before the new one is stored, even when the new one is null. */
EXPORT void vek_properties_set_param(vek_properties_t *props, void *param,
				     void (*destroy)(void *param));
EXPORT void *vek_properties_get_param(vek_properties_t *props);

/* First in the order of adding; null for an empty sheet. Continue with vek_property_next, which
   stays within this sheet and does not enter groups. */
EXPORT vek_property_t *vek_properties_first(vek_properties_t *props);
/* Searches this sheet and the groups below it, not the sheets above. Asked on a group's content,
   it misses a property that stands beside the group; asked on the top-level sheet, it finds both. */
EXPORT vek_property_t *vek_properties_get(vek_properties_t *props, const char *property);
EXPORT vek_properties_t *vek_properties_get_parent(vek_properties_t *props);
/* Frees the property, and with a group everything inside it, so handles to them end here. Looks
   into nested groups too; a name not found is passed over without a message. */
EXPORT void vek_properties_remove_by_name(vek_properties_t *props, const char *property);
/* Lets each property's modified callback see the settings, groups included. The settings are
   handed on as they are, and properties without a callback are skipped. */
EXPORT void vek_properties_apply_settings(vek_properties_t *props, vek_data_t *settings);

/* ------------------------------------------------------------------------- */
/* Adding properties: null when the sheet is null or the name is taken */

EXPORT vek_property_t *vek_properties_add_bool(vek_properties_t *props, const char *name,
					       const char *description);
/* The description may be null and is copied, like the name, so neither has to outlive the call. */
EXPORT vek_property_t *vek_properties_add_int(vek_properties_t *props, const char *name,
					      const char *description, int min, int max, int step);
EXPORT vek_property_t *vek_properties_add_float(vek_properties_t *props, const char *name,
						const char *description, double min, double max,
						double step);
EXPORT vek_property_t *vek_properties_add_int_slider(vek_properties_t *props, const char *name,
						     const char *description, int min, int max,
						     int step);
EXPORT vek_property_t *vek_properties_add_float_slider(vek_properties_t *props, const char *name,
						       const char *description, double min,
						       double max, double step);
/* A new text property has monospace off, the normal info style and word wrap on. */
EXPORT vek_property_t *vek_properties_add_text(vek_properties_t *props, const char *name,
					       const char *description, enum vek_text_type type);
/* The filter is kept only for VEK_PATH_FILE. */
EXPORT vek_property_t *vek_properties_add_path(vek_properties_t *props, const char *name,
					       const char *description, enum vek_path_type type,
					       const char *filter, const char *default_path);
/* An editable list must have the string format. */
EXPORT vek_property_t *vek_properties_add_list(vek_properties_t *props, const char *name,
					       const char *description, enum vek_combo_type type,
					       enum vek_combo_format format);
EXPORT vek_property_t *vek_properties_add_color(vek_properties_t *props, const char *name,
						const char *description);
EXPORT vek_property_t *vek_properties_add_color_alpha(vek_properties_t *props, const char *name,
						      const char *description);
/* text is stored as the property's description, so vek_property_description returns it. */
EXPORT vek_property_t *vek_properties_add_button(vek_properties_t *props, const char *name,
						 const char *text, vek_property_clicked_t callback);
/* priv is kept as a bare pointer and not freed with the property.
   vek_property_set_modified_callback2 writes the same field, so after both calls the later pointer
   is the one kept. */
EXPORT vek_property_t *vek_properties_add_button2(vek_properties_t *props, const char *name,
						  const char *text, vek_property_clicked_t callback,
						  void *priv);
EXPORT vek_property_t *vek_properties_add_button_group(vek_properties_t *props, const char *name,
						       const char *description,
						       enum vek_group_type type,
						       enum vek_combo_format format);
EXPORT vek_property_t *vek_properties_add_font(vek_properties_t *props, const char *name,
					       const char *description);
EXPORT vek_property_t *vek_properties_add_editable_list(vek_properties_t *props, const char *name,
							const char *description,
							enum vek_editable_list_type type,
							const char *filter,
							const char *default_path);
EXPORT vek_property_t *vek_properties_add_frame_rate(vek_properties_t *props, const char *name,
						     const char *description);
/* The group takes ownership of `group`; a sheet that already belongs to a
 * group, or that would make the tree of sheets a cycle, is refused. */
EXPORT vek_property_t *vek_properties_add_group(vek_properties_t *props, const char *name,
						const char *description, enum vek_group_type type,
						vek_properties_t *group);

/* ------------------------------------------------------------------------- */
/* Common property operations */

EXPORT void vek_property_set_modified_callback(vek_property_t *p, vek_property_modified_t modified);
/* priv replaces whatever pointer the property had, even when modified2 is null. A callback set
   through vek_property_set_modified_callback has to be cleared with null before this one can run. */
EXPORT void vek_property_set_modified_callback2(vek_property_t *p,
						vek_property_modified2_t modified2, void *priv);
EXPORT bool vek_property_modified(vek_property_t *p, vek_data_t *settings);
EXPORT bool vek_property_button_clicked(vek_property_t *p, void *obj);

/* Sets a flag on this property alone; the content of a group keeps its own flags. New properties
   start visible and enabled. */
EXPORT void vek_property_set_visible(vek_property_t *p, bool visible);
EXPORT void vek_property_set_enabled(vek_property_t *p, bool enabled);
/* Null or an empty text clears it, and vek_property_description then returns null. */
EXPORT void vek_property_set_description(vek_property_t *p, const char *description);
EXPORT void vek_property_set_long_description(vek_property_t *p, const char *long_description);

EXPORT const char *vek_property_name(vek_property_t *p);
/* Null when unset. The pointer holds until the description is set again or the property goes. */
EXPORT const char *vek_property_description(vek_property_t *p);
EXPORT const char *vek_property_long_description(vek_property_t *p);
EXPORT enum vek_property_type vek_property_get_type(vek_property_t *p);
EXPORT bool vek_property_enabled(vek_property_t *p);
EXPORT bool vek_property_visible(vek_property_t *p);
/* Start from vek_properties_first and stop at the first false. The call moves before it answers,
   so handle the first property before calling, or it is skipped. */
EXPORT bool vek_property_next(vek_property_t **p);

/* ------------------------------------------------------------------------- */
/* Kind data */

EXPORT int vek_property_int_min(vek_property_t *p);
EXPORT int vek_property_int_max(vek_property_t *p);
EXPORT int vek_property_int_step(vek_property_t *p);
EXPORT enum vek_number_type vek_property_int_type(vek_property_t *p);
EXPORT const char *vek_property_int_suffix(vek_property_t *p);
EXPORT void vek_property_int_set_limits(vek_property_t *p, int min, int max, int step);
/* No add function takes a suffix, so a new int property has none. */
EXPORT void vek_property_int_set_suffix(vek_property_t *p, const char *suffix);

EXPORT double vek_property_float_min(vek_property_t *p);
EXPORT double vek_property_float_max(vek_property_t *p);
EXPORT double vek_property_float_step(vek_property_t *p);
EXPORT enum vek_number_type vek_property_float_type(vek_property_t *p);
EXPORT const char *vek_property_float_suffix(vek_property_t *p);
EXPORT void vek_property_float_set_limits(vek_property_t *p, double min, double max, double step);
EXPORT void vek_property_float_set_suffix(vek_property_t *p, const char *suffix);

EXPORT enum vek_text_type vek_property_text_type(vek_property_t *p);
/* The same operation under a name that plug-ins already call. */
EXPORT enum vek_text_type vek_proprety_text_type(vek_property_t *p);
EXPORT bool vek_property_text_monospace(vek_property_t *p);
EXPORT void vek_property_text_set_monospace(vek_property_t *p, bool monospace);
EXPORT enum vek_text_info_type vek_property_text_info_type(vek_property_t *p);
EXPORT void vek_property_text_set_info_type(vek_property_t *p, enum vek_text_info_type type);
EXPORT bool vek_property_text_info_word_wrap(vek_property_t *p);
EXPORT void vek_property_text_set_info_word_wrap(vek_property_t *p, bool word_wrap);

EXPORT enum vek_path_type vek_property_path_type(vek_property_t *p);
EXPORT const char *vek_property_path_filter(vek_property_t *p);
EXPORT const char *vek_property_path_default_path(vek_property_t *p);

EXPORT enum vek_editable_list_type vek_property_editable_list_type(vek_property_t *p);
EXPORT const char *vek_property_editable_list_filter(vek_property_t *p);
EXPORT const char *vek_property_editable_list_default_path(vek_property_t *p);

EXPORT enum vek_combo_type vek_property_list_type(vek_property_t *p);
EXPORT enum vek_combo_format vek_property_list_format(vek_property_t *p);
EXPORT size_t vek_property_list_add_string(vek_property_t *p, const char *name, const char *val);
EXPORT size_t vek_property_list_add_int(vek_property_t *p, const char *name, long long val);
EXPORT size_t vek_property_list_add_float(vek_property_t *p, const char *name, double val);
EXPORT void vek_property_list_insert_string(vek_property_t *p, size_t idx, const char *name,
					    const char *val);
EXPORT void vek_property_list_insert_int(vek_property_t *p, size_t idx, const char *name,
					 long long val);
EXPORT void vek_property_list_insert_float(vek_property_t *p, size_t idx, const char *name,
					   double val);
EXPORT void vek_property_list_item_remove(vek_property_t *p, size_t idx);
EXPORT void vek_property_list_clear(vek_property_t *p);
EXPORT size_t vek_property_list_item_count(vek_property_t *p);
EXPORT const char *vek_property_list_item_name(vek_property_t *p, size_t idx);
EXPORT const char *vek_property_list_item_string(vek_property_t *p, size_t idx);
EXPORT long long vek_property_list_item_int(vek_property_t *p, size_t idx);
EXPORT double vek_property_list_item_float(vek_property_t *p, size_t idx);
EXPORT void vek_property_list_item_disable(vek_property_t *p, size_t idx, bool disabled);
EXPORT bool vek_property_list_item_disabled(vek_property_t *p, size_t idx);

EXPORT enum vek_button_type vek_property_button_type(vek_property_t *p);
EXPORT void vek_property_button_set_type(vek_property_t *p, enum vek_button_type type);
/* Null when never set; the empty text when p is not a button. */
EXPORT const char *vek_property_button_url(vek_property_t *p);
/* Stores a copy of the text (null clears it). */
EXPORT void vek_property_button_set_url(vek_property_t *p, const char *url);

/* Button groups have this one add function, for text values; there is no int or float form as
   there is for lists. */
EXPORT size_t vek_property_button_group_add_string(vek_property_t *p, const char *name,
						   const char *val);
EXPORT size_t vek_property_button_group_item_count(vek_property_t *p);
EXPORT const char *vek_property_button_group_item_name(vek_property_t *p, size_t idx);
EXPORT const char *vek_property_button_group_item_string(vek_property_t *p, size_t idx);
EXPORT enum vek_group_type vek_property_button_group_type(vek_property_t *p);
EXPORT enum vek_combo_format vek_property_button_group_format(vek_property_t *p);

/* Option and range adds return (size_t)-1 when p is not a frame-rate property. */
EXPORT size_t vek_property_frame_rate_option_add(vek_property_t *p, const char *name,
						 const char *description);
EXPORT void vek_property_frame_rate_option_insert(vek_property_t *p, size_t idx, const char *name,
						  const char *description);
EXPORT size_t vek_property_frame_rate_options_count(vek_property_t *p);
EXPORT const char *vek_property_frame_rate_option_name(vek_property_t *p, size_t idx);
EXPORT const char *vek_property_frame_rate_option_description(vek_property_t *p, size_t idx);
EXPORT void vek_property_frame_rate_options_clear(vek_property_t *p);
/* Ranges and named options are two separate lists in the same property, so an index into one says
   nothing about the other. */
EXPORT size_t vek_property_frame_rate_fps_range_add(vek_property_t *p,
						    struct media_frames_per_second min,
						    struct media_frames_per_second max);
EXPORT void vek_property_frame_rate_fps_range_insert(vek_property_t *p, size_t idx,
						     struct media_frames_per_second min,
						     struct media_frames_per_second max);
EXPORT size_t vek_property_frame_rate_fps_ranges_count(vek_property_t *p);
EXPORT struct media_frames_per_second vek_property_frame_rate_fps_range_min(vek_property_t *p,
									    size_t idx);
EXPORT struct media_frames_per_second vek_property_frame_rate_fps_range_max(vek_property_t *p,
									    size_t idx);
EXPORT void vek_property_frame_rate_fps_ranges_clear(vek_property_t *p);
EXPORT void vek_property_frame_rate_clear(vek_property_t *p);

EXPORT enum vek_group_type vek_property_group_type(vek_property_t *p);
/* The group still owns the sheet; destroying it separately would leave the group to free it a
   second time. */
EXPORT vek_properties_t *vek_property_group_content(vek_property_t *p);

#ifdef __cplusplus
}
#endif
