#pragma once

/* A dialog that shows one source and passes the operator's mouse, wheel,
 * key and focus input on to it, positions mapped onto the source's own
 * pixels. It deletes itself when closed.
 *
 * Threads: everything runs on the UI thread except DrawSourcePreview
 * (graphics thread; reads only the source, fixed for the dialog's life,
 * and is removed in closeEvent) and the source's "remove" and "rename"
 * handlers (any thread; they only invoke slots by name). */

#include "widgets/vek-handles.hpp"

#include <QDialog>

#include <memory>

#include <vek.h>

class QCloseEvent;
class VEKEventFilter;

namespace Ui
{
class VEKBasicInteraction;
}

class VEKBasicInteraction : public QDialog
{
	Q_OBJECT

	std::unique_ptr<Ui::VEKBasicInteraction> ui;
	VEKSource source;
	VEKSignal removeSignal;
	VEKSignal renameSignal;
	std::unique_ptr<VEKEventFilter> eventFilter;

	static void SourceRemoved(void *data, calldata_t *params);
	static void SourceRenamed(void *data, calldata_t *params);
	static void DrawSourcePreview(void *data, uint32_t cx, uint32_t cy);

	bool HandleMouseClick(QMouseEvent *event);
	bool HandleMouseMove(QEvent *event);
	bool HandleMouseWheel(QWheelEvent *event);
	bool HandleKey(QKeyEvent *event);

      public:
	VEKBasicInteraction(QWidget *parent, VEKSource source);
	~VEKBasicInteraction() override;

	/* A new filter, owned by the caller, for the preview's events. */
	VEKEventFilter *BuildEventFilter();
	/* Widget position x, y (logical pixels) on the source's pixel grid,
	 * written in every case; true when it lies on the source. */
	bool MapToSourcePosition(int x, int y, int *sourceX, int *sourceY);
	vek_source_t *GetSource() const { return source; }

      protected:
	void closeEvent(QCloseEvent *event) override;
	bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
};
