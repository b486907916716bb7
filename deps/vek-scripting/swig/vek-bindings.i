/* The core's interface as the script languages see it. Both bindings are
 * generated from this one file; the module name comes from the command line
 * (-module). */

%{
#include <vek.h>
#include <graphics/vec2.h>
#include <graphics/vec3.h>
#include <graphics/vec4.h>
#include <graphics/matrix4.h>
%}

#define EXPORT
#define DEPRECATED
#define FORCE_INLINE inline
#define PRINTFATTR(f, a)
#define __attribute__(x)
#define _Static_assert(x, y)

/* Replaced by the script hosts, which keep a hook record per function. */
%ignore vek_add_main_render_callback;
%ignore vek_remove_main_render_callback;
%ignore vek_add_tick_callback;
%ignore vek_remove_tick_callback;
%ignore signal_handler_connect;
%ignore signal_handler_disconnect;
%ignore signal_handler_connect_global;
%ignore signal_handler_disconnect_global;
%ignore vek_hotkey_unregister;
%ignore vek_hotkey_register_frontend;
%ignore vek_properties_add_button;
%ignore vek_property_set_modified_callback;
%ignore vek_enum_sources;
%ignore vek_source_enum_filters;
%ignore vek_scene_enum_items;
%ignore vek_sceneitem_group_enum_items;
%ignore vek_register_source_s;

/* Variadic: a script cannot pass the arguments a format names. */
%ignore blog;
%ignore blogva;
%ignore bcrash;
%ignore gs_debug_marker_begin_format;

%include <stdint.i>

%include "util/base.h"
%include "callback/calldata.h"
%include "callback/signal.h"
%include "callback/proc.h"
%include "vek-data.h"
%include "vek-properties.h"
%include "graphics/graphics.h"
%include "vek-source.h"
%include "vek-source-video.h"
%include "vek-scene.h"
%include "vek-core.h"
%include "vek-video.h"
%include "vek-hotkeys.h"
