/* The forwarders below stand where the card library's functions would be
 * linked. Each calls the library's function through its table entry, as the
 * C++ ABI calls it: a member with the object as first argument. This file is
 * built with hidden symbols, so a forwarder never stands in for the library's
 * own function in another module or in the library itself. */

#include "ntv-driver.hpp"

#include <ntv2-api.h>
#include <util/base.h>
#include <util/platform.h>
#include <vek-test-switches.h>

#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <type_traits>
#include <utility>

/* Spells any parameter type, function pointers included, before a name. */
template <class T> using ntv_id = T;

namespace
{

void *ntv_driver_entry(size_t slot);

template <class R, class... A> R ntv_forward(size_t slot, A... args)
{
	void *fn = ntv_driver_entry(slot);
	if (!fn) {
		if constexpr (std::is_void_v<R>)
			return;
		else
			return R{};
	}
	return reinterpret_cast<R (*)(A...)>(fn)(std::forward<A>(args)...);
}

} // namespace

#define NTV_DRIVER_NAMES(...)                                                                      \
	namespace                                                                                  \
	{                                                                                          \
	constexpr const char *kNtvDriverNames[] = {__VA_ARGS__};                                   \
	void *ntv_driver_slots[std::size(kNtvDriverNames)] = {};                                   \
	void *ntv_driver_module = nullptr;                                                         \
	void *ntv_driver_entry(size_t slot)                                                        \
	{                                                                                          \
		return ntv_driver_module ? ntv_driver_slots[slot] : nullptr;                       \
	}                                                                                          \
	}

#include "ntv-driver-calls.inc"

bool ntv_driver_open()
{
	if (ntv_driver_module)
		return true;
	const char *file = test_card_driver_file("ntv");
	if (!file || !*file)
		file = kNtvDriverLibrary;
	void *module = os_dlopen(file);
	if (!module) {
		blog(LOG_INFO, "ntv: No card library '%s'", file);
		return false;
	}
	for (size_t i = 0; i < std::size(kNtvDriverNames); i++) {
		ntv_driver_slots[i] = os_dlsym(module, kNtvDriverNames[i]);
		if (!ntv_driver_slots[i]) {
			blog(LOG_WARNING, "ntv: The card library '%s' lacks '%s'", file,
			     kNtvDriverNames[i]);
			os_dlclose(module);
			return false;
		}
	}
	ntv_driver_module = module;
	return true;
}

void ntv_driver_close()
{
	if (!ntv_driver_module)
		return;
	os_dlclose(ntv_driver_module);
	ntv_driver_module = nullptr;
}

bool ntv_driver_is_open()
{
	return ntv_driver_module != nullptr;
}
