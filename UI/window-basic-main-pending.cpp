#include "window-basic-main-pending.hpp"
#include "main-window/window-basic-main.hpp"
#include "vek-app.hpp"
#include "launch-options.hpp"

#include <QAction>
#include <QListWidget>
#include <QThread>
#include <QWindow>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

/* The window's operations of later work: each records its call. */
#define VEK_RECORDED(func, text)                                                                   \
	void VEKBasic::func()                                                                      \
	{                                                                                          \
		RecordCall(text);                                                                  \
	}

/* The output handler's reports: each records its call with its arguments;
 * they come queued from the outputs' threads, so a record made elsewhere is
 * a fault. */
void VEKBasic::RecordOutputCall(const QString &call)
{
	if (QThread::currentThread() != thread()) {
		blog(LOG_ERROR, "%s off the UI thread", QT_TO_UTF8(call));
		return;
	}
	RecordCall(call);
}
VEK_RECORDED(ScenesReordered, "ScenesReordered")
#undef VEK_RECORDED

/* The add-source menu's entries: the dialog comes later. */
void VEKBasic::AddSourceFromAction()
{
	QAction *action = qobject_cast<QAction *>(sender());
	RecordCall("AddSourceFromAction " + (action ? action->data().toString() : QString()));
}

void VEKBasic::SetBroadcastFlowEnabled(bool enabled)
{
	RecordCall(QString("SetBroadcastFlowEnabled %1").arg(enabled ? "true" : "false"));
}
