/*
 * Shows the top selected scene item in the bar and picks a toolbar by the source's output flags
 * and kind id. Updates run through UpdateContextBar, called directly, queued for a later event
 * loop pass, or queued by a width change that crosses a class boundary. It reads the selection
 * afresh each time and keeps the existing toolbar while that still belongs to the same source,
 * unless forced. A toolbar goes through construction, then Init for the combo kinds, then Attach,
 * before it enters the layout.
 */
#include "scene-editing/context-bar.hpp"
#include "scene-editing/context-bar-controls.hpp"
#include "main-window/source-tree.hpp"
#include "scene-editing/media-controls.hpp"
#include "vek-app.hpp"

#include <QLabel>
#include <QLayout>
#include <QMetaObject>
#include <QPushButton>

#include <cstring>

namespace
{

// Stored as a plain int in contextBarWidth, whose initial 2 means Wide.
enum ContextBarWidth { Narrow = 0, Medium = 1, Wide = 2 };

bool IsOneOf(const char *id, std::initializer_list<const char *> ids)
{
	for (const char *candidate : ids)
		if (strcmp(id, candidate) == 0)
			return true;
	return false;
}

/* The toolbar for the source's kind, parented to the bar's toolbar area;
 * null for kinds without one. */
QWidget *MakeKindToolbar(QWidget *area, vek_source_t *source)
{
	const char *id = vek_source_get_unversioned_id(source);
	uint32_t flags = vek_source_get_output_flags(source);

	// Tested before the kind ids, so a source with this flag gets media controls whatever its id.
	// An ffmpeg_source that does not play a local file gets no toolbar at all.
	if (flags & VEK_SOURCE_CONTROLLABLE_MEDIA) {
		if (strcmp(id, "ffmpeg_source") == 0) {
			VEKData settings(vek_source_get_settings(source), VEKTakeRef{});
			if (!vek_data_get_bool(settings, "is_local_file"))
				return nullptr;
		}
		auto *controls = new MediaControls(area);
		controls->SetSource(VEKSource(source));
		return controls;
	}

	// Init is virtual and would not reach the derived override from the base constructor, so it
	// runs on the finished object.
	auto init = [](ComboSelectToolbar *toolbar) {
		toolbar->Init();
		return toolbar;
	};
	if (strcmp(id, "browser_source") == 0)
		return new BrowserToolbar(area, source);
	if (IsOneOf(id, {"wasapi_input_capture", "wasapi_output_capture", "coreaudio_input_capture",
			 "coreaudio_output_capture", "pulse_input_capture", "pulse_output_capture",
			 "alsa_input_capture"}))
		return init(new AudioCaptureToolbar(area, source));
	if (strcmp(id, "wasapi_process_output_capture") == 0)
		return init(new ApplicationAudioCaptureToolbar(area, source));
	if (IsOneOf(id, {"window_capture", "xcomposite_input"}))
		return init(new WindowCaptureToolbar(area, source));
	if (IsOneOf(id, {"monitor_capture", "display_capture", "xshm_input"}))
		return init(new DisplayCaptureToolbar(area, source));
	if (strcmp(id, "dshow_input") == 0)
		return new DeviceCaptureToolbar(area, source);
	if (strcmp(id, "game_capture") == 0)
		return new GameCaptureToolbar(area, source);
	if (strcmp(id, "picture_source") == 0)
		return new PictureSourceToolbar(area, source);
	if (strcmp(id, "color_source") == 0)
		return new ColorSourceToolbar(area, source);
	if (IsOneOf(id, {"text_ft2_source", "text_gdiplus"}))
		return new TextSourceToolbar(area, source);
	return nullptr;
}

/* That toolbar, its undo entries through the context and the bar. */
QWidget *MakeToolbar(QWidget *area, vek_source_t *source, ProgramContext &context, ContextBar &bar)
{
	QWidget *made = MakeKindToolbar(area, source);
	// The cast yields null for a null widget, for MediaControls and for DeviceCaptureToolbar,
	// which therefore skip Attach.
	if (auto *toolbar = qobject_cast<SourceToolbar *>(made))
		toolbar->Attach(context, bar);
	return made;
}

/* A toolbar of another source, or one that is rebuilt every time. */
bool ToolbarIsStale(QWidget *widget, vek_source_t *source)
{
	// When the toolbar's source is gone, GetSource gives null, which differs from the selected
	// source and so counts as stale.
	if (auto *toolbar = qobject_cast<SourceToolbar *>(widget))
		return toolbar->GetSource().Get() != source;
	if (auto *controls = qobject_cast<MediaControls *>(widget))
		return controls->GetSource().Get() != source;
	// Reached by DeviceCaptureToolbar and by a null widget, so an empty area makes the next update
	// try to build a toolbar.
	return true;
}

} // namespace

