/* Stand-ins for subsystems the core context calls but that are built
 * elsewhere: sources, services, the texture encode path, audio mixing
 * and monitoring, and the parts of outputs and encoders built on their
 * objects (pause, interleaving, raw delivery, delay, reconnection, captions).
 * Each does the least
 * the context needs and is a weak definition, so the real one replaces it as
 * soon as it is linked in. */

#include "vek-internal.h"
#include "vek-scene-internal.h"
#include "util/platform.h"

#define STAND_IN __attribute__((weak))

/* ------------------------------------------------------------------------- */
/* What source drawing calls of later families: saved filter records hold
 * the least a restore needs (kind, name, settings). */

STAND_IN vek_data_t *vek_save_source(vek_source_t *source)
{
	vek_data_t *saved = vek_data_create();
	vek_data_t *settings = vek_source_get_settings(source);
	vek_data_set_string(saved, "id", vek_source_get_id(source));
	vek_data_set_string(saved, "name", vek_source_get_name(source));
	vek_data_set_obj(saved, "settings", settings);
	vek_data_release(settings);
	return saved;
}

STAND_IN vek_source_t *vek_load_source(vek_data_t *data)
{
	vek_data_t *settings = vek_data_get_obj(data, "settings");
	vek_source_t *source = vek_source_create(
	    vek_data_get_string(data, "id"), vek_data_get_string(data, "name"), settings, nullptr);
	vek_data_release(settings);
	return source;
}

