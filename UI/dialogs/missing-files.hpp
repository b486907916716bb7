#pragma once

/* The missing-files dialog: the files a loaded collection's sources miss,
 * each given a replacement, cleared, or found by a folder search; Apply
 * hands the decisions back to the core. UI thread only.
 *
 * Invariant: the model's rows are the core list's records, in its order. */

#include "widgets/path-list-editor.hpp"

#include <QAbstractTableModel>
#include <QDialog>
#include <QIcon>
#include <QList>

#include <vek.h>

#include <functional>
#include <memory>

namespace Ui
{
class VEKMissingFiles;
}

enum class MissingFileState { Missing, Found, Replaced, Cleared };

enum class MissingFilesColumn { Source, MissingFile, NewFile, State, Count };

enum MissingFilesRole { MissingFilesEntryRole = Qt::UserRole + 1 };

struct MissingFileEntry {
	MissingFileState state = MissingFileState::Missing;
	QString source;
	QString originalPath;
	QString newPath;
};

class MissingFilesModel : public QAbstractTableModel
{
	Q_OBJECT

	QList<MissingFileEntry> files;

      public:
	/* False while a folder search writes its results. */
	bool searchEnabled = true;
	QIcon warningIcon;
	/* The theme's icon of a source kind; none when unset. */
	std::function<QIcon(const char *id)> sourceIcon;

	explicit MissingFilesModel(QObject *parent = nullptr);

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	int columnCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role) const override;
	QVariant headerData(int section, Qt::Orientation orientation,
			    int role = Qt::DisplayRole) const override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;
	bool setData(const QModelIndex &index, const QVariant &value, int role) override;

	int foundCount() const;
	/* Fills the Missing entries whose file name exists in path's folder;
	 * entries is a copy, so writes do not change what is walked. */
	void searchFolder(const QList<MissingFileEntry> &entries, const QString &path,
			  bool skipQuestion);
	const QList<MissingFileEntry> &entries() const { return files; }
};

class MissingFilesPathItemDelegate : public PathListItemDelegate
{
	Q_OBJECT

	void handleBrowse(QWidget *container) override;
	void handleClear(QWidget *container) override;

      public:
	MissingFilesPathItemDelegate(bool isTarget, const QString &defaultPath,
				     QObject *parent = nullptr)
	    : PathListItemDelegate(isTarget, defaultPath, parent)
	{
	}

	QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
			      const QModelIndex &index) const override;
	void setModelData(QWidget *editor, QAbstractItemModel *model,
			  const QModelIndex &index) const override;
};

class VEKMissingFiles : public QDialog
{
	Q_OBJECT
	Q_PROPERTY(QIcon warningIcon READ GetWarningIcon WRITE SetWarningIcon DESIGNABLE true)

	std::unique_ptr<Ui::VEKMissingFiles> ui;
	MissingFilesModel *filesModel;
	/* Taken over at construction; destroyed with the dialog. */
	vek_missing_files_t *fileStore;

      public:
	VEKMissingFiles(vek_missing_files_t *files, QWidget *parent = nullptr,
			std::function<QIcon(const char *id)> sourceIcon = {});
	~VEKMissingFiles() override;

	void addEntry(const QString &path, const QString &source);
	QIcon GetWarningIcon() const;
	void SetWarningIcon(const QIcon &icon);
	MissingFilesModel *model() const { return filesModel; }

      public slots:
	void dataChanged();
	void chooseSearchFolder();
	void applyChanges();
};
