/*
 * Brings calls from other threads to the UI thread, turns key and mouse events into hotkey events,
 * and styles combo boxes and disabled icons. A call that cannot run at once goes through one queue
 * object, made on demand, parented to the application and guarded by callQueueMutex; a blocking
 * caller waits on a promise that the queued call fulfils. The event filter asks the application
 * whether hotkeys work in focus, and ApplyHotkeyFocusState passes the focus flags on to the core.
 */
#include "app-core/ui-tasks.hpp"
#include "app-core/ui-call-queue.hpp"
#include "vek-app.hpp"

#include <vek.h>

#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QStyleOption>
#include <QThread>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>

namespace
{

/* Guards callQueue, which the application owns. A post happens under it,
 * so the queue cannot go while a thread is handing it a call. */
std::mutex callQueueMutex;
class AppQueue;
AppQueue *callQueue = nullptr;

/* Leaves callQueue before its calls and lock go: a later post finds none. */
class AppQueue final : public UICallQueue
{
      public:
	using UICallQueue::UICallQueue;
	~AppQueue() override
	{
		std::lock_guard<std::mutex> lock(callQueueMutex);
		if (callQueue == this)
			callQueue = nullptr;
	}
};

/* Made on the UI thread as a rule; an application gone takes it along and
 * the next one gets its own. Null without an application. Caller holds
 * callQueueMutex. */
UICallQueue *AppCallQueue()
{
	QCoreApplication *app = QCoreApplication::instance();
	if (!callQueue && app) {
		// No parent at first: Qt moves only objects without a parent to another thread, and a
		// child must live on its parent's thread, so the move has to come before setParent.
		auto *queue = new AppQueue(nullptr);
		if (QThread::currentThread() != app->thread())
			queue->moveToThread(app->thread());
		queue->setParent(app);
		callQueue = queue;
	}
	return callQueue;
}

/* False when there is no queue (no application): nothing would run it. */
bool PostToAppQueue(std::function<void()> call)
{
	// Post only stores the call and emits a queued signal, so no call runs under this lock and a
	// call may itself post.
	std::lock_guard<std::mutex> lock(callQueueMutex);
	UICallQueue *queue = AppCallQueue();
	if (queue)
		queue->Post(std::move(call));
	return queue != nullptr;
}

} // namespace

void MakeUICallQueue()
{
	std::lock_guard<std::mutex> lock(callQueueMutex);
	AppCallQueue();
}

void RunOnUIThread(std::function<void()> call, Qt::ConnectionType type)
{
	QCoreApplication *app = QCoreApplication::instance();
	bool onUIThread = app && QThread::currentThread() == app->thread();
	// Waiting on the UI thread for its own queue would never end, so a blocking call made there
	// runs inline.
	if (type == Qt::DirectConnection ||
	    (onUIThread && (type == Qt::AutoConnection || type == Qt::BlockingQueuedConnection))) {
		call();
		return;
	}

	/* no application: dropped (no log line: logging posts) */
	if (type != Qt::BlockingQueuedConnection) {
		PostToAppQueue(std::move(call));
		return;
	}

	/* a call dropped unrun breaks the promise, which ends the wait too */
	auto ran = std::make_shared<std::promise<void>>();
	std::future<void> done = ran->get_future();
	const bool posted = PostToAppQueue([call = std::move(call), ran] {
		call();
		ran->set_value();
	});
	// Give up this reference, so that the queued call holds the last one; otherwise a dropped call
	// would leave the promise alive and get() waiting for ever.
	ran.reset();
	if (!posted)
		return;
	try {
		done.get();
	} catch (const std::future_error &) {
	}
}

void ui_task_handler(void (*task)(void *), void *param, bool wait)
{
	VoidFunc func = [task, param]() { task(param); };
	RunOnUIThread([func] { App()->Exec(func); },
		      wait ? Qt::BlockingQueuedConnection : Qt::AutoConnection);
}

