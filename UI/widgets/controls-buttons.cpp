#include "widgets/controls-buttons.hpp"
#include "main-window/main-window-form.hpp"
#include "main-window/main-window.hpp"

#include <QResizeEvent>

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

static QVBoxLayout *Controls()
{
	VEKBasic *main = VEKBasic::Get();
	return main ? main->ui->buttonsVLayout : nullptr;
}

ControlsSplitButton::ControlsSplitButton(const QString &text, const QVariant &themeID,
					 ClickSlot clicked)
{
	/* No parent until inserted: a layout whose parent is a widget would
	 * become that widget's layout, and a child layout must have none. */
	VEKBasic *main = VEKBasic::Get();
	button = new QPushButton(text);
	button->setCheckable(true);
	button->setProperty("themeID", themeID);
	button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
	button->installEventFilter(this);
	if (main)
		connect(button, &QAbstractButton::clicked, main, clicked);
	addWidget(button);
}

ControlsSplitButton::~ControlsSplitButton()
{
	delete iconButton.data();
	delete button.data();
}

void ControlsSplitButton::AddIconButton(const QString &name, const QVariant &themeID,
					ClickSlot clicked)
{
	iconButton = new QPushButton();
	iconButton->setAccessibleName(name);
	iconButton->setToolTip(name);
	iconButton->setChecked(false);
	iconButton->setProperty("themeID", themeID);
	QSizePolicy policy;
	policy.setHeightForWidth(true);
	iconButton->setSizePolicy(policy);
	if (VEKBasic *main = VEKBasic::Get())
		connect(iconButton, &QAbstractButton::clicked, main, clicked);
	addWidget(iconButton);

	/* Before insertion the buttons have no window to order them in;
	 * insertion orders them then. */
	QVBoxLayout *controls = Controls();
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

void ControlsSplitButton::InsertIntoControls(int index)
{
	QVBoxLayout *controls = Controls();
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
	VEKBasic *main = VEKBasic::Get();
	if (main && main->pause) {
		const int height = main->ui->recordButton->height();
		if (main->pause->size() != QSize(height, height)) {
			main->pause->setMinimumSize(height, height);
			main->pause->setMaximumSize(height, height);
		}
	}
	event->accept();
}
