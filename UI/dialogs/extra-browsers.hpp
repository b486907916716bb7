#pragma once

/* The custom browser docks' table: a title and an address per dock, a
 * last empty row that becomes a dock once both are typed, a delete button
 * per row. Edits reach the docks on Apply and when the dialog closes.
 * UI thread. */

#include <QDialog>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <memory>
#include <vector>

class BrowserDocks;
class QTableView;

namespace Ui
{
class VEKExtraBrowsers;
}

class ExtraBrowsersModel : public QAbstractTableModel
{
	Q_OBJECT

      public:
	struct Item {
		/* Into the docks' lists; -1 for a dock still to make. */
		int dockIndex;
		QString title;
		QString url;
	};

	std::vector<Item> items;
	/* What is typed into the last, empty row. */
	QString newTitle;
	QString newUrl;
	/* Dock indexes removed in the dialog, ascending. */
	std::vector<int> deleted;

	/* The view is the model's parent; docks outlives it. */
	ExtraBrowsersModel(QTableView *view, BrowserDocks *docks);
	QTableView *View() const;

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	int columnCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role) const override;
	QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;

	/* Appends the last row's item once both texts are there. */
	void CheckToAdd();
	void AddDeleteButton(int row);
	void Apply();

	Q_INVOKABLE void Init();

      private:
	void Refill();

	BrowserDocks *docks;
};

class ExtraBrowsersDelegate : public QStyledItemDelegate
{
	Q_OBJECT

	ExtraBrowsersModel *model;

	void RevertText(QLineEdit *edit);
	/* Commits the editor's text; a duplicate title is put back. */
	void UpdateText(QLineEdit *edit);
	bool ValidName(const QString &title) const;
	void Move(QLineEdit *edit, bool forward);

      public:
	explicit ExtraBrowsersDelegate(ExtraBrowsersModel *model);

	QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
			      const QModelIndex &index) const override;
	void setEditorData(QWidget *editor, const QModelIndex &index) const override;
	bool eventFilter(QObject *object, QEvent *event) override;
};

class EditWidget : public QLineEdit
{
	Q_OBJECT

      public:
	QPersistentModelIndex index;
	EditWidget(QWidget *parent, const QModelIndex &index_) : QLineEdit(parent), index(index_) {}
};

class DelButton : public QPushButton
{
	Q_OBJECT

      public:
	QPersistentModelIndex index;
	explicit DelButton(const QModelIndex &index_) : index(index_) {}
};

class VEKExtraBrowsers : public QDialog
{
	Q_OBJECT

      public:
	std::unique_ptr<Ui::VEKExtraBrowsers> ui;
	ExtraBrowsersModel *model;

	/* docks: whose docks the table edits; it outlives the dialog. */
	VEKExtraBrowsers(QWidget *parent, BrowserDocks *docks);
	~VEKExtraBrowsers() override;

      protected:
	void closeEvent(QCloseEvent *event) override;

      private slots:
	void Apply();
};
