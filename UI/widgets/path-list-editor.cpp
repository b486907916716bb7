#include "path-list-editor.hpp"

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

	setFocusProxy(text);
}
