/* The preview output: the studio's preview scene (the program scene while
 * studio mode is off) rendered by the panel into a private video output
 * that feeds a second card output. UI thread. */

#include "ntv-output-ui.hpp"
#include "ntv-ui-module.hpp"

#include "device-preview-output.hpp"

static DevicePreviewOutput preview;

static void PreviewStateChanged(bool active)
{
	if (NTVOutputUI *dialog = NtvDialog())
		dialog->PreviewOutputStateChanged(active);
}

bool PreviewOutputActive()
{
	return preview.Active();
}

void StartPreviewOutput()
{
	vek_data_t *settings = LoadNtvSettings(kPreviewPropsFile);
	if (!settings)
		return;
	const bool active = preview.Start("ntv_output", "ntv_preview_output", settings, false);
	vek_data_release(settings);
	PreviewStateChanged(active);
	if (!active)
		StopPreviewOutput();
}

void StopPreviewOutput()
{
	preview.Stop();
	PreviewStateChanged(false);
}
