/*
 * Builds a form from a property sheet and carries each edit back into the settings the view shares
 * with its owner. ReloadProperties fetches a new sheet from the provider, and RefreshProperties
 * rebuilds the rows from the sheet at hand. An editor's change reaches ControlChanged, which
 * snapshots the settings, stores the value, restarts the quiet timer, runs the immediate callback
 * and may queue another rebuild. Controllers point into the view and the sheet, so they have to go
 * before the sheet is destroyed or the settings are released.
 */
#include "widgets/properties-view.hpp"
#include "widgets/frame-rate-editor.hpp"
#include "vek-app.hpp"

#include <util/base.h>

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPalette>
#include <QPushButton>
#include <QLabel>
#include <QMetaObject>
#include <QResizeEvent>
#include <QScrollBar>

using namespace std;

// The wait starts over with each change: edits of one row at 0, 200 and 400 ms give a single
// deferred apply at about 900 ms.
std::chrono::milliseconds VEKPropertiesView::applyDelay{500};

namespace
{

/* The help icon after a label's text; each "\t" is one tab. */
const char *const help_label_format =
    "<html>%1 <img src='%2' style=' \t\t\t\tvertical-align: bottom;  \t\t\t\t' /></html>";
const char *const help_icon_format =
    "<html> <img src='%1' style=' \t\t\t\tvertical-align: bottom;  \t\t\t\t' /></html>";

} // namespace

VEKPropertiesView::HeldObject::HeldObject(const VEKPropertiesView *view)
{
	if (view->objectRef)
		strong = vek_weak_object_get_object(view->objectRef);
	// With an object reference, plainObject is null, so an object that has gone leaves obj null
	// and callers must test it.
	obj = strong ? strong : view->plainObject;
}

VEKPropertiesView::HeldObject::~HeldObject()
{
	if (strong)
		vek_object_release(strong);
}

/* ------------------------------------------------------------------------- */
/* The view */

VEKPropertiesView::VEKPropertiesView(vek_data_t *settings_, vek_object_t *obj,
				     PropertiesSheetProvider provider,
				     PropertiesDeferredApply deferred,
				     PropertiesImmediateApply immediate, int labelMinWidth_)
    : settings(settings_), objectRef(vek_object_get_weak_object(obj)), sheetProvider(provider),
      deferredApply(deferred), immediateApply(immediate), labelMinWidth(labelMinWidth_)
{
	// The view holds its own reference to the settings until its destructor releases it.
	vek_data_addref(settings);
	setFrameShape(QFrame::NoFrame);
	/* The first build waits until the owner has placed the view. */
	QMetaObject::invokeMethod(
	    this, [this] { ReloadProperties(); }, Qt::QueuedConnection);
}

VEKPropertiesView::VEKPropertiesView(PlainObject, vek_data_t *settings_, void *obj,
				     PropertiesSheetProvider provider,
				     PropertiesDeferredApply deferred,
				     PropertiesImmediateApply immediate, int labelMinWidth_)
    : settings(settings_), plainObject(obj), sheetProvider(provider), deferredApply(deferred),
      immediateApply(immediate), labelMinWidth(labelMinWidth_)
{
	vek_data_addref(settings);
	setFrameShape(QFrame::NoFrame);
	QMetaObject::invokeMethod(
	    this, [this] { ReloadProperties(); }, Qt::QueuedConnection);
}

// Type mode has no object and no apply callbacks: edits reach only the settings and the Changed
// signal. A null type becomes an empty text.
VEKPropertiesView::VEKPropertiesView(vek_data_t *settings_, const char *type,
				     PropertiesSheetProvider provider, int labelMinWidth_)
    : settings(settings_), typeId(type ? type : ""), sheetProvider(provider),
      labelMinWidth(labelMinWidth_)
{
	vek_data_addref(settings);
	setFrameShape(QFrame::NoFrame);
	QMetaObject::invokeMethod(
	    this, [this] { ReloadProperties(); }, Qt::QueuedConnection);
}

/* The controllers go while the object and the settings are still here: a
 * pending burst is applied on the way. */
VEKPropertiesView::~VEKPropertiesView()
{
	focusPropertyName.clear();
	// Destroying a controller can run DeferredApply, which reads objectRef and settings, so both
	// are released only after this.
	controllers.clear();
	typeId.clear();
	vek_weak_object_release(objectRef);
	vek_data_release(settings);
	vek_properties_destroy(sheet);
}

