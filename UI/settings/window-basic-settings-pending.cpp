/* The pages that later work fills: their loaders, savers, fillers and core
 * callbacks do nothing yet. UI thread. */

#include "settings/window-basic-settings.hpp"
#include "ui_VEKBasicSettings.h"

#include "vek-app.hpp"

// Gives these VEKBasicSettings members empty bodies, so a call to one returns at once and leaves
// the controls, the profile and the signal connections as they were. They share no state and need
// no order among themselves. A caller cannot rely on a list being filled or a value being stored
// after calling them, and the savers report nothing back.
void VEKBasicSettings::LoadSimpleOutputSettings() {}
void VEKBasicSettings::LoadAdvOutputStreamingSettings() {}
void VEKBasicSettings::LoadAdvOutputStreamingEncoderProperties() {}
void VEKBasicSettings::LoadAdvOutputRecordingSettings() {}
void VEKBasicSettings::LoadAdvOutputRecordingEncoderProperties() {}
void VEKBasicSettings::LoadAdvOutputFFmpegSettings() {}
void VEKBasicSettings::LoadAdvOutputAudioSettings() {}
void VEKBasicSettings::SaveOutputSettings() {}
void VEKBasicSettings::LoadAdvancedSettings() {}
void VEKBasicSettings::SaveAdvancedSettings() {}
void VEKBasicSettings::FillHotkeyFocusType() {}
void VEKBasicSettings::FillProcessPriority() {}
void VEKBasicSettings::ConnectStreamDelayEstimate() {}
void VEKBasicSettings::LoadColorRanges() {}
void VEKBasicSettings::LoadColorSpaces() {}
void VEKBasicSettings::LoadColorFormats() {}
void VEKBasicSettings::LoadFormats() {}
void VEKBasicSettings::FillSimpleRecordingValues() {}
void VEKBasicSettings::ConnectPageInternals() {}
void VEKBasicSettings::FillBindToIP() {}
void VEKBasicSettings::PrepareRecordingControls() {}
