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
/* Parts of a source's tick and lifetime that transitions and monitoring
 * fill in: no sides, no monitor. */
STAND_IN bool transition_init(vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
	return true;
}

STAND_IN void transition_free(vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
}

STAND_IN void transition_tick(vek_source_t *transition, float seconds)
{
	UNUSED_PARAMETER(transition);
	UNUSED_PARAMETER(seconds);
}

STAND_IN void transition_enum_sources(vek_source_t *transition, vek_source_enum_proc_t callback,
				      void *param)
{
	UNUSED_PARAMETER(transition);
	UNUSED_PARAMETER(callback);
	UNUSED_PARAMETER(param);
}

STAND_IN void vek_transition_clear(vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
}

/* Scene items show and hide without transitions until they exist. */
STAND_IN bool transition_is_running(vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
	return false;
}

STAND_IN void vek_sceneitem_do_transition(vek_sceneitem_t *item, bool visible)
{
	UNUSED_PARAMETER(item);
	UNUSED_PARAMETER(visible);
}

/* ------------------------------------------------------------------------- */
/* What source drawing calls of later families: saved filter records hold
 * the least a restore needs (kind, name, settings); transitions have no
 * size yet. */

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

STAND_IN uint32_t transition_get_width(const vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
	return 0;
}

STAND_IN uint32_t transition_get_height(const vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
	return 0;
}

