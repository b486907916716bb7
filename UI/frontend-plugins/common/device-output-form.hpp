#pragma once

/* Pieces of the card panels' dialog forms, built in code under the form's
 * object names. UI thread. */

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

inline QLabel *NewFormLabel(QWidget *parent, const char *name, const QString &text)
{
	auto *label = new QLabel(text, parent);
	label->setObjectName(name);
	return label;
}

/* A checkable button that starts and stops an output. */
inline QPushButton *NewStartButton(QWidget *parent, const char *name, const QString &text)
{
	auto *button = new QPushButton(text, parent);
	button->setObjectName(name);
	button->setCheckable(true);
	return button;
}

inline QVBoxLayout *NewFormVBox(const char *name)
{
	auto *layout = new QVBoxLayout;
	layout->setObjectName(name);
	return layout;
}

/* The button at the right end of a row. */
inline QHBoxLayout *ButtonRow(const char *name, QPushButton *button)
{
	auto *row = new QHBoxLayout;
	row->setObjectName(name);
	row->setSpacing(6);
	row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
	row->addWidget(button);
	return row;
}

/* Checked exactly while the output runs, with the text saying what a click
 * does. */
inline void ShowOutputState(QPushButton *button, bool active, const QString &start,
			    const QString &stop)
{
	button->setChecked(active);
	button->setText(active ? stop : start);
}
