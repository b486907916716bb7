#include "widgets/controls-buttons.hpp"

#include <QResizeEvent>
#include <QVBoxLayout>

/* The first and last widget of a controls entry: a widget, or the widgets of
 * a row layout. */
static QWidget *EdgeWidget(QLayoutItem *item, bool last)
{
	if (!item)
		return nullptr;
	if (QWidget *w = item->widget())
		return w;
	QLayout *layout = item->layout();
	if (!layout)
		return nullptr;
	const int count = layout->count();
	for (int i = 0; i < count; i++) {
		QLayoutItem *inner = layout->itemAt(last ? count - 1 - i : i);
		if (QWidget *w = inner ? inner->widget() : nullptr)
			return w;
	}
	return nullptr;
}

ControlsSplitButton::ControlsSplitButton(const QString &text, const QVariant &themeID,
					 QObject *receiver, Click clicked)
{
	/* No parent until inserted: a layout whose parent is a widget would
	 * become that widget's layout, and a child layout must have none. */
	button = new QPushButton(text);
	button->setCheckable(true);
	button->setProperty("themeID", themeID);
	button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
	button->installEventFilter(this);
	connect(button, &QAbstractButton::clicked, receiver, std::move(clicked));
	addWidget(button);
}

ControlsSplitButton::~ControlsSplitButton()
{
	delete iconButton.data();
	delete button.data();
}

void ControlsSplitButton::AddIconButton(const QString &name, const QVariant &themeID,
					QObject *receiver, Click clicked)
{
	iconButton = new QPushButton();
	iconButton->setAccessibleName(name);
	iconButton->setToolTip(name);
	iconButton->setChecked(false);
	iconButton->setProperty("themeID", themeID);
	QSizePolicy policy;
	policy.setHeightForWidth(true);
	iconButton->setSizePolicy(policy);
	connect(iconButton, &QAbstractButton::clicked, receiver, std::move(clicked));
	addWidget(iconButton);

	/* Before insertion the buttons have no window to order them in;
	 * insertion orders them then. */
	auto *controls = qobject_cast<QVBoxLayout *>(parent());
	const int at = controls ? controls->indexOf(this) : -1;
	if (at >= 0) {
		QWidget::setTabOrder(button, iconButton);
		if (QWidget *next = EdgeWidget(controls->itemAt(at + 1), false))
			QWidget::setTabOrder(iconButton, next);
	}
}

void ControlsSplitButton::RemoveIconButton()
{
	delete iconButton.data();
}

void ControlsSplitButton::InsertIntoControls(QVBoxLayout *controls, int index)
{
	if (!controls)
		return;
	const int count = controls->count();
	index = index < 0 ? 0 : index > count ? count : index;
	controls->insertLayout(index, this);

	QWidget *before = EdgeWidget(controls->itemAt(index - 1), true);
	QWidget *after = EdgeWidget(controls->itemAt(index + 1), false);
	QWidget *last = iconButton ? iconButton.data() : button.data();
	if (before)
		QWidget::setTabOrder(before, button);
	if (iconButton)
		QWidget::setTabOrder(button, iconButton);
	if (after)
		QWidget::setTabOrder(last, after);
}

bool ControlsSplitButton::eventFilter(QObject *object, QEvent *event)
{
	/* The type first: a button being destroyed is no push button any more. */
	if (event->type() == QEvent::Resize && object == button && iconButton) {
		const int height = button->height();
		if (iconButton->size() != QSize(height, height)) {
			iconButton->setMinimumSize(height, height);
			iconButton->setMaximumSize(height, height);
		}
	}
	return QHBoxLayout::eventFilter(object, event);
}

void RecordButton::resizeEvent(QResizeEvent *event)
{
	if (pause) {
		const int h = height();
		if (pause->size() != QSize(h, h)) {
			pause->setMinimumSize(h, h);
			pause->setMaximumSize(h, h);
		}
	}
	event->accept();
}
