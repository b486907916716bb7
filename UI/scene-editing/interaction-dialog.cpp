/*
 * Shows a source in a dialog and turns Qt input on the preview widget into the core's interaction
 * events. The event filter sorts each event to a handler, which gathers modifier bits, maps
 * positions through MapToSourcePosition where the event has one, and sends the result to the
 * source. Drawing runs beside this through a callback added once the preview's display exists and
 * removed when the dialog closes. Signals from the source come back through the UI thread to close
 * the dialog or change its title.
 */
#include "scene-editing/interaction-dialog.hpp"
#include "dialogs/filters-dialog.hpp"
#include "app-core/ui-tasks.hpp"
#include "ui_VEKBasicInteraction.h"
#include "vek-app.hpp"

#include <util/config-file.h>

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace
{

// Modifiers add up, so Shift with Control gives both bits. On macOS Qt by default reports the
// Command key as ControlModifier, so that key sets the control bit there.
uint32_t InteractionModifiers(Qt::KeyboardModifiers mods)
{
	uint32_t bits = 0;
	if (mods & Qt::ShiftModifier)
		bits |= VEK_INTERACT_SHIFT_KEY;
	if (mods & Qt::ControlModifier)
		bits |= VEK_INTERACT_CONTROL_KEY;
	if (mods & Qt::AltModifier)
		bits |= VEK_INTERACT_ALT_KEY;
	return bits;
}

// Takes the buttons held at the time of the event. Buttons other than these three leave no bit.
uint32_t InteractionButtons(Qt::MouseButtons buttons)
{
	uint32_t bits = 0;
	if (buttons & Qt::LeftButton)
		bits |= VEK_INTERACT_MOUSE_LEFT;
	if (buttons & Qt::MiddleButton)
		bits |= VEK_INTERACT_MOUSE_MIDDLE;
	if (buttons & Qt::RightButton)
		bits |= VEK_INTERACT_MOUSE_RIGHT;
	return bits;
}

/* The keypad's key modifier bit, which the core's header leaves unnamed. */
constexpr uint32_t interactKeypad = 1 << 9;

} // namespace

VEKBasicInteraction::VEKBasicInteraction(QWidget *parent, VEKSource source_)
    : QDialog(parent), ui(new Ui::VEKBasicInteraction), source(std::move(source_))
{
	signal_handler_t *handler = vek_source_get_signal_handler(source);
	removeSignal.Connect(handler, "remove", SourceRemoved, this);
	renameSignal.Connect(handler, "rename", SourceRenamed, this);
	eventFilter.reset(BuildEventFilter());

	int cx = (int)config_get_int(App()->GlobalConfig(), "InteractionWindow", "cx");
	int cy = (int)config_get_int(App()->GlobalConfig(), "InteractionWindow", "cy");

	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	ui->setupUi(this);
	// Without tracking Qt reports moves only while a button is held, and without a focus policy
	// the widget would get no key events from a click or Tab.
	ui->preview->setMouseTracking(true);
	ui->preview->setFocusPolicy(Qt::StrongFocus);
	ui->preview->installEventFilter(eventFilter.get());
	// A stored size counts only when both sides exceed 400; otherwise the form keeps its own size.
	if (cx > 400 && cy > 400)
		resize(cx, cy);

	setWindowTitle(QTStr("Basic.InteractionWindow").arg(QT_UTF8(vek_source_get_name(source))));
	connect(ui->preview, &VEKQTDisplay::DisplayCreated, this, [this]() {
		vek_display_add_draw_callback(ui->preview->GetDisplay(), DrawSourcePreview, this);
	});
}

VEKBasicInteraction::~VEKBasicInteraction()
{
	// The filter's lambda uses this and the source, so it is detached and deleted first. The
	// signals are cut before the source handle is cleared.
	ui->preview->removeEventFilter(eventFilter.get());
	eventFilter.reset();
	removeSignal.Disconnect();
	renameSignal.Disconnect();
	source = VEKSource();
}

void VEKBasicInteraction::SourceRemoved(void *data, calldata_t *)
{
	InvokeOnUIThread(static_cast<VEKBasicInteraction *>(data),
			 [](VEKBasicInteraction *dialog) { dialog->close(); });
}

