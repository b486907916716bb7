#pragma once

#include <QObject>
#include <QString>

/* Where the handler's reports of its outputs go. Each is called on the UI
 * thread, in the order the outputs emitted them; a report still queued when
 * its receiver is gone is dropped. */
class OutputReports : public QObject
{
      public:
	virtual void StreamingStart() = 0;
	virtual void StreamStopping() = 0;
	virtual void StreamingStop(int code, QString lastError) = 0;
	virtual void StreamDelayStarting(int seconds) = 0;
	virtual void StreamDelayStopping(int seconds) = 0;
	virtual void RecordingStart() = 0;
	virtual void RecordStopping() = 0;
	virtual void RecordingStop(int code, QString lastError) = 0;
	virtual void RecordingFileChanged(QString path) = 0;
	virtual void ReplayBufferStart() = 0;
	virtual void ReplayBufferStopping() = 0;
	virtual void ReplayBufferStop(int code) = 0;
	virtual void ReplayBufferSaved() = 0;
	virtual void OnVirtualCamStart() = 0;
	virtual void OnVirtualCamStop(int code) = 0;
};
