#pragma once

/* Atomic access to fields of the core's C records: counters kept as plain
 * volatile fields so that C code can include the records, and flags one
 * thread sets while another reads them (removed, enabled). */

#include <atomic>
#include <type_traits>

template <typename T> inline std::atomic_ref<std::remove_cv_t<T>> atomic_of(T &value)
{
	return std::atomic_ref<std::remove_cv_t<T>>(const_cast<std::remove_cv_t<T> &>(value));
}
