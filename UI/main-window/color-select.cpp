/*
 * Builds a fixed-size grid of push buttons; index n lands in row n / 4, column n % 4, so "preset6"
 * (n = 5) sits in row 1, column 1.
 */
#include "main-window/color-select.hpp"

#include <QGridLayout>
#include <QPushButton>

ColorSelect::ColorSelect(QWidget *parent) : QWidget(parent)
{
	setFixedSize(126, 70);
	setStyleSheet("QPushButton { border: 1px solid black; margin: 0; padding: 0; }");
	auto *grid = new QGridLayout(this);
	for (int n = 0; n < 8; n++) {
		auto *button = new QPushButton(this);
		button->setObjectName(QString("preset%1").arg(n + 1));
		button->setFixedSize(22, 22);
		grid->addWidget(button, n / 4, n % 4);
	}
}
