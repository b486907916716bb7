#pragma once

/* Atomic access to the counters of the core's C records, which keep them as
 * plain volatile fields so that C code can include the records. */

#include <atomic>

template <typename T> inline std::atomic_ref<T> atomic_of(volatile T &value)
{
	return std::atomic_ref<T>(const_cast<T &>(value));
}
