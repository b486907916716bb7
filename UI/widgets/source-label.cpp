/*
 * Ties a label to its source through three core signals, each passing the label as callback data.
 * A rename sets the text by way of the UI thread, while the Qt signals are emitted directly in the
 * callback. Destruction of the source ends all three connections.
 */
#include "widgets/source-label.hpp"
#include "vek-app.hpp"
#include "app-core/ui-tasks.hpp"

VEKSourceLabel::VEKSourceLabel(const vek_source_t *source, QWidget *parent, Qt::WindowFlags flags)
    : QLabel(QT_UTF8(vek_source_get_name(source)), parent, flags)
{
	signal_handler_t *handler = vek_source_get_signal_handler(source);
	renamedSignal.Connect(handler, "rename", SourceRenamed, this);
	removedSignal.Connect(handler, "remove", SourceRemoved, this);
	destroyedSignal.Connect(handler, "destroy", SourceDestroyed, this);
}

void VEKSourceLabel::SourceRenamed(void *data, calldata_t *params)
{
	auto *label = static_cast<VEKSourceLabel *>(data);
	const char *name = calldata_string(params, "new_name");
	// The name is converted before the hand-over, as the lambda may run after the callback's
	// parameters are gone.
	InvokeOnUIThread(
	    label, [arg = QT_UTF8(name)](auto *target) { target->setText(arg); },
	    Qt::AutoConnection);
	emit label->Renamed(name);
}

void VEKSourceLabel::SourceRemoved(void *data, calldata_t *)
{
	emit static_cast<VEKSourceLabel *>(data)->Removed();
}

/* The source is going away: nothing more comes from it. */
void VEKSourceLabel::SourceDestroyed(void *data, calldata_t *)
{
	auto *label = static_cast<VEKSourceLabel *>(data);
	emit label->Destroyed();
	label->renamedSignal.Disconnect();
	label->removedSignal.Disconnect();
	label->destroyedSignal.Disconnect();
}
