#pragma once
/* The walk over a pin's capabilities that listing and closest-type choice
 * share. */

#include "dshow-enum.hpp"

#include <functional>

namespace DShow
{

/* Called with each offered type and its capability record (null when the
 * pin has no records); false stops the walk. The type is the walk's. */
typedef std::function<bool(const AM_MEDIA_TYPE &mt, const BYTE *caps)> CapsCollector;

/* False when the pin has no stream configuration or cannot count it. */
bool WalkPinCaps(IPin *pin, const CapsCollector &collect);

/* The range a FORMAT_VideoInfo type of a known format offers. */
bool VideoCandidate(const AM_MEDIA_TYPE &mt, const BYTE *caps, VideoCapsEntry &entry);

} // namespace DShow
