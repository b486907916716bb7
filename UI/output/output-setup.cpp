#include "output/output-setup.hpp"
#include "main-window/program-context.hpp"
#include "output/output-handler.hpp"
#include "vek-app.hpp"

#include <util/platform.h>

static const char *const reset_outputs_name = "VEKBasic::ResetOutputs";

OutputSetup::OutputSetup(ProgramContext &context, Window *window) : context(context), window(window)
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
		window->SetupAdvancedEncoders();

	/* No button may stay for a handler that is gone. */
	handler.reset();
	window->SetupReplayButton(false);
	try {
		OutputHandlerWindow *handlerWindow = window->SetupHandlerWindow();
		OutputReports *reports = window->SetupReports();
		handler.reset(advanced
				  ? CreateAdvancedOutputHandler(context, handlerWindow, reports)
				  : CreateSimpleOutputHandler(context, handlerWindow, reports));
	} catch (const char *error) {
		return error;
	}

	window->SetupReplayButton(handler->replayOutput != nullptr);
	return nullptr;
}

bool OutputSetup::ResetOutputs(bool report)
{
	ProfileScope scope(reset_outputs_name);

	if (handler && handler->Active()) {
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
