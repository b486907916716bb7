/* Module-wide state of the service module, the registration of its kinds and
 * the Twitch refresh procedure. */

#include "services-internal.h"

#include <algorithm>

namespace
{

vek_module_t *module_handle = nullptr;

constexpr const char *refresh_decl = "void twitch_ingests_refresh(int seconds)";

} // namespace

void services_set_module(vek_module_t *module)
{
	module_handle = module;
}

vek_module_t *services_get_module(void)
{
	return module_handle;
}

text_lookup_t *services_lookup = nullptr;

const char *services_module_text(const char *key)
{
	const char *out = key;
	text_lookup_getstr(services_lookup, key, &out);
	return out;
}

int twitch_refresh_clamp(long long seconds)
{
	if (seconds <= 0)
		return 3;
	return (int)std::min<long long>(seconds, 10);
}

void twitch_ingests_refresh_proc(void *, calldata_t *cd)
{
	/* call data keeps integers as 64 bits; a smaller buffer would be
	 * written past its end */
	long long seconds = 0;
	calldata_get_data(cd, "seconds", &seconds, sizeof(seconds));
	twitch_ingests_refresh(twitch_refresh_clamp(seconds));
}

void services_module_register(void)
{
	init_twitch_data();
	init_dacast_data();

	proc_handler_add(vek_get_proc_handler(), refresh_decl, twitch_ingests_refresh_proc,
			 nullptr);

	vek_register_service(&rtmp_common_service);
	vek_register_service(&rtmp_custom_service);
	vek_register_service(&webrtc_orvex_service);
	vek_register_service(&webrtc_custom_service);
}

void services_module_release(void)
{
	unload_twitch_data();
	free_showroom_data();
	unload_dacast_data();
}
