#pragma once

/* The import dialog: other programs' scene-collection files (and this
 * program's own) found, browsed, typed or dropped, checked and renamed, then
 * written as new collections of this program. UI thread only, synchronous.
 *
 * Invariant: the table shows one row per ImportRow plus an empty last row,
 * whose path cell takes new paths. */

#include "widgets/path-list-editor.hpp"

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>

#include <memory>
#include <string>

namespace Ui
{
class VEKImporter;
}

enum ImporterRole {
	PathListRole = Qt::UserRole + 1,
	AutoPathRole,
	EmptyRowRole,
};

enum class ImporterColumn { Selected, Name, Path, Program, Count };

struct ImportRow {
	QString path;
	QString program;
	QString name;
	bool selected = false;
	bool empty = false;
};

class ImporterModel : public QAbstractTableModel
{
	Q_OBJECT

	QList<ImportRow> rows;

	void InsertRow(int at, const QString &path, bool selected);

      public:
	using QAbstractTableModel::QAbstractTableModel;

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	int columnCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role) const override;
	bool setData(const QModelIndex &index, const QVariant &value, int role) override;
	QVariant headerData(int section, Qt::Orientation orientation,
			    int role = Qt::DisplayRole) const override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;

	/* Detects the row's program and name again. */
	void RefreshRow(int row);
};

class ImporterEntryPathItemDelegate : public PathListItemDelegate
{
	Q_OBJECT

	void handleBrowse(QWidget *container) override;
	void handleClear(QWidget *container) override;

      public:
	explicit ImporterEntryPathItemDelegate(QObject *parent);

	QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
			      const QModelIndex &index) const override;
	void setModelData(QWidget *editor, QAbstractItemModel *model,
			  const QModelIndex &index) const override;
};

class VEKImporter : public QDialog
{
	Q_OBJECT

	std::unique_ptr<Ui::VEKImporter> ui;
	ImporterModel *optionsModel;

      protected:
	void dragEnterEvent(QDragEnterEvent *event) override;
	void dropEvent(QDropEvent *event) override;

      public:
	explicit VEKImporter(QWidget *parent = nullptr);
	~VEKImporter() override;

	ImporterModel *model() const { return optionsModel; }
	void AddImportPath(const QString &path, bool automatic);

      public slots:
	void importCollections();
	void browseImport();
	void dataChanged();
};

/* Appends " 2", " 3", ... to a name that a collection has already; true when
 * it did. */
bool MakeUniqueCollectionName(std::string &name);
