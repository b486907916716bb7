#pragma once

#include <util/config-file.h>
#include <vek.h>

#include <cstddef>

class QWidget;

/* What the handler needs of the window that owns it; UI thread. */
class OutputHandlerWindow
{
      public:
	virtual vek_service_t *OutputService() = 0;
	/* Whether start-up found the virtual camera. */
	virtual bool VirtualCamAvailable() = 0;
	/* The account connection's chance to set up the stream. */
	virtual void BeforeStreamSetup() = 0;
	/* The parent of the handler's message boxes. */
	virtual QWidget *OutputDialogParent() = 0;
	/* Tells the operator the recording folder is unusable. */
	virtual void ReportBadOutputPath() = 0;

      protected:
	~OutputHandlerWindow() = default;
};
