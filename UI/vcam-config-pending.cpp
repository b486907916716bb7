/*
 * Hands the core's main video to the virtual camera and notes a stop on the main window.
 */
#include "vcam-config-pending.hpp"
#include "main-window/window-basic-main.hpp"

#include <QThread>

video_t *VEKBasicVCamConfig::StartView()
{
	return vek_get_video();
}

void VEKBasicVCamConfig::StopView()
{
	VEKBasic *main = VEKBasic::Get();
	if (!main)
		return;
	// The pending list belongs to the window's thread, so a stop from another thread is logged and
	// dropped.
	if (QThread::currentThread() != main->thread()) {
		blog(LOG_ERROR, "Virtual camera view stopped off the UI thread");
		return;
	}
	main->pendingCalls << "StopView";
}
