/*
 * Shows a source, a main canvas or a multiview in a window of its own, letterboxed to the window's
 * size. The constructor hooks a draw callback to the display once that exists, and the callback
 * draws on the graphics thread after drawReady is set. The UI thread handles titles, screens,
 * menus and clicks, and shares projectedSource with the drawing through sourceMutex. The ways to
 * close the window meet in EscapeTriggered, which only emits CloseRequested and leaves deletion to
 * the owner. Multiview windows also share static settings and a list, which
 * UpdateMultiviewProjectors walks while their drawing pauses.
 */
#include "scene-editing/projector.hpp"
#include "scene-editing/multiview.hpp"
#include "scene-editing/studio-mode.hpp"
#include "main-window/program-context.hpp"
#include "main-window/projector-menus.hpp"
#include "platform.hpp"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace
{

config_t *Global()
{
	return App()->GlobalConfig();
}

/* The source's size, each at least 1; the canvas without a source. */
void ContentSize(vek_source_t *source, uint32_t &cx, uint32_t &cy)
{
	// The floor of 1 keeps FitContent from dividing by zero: a source that reports 0 x 0 is laid
	// out as 1 x 1.
	if (source) {
		cx = std::max(vek_source_get_width(source), 1u);
		cy = std::max(vek_source_get_height(source), 1u);
		return;
	}
	vek_video_info ovi = {};
	vek_get_video_info(&ovi);
	cx = std::max(ovi.base_width, 1u);
	cy = std::max(ovi.base_height, 1u);
}

} // namespace

VEKProjector::VEKProjector(QWidget *parent, vek_source_t *source, int monitor, ProjectorType type,
			   const Program *program_)
    : VEKQTDisplay(parent, Qt::Window), program(program_), projectedSource(source),
      projectorType(type)
{
	// The handler receives this window as its data, so the destructor has to disconnect it.
	if (source)
		removeSignal.Connect(vek_source_get_signal_handler(source), "remove",
				     SourceRemovedHandler, this);

	onTop = config_get_bool(Global(), "BasicWindow", "ProjectorAlwaysOnTop");
	if (onTop)
		setWindowFlags(Qt::WindowStaysOnTopHint);

	setWindowIcon(QIcon::fromTheme("vek", QIcon(":/res/images/vek.png")));

	// -1 asks for a free window. Any other index that matches no screen makes ShowOnMonitor return
	// early, which leaves monitorIndex at -1 and so a windowed projector too.
	if (monitor == -1)
		resize(480, 270);
	else
		ShowOnMonitor(monitor);

	/* After the screen is chosen: another X screen makes the window anew. */
	winId();
	if (QWindow *window = windowHandle())
		window->setProperty("isVEKProjectorWindow", true);

	// The title depends on monitorIndex, so it is set after ShowOnMonitor has run.
	RefreshTitle(SourceName());

	auto *escape = new QAction(this);
	escape->setShortcut(Qt::Key_Escape);
	addAction(escape);
	connect(escape, &QAction::triggered, this, &VEKProjector::EscapeTriggered);

	setAttribute(Qt::WA_DeleteOnClose, true);
	// An open projector must not keep the application running once the main window is closed.
	setAttribute(Qt::WA_QuitOnClose, false);

	/* The filter is owned by the window. */
	VEKEventFilter *filter = CreateShortcutFilter();
	filter->setParent(this);
	installEventFilter(filter);

	// The direct connection adds the callback during the signal itself, as soon as the display
	// exists. The choice between the two draw functions must match the one in the destructor,
	// which removes the callback by the same function and data.
	connect(
	    this, &VEKQTDisplay::DisplayCreated, this,
	    [this]() {
		    vek_display_add_draw_callback(
			GetDisplay(),
			projectorType == ProjectorType::Multiview ? DrawMultiview : DrawProjection,
			this);
		    setDisplayBackgroundColor(QColor(0, 0, 0));
	    },
	    Qt::DirectConnection);

	connect(qApp, &QGuiApplication::screenRemoved, this, &VEKProjector::ScreenRemoved);

	if (projectorType == ProjectorType::Multiview) {
		// DrawMultiview uses this pointer without a check, so it is made before drawReady is set.
		// ReloadMultiviewSettings needs it as well.
		multiview = std::make_unique<Multiview>(program);
		ReloadMultiviewSettings();
		openMultiviews.push_back(this);
	}

	App()->BeginSleepInhibit();

	// Raises the showing count for the source held now. If DrawProjection swaps the source later
	// it moves the count along, so the destructor lowers it for whichever source is held at the
	// end.
	if (source)
		vek_source_inc_showing(source);

	drawReady = true;
	show();
	activateWindow();
}

