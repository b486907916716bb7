/* Registration of source, output, encoder and service kinds, and their
 * enumeration. A module passes its record with the size it was built with;
 * the core keeps a zero-padded full-size copy. */

#include "vek-internal.h"
#include "util/dstr.h"

#include <cstddef>
#include <cstring>

// These offsets are the binary contract between modules and the core, since records are copied as
// raw bytes. Moving a field would make the core read another field of a module built with the old
// layout, so new fields belong at the end.
static_assert(offsetof(struct vek_source_info, output_flags) == 12);
static_assert(offsetof(struct vek_source_info, get_name) == 16);
static_assert(offsetof(struct vek_source_info, get_width) == 40);
static_assert(offsetof(struct vek_source_info, type_data) == 216);
static_assert(offsetof(struct vek_source_info, audio_render) == 232);
static_assert(offsetof(struct vek_source_info, icon_type) == 288);
static_assert(offsetof(struct vek_source_info, version) == 368);
static_assert(offsetof(struct vek_source_info, unversioned_id) == 376);
static_assert(offsetof(struct vek_source_info, video_get_color_space) == 392);
static_assert(offsetof(struct vek_output_info, reserved1) == 104);
static_assert(offsetof(struct vek_output_info, type_data) == 280);
static_assert(offsetof(struct vek_output_info, raw_audio2) == 328);
static_assert(offsetof(struct vek_encoder_info, type_data) == 120);
static_assert(offsetof(struct vek_encoder_info, caps) == 136);
static_assert(offsetof(struct vek_encoder_info, encode_texture) == 160);
static_assert(offsetof(struct vek_service_info, reserved1) == 120);
static_assert(offsetof(struct vek_service_info, type_data) == 136);
static_assert(offsetof(struct vek_service_info, get_supported_video_codecs) == 232);

