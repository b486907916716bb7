/*
 * Keeps a list row and its source in step in both directions. A click on the box sets the source's
 * enabled state, while the core's enable and rename signals come back through static handlers that
 * hand the new value to the widget on the UI thread. The delegate paints the item itself, then
 * recolours the row widget laid over it when the row's active or selected state has changed.
 */
#include "widgets/visibility-item-widget.hpp"
#include "vek-app.hpp"
#include "app-core/ui-tasks.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>

VisibilityItemWidget::VisibilityItemWidget(vek_source_t *source_) : source(source_)
{
	signal_handler_t *handler = vek_source_get_signal_handler(source);
	enabledSignal.Connect(handler, "enable", OnEnable, this);
	renamedSignal.Connect(handler, "rename", OnRename, this);

	vis = new VisibilityCheckBox();
	vis->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
	vis->setChecked(vek_source_enabled(source));

	label = new QLabel(QT_UTF8(vek_source_get_name(source)));
	label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

	auto *layout = new QHBoxLayout();
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(vis);
	layout->addWidget(label);
	setLayout(layout);

	/* The list's selection shows through. */
	setStyleSheet("background-color: rgba(255, 255, 255, 0);");

	// setChecked does not emit clicked, so SourceEnabled can update the box without writing the
	// state back to the source.
	connect(vis, &QAbstractButton::clicked, this, &VisibilityItemWidget::VisibilityClicked);
}

void VisibilityItemWidget::OnEnable(void *param, calldata_t *data)
{
	// Copied out here because the lambda may run after the signal call, and the calldata with it,
	// has ended.
	const bool enabled = calldata_bool(data, "enabled");
	InvokeOnUIThread(
	    static_cast<VisibilityItemWidget *>(param),
	    [enabled](auto *target) { target->SourceEnabled(enabled); }, Qt::AutoConnection);
}

void VisibilityItemWidget::OnRename(void *param, calldata_t *data)
{
	const QString name = QT_UTF8(calldata_string(data, "new_name"));
	InvokeOnUIThread(
	    static_cast<VisibilityItemWidget *>(param),
	    [name](auto *target) { target->SourceRenamed(name); }, Qt::AutoConnection);
}

void VisibilityItemWidget::VisibilityClicked(bool visible)
{
	vek_source_set_enabled(source, visible);
}

void VisibilityItemWidget::SourceEnabled(bool enabled)
{
	if (vis->isChecked() != enabled)
		vis->setChecked(enabled);
}

void VisibilityItemWidget::SourceRenamed(QString name)
{
	if (label->text() != name)
		label->setText(name);
}

VisibilityItemDelegate::VisibilityItemDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

void VisibilityItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
				   const QModelIndex &index) const
{
	QStyledItemDelegate::paint(painter, option, index);

	auto *list = qobject_cast<QListWidget *>(parent());
	if (!list)
		return;
	auto *row = qobject_cast<VisibilityItemWidget *>(list->itemWidget(list->item(index.row())));
	if (!row)
		return;

	const bool active = option.state.testFlag(QStyle::State_Active);
	const bool selected = option.state.testFlag(QStyle::State_Selected);

	// Setting a palette and a style sheet asks for another repaint, so doing it on every paint
	// would keep the list repainting.
	if (active == row->active && selected == row->selected)
		return;

	const QColor color = list->palette().color(active ? QPalette::Active : QPalette::Inactive,
						   QPalette::WindowText);
	QPalette pal = row->vis->palette();
	pal.setColor(QPalette::WindowText, color);
	row->vis->setPalette(pal);
	row->label->setStyleSheet(QString("color: %1;").arg(color.name()));
	row->active = active;
	row->selected = selected;
}

bool VisibilityItemDelegate::eventFilter(QObject *object, QEvent *event)
{
	if (!object || !object->isWidgetType())
		return false;
	if (event->type() == QEvent::KeyPress) {
		// The base class takes these keys as the end of an edit; returning false leaves them to
		// move the focus.
		const int key = static_cast<QKeyEvent *>(event)->key();
		if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
			return false;
	}
	return QStyledItemDelegate::eventFilter(object, event);
}

void SetupVisibilityItem(QListWidget *list, QListWidgetItem *item, vek_source_t *source)
{
	list->setItemWidget(item, new VisibilityItemWidget(source));
}
