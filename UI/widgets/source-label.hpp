#pragma once

/* A label showing a source's name that tells its owner when the source is
 * renamed, removed or destroyed. The core raises those signals on any
 * thread: the text changes on the UI thread, the Qt signals are emitted
 * from the core's handler. */

#include "widgets/vek-handles.hpp"

#include <QLabel>

class VEKSourceLabel : public QLabel
{
	Q_OBJECT

	VEKSignal renamedSignal;
	VEKSignal removedSignal;
	VEKSignal destroyedSignal;

	static void SourceRenamed(void *data, calldata_t *params);
	static void SourceRemoved(void *data, calldata_t *params);
	static void SourceDestroyed(void *data, calldata_t *params);

      public:
	explicit VEKSourceLabel(const vek_source_t *source, QWidget *parent = nullptr,
				Qt::WindowFlags flags = {});

      signals:
	void Renamed(const char *name);
	void Removed();
	void Destroyed();
};