void VEKBasicInteraction::SourceRenamed(void *data, calldata_t *params)
{
	// The title is built here, while the signal's parameters are at hand, and the lambda carries
	// its own copy to the UI thread.
	QString title =
	    QTStr("Basic.InteractionWindow").arg(QT_UTF8(calldata_string(params, "new_name")));
	InvokeOnUIThread(static_cast<VEKBasicInteraction *>(data),
			 [title](VEKBasicInteraction *dialog) { dialog->setWindowTitle(title); });
}

void VEKBasicInteraction::DrawSourcePreview(void *data, uint32_t cx, uint32_t cy)
{
	DrawSourceFitted(static_cast<VEKBasicInteraction *>(data)->source, cx, cy);
}

void VEKBasicInteraction::closeEvent(QCloseEvent *event)
{
	// The base class decides first: a refused close leaves the dialog open, so it must keep
	// drawing and its size is not stored.
	QDialog::closeEvent(event);
	if (!event->isAccepted())
		return;
	config_set_int(App()->GlobalConfig(), "InteractionWindow", "cx", width());
	config_set_int(App()->GlobalConfig(), "InteractionWindow", "cy", height());
	if (ui->preview->GetDisplay())
		vek_display_remove_draw_callback(ui->preview->GetDisplay(), DrawSourcePreview,
						 this);
}

/* Screen changes reach the display through its own screen signals. */
bool VEKBasicInteraction::nativeEvent(const QByteArray &, void *, qintptr *)
{
	return false;
}

VEKEventFilter *VEKBasicInteraction::BuildEventFilter()
{
	// True ends the event here, so the preview widget does not handle it as well; false lets it go
	// on as usual.
	return new VEKEventFilter([this](QObject *, QEvent *event) {
		switch (event->type()) {
		case QEvent::MouseButtonPress:
		case QEvent::MouseButtonRelease:
		case QEvent::MouseButtonDblClick:
			return HandleMouseClick(static_cast<QMouseEvent *>(event));
		case QEvent::MouseMove:
		case QEvent::Enter:
		case QEvent::Leave:
			return HandleMouseMove(event);
		case QEvent::KeyPress:
		case QEvent::KeyRelease:
			return HandleKey(static_cast<QKeyEvent *>(event));
		case QEvent::FocusIn:
		case QEvent::FocusOut:
			vek_source_send_focus(source, event->type() == QEvent::FocusIn);
			return true;
		case QEvent::Wheel:
			return HandleMouseWheel(static_cast<QWheelEvent *>(event));
		default:
			return false;
		}
	});
}

// Repeats the fit used for drawing: the source is scaled to the preview's device pixels, centred,
// and the point is mapped back through offset and scale. For a 1600 x 800 source in an 800 x 600
// preview at ratio 1, scale is 0.5, the picture is 800 x 400 and offsetY is 100, so (400, 300)
// becomes (800, 400).
bool VEKBasicInteraction::MapToSourcePosition(int x, int y, int *sourceX, int *sourceY)
{
	const float ratio = (float)devicePixelRatioF();
	const int mx = (int)roundf((float)x * ratio);
	const int my = (int)roundf((float)y * ratio);

	const double previewRatio = ui->preview->devicePixelRatioF();
	const int pw = (int)std::round(ui->preview->width() * previewRatio);
	const int ph = (int)std::round(ui->preview->height() * previewRatio);

	// At least 1, so a source without a size does not lead to a division by zero.
	const int w = (int)std::max(vek_source_get_width(source), 1u);
	const int h = (int)std::max(vek_source_get_height(source), 1u);
	const double aspect = double(w) / double(h);

	float scale;
	int fitW, fitH;
	if (double(pw) / double(ph) > aspect) {
		scale = float(ph) / float(h);
		fitW = int(double(ph) * aspect);
		fitH = ph;
	} else {
		scale = float(pw) / float(w);
		fitW = pw;
		fitH = int(double(pw) / aspect);
	}
	const int offsetX = pw / 2 - fitW / 2;
	const int offsetY = ph / 2 - fitH / 2;

	// The fit leaves bars on one pair of sides at most, so just one offset has to be taken off.
	if (offsetX > 0) {
		*sourceX = int(float(mx - offsetX) / scale);
		*sourceY = int(float(my) / scale);
	} else {
		*sourceX = int(float(mx) / scale);
		*sourceY = int(float(my - offsetY) / scale);
	}
	return *sourceX >= 0 && *sourceX <= w && *sourceY >= 0 && *sourceY <= h;
}