ContextBar::ContextBar(ProgramContext &context_, Window *window_, const Widgets &widgets_)
    : context(context_), window(window_), widgets(widgets_)
{
}

void ContextBar::ClearContextBar()
{
	// Takes the item out of the layout and hands over its ownership; null when the area is empty.
	QLayoutItem *item = widgets.toolbarArea->layout()->takeAt(0);
	if (!item)
		return;
	/* At once, not deferred: a slot of the toolbar that waits in a modal
	 * dialog checks its guarded pointer when the dialog returns. */
	QWidget *widget = item->widget();
	// A layout item does not own its widget, so both are deleted, the widget pointer having been
	// read first.
	delete item;
	delete widget;
}

void ContextBar::UpdateContextBar(bool force)
{
	if (!widgets.container->isVisible() && !force)
		return;

	// Held until the function returns, as source below is a raw pointer obtained from it.
	VEKSceneItem item = widgets.sources->GetStm()->ItemAt(widgets.sources->FirstSelectedRow());
	vek_source_t *source = item ? vek_sceneitem_get_source(item) : nullptr;

	if (!source) {
		ClearContextBar();
		widgets.sourceIcon->hide();
		widgets.sourceIconSpacer->show();
		widgets.sourceLabel->setText(QTStr("ContextBar.NoSelectedSource"));
		widgets.filtersButton->setEnabled(false);
		widgets.propertiesButton->setEnabled(false);
		widgets.interactButton->setVisible(false);
	} else {
		QLayoutItem *current = widgets.toolbarArea->layout()->itemAt(0);
		bool stale = ToolbarIsStale(current ? current->widget() : nullptr, source);
		uint32_t flags = vek_source_get_output_flags(source);
		widgets.interactButton->setVisible((flags & VEK_SOURCE_INTERACTION) != 0);

		// Drops even a current toolbar. Once the window widens again, the empty area reads as
		// stale and the toolbar is rebuilt.
		if (contextBarWidth == Narrow) {
			ClearContextBar();
		} else if (stale || force) {
			// Cleared before adding, so the new toolbar lands at position 0, where the stale check
			// and ClearContextBar look for it.
			ClearContextBar();
			if (QWidget *toolbar =
				MakeToolbar(widgets.toolbarArea, source, context, *this))
				widgets.toolbarArea->layout()->addWidget(toolbar);
		}

		QIcon icon = window->ContextSourceIcon(vek_source_get_unversioned_id(source));
		widgets.sourceIcon->setPixmap(icon.pixmap(16, 16));
		widgets.sourceIconSpacer->hide();
		widgets.sourceIcon->show();

		widgets.sourceLabel->setText(QT_UTF8(vek_source_get_name(source)));
		widgets.filtersButton->setEnabled(true);
		widgets.propertiesButton->setEnabled(vek_source_configurable(source));
	}

	bool wide = contextBarWidth == Wide;
	widgets.propertiesButton->setText(wide ? QTStr("Properties") : QString());
	widgets.filtersButton->setText(wide ? QTStr("Filters") : QString());
	widgets.interactButton->setText(wide ? QTStr("Interact") : QString());
}

void ContextBar::UpdateContextBarDeferred(bool force)
{
	// With this as context object, Qt discards the queued call if the bar is destroyed first.
	QMetaObject::invokeMethod(
	    this, [this, force] { UpdateContextBar(force); }, Qt::QueuedConnection);
}

void ContextBar::UpdateContextBarVisibility()
{
	int width = widgets.centralWidget->width();
	// 740 gives Wide, 739 and 600 give Medium, 599 gives Narrow.
	int widthClass = width >= 740 ? Wide : width > 599 ? Medium : Narrow;
	if (widthClass == contextBarWidth)
		return;
	// Stored even while the bar is hidden and the queued update returns early; a later forced
	// update then uses the right class.
	contextBarWidth = widthClass;
	QMetaObject::invokeMethod(
	    this, [this] { UpdateContextBar(false); }, Qt::QueuedConnection);
}

void ContextBar::ShowContextBar()
{
	SetContextBarVisible(true);
}

void ContextBar::HideContextBar()
{
	SetContextBarVisible(false);
}

bool ContextBar::ContextBarHidden() const
{
	// Unlike isVisible, this stays false when just a parent window is hidden.
	return widgets.container->isHidden();
}

void ContextBar::SetContextBarVisible(bool visible)
{
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "ShowContextToolbars", visible);
	widgets.container->setVisible(visible);
	// Forced, because updates are skipped while the bar is hidden and its content may be out of
	// date when shown.
	UpdateContextBar(true);
}

void ContextBar::SetListboxToolbarsVisible(bool visible)
{
	widgets.sourcesToolbar->setVisible(visible);
	widgets.scenesToolbar->setVisible(visible);
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "ShowListboxToolbars", visible);
}
