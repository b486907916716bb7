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

void InstallCaptions();
void RemoveCaptions();
void InstallSceneSwitcher();
void RemoveSceneSwitcher();
void InstallOutputTimer();
void InstallScriptsTool();
void RemoveScriptsTool();
