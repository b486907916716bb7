/* The tests' browser module "vek-browser": only what the front end asks of
 * it. Cookie stores map to folders under $VEK_TEST_COOKIE_ROOT; its version
 * is $VEK_TEST_BROWSER_VERSION (2 when unset); its widgets are plain
 * widgets that note each call made on them, in order, in the widget's
 * "calls" property. */

#include "main-window/browser-panel.hpp"

#include <util/bmem.h>
#include <util/dstr.h>
#include <vek-module.h>

#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <cstdlib>

VEK_DECLARE_MODULE()

namespace
{

char *GetCookiePath(void *, const char *storeName)
{
	const char *root = getenv("VEK_TEST_COOKIE_ROOT");
	if (!root)
		return nullptr;
	struct dstr path = {};
	dstr_printf(&path, "%s/%s", root, storeName);
	return path.text;
}

void Note(void *widget, const QString &call)
{
	auto *w = static_cast<QWidget *>(widget);
	w->setProperty("calls", w->property("calls").toStringList() << call);
}

void *CreateWidget(void *, void *parent, const char *url, void *cookies)
{
	auto *widget = new QWidget(static_cast<QWidget *>(parent));
	widget->setObjectName("testBrowserWidget");
	Note(widget, "create " + QString::fromUtf8(url) + (cookies ? " cookies" : ""));
	return widget;
}

void SetPageUrl(void *, void *widget, const char *url)
{
	Note(widget, "set_page_url " + QString::fromUtf8(url));
}

void SetStartScript(void *, void *widget, const char *script)
{
	Note(widget, "set_start_script " + QString::fromUtf8(script));
}

void AllowPopups(void *, void *widget, bool allow)
{
	Note(widget, QString("allow_popups ") + (allow ? "1" : "0"));
}

void ClosePage(void *, void *widget)
{
	Note(widget, "close_page");
}

vek_browser_qcef browser = {nullptr,        GetCookiePath, CreateWidget, SetPageUrl,
			    SetStartScript, AllowPopups,   ClosePage};

} // namespace

extern "C" EXPORT vek_browser_qcef *vek_browser_create_qcef(void)
{
	return &browser;
}

extern "C" EXPORT int vek_browser_qcef_version_export(void)
{
	const char *version = getenv("VEK_TEST_BROWSER_VERSION");
	return version ? atoi(version) : 2;
}

bool vek_module_load(void)
{
	return true;
}
