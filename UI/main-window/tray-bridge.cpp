/* What the main window gives the system tray, and the window's own state
 * changes the tray follows. UI thread only. */

#include "main-window/main-window.hpp"

#include <QWindowStateChangeEvent>

using TrayEntry = OutputControls::TrayEntry;

bool VEKBasic::TrayOutputActive(TrayEntry entry)
{
	switch (entry) {
	case TrayEntry::Stream:
		return StreamingActive();
	case TrayEntry::Record:
		return RecordingActive();
	case TrayEntry::ReplayBuffer:
		return ReplayBufferActive();
	case TrayEntry::VirtualCam:
		return VirtualCamActive();
	}
	return false;
}

void VEKBasic::TrayEntryClicked(TrayEntry entry)
{
	switch (entry) {
	case TrayEntry::Stream:
		StreamButtonClicked();
		break;
	case TrayEntry::Record:
		RecordButtonClicked();
		break;
	case TrayEntry::ReplayBuffer:
		ReplayBufferClicked();
		break;
	case TrayEntry::VirtualCam:
		VCamButtonClicked();
		break;
	}
}

void VEKBasic::FillTrayProjectorMenu(QMenu *menu, bool program)
{
	ProjectorMenus::AddProjectorMenuMonitors(menu, &Projectors(),
						 program
						     ? &ProjectorMenus::OpenStudioProgramProjector
						     : &ProjectorMenus::OpenPreviewProjector);
}

void VEKBasic::changeEvent(QEvent *event)
{
	if (event->type() == QEvent::WindowStateChange &&
	    Tray().WindowStateChanged(static_cast<QWindowStateChangeEvent *>(event)->oldState()))
		return;
	VEKMainWindow::changeEvent(event);
}
