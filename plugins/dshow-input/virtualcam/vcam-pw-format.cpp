#include "vcam-pipewire.hpp"

#include <spa/param/video/format-utils.h>
#include <spa/pod/parser.h>

bool vcam_pw_parse_format(const void *param, size_t size, VcamPwFormat *format)
{
	/* pods are read in place: whole 8-byte words, all inside the param */
	if (!param || size < sizeof(spa_pod) || reinterpret_cast<uintptr_t>(param) % 8)
		return false;
	const auto *pod = static_cast<const spa_pod *>(param);
	if (SPA_POD_SIZE(pod) > size || !spa_pod_is_object_type(pod, SPA_TYPE_OBJECT_Format))
		return false;
	uint32_t media_type = 0, media_subtype = 0;
	if (spa_format_parse(pod, &media_type, &media_subtype) < 0 ||
	    media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw)
		return false;
	/* the id read as a number: a value outside SPA's enumeration is no
	 * format, not undefined */
	uint32_t id = 0;
	spa_rectangle picture = {};
	if (spa_pod_parse_object(pod, SPA_TYPE_OBJECT_Format, nullptr, SPA_FORMAT_VIDEO_format,
				 SPA_POD_Id(&id), SPA_FORMAT_VIDEO_size,
				 SPA_POD_Rectangle(&picture)) < 0)
		return false;
	switch (id) {
	case SPA_VIDEO_FORMAT_NV12:
		format->pixel = VcamPixel::NV12;
		break;
	case SPA_VIDEO_FORMAT_I420:
		format->pixel = VcamPixel::I420;
		break;
	case SPA_VIDEO_FORMAT_YUY2:
		format->pixel = VcamPixel::YUY2;
		break;
	default:
		return false;
	}
	format->width = picture.width;
	format->height = picture.height;
	return true;
}
