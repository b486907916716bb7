#pragma once

/* What the front end asks of the optional browser module "vek-browser",
 * which is not part of this program: its export "vek_browser_create_qcef"
 * returns this object, owned by the module for the process's life. */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct vek_browser_qcef {
	void *data;
	/* The folder of the named cookie store, as a core buffer the caller
	 * frees with bfree, or null. UI thread. */
	char *(*get_cookie_path)(void *data, const char *store_name);
	/* A browser widget (a QWidget) made with parent (a QWidget) as its
	 * parent, showing url (UTF-8), or null; cookie_manager may be null.
	 * The parent owns the widget. UI thread, as are the four below. */
	void *(*create_browser_widget)(void *data, void *parent, const char *url,
				       void *cookie_manager);
	void (*set_page_url)(void *data, void *widget, const char *url);
	void (*set_start_script)(void *data, void *widget, const char *script);
	/* From version 1 of the module. */
	void (*allow_popups)(void *data, void *widget, bool allow);
	/* From version 2 of the module. */
	void (*close_page)(void *data, void *widget);
};

typedef struct vek_browser_qcef *(*vek_browser_create_qcef_t)(void);
/* The module's export "vek_browser_qcef_version_export". */
typedef int (*vek_browser_qcef_version_t)(void);

#ifdef __cplusplus
}
#endif

/* The profile's cookie-store identifier: 16 upper-case hexadecimal
 * digits of a random 64-bit number, blank-padded on the left. */
#ifdef __cplusplus
#include <string>
std::string NewPanelCookieId();

/* The program's own page view for the custom docks when no browser module
 * is loaded: local HTML files are shown, any other address as a link the
 * desktop opens. Scripts and pop-ups are kept, never run. */
struct vek_browser_qcef *PageViewStandIn();

/* The streaming site whose pop-out dashboards get a referrer script. */
constexpr const char *kTwitchHost = "twitch.tv";
constexpr const char *kTwitchSite = "https://www.twitch.tv/";

/* The start script of a custom dock's address: for a pop-out dashboard of
 * the streaming site, one that makes the page see the channel's dashboard
 * as its referrer; empty otherwise, also for a channel that is not made of
 * letters, digits and underscores (it goes into the script). */
std::string DockStartScript(const std::string &url);
#endif
