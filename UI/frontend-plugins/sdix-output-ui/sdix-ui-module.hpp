#pragma once

/* What the panel's files share: the module's texts, the settings files and
 * the two outputs. UI thread. */

#include <vek-module.h>
#include <vek.h>

#include <QString>

constexpr const char *kSdixProgramFile = "sdixOutputProps.json";
constexpr const char *kSdixPreviewFile = "sdixPreviewOutputProps.json";

/* The module's text of a key as a Qt text (the key itself when missing). */
inline QString SdixText(const char *key)
{
	return QString::fromUtf8(vek_module_text(key));
}

/* The settings of a file in the module's configuration folder; null when
 * it is missing or no JSON. The caller releases them. */
vek_data_t *LoadSdixSettings(const char *file);
/* Writes settings (borrowed) to a file of the configuration folder, which
 * is made first. */
void SaveSdixSettings(const char *file, vek_data_t *settings);

void StartSdixProgram();
void StopSdixProgram();
bool SdixProgramActive();

void StartSdixPreview();
void StopSdixPreview();
bool SdixPreviewActive();
