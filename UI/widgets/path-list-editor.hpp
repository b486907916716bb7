#pragma once

/* The cell editor of the path columns: a line edit "text", a browse button
 * "..." and, when asked for, a clear button "X". A delegate that chooses
 * several paths at once hands them to its setModelData in the editor's
 * "pathList" property. UI thread. */

#include <QStyledItemDelegate>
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

/* What the path delegates share: the editor with its buttons wired to the
 * delegate, and the hand-over of chosen paths. */
class PathListItemDelegate : public QStyledItemDelegate
{
	Q_OBJECT

      protected:
	/* The delegate of the column of new paths, not of the first ones. */
	const bool isTarget;
	/* Where the file dialogs open when the cell is empty. */
	const QString defaultPath;

	virtual void handleBrowse(QWidget *container) = 0;
	virtual void handleClear(QWidget *container) = 0;

	/* commitTyped: the line edit's text goes to the model as soon as its
	 * editing finishes, not only when the editor closes. */
	PathListEditor *MakeEditor(QWidget *parent, bool withClear, bool commitTyped) const;
	/* The paths chosen in the editor, taken once (a later commit of the
	 * same editor writes its text); invalid when none were chosen. */
	static QVariant TakePathList(QWidget *editor);
	static QString EditorText(QWidget *editor);
	/* Hands paths to setModelData through the editor's property. */
	void CommitPathList(QWidget *container, const QStringList &paths);

      private slots:
	void updateText();

      public:
	PathListItemDelegate(bool isTarget, const QString &defaultPath, QObject *parent);

	void setEditorData(QWidget *editor, const QModelIndex &index) const override;
};