void VEKPropertiesView::ReloadProperties()
{
	vek_properties_t *old = nullptr;
	if (objectRef || plainObject) {
		// Holds the object for the whole provider call. If it has gone, old stays null and the
		// rows are rebuilt from the sheet already held.
		HeldObject held(this);
		/* Gone: the previous sheet stays. */
		if (held.obj) {
			old = sheet;
			sheet = sheetProvider(held.obj);
		}
	} else {
		old = sheet;
		sheet = sheetProvider((void *)typeId.c_str());
		/* The modified callbacks set visibility and enabled states. */
		vek_properties_apply_settings(sheet, settings);
	}

	// Set before the rebuild, so a burst that is still pending when the old controllers go is
	// judged by the new sheet's flag.
	updatesDeferred = (vek_properties_get_flags(sheet) & VEK_PROPERTIES_DEFER_UPDATE) != 0;
	RefreshProperties();
	/* The old rows, which point into it, are gone now. */
	vek_properties_destroy(old);
}

void VEKPropertiesView::RefreshProperties()
{
	// Replacing the container loses the scroll position, so it is read here and put back once the
	// new one is in place.
	int h = horizontalScrollBar() ? horizontalScrollBar()->value() : 0;
	int v = verticalScrollBar() ? verticalScrollBar()->value() : 0;

	/* A controller with a pending burst applies it as it goes. */
	controllers.clear();

	containerWidget = new QWidget();
	containerWidget->setObjectName("PropertiesContainer");
	auto *layout = new QFormLayout(containerWidget);
	layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
	layout->setLabelAlignment(Qt::AlignRight);

	vek_property_t *property = vek_properties_first(sheet);
	// Only a sheet without any property gets the notice below; one whose properties are all hidden
	// shows a blank form.
	bool empty = property == nullptr;
	while (property) {
		BuildPropertyRow(property, layout);
		vek_property_next(&property);
	}

	/* Enter belongs to the dialog's default button: a focused font or
	 * colour button would open its picker on it. Space still presses them. */
	for (QPushButton *button : containerWidget->findChildren<QPushButton *>())
		button->setAutoDefault(false);

	/* The old container and every old editor are deleted here. */
	setWidgetResizable(true);
	setWidget(containerWidget);
	if (horizontalScrollBar())
		horizontalScrollBar()->setValue(h);
	if (verticalScrollBar())
		verticalScrollBar()->setValue(v);
	setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

	// The name serves one rebuild only. Were it kept, a property hidden this time could take the
	// focus in some later rebuild.
	focusPropertyName.clear();
	if (focusField) {
		focusField->setFocus(Qt::OtherFocusReason);
		focusField = nullptr;
	}

	if (empty)
		layout->addRow(new QLabel(QTStr("Basic.PropertiesWindow.NoProperties")));

	emit PropertiesRefreshed();
}

void VEKPropertiesView::SignalChanged()
{
	emit Changed();
}

void VEKPropertiesView::resizeEvent(QResizeEvent *event)
{
	emit PropertiesResized();
	VScrollArea::resizeEvent(event);
}

QString VEKPropertiesView::HelpIconPath() const
{
#ifdef VEK_WIDGETS_PLUGIN_COPY
	/* A plug-in's copy has no program class to ask: the palette tells. */
	bool dark = qApp->palette().color(QPalette::Window).lightness() < 128;
#else
	// The cast gives null under another application class, and the icon for a light theme is then
	// used.
	auto *app = qobject_cast<VEKApp *>(qApp);
	bool dark = app && app->IsDarkTheme();
#endif
	return dark ? ":/res/images/help_light.svg" : ":/res/images/help.svg";
}

WidgetInfo *VEKPropertiesView::NewController(vek_property_t *property, QWidget *editor)
{
	auto *info = new WidgetInfo(this, property, editor);
	// The view owns the controller until the next rebuild or its own end. Destroying it also cuts
	// its signal connections, so an editor that outlives it for a moment cannot call into it.
	controllers.emplace_back(info);
	editor->setToolTip(QT_UTF8(vek_property_long_description(property)));
	return info;
}