VEKProjector::~VEKProjector()
{
	// The callback goes first, because it uses the multiview and the source released below. A null
	// display means that no callback was added.
	if (vek_display_t *display = GetDisplay())
		vek_display_remove_draw_callback(
		    display,
		    projectorType == ProjectorType::Multiview ? DrawMultiview : DrawProjection,
		    this);

	/* The draw callback is gone: nothing swaps the source any more. */
	if (projectedSource)
		vek_source_dec_showing(projectedSource);

	if (projectorType == ProjectorType::Multiview) {
		multiview.reset();
		// UpdateMultiviewProjectors calls into each entry, so a deleted window must not stay in
		// the list.
		openMultiviews.erase(
		    std::remove(openMultiviews.begin(), openMultiviews.end(), this),
		    openMultiviews.end());
	}

	App()->EndSleepInhibit();
	fullscreenScreen = nullptr;
	removeSignal.Disconnect();
	projectedSource = VEKSource();
}

VEKSource VEKProjector::GetSource() const
{
	// The copy holds its own reference, so callers can draw or read the name after the lock is
	// released, even if the graphics thread swaps the source meanwhile.
	std::lock_guard<std::mutex> lock(sourceMutex);
	return projectedSource;
}

QString VEKProjector::SourceName() const
{
	VEKSource source = GetSource();
	return source ? QT_UTF8(vek_source_get_name(source)) : QString();
}

VEKProjector::Fit VEKProjector::FitContent(uint32_t winCX, uint32_t winCY, uint32_t cx, uint32_t cy)
{
	// A window wider than the content is filled in height and gets bars at the sides; otherwise it
	// is filled in width. A 1000 x 500 window (2.0) with 1920 x 1080 content (1.78) gives scale
	// 500/1080, a width of 888 and the offset 56, 0. A 1000 x 1000 window gives scale 1000/1920, a
	// height of 562 and the offset 0, 219. No argument may be 0.
	double windowAspect = (double)winCX / (double)winCY;
	double contentAspect = (double)cx / (double)cy;
	int fitCX, fitCY;
	float scale;
	if (windowAspect > contentAspect) {
		scale = (float)winCY / (float)cy;
		fitCX = (int)((double)winCY * contentAspect);
		fitCY = (int)winCY;
	} else {
		scale = (float)winCX / (float)cx;
		fitCX = (int)winCX;
		fitCY = (int)((double)(float)winCX / contentAspect);
	}
	return {(int)winCX / 2 - fitCX / 2, (int)winCY / 2 - fitCY / 2, scale};
}

void VEKProjector::DrawProjection(void *data, uint32_t cx, uint32_t cy)
{
	auto *window = static_cast<VEKProjector *>(data);
	if (!window->drawReady || cx == 0 || cy == 0)
		return;

	VEKSource source = window->GetSource();

	// The preview kind follows the current scene in studio mode. Outside it, wanted stays empty
	// and the main canvas is drawn below. The check runs in each frame, so a scene change needs no
	// notice to this window.
	if (window->projectorType == ProjectorType::Preview) {
		const Program *main = window->program;
		VEKSource wanted;
		if (main && main->studio.StudioModeActive()) {
			VEKScene scene = main->context.GetCurrentScene();
			if (scene)
				wanted = VEKSource(vek_scene_get_source(scene));
		}
		if (wanted.Get() != source.Get()) {
			// The new source is raised before the old one is lowered, and nothing is counted while
			// the source stays the same.
			if (wanted)
				vek_source_inc_showing(wanted);
			if (source)
				vek_source_dec_showing(source);
			// The local source still refers to the old one here, so the swap does not release the
			// last reference while the lock is held.
			std::lock_guard<std::mutex> lock(window->sourceMutex);
			window->projectedSource = wanted;
		}
		source = wanted;
	}

	uint32_t contentCX, contentCY;
	ContentSize(source, contentCX, contentCY);
	Fit fit = FitContent(cx, cy, contentCX, contentCY);

	gs_viewport_push();
	gs_projection_push();
	// The viewport is in window pixels and the projection in content pixels, so the source draws
	// at its own size and is scaled to fit. The push and pop pairs restore the state for whatever
	// is drawn next.
	gs_set_viewport(fit.x, fit.y, (int)((float)contentCX * fit.scale),
			(int)((float)contentCY * fit.scale));
	gs_ortho(0.0f, (float)contentCX, 0.0f, (float)contentCY, -100.0f, 100.0f);

	if (source)
		vek_source_video_render(source);
	else
		vek_render_main_texture();

	gs_projection_pop();
	gs_viewport_pop();
}

void VEKProjector::DrawMultiview(void *data, uint32_t cx, uint32_t cy)
{
	auto *window = static_cast<VEKProjector *>(data);
	if (!window->drawReady || multiviewRebuilding)
		return;
	window->multiview->Render(cx, cy);
}