bool VEKBasicInteraction::HandleMouseClick(QMouseEvent *event)
{
	int32_t button;
	switch (event->button()) {
	case Qt::LeftButton:
		button = MOUSE_LEFT;
		break;
	case Qt::MiddleButton:
		button = MOUSE_MIDDLE;
		break;
	case Qt::RightButton:
		button = MOUSE_RIGHT;
		break;
	default:
		blog(LOG_WARNING, "unknown button type %d", (int)event->button());
		return false;
	}

	vek_mouse_event mouse = {};
	mouse.modifiers =
	    InteractionModifiers(event->modifiers()) | InteractionButtons(event->buttons());
	const QPoint pos = event->position().toPoint();
	const bool inside = MapToSourcePosition(pos.x(), pos.y(), &mouse.x, &mouse.y);
	const bool release = event->type() == QEvent::MouseButtonRelease;
	// A release goes out even off the source, so that a press begun on it and dragged away still
	// ends. Presses count only on the source.
	if (release || inside)
		vek_source_send_mouse_click(source, &mouse, button, release,
					    event->type() == QEvent::MouseButtonDblClick ? 2 : 1);
	return true;
}

bool VEKBasicInteraction::HandleMouseMove(QEvent *event)
{
	vek_mouse_event mouse = {};
	// A leave event has no position, so it is sent with zeros. The other two types, mouse move and
	// enter, are both QSinglePointEvent.
	if (event->type() == QEvent::Leave) {
		vek_source_send_mouse_move(source, &mouse, true);
		return true;
	}
	auto *pointer = static_cast<QSinglePointEvent *>(event);
	mouse.modifiers =
	    InteractionModifiers(pointer->modifiers()) | InteractionButtons(pointer->buttons());
	const QPoint pos = pointer->position().toPoint();
	const bool inside = MapToSourcePosition(pos.x(), pos.y(), &mouse.x, &mouse.y);
	vek_source_send_mouse_move(source, &mouse, !inside);
	return true;
}

bool VEKBasicInteraction::HandleMouseWheel(QWheelEvent *event)
{
	vek_mouse_event mouse = {};
	mouse.modifiers = InteractionModifiers(event->modifiers());

	int xDelta = 0, yDelta = 0;
	const QPoint angle = event->angleDelta();
	const QPoint pixel = event->pixelDelta();
	// Pixel deltas are preferred when the device gives them, but the angle still picks the axis.
	// One axis is sent: an angle of (0, 120) without pixels gives yDelta 120.
	if (!pixel.isNull()) {
		if (angle.x())
			xDelta = pixel.x();
		else
			yDelta = pixel.y();
	} else if (angle.x()) {
		xDelta = angle.x();
	} else {
		yDelta = angle.y();
	}

	const QPointF pos = event->position();
	if (MapToSourcePosition((int)pos.x(), (int)pos.y(), &mouse.x, &mouse.y))
		vek_source_send_mouse_wheel(source, &mouse, xDelta, yDelta);
	return true;
}

bool VEKBasicInteraction::HandleKey(QKeyEvent *event)
{
	// The key event points into this array, so it must live until the send call returns.
	QByteArray text = event->text().toUtf8();
	vek_key_event key = {};
	key.modifiers = InteractionModifiers(event->modifiers());
	if (event->modifiers() & Qt::KeypadModifier)
		key.modifiers |= interactKeypad;
	key.text = text.data();
	key.native_modifiers = event->nativeModifiers();
	key.native_scancode = event->nativeScanCode();
	key.native_vkey = event->nativeVirtualKey();
	vek_source_send_key_click(source, &key, event->type() == QEvent::KeyRelease);
	return true;
}