// A builder either returns a field, which is placed at the end here, or adds its own row and hands
// back only the label. The label is styled before the field is tested, so both kinds get the
// warning colour, minimum width and disabled look.
void VEKPropertiesView::BuildPropertyRow(vek_property_t *property, QFormLayout *layout)
{
	if (!vek_property_visible(property))
		return;

	enum vek_property_type type = vek_property_get_type(property);
	QLabel *label = nullptr;
	QWidget *field = nullptr;
	bool warning = false;

	switch (type) {
	case VEK_PROPERTY_BOOL:
		field = BuildCheckBox(property);
		break;
	case VEK_PROPERTY_INT:
		BuildIntRow(property, layout, label);
		break;
	case VEK_PROPERTY_FLOAT:
		BuildFloatRow(property, layout, label);
		break;
	case VEK_PROPERTY_TEXT:
		field = BuildTextEditor(property, layout, label);
		break;
	case VEK_PROPERTY_PATH:
		BuildPathRow(property, layout, label);
		break;
	case VEK_PROPERTY_LIST:
		field = BuildListEditor(property, warning);
		break;
	case VEK_PROPERTY_COLOR:
		BuildColorRow(property, layout, label, false);
		break;
	case VEK_PROPERTY_BUTTON:
		field = BuildButton(property);
		break;
	case VEK_PROPERTY_FONT:
		BuildFontRow(property, layout, label);
		break;
	case VEK_PROPERTY_EDITABLE_LIST:
		BuildEditableListRow(property, layout, label);
		break;
	case VEK_PROPERTY_FRAME_RATE:
		BuildFrameRateRow(property, layout, label, warning);
		break;
	case VEK_PROPERTY_GROUP:
		BuildGroupRow(property, layout);
		// A group leaves here, so none of the label, enabled and help steps below apply to it.
		return;
	case VEK_PROPERTY_COLOR_ALPHA:
		BuildColorRow(property, layout, label, true);
		break;
	default: /* invalid, button group, unknown */
		return;
	}

	// The text builder may instead have made its own row and label; field is then null and that
	// label is kept.
	if (field && (type == VEK_PROPERTY_TEXT || type == VEK_PROPERTY_LIST))
		label = new QLabel(QT_UTF8(vek_property_description(property)));

	const bool enabled = vek_property_enabled(property);
	if (label) {
		if (warning)
			label->setStyleSheet("QLabel { color: red; }");
		if (labelMinWidth) {
			label->setMinimumWidth(labelMinWidth);
			label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
		}
		if (!enabled)
			label->setEnabled(false);
	}
	/* Builders that added their row themselves. */
	if (!field)
		return;

	if (!enabled)
		field->setEnabled(false);

	if (const char *longDesc = vek_property_long_description(property)) {
		QString icon = HelpIconPath();
		if (label) {
			label->setText(QString(help_label_format).arg(label->text(), icon));
			label->setToolTip(QT_UTF8(longDesc));
		} else if (type == VEK_PROPERTY_BOOL) {
			auto *check = static_cast<QCheckBox *>(field);
			check->setText(QT_UTF8(vek_property_description(property)));
			check->setToolTip(QT_UTF8(longDesc));

			// The check box was disabled before being wrapped, so the help icon beside it stays
			// enabled even when the property is not.
			auto *wrapper = new QWidget();
			auto *box = new QHBoxLayout(wrapper);
			box->setContentsMargins(0, 0, 0, 0);
			box->setSpacing(0);
			box->setAlignment(Qt::AlignLeft);
			auto *help = new QLabel(QString(help_icon_format).arg(icon));
			help->setToolTip(QT_UTF8(longDesc));
			box->addWidget(check);
			box->addWidget(help);
			field = wrapper;
		}
	}

	layout->addRow(label, field);

	if (!focusPropertyName.empty() && focusPropertyName == vek_property_name(property))
		focusField = field;
}

/* ------------------------------------------------------------------------- */
/* The controller's change flow */

WidgetInfo::WidgetInfo(VEKPropertiesView *view_, vek_property_t *property_, QWidget *editor_)
    : view(view_), property(property_), editor(editor_)
{
}

/* A burst still pending is applied now, with its snapshot. */
WidgetInfo::~WidgetInfo()
{
	// The timer deletes itself after firing, and the QPointer then reads null. Between firing and
	// deletion applyPending is already false, which prevents a second apply.
	if (applyTimer) {
		applyTimer->stop();
		if (applyPending)
			DeferredApply();
		applyTimer->deleteLater();
	}
	vek_data_release(settingsBefore);
}