void VEKProjector::SourceRemovedHandler(void *data, calldata_t *)
{
	// The signal can come from another thread, and the owner answers CloseRequested by deleting
	// this window, so the call is moved to the UI thread.
	InvokeOnUIThread(static_cast<VEKProjector *>(data),
			 [](VEKProjector *projector) { projector->EscapeTriggered(); });
}

void VEKProjector::ShowOnMonitor(int monitor)
{
	const QList<QScreen *> screens = QGuiApplication::screens();
	// An index out of range changes nothing: the window keeps its present mode, geometry and
	// monitorIndex.
	if (monitor < 0 || monitor >= screens.size())
		return;
	monitorIndex = monitor;
	fullscreenScreen = screens[monitor];
	// Screen and geometry are set before going fullscreen, so the window fills the chosen screen
	// and not the one it was on.
	setScreen(fullscreenScreen);
	setGeometry(fullscreenScreen->geometry());
	showFullScreen();
	ApplyCursorRule();
}

void VEKProjector::ApplyCursorRule()
{
	bool hide = config_get_bool(Global(), "BasicWindow", "HideProjectorCursor");
	// The multiview keeps the arrow even when hiding is on, since clicks there pick scenes.
	if (hide && projectorType != ProjectorType::Multiview)
		setCursor(Qt::BlankCursor);
	else
		setCursor(Qt::ArrowCursor);
}

void VEKProjector::SetHideCursor()
{
	// A free window keeps its arrow whatever the setting says.
	if (monitorIndex == -1)
		return;
	ApplyCursorRule();
}

void VEKProjector::RefreshTitle(const QString &name)
{
	// Callers update monitorIndex first, as it picks between the windowed and the fullscreen
	// wording. Only sources and scenes add their name, as in "<text> - Camera"; a type outside the
	// switch shows the name alone.
	bool window = monitorIndex == -1;
	const char *key = nullptr;
	bool named = false;
	switch (projectorType) {
	case ProjectorType::Source:
		key = window ? "SourceWindow" : "SourceProjector";
		named = true;
		break;
	case ProjectorType::Scene:
		key = window ? "SceneWindow" : "SceneProjector";
		named = true;
		break;
	case ProjectorType::Preview:
		key = window ? "PreviewWindow" : "PreviewProjector";
		break;
	case ProjectorType::StudioProgram:
		key = window ? "StudioProgramWindow" : "StudioProgramProjector";
		break;
	case ProjectorType::Multiview:
		key = window ? "MultiviewWindowed" : "MultiviewProjector";
		break;
	}
	if (!key)
		setWindowTitle(name);
	else if (named)
		setWindowTitle(QTStr(key) + " - " + name);
	else
		setWindowTitle(QTStr(key));
}

void VEKProjector::RenameProjector(const QString &oldName, const QString &newName)
{
	// oldName is compared with newName only, not with the projected source, so the caller must
	// pick the right projector.
	if (oldName != newName)
		RefreshTitle(newName);
}

void VEKProjector::SetIsAlwaysOnTop(bool isAlwaysOnTop, bool isOverridden)
{
	onTop = isAlwaysOnTop;
	onTopOverridden = isOverridden;
	SetAlwaysOnTop(this, onTop);
}

void VEKProjector::AlwaysOnTopToggled(bool alwaysOnTop)
{
	// A choice made in this window's own menu is marked as an override of the global setting that
	// the constructor read.
	SetIsAlwaysOnTop(alwaysOnTop, true);
}

void VEKProjector::EscapeTriggered()
{
	emit CloseRequested();
}

void VEKProjector::OpenFullScreenProjector()
{
	// Saved only when leaving windowed mode, so a move from one screen to another keeps the
	// geometry to return to.
	if (!isFullScreen())
		windowedGeometry = geometry();
	QObject *action = sender();
	int monitor = action ? action->property("monitor").toInt() : 0;
	ShowOnMonitor(monitor);
	RefreshTitle(SourceName());
}

void VEKProjector::OpenWindowedProjector()
{
	showFullScreen();
	showNormal();
	setCursor(Qt::ArrowCursor);
	// A projector opened fullscreen has no earlier geometry and gets the default size.
	if (windowedGeometry.isNull())
		resize(480, 270);
	else
		setGeometry(windowedGeometry);
	// Cleared before the title is refreshed. From here SetHideCursor and ScreenRemoved leave the
	// window alone.
	monitorIndex = -1;
	RefreshTitle(SourceName());
	fullscreenScreen = nullptr;
}

void VEKProjector::ResizeToContent()
{
	VEKSource source = GetSource();
	uint32_t cx, cy;
	ContentSize(source, cx, cy);
	QSize size = this->size();
	// The offsets are the width of one bar, so taking off twice each removes both. A 1000 x 500
	// window with 1920 x 1080 content has x = 56 and becomes 888 x 500.
	Fit fit = FitContent((uint32_t)std::max(size.width(), 1),
			     (uint32_t)std::max(size.height(), 1), cx, cy);
	resize(size.width() - 2 * fit.x, size.height() - 2 * fit.y);
}