namespace
{

/* Only whole 8-byte slots are taken over: a field counts as given when the
 * size covers its slot, and half a pointer must never be called. */
template <typename Info> Info padded_copy(const Info *info, size_t size)
{
	Info copy;
	memset(&copy, 0, sizeof(copy));
	// A larger record is cut to the size known here, and a smaller one leaves the rest zero. The
	// mask then rounds down to a multiple of 8: size 220 copies 216 bytes, so a source's type_data
	// at offset 216 stays null. Size 12 copies only 8, which also drops what precedes output_flags
	// in its slot.
	size_t bytes = size < sizeof(Info) ? size : sizeof(Info);
	memcpy(&copy, info, bytes & ~static_cast<size_t>(7));
	return copy;
}

/* Enum fields of a module's record are read as the 32-bit value they are:
 * a module may pass any number. */
template <typename E> uint32_t raw_u32(const E &field)
{
	// The copy reads exactly four bytes, so an enum of another width must fail to compile.
	static_assert(sizeof(E) == sizeof(uint32_t));
	uint32_t value;
	memcpy(&value, &field, sizeof(value));
	return value;
}

// Gives type_data back to the module when its record is not taken. Both fields must have been
// covered by the passed size, otherwise nothing is called. Every refusal after the padded copy is
// made has to pass through here exactly once.
template <typename Info> void refuse(const Info &copy)
{
	if (copy.type_data && copy.free_type_data)
		copy.free_type_data(copy.type_data);
}

// Logs the missing field and returns false from the function that uses it, so it fits only
// functions returning bool. The first missing field ends the check; later ones are not reported.
// The id may itself be the missing field, hence the "(null)" text.
#define REQUIRE(info, field, func)                                                                 \
	if (!(info).field) {                                                                       \
		blog(LOG_ERROR,                                                                    \
		     "Required value '" #field "' for '%s' not found.  " #func " failed.",         \
		     (info).id ? (info).id : "(null)");                                            \
		return false;                                                                      \
	}

// Compares ids without a null test: listed records have passed a completeness check that demands
// an id, and the caller tests the new one.
template <typename List> bool has_kind(const List &list, const char *id)
{
	for (size_t i = 0; i < list.num; i++)
		if (strcmp(list.array[i].id, id) == 0)
			return true;
	return false;
}

bool output_complete(const struct vek_output_info &info)
{
	REQUIRE(info, id, vek_register_output);
	REQUIRE(info, get_name, vek_register_output);
	REQUIRE(info, create, vek_register_output);
	REQUIRE(info, destroy, vek_register_output);
	REQUIRE(info, start, vek_register_output);
	REQUIRE(info, stop, vek_register_output);

	// Encoded outputs need just the packet callback, whatever other flags are set. Raw outputs
	// need one callback per medium: video, audio and multi-track together ask for raw_video and
	// raw_audio2, not raw_audio.
	if (info.flags & VEK_OUTPUT_ENCODED) {
		REQUIRE(info, encoded_packet, vek_register_output);
	} else {
		if (info.flags & VEK_OUTPUT_VIDEO) {
			REQUIRE(info, raw_video, vek_register_output);
		}
		if (info.flags & VEK_OUTPUT_AUDIO) {
			if (info.flags & VEK_OUTPUT_MULTI_TRACK) {
				REQUIRE(info, raw_audio2, vek_register_output);
			} else {
				REQUIRE(info, raw_audio, vek_register_output);
			}
		}
	}
	return true;
}

bool encoder_complete(const struct vek_encoder_info &info)
{
	REQUIRE(info, id, vek_register_encoder);
	REQUIRE(info, get_name, vek_register_encoder);
	REQUIRE(info, create, vek_register_encoder);
	REQUIRE(info, destroy, vek_register_encoder);

	// The texture capability replaces the plain encode callback rather than adding to it, so one
	// of the two is required, depending on caps.
	if (info.caps & VEK_ENCODER_CAP_PASS_TEXTURE) {
		REQUIRE(info, encode_texture, vek_register_encoder);
	} else {
		REQUIRE(info, encode, vek_register_encoder);
	}
	if (raw_u32(info.type) == VEK_ENCODER_AUDIO) {
		REQUIRE(info, get_frame_size, vek_register_encoder);
	}
	return true;
}

bool service_complete(const struct vek_service_info &info)
{
	REQUIRE(info, id, vek_register_service);
	REQUIRE(info, get_name, vek_register_service);
	REQUIRE(info, create, vek_register_service);
	REQUIRE(info, destroy, vek_register_service);
	return true;
}

/* flags_given: the output flags as the module passed them */
bool source_complete(const struct vek_source_info &info, uint32_t flags_given)
{
	REQUIRE(info, get_name, vek_register_source);

	// An input with video but no async flag must report its width and height. Filters and
	// transitions are exempt by type.
	const uint32_t type = raw_u32(info.type);
	if (type != VEK_SOURCE_TYPE_FILTER && type != VEK_SOURCE_TYPE_TRANSITION &&
	    (flags_given & VEK_SOURCE_VIDEO) && !(flags_given & VEK_SOURCE_ASYNC)) {
		REQUIRE(info, get_width, vek_register_source);
		REQUIRE(info, get_height, vek_register_source);
	}

	// Reads the adjusted flags, not the given ones. Transitions have the composite flag added
	// beforehand, so they need audio_render even if the module never set that flag.
	if (info.output_flags & VEK_SOURCE_COMPOSITE) {
		REQUIRE(info, audio_render, vek_register_source);
	}
	return true;
}

void log_oversize(const char *record, size_t size, size_t supported, int level, const char *prefix)
{
	blog(level,
	     "%sTried to register %s with size %llu which is more than libvek currently "
	     "supports (%llu)",
	     prefix, record, static_cast<unsigned long long>(size),
	     static_cast<unsigned long long>(supported));
}

/* The checks shared by outputs, encoders and services: duplicate id,
 * required fields, size. */
template <typename Info, typename List>
void register_kind(const Info *info, size_t size, List vek_core::*kinds, const char *func,
		   const char *noun, const char *record, bool (*complete)(const Info &))
{
	if (!info) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", func, "info");
		return;
	}

	Info copy = padded_copy(info, size);

	// Comes after the copy so that refuse can still hand type_data back; without a core there is
	// no list to search or append to.
	if (!vek) {
		blog(LOG_WARNING, "%s: the core is not started", func);
		refuse(copy);
		return;
	}
	// The id can still be null at this point, because required fields are checked afterwards. The
	// test keeps strcmp from seeing it and leaves the report to the completeness check.
	if (copy.id && has_kind(vek->*kinds, copy.id)) {
		blog(LOG_WARNING, "%s: %s id '%s' already exists!  Duplicate library?", func, noun,
		     copy.id);
		refuse(copy);
		return;
	}
	if (!complete(copy)) {
		refuse(copy);
		return;
	}
	if (size > sizeof(Info)) {
		log_oversize(record, size, sizeof(Info), LOG_ERROR, "");
		refuse(copy);
		return;
	}

