/*
 * Builds the path cell's editor and moves its content between view and model. Typed text and
 * chosen paths both reach the model through commitData, which makes the view call the delegate's
 * setModelData. The "pathList" property tells the two apart: it is valid only between
 * CommitPathList and TakePathList.
 */
#include "widgets/path-list-editor.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

PathListEditor::PathListEditor(QWidget *parent, bool withClear) : QWidget(parent)
{
	auto *layout = new QHBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->setSpacing(0);

	text = new QLineEdit(this);
	text->setObjectName("text");
	text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	layout->addWidget(text);

	auto addButton = [&](const QString &label) {
		auto *button = new QToolButton(this);
		button->setText(label);
		button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
		layout->addWidget(button);
		return button;
	};
	connect(addButton("..."), &QToolButton::clicked, this, &PathListEditor::browseClicked);
	if (withClear)
		connect(addButton("X"), &QToolButton::clicked, this, &PathListEditor::clearClicked);

	// The view gives focus to the editor as a whole; the proxy passes it on to the line edit, so
	// typing works at once.
	setFocusProxy(text);
}

PathListItemDelegate::PathListItemDelegate(bool isTarget_, const QString &defaultPath_,
					   QObject *parent)
    : QStyledItemDelegate(parent), isTarget(isTarget_), defaultPath(defaultPath_)
{
}

PathListEditor *PathListItemDelegate::MakeEditor(QWidget *parent, bool withClear,
						 bool commitTyped) const
{
	// Editors are created in a const method of the delegate, but the handlers and the commit
	// signal are not const.
	auto *self = const_cast<PathListItemDelegate *>(this);
	auto *editor = new PathListEditor(parent, withClear);
	/* Queued: an editor that the view is closing loses its focus while the
	 * view lets go of it, and the view has taken its text then. */
	if (commitTyped)
		connect(editor->lineEdit(), &QLineEdit::editingFinished, self,
			&PathListItemDelegate::updateText, Qt::QueuedConnection);
	// The delegate is the context object, so the connection ends with it; the editor is the sender
	// and thus exists when the lambda runs.
	connect(editor, &PathListEditor::browseClicked, self,
		[self, editor] { self->handleBrowse(editor); });
	connect(editor, &PathListEditor::clearClicked, self,
		[self, editor] { self->handleClear(editor); });
	return editor;
}

QVariant PathListItemDelegate::TakePathList(QWidget *editor)
{
	QVariant list = editor->property(PathListEditor::pathListProperty);
	editor->setProperty(PathListEditor::pathListProperty, QVariant());
	return list;
}

void PathListItemDelegate::CommitPathList(QWidget *container, const QStringList &paths)
{
	// Set before the signal, since setModelData reads it while commitData is being emitted.
	container->setProperty(PathListEditor::pathListProperty, paths);
	emit commitData(container);
}

void PathListItemDelegate::updateText()
{
	auto *lineEdit = qobject_cast<QLineEdit *>(sender());
	QWidget *editor = lineEdit ? lineEdit->parentWidget() : nullptr;
	/* A closed editor is hidden until its deletion. */
	if (editor && editor->isVisible())
		emit commitData(editor);
}

QString PathListItemDelegate::EditorText(QWidget *editor)
{
	return static_cast<PathListEditor *>(editor)->lineEdit()->text();
}

void PathListItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
	static_cast<PathListEditor *>(editor)->lineEdit()->setText(index.data().toString());
	// Drops a list that was never taken, so that it cannot be written in place of the text just
	// loaded.
	editor->setProperty(PathListEditor::pathListProperty, QVariant());
}
