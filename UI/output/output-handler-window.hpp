#pragma once

#include <util/config-file.h>
#include <vek.h>

#include <cstddef>

class OutputReports;
class OutputSetup;
class QWidget;
class ServiceStore;

/* The siblings a handler works with; all outlive it. */
struct OutputHandlerParts {
	/* The stream service its encoders' settings follow. */
	ServiceStore &service;
	/* Whether start-up found the virtual camera. */
	const OutputSetup &setup;
	/* Where the outputs' starts and stops are posted. */
	OutputReports *reports;
};

/* What the handler needs of the window that owns it; UI thread. */
class OutputHandlerWindow
{
      public:
	/* The account connection's chance to set up the stream. */
	virtual void BeforeStreamSetup() = 0;
	/* The parent of the handler's message boxes. */
	virtual QWidget *OutputDialogParent() = 0;
	/* Tells the operator the recording folder is unusable. */
	virtual void ReportBadOutputPath() = 0;

      protected:
	~OutputHandlerWindow() = default;
};