	// The record is stored by value, but its id still points to the module's text, which has to
	// live as long as the list entry.
	da_push_back(vek->*kinds, &copy);
}

} // namespace

void vek_register_output_s(const struct vek_output_info *info, size_t size)
{
	register_kind(info, size, &vek_core::output_types, "vek_register_output", "Output",
		      "vek_output_info", output_complete);
}

void vek_register_encoder_s(const struct vek_encoder_info *info, size_t size)
{
	register_kind(info, size, &vek_core::encoder_types, "vek_register_encoder", "Encoder",
		      "vek_encoder_info", encoder_complete);
}

void vek_register_service_s(const struct vek_service_info *info, size_t size)
{
	register_kind(info, size, &vek_core::service_types, "vek_register_service", "Service",
		      "vek_service_info", service_complete);
}

namespace
{

// Compares the base name plus the version, not the finished id, so "cam" versions 1 and 2 can
// coexist while a second "cam" version 2 is a duplicate.
bool source_exists(const char *id, uint32_t version)
{
	for (size_t i = 0; i < vek->source_types.num; i++) {
		const struct vek_source_info &kind = vek->source_types.array[i];
		if (kind.unversioned_id && strcmp(kind.unversioned_id, id) == 0 &&
		    kind.version == version)
			return true;
	}
	return false;
}

/* Everything but the list appends; false refuses the record. */
bool prepare_source(struct vek_source_info &copy, size_t size)
{
	const uint32_t type = raw_u32(copy.type);
	// Relies on scene being the highest source type. The value is unsigned, so a negative number
	// from a module becomes a large one and is refused too. The switch in vek_register_source_s
	// depends on this check.
	if (type > VEK_SOURCE_TYPE_SCENE) {
		blog(LOG_WARNING, "vek_register_source: Tried to register unknown source type: %u",
		     type);
		return false;
	}
	if (!copy.id) {
		blog(LOG_ERROR,
		     "Required value 'id' for '(null)' not found.  vek_register_source failed.");
		return false;
	}
	if (source_exists(copy.id, copy.version)) {
		blog(LOG_WARNING,
		     "vek_register_source: Source '%s' already exists!  Duplicate library?",
		     copy.id);
		return false;
	}
	if (size > sizeof(copy)) {
		log_oversize("vek_source_info", size, sizeof(copy), LOG_WARNING,
			     "vek_register_source: ");
		return false;
	}

	// Taken before the adjustments below, so that source_complete can judge the module's own
	// flags.
	const uint32_t flags_given = copy.output_flags;
	// A filter without video counts as async: one that gives only the audio flag ends up with
	// audio and async. Should it also claim to be composite, the async test below refuses it.
	if (type == VEK_SOURCE_TYPE_FILTER && !(copy.output_flags & VEK_SOURCE_VIDEO))
		copy.output_flags |= VEK_SOURCE_ASYNC;

	if (type == VEK_SOURCE_TYPE_TRANSITION) {
		if (copy.get_width)
			blog(LOG_WARNING,
			     "vek_register_source: get_width ignored registering transition '%s'",
			     copy.id);
		if (copy.get_height)
			blog(LOG_WARNING,
			     "vek_register_source: get_height ignored registering transition '%s'",
			     copy.id);
		copy.output_flags |=
		    VEK_SOURCE_COMPOSITE | VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW;
	}

	// Runs after the flags are adjusted, so a transition registered with the audio or async flag
	// is refused here as well.
	if (copy.output_flags & VEK_SOURCE_COMPOSITE) {
		if (copy.output_flags & VEK_SOURCE_AUDIO) {
			blog(LOG_WARNING,
			     "vek_register_source: Source '%s': Composite sources cannot be audio "
			     "sources",
			     copy.id);
			return false;
		}
		if (copy.output_flags & VEK_SOURCE_ASYNC) {
			blog(LOG_WARNING,
			     "vek_register_source: Source '%s': Composite sources cannot be async "
			     "sources",
			     copy.id);
			return false;
		}
	}

	return source_complete(copy, flags_given);
}

} // namespace