uint32_t TranslateQtModifiers(Qt::KeyboardModifiers mods)
{
	uint32_t bits = 0;
	if (mods & Qt::ShiftModifier)
		bits |= 0x2;
	if (mods & Qt::ControlModifier)
		bits |= 0x4;
	if (mods & Qt::AltModifier)
		bits |= 0x8;
	if (mods & Qt::MetaModifier)
		bits |= 0x80;
	return bits;
}

static bool filter_mouse(QMouseEvent *event)
{
	bool enabled = App()->HotkeysInFocusEnabled();
	Qt::MouseButton button = event->button();
	// True tells Qt to stop the event here. With hotkeys off in focus, buttons other than the left
	// one are swallowed without reaching the core.
	if (!enabled && button != Qt::LeftButton)
		return true;

	vek_key_t key;
	switch (button) {
	case Qt::NoButton:
	case Qt::LeftButton:
	case Qt::RightButton:
	case Qt::AllButtons:
		return false;
	case Qt::MiddleButton:
		key = VEK_KEY_MOUSE3;
		break;
	default: {
		/* Qt's extra buttons 1 to 24 are consecutive bits. */
		uint32_t bit = (uint32_t)button;
		uint32_t first = (uint32_t)Qt::ExtraButton1;
		uint32_t last = (uint32_t)Qt::ExtraButton24;
		// A single bit in range is one button, and the loop counts its place. ExtraButton3 is
		// 0x20, so b goes 0x8, 0x10, 0x20, n ends at 3 and the key is VEK_KEY_MOUSE4 + 2.
		if (bit >= first && bit <= last && (bit & (bit - 1)) == 0) {
			int n = 1;
			for (uint32_t b = first; b < bit; b <<= 1)
				n++;
			key = (vek_key_t)(VEK_KEY_MOUSE4 + (n - 1));
		} else {
			key = VEK_KEY_NONE;
		}
		break;
	}
	}

	vek_key_combination_t combo = {};
	combo.key = key;
	combo.modifiers = TranslateQtModifiers(event->modifiers());
	vek_hotkey_inject_event(combo, event->type() == QEvent::MouseButtonPress);
	return true;
}

static bool filter_key(QObject *obj, QKeyEvent *event)
{
	bool enabled = App()->HotkeysInFocusEnabled();
	int key = event->key();
	bool exit_key = key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
	if (!exit_key && !enabled)
		return true;

	bool pressed = event->type() == QEvent::KeyPress;
	bool dialog = qobject_cast<QDialog *>(obj) != nullptr;

	vek_key_combination_t combo = {};
	combo.key = VEK_KEY_NONE;
	switch (key) {
	// A modifier key by itself keeps VEK_KEY_NONE, so the core sees only the modifier bits.
	case Qt::Key_Shift:
	case Qt::Key_Control:
	case Qt::Key_Alt:
	case Qt::Key_Meta:
		break;
	case Qt::Key_Escape:
	case Qt::Key_Return:
	case Qt::Key_Enter:
		// A dialog gets the press of Escape, Return or Enter itself, whatever the hotkey setting;
		// the release goes on below.
		if (dialog && pressed)
			return false;
		if (!enabled)
			return true;
		[[fallthrough]];
	default:
		/* On X11 the native virtual key is the keysym. */
		combo.key = vek_key_from_keysym(event->nativeVirtualKey());
		break;
	}

	// A held key counts as one press: its repeats are swallowed, not injected.
	if (event->isAutoRepeat())
		return true;

	combo.modifiers = TranslateQtModifiers(event->modifiers());
	vek_hotkey_inject_event(combo, pressed);
	return true;
}

VEKEventFilter *CreateShortcutFilter()
{
	return new VEKEventFilter([](QObject *obj, QEvent *event) {
		switch (event->type()) {
		case QEvent::MouseButtonPress:
		case QEvent::MouseButtonRelease:
			return filter_mouse(static_cast<QMouseEvent *>(event));
		case QEvent::KeyPress:
		case QEvent::KeyRelease:
			return filter_key(obj, static_cast<QKeyEvent *>(event));
		default:
			return false;
		}
	});
}

