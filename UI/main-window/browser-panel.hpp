#pragma once

/* What the front end asks of the optional browser module "vek-browser",
 * which is not part of this program: its export "vek_browser_create_qcef"
 * returns this object, owned by the module for the process's life. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct vek_browser_qcef {
	void *data;
	/* The folder of the named cookie store, as a core buffer the caller
	 * frees with bfree, or null. UI thread. */
	char *(*get_cookie_path)(void *data, const char *store_name);
};

typedef struct vek_browser_qcef *(*vek_browser_create_qcef_t)(void);

#ifdef __cplusplus
}
#endif

/* The profile's cookie-store identifier: 16 upper-case hexadecimal
 * digits of a random 64-bit number, blank-padded on the left. */
#ifdef __cplusplus
#include <string>
std::string NewPanelCookieId();
#endif