void vek_register_source_s(const struct vek_source_info *info, size_t size)
{
	if (!info) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "vek_register_source", "info");
		return;
	}

	struct vek_source_info copy = padded_copy(info, size);

	if (!vek) {
		blog(LOG_WARNING, "vek_register_source: the core is not started");
		refuse(copy);
		return;
	}
	// Must come before the id is rewritten: the duplicate search and the log messages use the name
	// as the module gave it.
	if (!prepare_source(copy, size)) {
		refuse(copy);
		return;
	}

	/* The list of all kinds owns the id text; the per-type lists share it. */
	copy.unversioned_id = info->id;
	if (copy.version) {
		// Version 2 of "cam" gets the id "cam_v2", while version 0 keeps plain "cam" in a fresh
		// copy. The buffer is not freed here because its text becomes the stored id.
		struct dstr id = {};
		dstr_printf(&id, "%s_v%d", copy.unversioned_id, static_cast<int>(copy.version));
		copy.id = id.text;
	} else {
		copy.id = bstrdup(copy.unversioned_id);
	}

	switch (copy.type) {
	case VEK_SOURCE_TYPE_INPUT:
		da_push_back(vek->input_types, &copy);
		break;
	case VEK_SOURCE_TYPE_FILTER:
		da_push_back(vek->filter_types, &copy);
		break;
	case VEK_SOURCE_TYPE_TRANSITION:
		da_push_back(vek->transition_types, &copy);
		break;
	case VEK_SOURCE_TYPE_SCENE:
		// Scenes have no list of their own and appear only in the list of all kinds.
		break;
	}
	da_push_back(vek->source_types, &copy);
}

/* ------------------------------------------------------------------------- */
/* Kind enumeration */

namespace
{

// Callers count idx up from 0 until false comes back. On false *id is left untouched, and id may
// be null when only the existence of an entry matters. The text belongs to the list and must not
// be freed by the caller.
template <typename List> bool enum_kind_id(const List vek_core::*kinds, size_t idx, const char **id)
{
	if (!vek)
		return false;
	const List &list = vek->*kinds;
	if (idx >= list.num)
		return false;
	if (id)
		*id = list.array[idx].id;
	return true;
}

} // namespace

bool vek_enum_source_types(size_t idx, const char **id)
{
	return enum_kind_id(&vek_core::source_types, idx, id);
}

bool vek_enum_input_types(size_t idx, const char **id)
{
	return enum_kind_id(&vek_core::input_types, idx, id);
}

bool vek_enum_input_types2(size_t idx, const char **id, const char **unversioned_id)
{
	// This call also proves that the core exists and idx is in range, which the direct array
	// access below depends on.
	if (!enum_kind_id(&vek_core::input_types, idx, id))
		return false;
	if (unversioned_id)
		*unversioned_id = vek->input_types.array[idx].unversioned_id;
	return true;
}

bool vek_enum_filter_types(size_t idx, const char **id)
{
	return enum_kind_id(&vek_core::filter_types, idx, id);
}

bool vek_enum_transition_types(size_t idx, const char **id)
{
	return enum_kind_id(&vek_core::transition_types, idx, id);
}

bool vek_enum_output_types(size_t idx, const char **id)
{
	return enum_kind_id(&vek_core::output_types, idx, id);
}

bool vek_enum_encoder_types(size_t idx, const char **id)
{
	return enum_kind_id(&vek_core::encoder_types, idx, id);
}

bool vek_enum_service_types(size_t idx, const char **id)
{
	return enum_kind_id(&vek_core::service_types, idx, id);
}

const char *vek_get_latest_input_type_id(const char *unversioned_id)
{
	if (!vek || !unversioned_id)
		return nullptr;

	const struct vek_source_info *latest = nullptr;
	for (size_t i = 0; i < vek->input_types.num; i++) {
		const struct vek_source_info &kind = vek->input_types.array[i];
		if (!kind.unversioned_id || strcmp(kind.unversioned_id, unversioned_id) != 0)
			continue;
		// Versions are compared as signed numbers, and only a strictly higher one replaces the
		// current choice, so the first of equals stays. With versions 0, 2 and 1 of "cam" the
		// second entry wins and "cam_v2" is returned.
		if (!latest ||
		    static_cast<int32_t>(kind.version) > static_cast<int32_t>(latest->version))
			latest = &kind;
	}
	return latest ? latest->id : nullptr;
}
