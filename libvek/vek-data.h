/*
 * Declares a C interface to trees of named settings whose nodes are opaque, so callers work
 * through pointers and calls alone. A caller creates or loads a tree, lets defaults be written
 * into it, sets or applies user values, reads through the getters and at the end releases its
 * reference. The operations come in three layers (user, default, autoselect) and in two forms: by
 * name on a tree, or directly on an item found by a walk or a lookup. Trees and arrays carry
 * reference counts of their own, so each pointer obtained must go back through the release call of
 * its own type.
 */
#pragma once

#include "util/c99defs.h"
#include "media-io/frame-rate.h"

/*
 * Settings tree: a reference-counted list of named items kept in ascending
 * byte order of their names. Each item holds up to three values of one type:
 * the user value (the only one written to JSON), the default value and the
 * autoselect value. Reading an item gives the user value, else the default,
 * else the autoselect value.
 *
 * Getters never fail: a missing item, a type mismatch or a null tree gives
 * 0, 0.0, false, null or the empty text. Object and array getters return a
 * new reference that the caller releases; text getters return pointers into
 * the tree that stay valid until the value changes.
 */

#ifdef __cplusplus
extern "C" {
#endif

/* Forward declarations are enough because the vector calls take these types by pointer; code that
   fills or reads such a value includes the matching math header itself. The frame rate struct is
   passed by value, which a caller can do only with its full definition, hence the include of
   media-io/frame-rate.h. */
struct vec2;
struct vec3;
struct vec4;
struct quat;

/* These types stay incomplete here: a caller cannot take their size, copy them by value or reach a
   field, so the layout can change without any change to calling code. */
struct vek_data;
struct vek_data_item;
struct vek_data_array;
typedef struct vek_data vek_data_t;
typedef struct vek_data_item vek_data_item_t;
typedef struct vek_data_array vek_data_array_t;

/* Zero is the type without a value, so a zero-filled variable of this enum reads as null. Whole
   and floating-point numbers share VEK_DATA_NUMBER. The numbers are compiled into callers, so a
   new type takes the next free one (6) and the existing ones keep theirs. */
enum vek_data_type {
	VEK_DATA_NULL = 0,
	VEK_DATA_STRING = 1,
	VEK_DATA_NUMBER = 2,
	VEK_DATA_BOOLEAN = 3,
	VEK_DATA_OBJECT = 4,
	VEK_DATA_ARRAY = 5,
};

/* Second half of the type test for VEK_DATA_NUMBER items. The difference matters for large values:
   a double holds every whole number only up to 2^53 = 9007199254740992, and 9007199254740993 would
   round to that same number. */
enum vek_data_number_type {
	VEK_DATA_NUM_INVALID = 0,
	VEK_DATA_NUM_INT = 1,
	VEK_DATA_NUM_DOUBLE = 2,
};

/* ------------------------------------------------------------------------- */
/* Trees */

EXPORT vek_data_t *vek_data_create(void);
/* Takes the JSON text itself, while the next function takes a path. Both are plain const char
   pointers, so the compiler does not notice when they are swapped. */
EXPORT vek_data_t *vek_data_create_from_json(const char *json_string);
/* Has no parameter for a backup extension and so cannot look for a backup; a file saved with one
   is better read through the _safe form below. */
EXPORT vek_data_t *vek_data_create_from_json_file(const char *json_file);
/* On a damaged or missing file, recovers from "<file>.<backup_ext>": the
 * damaged file is kept aside as "<file>.bad" (or "<file>.bad.N" when that name
 * is taken) and the backup is copied, never moved, to the file's name. */
EXPORT vek_data_t *vek_data_create_from_json_file_safe(const char *json_file,
						       const char *backup_ext);
/* Renames a file that cannot be read to a name beside it that no save writes
 * to, as above; returns that name (bfree it), or null when it stays where it
 * is. */
EXPORT char *vek_data_move_aside(const char *file);
/* Each addref needs one release. Code that hands out a tree it keeps takes a reference for its
   caller first, as vek_encoder_get_settings does; without it the caller's release would use up the
   owner's reference. */
EXPORT void vek_data_addref(vek_data_t *data);
/* Gives back one reference; the tree lives on while others hold one. Text pointers read from the
   tree point into it, so they must not be used after the caller's reference is gone. */
EXPORT void vek_data_release(vek_data_t *data);

/* The text stays valid until the next serialisation of the tree. */
EXPORT const char *vek_data_get_json(vek_data_t *data);
EXPORT const char *vek_data_get_last_json(vek_data_t *data);
/* Both refuse to write (and return false) when a member's name or text is not
 * valid UTF-8, which JSON cannot carry; the member is logged. */
EXPORT bool vek_data_save_json(vek_data_t *data, const char *file);
EXPORT bool vek_data_save_json_safe(vek_data_t *data, const char *file, const char *temp_ext,
				    const char *backup_ext);

/* The first argument is the one that changes. vek_encoder_update passes the encoder's own settings
   as target, so the tree pointer stays the same and other holders of it see the new values. */
EXPORT void vek_data_apply(vek_data_t *target, vek_data_t *apply_data);
EXPORT void vek_data_erase(vek_data_t *data, const char *name);
EXPORT void vek_data_clear(vek_data_t *data);
EXPORT vek_data_t *vek_data_get_defaults(vek_data_t *data);

/* User values */
EXPORT void vek_data_set_string(vek_data_t *data, const char *name, const char *val);
/* An unsigned 64-bit value above 9223372036854775807 does not fit a long long; on the usual
   compilers it turns negative here and the reader has to cast it back to uint64_t. */
EXPORT void vek_data_set_int(vek_data_t *data, const char *name, long long val);
EXPORT void vek_data_set_double(vek_data_t *data, const char *name, double val);
EXPORT void vek_data_set_bool(vek_data_t *data, const char *name, bool val);
EXPORT void vek_data_set_obj(vek_data_t *data, const char *name, vek_data_t *obj);
EXPORT void vek_data_set_array(vek_data_t *data, const char *name, vek_data_array_t *array);

/* Defaults apply only to a missing item or one of the same type. */
EXPORT void vek_data_set_default_string(vek_data_t *data, const char *name, const char *val);
EXPORT void vek_data_set_default_int(vek_data_t *data, const char *name, long long val);
EXPORT void vek_data_set_default_double(vek_data_t *data, const char *name, double val);
EXPORT void vek_data_set_default_bool(vek_data_t *data, const char *name, bool val);
EXPORT void vek_data_set_default_obj(vek_data_t *data, const char *name, vek_data_t *obj);
EXPORT void vek_data_set_default_array(vek_data_t *data, const char *name, vek_data_array_t *arr);

/* Autoselect comes last in a plain read: with default 30, autoselect 60 and no user value,
   vek_data_get_int gives 30, and the 60 is reached through vek_data_get_autoselect_int. */
EXPORT void vek_data_set_autoselect_string(vek_data_t *data, const char *name, const char *val);
EXPORT void vek_data_set_autoselect_int(vek_data_t *data, const char *name, long long val);
EXPORT void vek_data_set_autoselect_double(vek_data_t *data, const char *name, double val);
EXPORT void vek_data_set_autoselect_bool(vek_data_t *data, const char *name, bool val);
EXPORT void vek_data_set_autoselect_obj(vek_data_t *data, const char *name, vek_data_t *obj);

/* The text belongs to the tree and is not freed by the caller. Copy it before setting the same
   item again or releasing the tree. */
EXPORT const char *vek_data_get_string(vek_data_t *data, const char *name);
/* A stored 0 and a missing item give the same result; where the difference matters, ask
   vek_data_has_user_value or its default and autoselect counterparts. */
EXPORT long long vek_data_get_int(vek_data_t *data, const char *name);
EXPORT double vek_data_get_double(vek_data_t *data, const char *name);
EXPORT bool vek_data_get_bool(vek_data_t *data, const char *name);
/* Keep the returned pointer in a variable until it is released. Nesting this call directly inside
   another getter's argument list loses the pointer, and with it the only way to give the reference
   back. */
EXPORT vek_data_t *vek_data_get_obj(vek_data_t *data, const char *name);
EXPORT vek_data_array_t *vek_data_get_array(vek_data_t *data, const char *name);

/* These ask for the default layer whatever the user has set: with user value 5 and default 3,
   vek_data_get_int gives 5 and vek_data_get_default_int gives 3. */
EXPORT const char *vek_data_get_default_string(vek_data_t *data, const char *name);
EXPORT long long vek_data_get_default_int(vek_data_t *data, const char *name);
EXPORT double vek_data_get_default_double(vek_data_t *data, const char *name);
EXPORT bool vek_data_get_default_bool(vek_data_t *data, const char *name);
EXPORT vek_data_t *vek_data_get_default_obj(vek_data_t *data, const char *name);
EXPORT vek_data_array_t *vek_data_get_default_array(vek_data_t *data, const char *name);

EXPORT const char *vek_data_get_autoselect_string(vek_data_t *data, const char *name);
EXPORT long long vek_data_get_autoselect_int(vek_data_t *data, const char *name);
EXPORT double vek_data_get_autoselect_double(vek_data_t *data, const char *name);
EXPORT bool vek_data_get_autoselect_bool(vek_data_t *data, const char *name);
EXPORT vek_data_t *vek_data_get_autoselect_obj(vek_data_t *data, const char *name);
/* No by-name setter matches this getter; an autoselect array is put in place through
   vek_data_item_set_autoselect_array on an item. */
EXPORT vek_data_array_t *vek_data_get_autoselect_array(vek_data_t *data, const char *name);

/* Tells a value that was set from one that is only a fallback. An item with nothing but a default
   reads as that default, yet has no user value and so nothing to write to JSON. */
EXPORT bool vek_data_has_user_value(vek_data_t *data, const char *name);
EXPORT bool vek_data_has_default_value(vek_data_t *data, const char *name);
EXPORT bool vek_data_has_autoselect_value(vek_data_t *data, const char *name);
/* Afterwards a plain read falls back along the order given at the top: an item with user value 5
   and default 3 reads as 3. */
EXPORT void vek_data_unset_user_value(vek_data_t *data, const char *name);
EXPORT void vek_data_unset_default_value(vek_data_t *data, const char *name);
EXPORT void vek_data_unset_autoselect_value(vek_data_t *data, const char *name);

/* Compound values, stored as objects of number members "x", "y", "z", "w". */
EXPORT void vek_data_set_vec2(vek_data_t *data, const char *name, const struct vec2 *val);
EXPORT void vek_data_set_vec3(vek_data_t *data, const char *name, const struct vec3 *val);
EXPORT void vek_data_set_vec4(vek_data_t *data, const char *name, const struct vec4 *val);
/* The member names are the same four as for a vec4, so the stored object does not show which of
   the two it was; the reader has to know and call the matching getter. */
EXPORT void vek_data_set_quat(vek_data_t *data, const char *name, const struct quat *val);
EXPORT void vek_data_set_default_vec2(vek_data_t *data, const char *name, const struct vec2 *val);
EXPORT void vek_data_set_default_vec3(vek_data_t *data, const char *name, const struct vec3 *val);
EXPORT void vek_data_set_default_vec4(vek_data_t *data, const char *name, const struct vec4 *val);
EXPORT void vek_data_set_default_quat(vek_data_t *data, const char *name, const struct quat *val);
EXPORT void vek_data_set_autoselect_vec2(vek_data_t *data, const char *name,
					 const struct vec2 *val);
EXPORT void vek_data_set_autoselect_vec3(vek_data_t *data, const char *name,
					 const struct vec3 *val);
EXPORT void vek_data_set_autoselect_vec4(vek_data_t *data, const char *name,
					 const struct vec4 *val);
EXPORT void vek_data_set_autoselect_quat(vek_data_t *data, const char *name,
					 const struct quat *val);

/* There is no return value to say whether the item was there, so a caller who needs to know asks
   vek_data_has_user_value or vek_data_has_default_value. */
EXPORT void vek_data_get_vec2(vek_data_t *data, const char *name, struct vec2 *val);
EXPORT void vek_data_get_vec3(vek_data_t *data, const char *name, struct vec3 *val);
EXPORT void vek_data_get_vec4(vek_data_t *data, const char *name, struct vec4 *val);
EXPORT void vek_data_get_quat(vek_data_t *data, const char *name, struct quat *val);
EXPORT void vek_data_get_default_vec2(vek_data_t *data, const char *name, struct vec2 *val);
EXPORT void vek_data_get_default_vec3(vek_data_t *data, const char *name, struct vec3 *val);
EXPORT void vek_data_get_default_vec4(vek_data_t *data, const char *name, struct vec4 *val);
EXPORT void vek_data_get_default_quat(vek_data_t *data, const char *name, struct quat *val);
EXPORT void vek_data_get_autoselect_vec2(vek_data_t *data, const char *name, struct vec2 *val);
EXPORT void vek_data_get_autoselect_vec3(vek_data_t *data, const char *name, struct vec3 *val);
EXPORT void vek_data_get_autoselect_vec4(vek_data_t *data, const char *name, struct vec4 *val);
EXPORT void vek_data_get_autoselect_quat(vek_data_t *data, const char *name, struct quat *val);

/* Frame rates: an object of "numerator" and "denominator", or of "option". */
EXPORT void vek_data_set_frames_per_second(vek_data_t *data, const char *name,
					   struct media_frames_per_second fps, const char *option);
/* Two whole numbers keep a rate exact: 30000/1001 is about 29.97 frames a second, which a single
   decimal value could only round. */
EXPORT void vek_data_set_default_frames_per_second(vek_data_t *data, const char *name,
						   struct media_frames_per_second fps,
						   const char *option);
EXPORT void vek_data_set_autoselect_frames_per_second(vek_data_t *data, const char *name,
						      struct media_frames_per_second fps,
						      const char *option);
/* The item holds either a fraction or an option text, so a caller that passes both pointers must
   be ready for either kind of answer. The option is text inside the tree and lives no longer than
   other text getters' results. */
EXPORT bool vek_data_get_frames_per_second(vek_data_t *data, const char *name,
					   struct media_frames_per_second *fps,
					   const char **option);
EXPORT bool vek_data_get_default_frames_per_second(vek_data_t *data, const char *name,
						   struct media_frames_per_second *fps,
						   const char **option);
EXPORT bool vek_data_get_autoselect_frames_per_second(vek_data_t *data, const char *name,
						      struct media_frames_per_second *fps,
						      const char **option);

/* ------------------------------------------------------------------------- */
/* Arrays */

EXPORT vek_data_array_t *vek_data_array_create(void);
EXPORT void vek_data_array_addref(vek_data_array_t *array);
/* A reference from vek_data_get_array goes back here; vek_data_release is for trees and takes a
   different type. */
EXPORT void vek_data_array_release(vek_data_array_t *array);
EXPORT size_t vek_data_array_count(vek_data_array_t *array);
/* Elements are objects, so a list of plain numbers or texts needs one small object for each entry.
   Indexes run from 0 to the count minus 1, and the result is released like that of any object
   getter. */
EXPORT vek_data_t *vek_data_array_item(vek_data_array_t *array, size_t idx);
EXPORT size_t vek_data_array_push_back(vek_data_array_t *array, vek_data_t *obj);
EXPORT void vek_data_array_insert(vek_data_array_t *array, size_t idx, vek_data_t *obj);
EXPORT void vek_data_array_push_back_array(vek_data_array_t *array, vek_data_array_t *array2);
/* Later elements move down by one, so a loop that erases while counting up skips the element after
   each erased one; count down from the last index instead. */
EXPORT void vek_data_array_erase(vek_data_array_t *array, size_t idx);
/* The callback returns nothing and so cannot end the walk early; whatever it finds has to be kept
   through param. */
EXPORT void vek_data_array_enum(vek_data_array_t *array, void (*cb)(vek_data_t *data, void *param),
				void *param);

/* ------------------------------------------------------------------------- */
/* Items */

EXPORT vek_data_item_t *vek_data_first(vek_data_t *data);
EXPORT vek_data_item_t *vek_data_item_byname(vek_data_t *data, const char *name);
/* Takes the address of the caller's pointer, so one call both steps on and tells through its
   result whether there is another item. A walk left before the end still has an item in hand,
   which goes back through vek_data_item_release. */
EXPORT bool vek_data_item_next(vek_data_item_t **item);
EXPORT void vek_data_item_release(vek_data_item_t **item);
EXPORT void vek_data_item_remove(vek_data_item_t **item);

EXPORT bool vek_data_item_has_user_value(vek_data_item_t *data);
EXPORT bool vek_data_item_has_default_value(vek_data_item_t *data);
EXPORT bool vek_data_item_has_autoselect_value(vek_data_item_t *data);
EXPORT void vek_data_item_unset_user_value(vek_data_item_t *data);
EXPORT void vek_data_item_unset_default_value(vek_data_item_t *data);
EXPORT void vek_data_item_unset_autoselect_value(vek_data_item_t *data);

/* For VEK_DATA_NUMBER, ask vek_data_item_numtype as well before choosing between the int and the
   double getter. */
EXPORT enum vek_data_type vek_data_item_gettype(vek_data_item_t *item);
EXPORT enum vek_data_number_type vek_data_item_numtype(vek_data_item_t *item);
/* Items are ordered by the bytes of this name, not by number or language: "item10" comes before
   "item2" because '1' is less than '2', and "Zoom" before "angle" because upper-case letters have
   lower codes. */
EXPORT const char *vek_data_item_get_name(vek_data_item_t *item);

/* Item setters may move the item; the caller's pointer follows it. */
EXPORT void vek_data_item_set_string(vek_data_item_t **item, const char *val);
/* Only the pointer whose address is passed is updated. Another copy of it kept elsewhere may be
   stale after the call. */
EXPORT void vek_data_item_set_int(vek_data_item_t **item, long long val);
EXPORT void vek_data_item_set_double(vek_data_item_t **item, double val);
EXPORT void vek_data_item_set_bool(vek_data_item_t **item, bool val);
EXPORT void vek_data_item_set_obj(vek_data_item_t **item, vek_data_t *val);
EXPORT void vek_data_item_set_array(vek_data_item_t **item, vek_data_array_t *val);

EXPORT void vek_data_item_set_default_string(vek_data_item_t **item, const char *val);
EXPORT void vek_data_item_set_default_int(vek_data_item_t **item, long long val);
EXPORT void vek_data_item_set_default_double(vek_data_item_t **item, double val);
EXPORT void vek_data_item_set_default_bool(vek_data_item_t **item, bool val);
EXPORT void vek_data_item_set_default_obj(vek_data_item_t **item, vek_data_t *val);
EXPORT void vek_data_item_set_default_array(vek_data_item_t **item, vek_data_array_t *val);

EXPORT void vek_data_item_set_autoselect_string(vek_data_item_t **item, const char *val);
EXPORT void vek_data_item_set_autoselect_int(vek_data_item_t **item, long long val);
EXPORT void vek_data_item_set_autoselect_double(vek_data_item_t **item, double val);
EXPORT void vek_data_item_set_autoselect_bool(vek_data_item_t **item, bool val);
EXPORT void vek_data_item_set_autoselect_obj(vek_data_item_t **item, vek_data_t *val);
EXPORT void vek_data_item_set_autoselect_array(vek_data_item_t **item, vek_data_array_t *val);

/* Reading does not move an item, so the getters take the plain pointer where the setters take its
   address. */
EXPORT const char *vek_data_item_get_string(vek_data_item_t *item);
EXPORT long long vek_data_item_get_int(vek_data_item_t *item);
EXPORT double vek_data_item_get_double(vek_data_item_t *item);
EXPORT bool vek_data_item_get_bool(vek_data_item_t *item);
EXPORT vek_data_t *vek_data_item_get_obj(vek_data_item_t *item);
EXPORT vek_data_array_t *vek_data_item_get_array(vek_data_item_t *item);

EXPORT const char *vek_data_item_get_default_string(vek_data_item_t *item);
EXPORT long long vek_data_item_get_default_int(vek_data_item_t *item);
EXPORT double vek_data_item_get_default_double(vek_data_item_t *item);
EXPORT bool vek_data_item_get_default_bool(vek_data_item_t *item);
EXPORT vek_data_t *vek_data_item_get_default_obj(vek_data_item_t *item);
EXPORT vek_data_array_t *vek_data_item_get_default_array(vek_data_item_t *item);

EXPORT const char *vek_data_item_get_autoselect_string(vek_data_item_t *item);
EXPORT long long vek_data_item_get_autoselect_int(vek_data_item_t *item);
EXPORT double vek_data_item_get_autoselect_double(vek_data_item_t *item);
EXPORT bool vek_data_item_get_autoselect_bool(vek_data_item_t *item);
EXPORT vek_data_t *vek_data_item_get_autoselect_obj(vek_data_item_t *item);
EXPORT vek_data_array_t *vek_data_item_get_autoselect_array(vek_data_item_t *item);

EXPORT void vek_data_item_set_frames_per_second(vek_data_item_t **item,
						struct media_frames_per_second fps,
						const char *option);
EXPORT void vek_data_item_set_default_frames_per_second(vek_data_item_t **item,
							struct media_frames_per_second fps,
							const char *option);
EXPORT void vek_data_item_set_autoselect_frames_per_second(vek_data_item_t **item,
							   struct media_frames_per_second fps,
							   const char *option);
EXPORT bool vek_data_item_get_frames_per_second(vek_data_item_t *item,
						struct media_frames_per_second *fps,
						const char **option);
EXPORT bool vek_data_item_get_default_frames_per_second(vek_data_item_t *item,
							struct media_frames_per_second *fps,
							const char **option);
EXPORT bool vek_data_item_get_autoselect_frames_per_second(vek_data_item_t *item,
							   struct media_frames_per_second *fps,
							   const char **option);

#ifdef __cplusplus
}
#endif