void VEKProjector::ScreenRemoved(QScreen *screen)
{
	// Only a projector that fills the removed screen closes; a free window stays open.
	if (monitorIndex >= 0 && fullscreenScreen == screen)
		EscapeTriggered();
}

void VEKProjector::ReloadMultiviewSettings()
{
	config_t *global = Global();
	uint8_t layout = (uint8_t)config_get_int(global, "BasicWindow", "MultiviewLayout");
	bool drawLabel = config_get_bool(global, "BasicWindow", "MultiviewDrawNames");
	bool drawSafeArea = config_get_bool(global, "BasicWindow", "MultiviewDrawAreas");
	// These two flags are static, so a reload by one multiview sets the click behaviour of them
	// all.
	multiviewClickSwitches = config_get_bool(global, "BasicWindow", "MultiviewMouseSwitch");
	multiviewDoubleClickTransitions =
	    config_get_bool(global, "BasicWindow", "TransitionOnDoubleClick");
	multiview->Update((MultiviewLayout)layout, drawLabel, drawSafeArea);
}

void VEKProjector::UpdateMultiviewProjectors()
{
	// Entering the graphics context waits for a frame in progress, so once the flag is set no
	// DrawMultiview is still using the old layout. The updates can then run outside the context.
	vek_enter_graphics();
	multiviewRebuilding = true;
	vek_leave_graphics();

	for (VEKProjector *projector : openMultiviews)
		projector->ReloadMultiviewSettings();

	vek_enter_graphics();
	multiviewRebuilding = false;
	vek_leave_graphics();
}

QMenu *VEKProjector::CreateContextMenu()
{
	auto *popup = new QMenu(this);
	auto *fullscreen = new QMenu(QTStr("Fullscreen"), popup);
	fullscreen->setObjectName("Fullscreen");
	ProjectorMenus::AddProjectorMenuMonitors(fullscreen, this,
						 &VEKProjector::OpenFullScreenProjector);
	popup->addMenu(fullscreen);
	if (monitorIndex >= 0)
		popup->addAction(QTStr("Windowed"), this, &VEKProjector::OpenWindowedProjector);
	else if (!isMaximized())
		popup->addAction(QTStr("ResizeProjectorWindowToContent"), this,
				 &VEKProjector::ResizeToContent);
	QAction *top = popup->addAction(QTStr("Basic.MainMenu.View.AlwaysOnTop"));
	top->setCheckable(true);
	// Set before the signal is connected; otherwise opening the menu on a window that is on top
	// would count as an override.
	top->setChecked(onTop);
	connect(top, &QAction::toggled, this, &VEKProjector::AlwaysOnTopToggled);
	popup->addAction(QTStr("Close"), this, &VEKProjector::EscapeTriggered);
	return popup;
}

void VEKProjector::mousePressEvent(QMouseEvent *event)
{
	VEKQTDisplay::mousePressEvent(event);
	const Program *main = program;

	if (event->button() == Qt::RightButton) {
		std::unique_ptr<QMenu> popup(CreateContextMenu());
		popup->exec(QCursor::pos());
		return;
	}

	if (event->button() != Qt::LeftButton || projectorType != ProjectorType::Multiview ||
	    !multiviewClickSwitches || !main)
		return;
	// A click outside the scenes finds no source and changes nothing, and neither does a click on
	// the scene that is already current.
	VEKSource scene = multiview->GetSourceByPosition(event->pos().x(), event->pos().y());
	if (!scene)
		return;
	VEKScene current = main->context.GetCurrentScene();
	if (!current || vek_scene_get_source(current) != scene.Get())
		main->context.SetCurrentScene(scene, false);
}

void VEKProjector::mouseDoubleClickEvent(QMouseEvent *event)
{
	VEKQTDisplay::mouseDoubleClickEvent(event);
	// The first press of the double click has already gone through mousePressEvent, which may have
	// made the scene current. This step sends it to the program, and needs both settings and
	// studio mode.
	if (event->button() != Qt::LeftButton || projectorType != ProjectorType::Multiview ||
	    !multiviewClickSwitches || !multiviewDoubleClickTransitions)
		return;
	const Program *main = program;
	if (!main || !main->studio.StudioModeActive())
		return;
	VEKSource scene = multiview->GetSourceByPosition(event->pos().x(), event->pos().y());
	if (scene && scene.Get() != main->studio.GetProgramSource().Get())
		main->studio.TransitionToScene(scene, false, false, 0, false, false);
}

void VEKProjector::closeEvent(QCloseEvent *event)
{
	// Closing by the window frame tells the owner in the same way as Escape does.
	EscapeTriggered();
	event->accept();
}
