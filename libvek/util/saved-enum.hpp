#pragma once

/* Enumerations read back from saved settings. A file may hold any integer,
 * and an enumeration holding a value outside its list is undefined, so the
 * value is clamped to the first..last of the list before the cast. */

#include <cstdint>

template <typename E> inline E saved_enum(int64_t value, E first, E last)
{
	if (value < static_cast<int64_t>(first))
		return first;
	if (value > static_cast<int64_t>(last))
		return last;
	return static_cast<E>(value);
}
