#pragma once

/* One-time rewrites of settings that older versions stored in forms the
 * output code no longer reads. Each changes a file only when the old form is
 * present and the new one is not, so running them again changes nothing. */

#include <util/config-file.h>

struct vek_data;
typedef struct vek_data vek_data_t;

/* Walks every profile folder. Called once by the program entry before the
 * application object exists, so its lines reach the core's default log
 * handler. */
void UpgradeAllProfiles();

/* Each returns true when it changed the configuration; the caller saves. */
bool UpgradeFFmpegOutputUrl(config_t *config);
bool UpgradeReconnectKeys(config_t *config);
bool UpgradeSimpleNvencPreset(config_t *config);

/* Converts and saves an encoder settings file when the id is an NVENC one. */
void UpgradeEncoderJsonPresets(const char *encoderId, const char *path);

void ConvertNvencH264Preset(vek_data_t *settings);
void ConvertNvencHevcPreset(vek_data_t *settings);
