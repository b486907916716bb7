#pragma once

/* The cell editor of the path columns: a line edit "text", a browse button
 * "..." and, when asked for, a clear button "X". A delegate that chooses
 * several paths at once hands them to its setModelData in the editor's
 * "pathList" property. UI thread. */

#include <QWidget>

class QLineEdit;

class PathListEditor : public QWidget
{
	Q_OBJECT

	QLineEdit *text;

      public:
	static constexpr const char *pathListProperty = "pathList";

	PathListEditor(QWidget *parent, bool withClear);

	QLineEdit *lineEdit() const { return text; }

      signals:
	void browseClicked();
	void clearClicked();
};