void ApplyHotkeyFocusState(bool active)
{
	const HotkeyFocusFlags &flags = App()->HotkeyFocus();
	// With enabledInFocus false and enabledOutOfFocus true, the core gets false while the
	// application is active and true otherwise.
	vek_hotkey_enable_background_press((active && flags.enabledInFocus) ||
					   (!active && flags.enabledOutOfFocus));
}

void VEKApp::UpdateHotkeyFocusSetting(bool apply)
{
	// Back to the defaults first, which also replaces what an earlier DisableHotkeys set; any
	// other setting text leaves them.
	hotkeyFocus = HotkeyFocusFlags();
	const char *type = config_get_string(globalConfig, "General", "HotkeyFocusType");
	if (astrcmpi(type, "DisableHotkeysInFocus") == 0)
		hotkeyFocus.enabledInFocus = false;
	else if (astrcmpi(type, "DisableHotkeysOutOfFocus") == 0)
		hotkeyFocus.enabledOutOfFocus = false;

	if (apply)
		ApplyHotkeyFocusState(applicationState() == Qt::ApplicationActive);
}

void VEKApp::DisableHotkeys()
{
	hotkeyFocus.enabledInFocus = false;
	hotkeyFocus.enabledOutOfFocus = false;
	ApplyHotkeyFocusState(applicationState() == Qt::ApplicationActive);
}

int VEKIgnoreWheelProxyStyle::styleHint(StyleHint hint, const QStyleOption *option,
					const QWidget *widget, QStyleHintReturn *returnData) const
{
	if (hint == SH_ComboBox_AllowWheelScrolling)
		return 0;
	return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QPixmap VEKContextBarProxyStyle::generatedIconPixmap(QIcon::Mode iconMode, const QPixmap &pixmap,
						     const QStyleOption *option) const
{
	if (iconMode != QIcon::Disabled)
		return QProxyStyle::generatedIconPixmap(iconMode, pixmap, option);

	// The loop below reads whole QRgb values and copies alpha as it is, so the format must be 32
	// bits with colours not multiplied by alpha.
	QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
	QColor bg = option->palette.color(QPalette::Disabled, QPalette::Window);
	int red = bg.red(), green = bg.green(), blue = bg.blue();

	int tables[3][256];
	const int channels[3] = {red, green, blue};
	for (int c = 0; c < 3; c++) {
		// The lower half climbs from black towards the window colour, the upper half from that
		// colour to at most 255. For a channel of 60, index 64 gives 30, 128 gives 60, 192 gives
		// 188 and 255 is capped at 255.
		for (int i = 0; i < 128; i++) {
			tables[c][i] = (channels[c] * (i << 1)) >> 8;
			tables[c][128 + i] = std::min(channels[c] + (i << 1), 255);
		}
	}

	// The weights add up to 255, so the result stays within 0 to 255. Darker backgrounds are then
	// raised by 100, unless one channel leads both others by more than 191.
	int intensity = (77 * red + 150 * green + 28 * blue) / 255;
	bool tinted = red - std::max(green, blue) > 191 || green - std::max(red, blue) > 191 ||
		      blue - std::max(red, green) > 191;
	if (!tinted && intensity <= 128)
		intensity += 100;

	for (int y = 0; y < image.height(); y++) {
		QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
		for (int x = 0; x < image.width(); x++) {
			QRgb p = line[x];
			int gray = (11 * qRed(p) + 16 * qGreen(p) + 5 * qBlue(p)) / 32;
			// On a window grey of 60, raised to 160, a white pixel gets 85 + 130 - 53 = 207 and so
			// the value 218; a black one gets 77 and so 36.
			int index = std::clamp(gray / 3 + 130 - intensity / 3, 0, 255);
			line[x] =
			    qRgba(tables[0][index], tables[1][index], tables[2][index], qAlpha(p));
		}
	}
	return QPixmap::fromImage(image);
}
