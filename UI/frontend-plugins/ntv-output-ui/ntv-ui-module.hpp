#pragma once

/* What the panel's files share: the module's texts, the settings files and
 * the program and preview outputs. All of it runs on the UI thread except
 * the preview's render callback (ntv-preview-output.cpp). */

#include <vek-module.h>
#include <vek.h>

#include <QString>

namespace ntv
{
class CardManager;
}

constexpr const char *kProgramPropsFile = "ntvOutputProps.json";
constexpr const char *kPreviewPropsFile = "ntvPreviewOutputProps.json";
constexpr const char *kMiscPropsFile = "ntvMiscProps.json";

/* The module's text of a key as a Qt text (the key itself when missing). */
inline QString NtvText(const char *key)
{
	return QString::fromUtf8(vek_module_text(key));
}

/* The settings of a file in the module's configuration folder; null when
 * it is missing or no JSON. The caller releases them. */
vek_data_t *LoadNtvSettings(const char *file);
/* Writes settings to a file of the configuration folder, made first. */
void SaveNtvSettings(const char *file, vek_data_t *settings);

void StartProgramOutput();
void StopProgramOutput();
bool ProgramOutputActive();

/* Writes the multi-view of the card the settings name: enabled only while
 * neither output runs. False when the registry has no such card. */
bool ApplyMultiViewSettings(ntv::CardManager *manager, vek_data_t *settings);

void StartPreviewOutput();
void StopPreviewOutput();
bool PreviewOutputActive();
