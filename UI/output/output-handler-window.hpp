#pragma once

#include <util/config-file.h>
#include <vek.h>

#include <cstddef>

class QWidget;

/* What the handler needs of the window that owns it; UI thread. */
class OutputHandlerWindow
{
      public:
	/* The current profile's basic.ini. */
	virtual config_t *OutputProfileConfig() = 0;
	/* The profile folder, or file in it, into path; the length written,
	 * or a value below 1 when it does not fit. */
	virtual int OutputProfilePath(char *path, size_t size, const char *file) = 0;
	virtual vek_service_t *OutputService() = 0;
	/* Whether start-up found the virtual camera. */
	virtual bool VirtualCamAvailable() = 0;
	/* The account connection's chance to set up the stream. */
	virtual void BeforeStreamSetup() = 0;
	/* The parent of the handler's message boxes. */
	virtual QWidget *OutputDialogParent() = 0;

      protected:
	~OutputHandlerWindow() = default;
};
