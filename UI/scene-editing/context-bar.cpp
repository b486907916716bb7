/* The context bar under the preview: the selected item's icon, name,
 * toolbar or media controls and its buttons, fitted to the window's width.
 * UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "scene-editing/context-bar-controls.hpp"
#include "scene-editing/media-controls.hpp"
#include "vek-app.hpp"

#include <QLayout>
#include <QMetaObject>

#include <cstring>

namespace
{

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
QWidget *MakeToolbar(QWidget *area, vek_source_t *source)
{
	const char *id = vek_source_get_unversioned_id(source);
	uint32_t flags = vek_source_get_output_flags(source);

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

/* A toolbar of another source, or one that is rebuilt every time. */
bool ToolbarIsStale(QWidget *widget, vek_source_t *source)
{
	if (auto *toolbar = qobject_cast<SourceToolbar *>(widget))
		return toolbar->GetSource().Get() != source;
	if (auto *controls = qobject_cast<MediaControls *>(widget))
		return controls->GetSource().Get() != source;
	return true;
}

} // namespace

void VEKBasic::ClearContextBar()
{
	QLayoutItem *item = ui->emptySpace->layout()->takeAt(0);
	if (!item)
		return;
	/* At once, not deferred: a slot of the toolbar that waits in a modal
	 * dialog checks its guarded pointer when the dialog returns. */
	QWidget *widget = item->widget();
	delete item;
	delete widget;
}

void VEKBasic::UpdateContextBar(bool force)
{
	if (!ui->contextContainer->isVisible() && !force)
		return;

	VEKSceneItem item = ui->sources->GetStm()->ItemAt(Sources().FirstSelectedSourceRow());
	vek_source_t *source = item ? vek_sceneitem_get_source(item) : nullptr;

	if (!source) {
		ClearContextBar();
		ui->contextSourceIcon->hide();
		ui->contextSourceIconSpacer->show();
		ui->contextSourceLabel->setText(QTStr("ContextBar.NoSelectedSource"));
		ui->sourceFiltersButton->setEnabled(false);
		ui->sourcePropertiesButton->setEnabled(false);
		ui->sourceInteractButton->setVisible(false);
	} else {
		QLayoutItem *current = ui->emptySpace->layout()->itemAt(0);
		bool stale = ToolbarIsStale(current ? current->widget() : nullptr, source);
		uint32_t flags = vek_source_get_output_flags(source);
		ui->sourceInteractButton->setVisible((flags & VEK_SOURCE_INTERACTION) != 0);

		if (contextBarWidth == Narrow) {
			ClearContextBar();
		} else if (stale || force) {
			ClearContextBar();
			if (QWidget *toolbar = MakeToolbar(ui->emptySpace, source))
				ui->emptySpace->layout()->addWidget(toolbar);
		}

		const char *id = vek_source_get_unversioned_id(source);
		QIcon icon = strcmp(id, "scene") == 0   ? GetSceneIcon()
			     : strcmp(id, "group") == 0 ? GetGroupIcon()
							: GetSourceIcon(id);
		ui->contextSourceIcon->setPixmap(icon.pixmap(16, 16));
		ui->contextSourceIconSpacer->hide();
		ui->contextSourceIcon->show();

		ui->contextSourceLabel->setText(QT_UTF8(vek_source_get_name(source)));
		ui->sourceFiltersButton->setEnabled(true);
		ui->sourcePropertiesButton->setEnabled(vek_source_configurable(source));
	}

	bool wide = contextBarWidth == Wide;
	ui->sourcePropertiesButton->setText(wide ? QTStr("Properties") : QString());
	ui->sourceFiltersButton->setText(wide ? QTStr("Filters") : QString());
	ui->sourceInteractButton->setText(wide ? QTStr("Interact") : QString());
}

void VEKBasic::UpdateContextBarDeferred(bool force)
{
	QMetaObject::invokeMethod(
	    this, [this, force] { UpdateContextBar(force); }, Qt::QueuedConnection);
}

void VEKBasic::UpdateContextBarVisibility()
{
	int width = ui->centralwidget->width();
	int widthClass = width >= 740 ? Wide : width > 599 ? Medium : Narrow;
	if (widthClass == contextBarWidth)
		return;
	contextBarWidth = widthClass;
	QMetaObject::invokeMethod(
	    this, [this] { UpdateContextBar(false); }, Qt::QueuedConnection);
}

void VEKBasic::ShowContextBar()
{
	SetContextBarVisible(true);
}

void VEKBasic::HideContextBar()
{
	SetContextBarVisible(false);
}

bool VEKBasic::ContextBarHidden() const
{
	return ui->contextContainer->isHidden();
}

void VEKBasic::SetContextBarVisible(bool visible)
{
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "ShowContextToolbars", visible);
	ui->contextContainer->setVisible(visible);
	UpdateContextBar(true);
}

void VEKBasic::SetListboxToolbarsVisible(bool visible)
{
	ui->sourcesToolbar->setVisible(visible);
	ui->scenesToolbar->setVisible(visible);
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "ShowListboxToolbars", visible);
}