void WidgetInfo::TakeSettingsSnapshot()
{
	// Later changes in a burst keep the first snapshot: for 10, 11, 12 in quick succession the
	// callback gets 10 as before and 12 as now.
	if (applyPending)
		return;
	vek_data_release(settingsBefore);
	settingsBefore = vek_data_create();
	vek_data_apply(settingsBefore, view->settings);
}

void WidgetInfo::DeferredApply()
{
	VEKPropertiesView::HeldObject held(view);
	if (held.obj && view->deferredApply && !view->updatesDeferred)
		view->deferredApply(held.obj, settingsBefore, view->settings);
	// Cleared even when no callback ran, so the next change starts a new burst with a new snapshot
	// and timer.
	applyPending = false;
}

// Runs on each change of the editor. Returning early from the switch skips the timer, the
// immediate callback, Changed and the modified check.
void WidgetInfo::ControlChanged()
{
	const char *setting = vek_property_name(property);
	enum vek_property_type type = vek_property_get_type(property);

	/* The editable list took its snapshot before it stored. */
	if (type != VEK_PROPERTY_EDITABLE_LIST)
		TakeSettingsSnapshot();

	switch (type) {
	case VEK_PROPERTY_INVALID:
	case VEK_PROPERTY_BUTTON_GROUP:
		return;
	case VEK_PROPERTY_FRAME_RATE:
		// Nothing was stored, so no burst begins. The snapshot just taken does no harm: with
		// applyPending still false, the next change replaces it.
		if (!StoreFrameRate(editor, setting, view->settings))
			return;
		break;
	case VEK_PROPERTY_BUTTON:
		RunButton();
		return;
	case VEK_PROPERTY_BOOL:
		BoolChanged(setting);
		break;
	case VEK_PROPERTY_INT:
		IntChanged(setting);
		break;
	case VEK_PROPERTY_FLOAT:
		FloatChanged(setting);
		break;
	case VEK_PROPERTY_TEXT:
		TextChanged(setting);
		break;
	case VEK_PROPERTY_LIST:
		StoreListChoice(setting);
		break;
	case VEK_PROPERTY_GROUP:
		GroupChanged(setting);
		break;
	case VEK_PROPERTY_PATH:
		if (!PickPath(setting))
			return;
		break;
	case VEK_PROPERTY_COLOR:
	case VEK_PROPERTY_COLOR_ALPHA:
		if (!PickColor(setting, type == VEK_PROPERTY_COLOR_ALPHA))
			return;
		break;
	case VEK_PROPERTY_FONT:
		if (!PickFont(setting))
			return;
		break;
	default: /* the editable list stored its array itself */
		break;
	}

	if (!applyPending) {
		applyPending = true;
		applyTimer = new QTimer();
		applyTimer->setSingleShot(true);
		// Connected before deleteLater, so the apply runs first. The lambda uses this controller,
		// whose destructor therefore has to stop the timer.
		connect(
		    applyTimer, &QTimer::timeout, applyTimer, [this] { DeferredApply(); },
		    Qt::DirectConnection);
		connect(applyTimer, &QTimer::timeout, applyTimer, &QObject::deleteLater,
			Qt::DirectConnection);
	}
	if (applyTimer) {
		applyTimer->stop();
		applyTimer->start(VEKPropertiesView::applyDelay);
	} else {
		blog(LOG_DEBUG, "No update timer or no callback!");
	}

	{
		// The block drops the strong reference before Changed is emitted, so listeners do not run
		// while this call keeps the object alive.
		VEKPropertiesView::HeldObject held(view);
		if (view->immediateApply && !view->updatesDeferred && held.obj)
			view->immediateApply(held.obj, view->settings);
	}

	emit view->Changed();

	// A true result asks for a rebuild because the callback altered the sheet, for instance by
	// showing or hiding a property.
	if (vek_property_modified(property, view->settings)) {
		view->focusPropertyName = setting;
		// Queued because the rebuild destroys this controller and the editor whose signal may
		// still be running. It also applies the pending burst at once, without waiting out the
		// delay. With the view as context, the call is dropped if the view goes first.
		QMetaObject::invokeMethod(
		    view, [v = view] { v->RefreshProperties(); }, Qt::QueuedConnection);
	}
}
