#pragma once

/* What the module's parts share: where the module lies, and the count of
 * live filters and server locks that DllCanUnloadNow reads (changed
 * atomically from any thread). */

#include <capture-graph.h>

#include <string>

/* {A3FCE0F5-3493-419F-958A-ABA1250EC20B} */
inline constexpr GUID CLSID_VirtualCam = {
    0xA3FCE0F5, 0x3493, 0x419F, {0x95, 0x8A, 0xAB, 0xA1, 0x25, 0x0E, 0xC2, 0x0B}};

/* The module file's absolute path, or empty when it cannot be found. */
std::string vcam_module_path();
/* Its directory, without the last slash; empty as above. */
std::string vcam_module_directory();

void vcam_module_add_object();
void vcam_module_remove_object();
