#pragma once

/* The output handler of the profile's output mode: made at start-up and
 * made again when the settings change while no output runs. UI thread. */

#include <util/config-file.h>

#include <QString>

#include <memory>

class ProgramContext;
class OutputControls;
class OutputHandlerWindow;
class ProfileManager;
class ServiceStore;
struct BasicOutputHandler;

class OutputSetup
{
      public:
	/* What the set-up needs of the window that owns it. */
	class Window
	{
	      public:
		/* The handler's view of the window. */
		virtual OutputHandlerWindow *SetupHandlerWindow() = 0;
		/* Shown once the event loop runs. */
		virtual void QueueSetupWarning(const QString &title, const QString &text) = 0;

	      protected:
		~Window() = default;
	};

	/* context: the current profile, also the handler's; profiles replace a
	 * missing advanced-mode encoder; service: the handler's stream service.
	 * All outlive the setup. */
	OutputSetup(ProgramContext &context, Window *window, ProfileManager &profiles,
		    ServiceStore &service);
	~OutputSetup();

	/* The controls the handlers report to, which keep the replay buffer's
	 * button only while the handler has a replay buffer; made after the
	 * setup, wired before any handler is made, and gone after Clear. */
	void Wire(OutputControls &outputControls) { controls = &outputControls; }

	/* Null before start-up made it, or when the last reset failed. */
	BasicOutputHandler *Handler() const { return handler.get(); }
	bool Active() const;

	/* Never throws: false when the profile's outputs cannot be made (no
	 * handler then), after the log line and, when report is set, a
	 * queued box. While an output runs only its settings are updated. */
	bool ResetOutputs(bool report = true);
	/* Start-up's: throws the handler's text when its outputs cannot be
	 * made, which ends the start. */
	void InitOutputs();
	/* Drops the handler, its buttons left as they are: at shut-down. */
	void Clear();

	/* Whether start-up found the virtual camera; handlers made while it
	 * is set have the camera's output. */
	bool VirtualCamAvailable() const { return vcamAvailable; }
	void SetVirtualCamAvailable(bool available) { vcamAvailable = available; }

      private:
	/* The handler of the profile's mode in place of the old one; the
	 * handler's text when it cannot be made, and no handler then. */
	const char *MakeOutputHandler();

	ProgramContext &context;
	Window *window;
	ProfileManager &profiles;
	ServiceStore &service;
	OutputControls *controls = nullptr;
	std::unique_ptr<BasicOutputHandler> handler;
	bool vcamAvailable = false;
};
