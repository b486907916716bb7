#pragma once

/* What the tools share: the module's text table and the install and remove
 * functions the entry calls. */

#include <vek-module.h>

#include <QString>

/* The module's text of a key as a Qt text (the key itself when missing). */
inline QString ToolText(const char *key)
{
	return QString::fromUtf8(vek_module_text(key));
}

/* The running program's text of one of its own keys (the key itself when
 * missing). */
const char *TranslateKey(const char *key);

/* A widget with its form name, as the tests and style sheets find it. */
template <typename T> T *Named(T *widget, const char *name)
{
	widget->setObjectName(name);
	return widget;
}

void InstallCaptions();
void RemoveCaptions();
void InstallSceneSwitcher();
void RemoveSceneSwitcher();
void InstallOutputTimer();
void InstallScriptsTool();
void RemoveScriptsTool();
