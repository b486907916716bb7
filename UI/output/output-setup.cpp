/*
 * Makes the output handler for the profile's output mode, simple or advanced, in place of the old
 * one. InitOutputs and ResetOutputs share MakeOutputHandler, which returns null or an error text:
 * the first throws that text, the second logs it and returns false. The controls must be wired
 * before either call, because the replay button is reset through them.
 */
#include "output/output-setup.hpp"
#include "main-window/output-controls.hpp"
#include "main-window/program-context.hpp"
#include "output/output-handler.hpp"
#include "output/profile-manager.hpp"
#include "vek-app.hpp"

#include <util/platform.h>

static const char *const reset_outputs_name = "VEKBasic::ResetOutputs";

OutputSetup::OutputSetup(ProgramContext &context, Window *window, ProfileManager &profiles,
			 ServiceStore &service)
    : context(context), window(window), profiles(profiles), service(service)
{
}

OutputSetup::~OutputSetup() = default;

bool OutputSetup::Active() const
{
	return handler && handler->Active();
}

void OutputSetup::Clear()
{
	handler.reset();
}

const char *OutputSetup::MakeOutputHandler()
{
	bool advanced = astrcmpi(config_get_string(context.GetProfileConfig(), "Output", "Mode"),
				 "Advanced") == 0;
	if (advanced)
		profiles.CheckAdvancedModeEncoders();

	/* No button may stay for a handler that is gone. */
	handler.reset();
	controls->ResetReplayButton(false);
	try {
		OutputHandlerWindow *handlerWindow = window->SetupHandlerWindow();
		OutputHandlerParts parts{.service = service, .setup = *this, .reports = controls};
		handler.reset(advanced ? CreateAdvancedOutputHandler(context, handlerWindow, parts)
				       : CreateSimpleOutputHandler(context, handlerWindow, parts));
	} catch (const char *error) {
		// The text is used after the catch block ends, so a creator must throw one that lasts,
		// such as a string literal.
		return error;
	}

	controls->ResetReplayButton(handler->replayOutput != nullptr);
	return nullptr;
}

bool OutputSetup::ResetOutputs(bool report)
{
	ProfileScope scope(reset_outputs_name);

	if (handler && handler->Active()) {
		// A change of mode waits too: the running handler stays, whatever Mode now says.
		handler->Update();
		return true;
	}

	const char *error = MakeOutputHandler();
	if (!error)
		return true;
	blog(LOG_ERROR, "%s", error);
	if (report)
		window->QueueSetupWarning(
		    QTStr("Basic.Main.OutputsFailed.Title"),
		    QTStr("Basic.Main.OutputsFailed.Text").arg(QT_UTF8(error)));
	return false;
}

void OutputSetup::InitOutputs()
{
	ProfileScope scope(reset_outputs_name);
	if (const char *error = MakeOutputHandler())
		throw error;
}
