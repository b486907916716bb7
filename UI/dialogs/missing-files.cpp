#include "dialogs/missing-files.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"
#include "widgets/path-list-editor.hpp"
#include "widgets/vek-handles.hpp"

#include "ui_VEKMissingFiles.h"

#include <QApplication>
#include <QFileDialog>
#include <QFont>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QUrl>

#include <util/bmem.h>
#include <util/platform.h>

namespace
{

int MissingColumn(MissingFilesColumn column)
{
	return static_cast<int>(column);
}

const char *StateKey(MissingFileState state)
{
	switch (state) {
	case MissingFileState::Found:
		return "MissingFiles.Found";
	case MissingFileState::Replaced:
		return "MissingFiles.Replaced";
	case MissingFileState::Cleared:
		return "MissingFiles.Cleared";
	case MissingFileState::Missing:
		break;
	}
	return "MissingFiles.Missing";
}

/* The last segment of the path read as a URL, so "#" or "?" and what
 * follows are no part of the name. */
QString UrlFileName(const QString &path)
{
	return QUrl(path, QUrl::TolerantMode).fileName();
}

} // namespace

/* The model. */

MissingFilesModel::MissingFilesModel(QObject *parent)
    : QAbstractTableModel(parent),
      warningIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning))
{
}

int MissingFilesModel::rowCount(const QModelIndex &) const
{
	return static_cast<int>(files.size());
}

int MissingFilesModel::columnCount(const QModelIndex &) const
{
	return MissingColumn(MissingFilesColumn::Count);
}

QVariant MissingFilesModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || index.row() >= rowCount())
		return QVariant();
	const MissingFileEntry &entry = files[index.row()];
	const auto column = static_cast<MissingFilesColumn>(index.column());

	switch (role) {
	case Qt::DisplayRole:
		switch (column) {
		case MissingFilesColumn::Source:
			return entry.source;
		case MissingFilesColumn::MissingFile:
			return QFileInfo(entry.originalPath).fileName();
		case MissingFilesColumn::NewFile:
			return entry.newPath;
		case MissingFilesColumn::State:
			return QTStr(StateKey(entry.state));
		default:
			return QVariant();
		}
	case Qt::DecorationRole: {
		if (column != MissingFilesColumn::Source)
			return QVariant();
		VEKSource source(vek_get_source_by_name(entry.source.toUtf8().constData()),
				 VEKTakeRef());
		if (!sourceIcon || !source)
			return QVariant();
		return sourceIcon(vek_source_get_id(source));
	}
	case Qt::ToolTipRole:
		switch (column) {
		case MissingFilesColumn::MissingFile:
			return entry.originalPath;
		case MissingFilesColumn::NewFile:
			return entry.newPath;
		case MissingFilesColumn::State:
			return QTStr(StateKey(entry.state));
		default:
			return QVariant();
		}
	case Qt::FontRole: {
		if (column != MissingFilesColumn::State)
			return QVariant();
		QFont font;
		font.setWeight(QFont::Bold);
		return font;
	}
	default:
		return QVariant();
	}
}

QVariant MissingFilesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
		return QVariant();
	switch (static_cast<MissingFilesColumn>(section)) {
	case MissingFilesColumn::Source:
		return QTStr("Basic.Main.Source");
	case MissingFilesColumn::MissingFile:
		return QTStr("MissingFiles.MissingFile");
	case MissingFilesColumn::NewFile:
		return QTStr("MissingFiles.NewFile");
	case MissingFilesColumn::State:
		return QTStr("MissingFiles.State");
	default:
		return QVariant();
	}
}

Qt::ItemFlags MissingFilesModel::flags(const QModelIndex &index) const
{
	Qt::ItemFlags flags = QAbstractTableModel::flags(index);
	if (index.column() == MissingColumn(MissingFilesColumn::MissingFile))
		flags &= ~Qt::ItemIsEditable;
	else if (index.column() == MissingColumn(MissingFilesColumn::NewFile))
		flags |= Qt::ItemIsEditable;
	return flags;
}

bool MissingFilesModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
	if (role == MissingFilesEntryRole) {
		const QStringList pair = value.toStringList();
		MissingFileEntry entry;
		entry.originalPath = pair.value(0).replace('\\', '/');
		entry.source = pair.value(1);
		const int row = index.row() + 1;
		beginInsertRows(QModelIndex(), row, row);
		files.insert(row, entry);
		endInsertRows();
		return true;
	}

	if (index.column() != MissingColumn(MissingFilesColumn::NewFile) || index.row() < 0 ||
	    index.row() >= rowCount())
		return false;

	MissingFileEntry &entry = files[index.row()];
	const QString path = value.toString();
	entry.newPath = path;
	if (path.isEmpty()) {
		entry.state = MissingFileState::Missing;
	} else if (path == QTStr("MissingFiles.Clear")) {
		entry.state = MissingFileState::Cleared;
	} else {
		const bool same = UrlFileName(path) == UrlFileName(entry.originalPath);
		entry.state = same ? MissingFileState::Found : MissingFileState::Replaced;
		if (searchEnabled) {
			QList<MissingFileEntry> copy = files;
			searchFolder(copy, path, false);
		}
	}
	emit dataChanged(index, index);
	return true;
}

int MissingFilesModel::foundCount() const
{
	int found = 0;
	for (const MissingFileEntry &entry : files)
		if (entry.state == MissingFileState::Found ||
		    entry.state == MissingFileState::Replaced)
			found++;
	return found;
}

void MissingFilesModel::searchFolder(const QList<MissingFileEntry> &entries, const QString &path,
				     bool skipQuestion)
{
	searchEnabled = false;

	QString folder = path;
	folder.replace('\\', '/');
	folder = folder.left(folder.lastIndexOf('/') + 1);

	for (int row = 0; row < static_cast<int>(entries.size()); row++) {
		const MissingFileEntry &entry = entries[row];
		if (entry.state != MissingFileState::Missing)
			continue;
		const QString candidate = folder + QFileInfo(entry.originalPath).fileName();
		if (!os_file_exists(candidate.toUtf8().constData()))
			continue;
		if (!skipQuestion) {
			const QMessageBox::StandardButton answer = QMessageBox::question(
			    nullptr, QTStr("MissingFiles.AutoSearch"),
			    QTStr("MissingFiles.AutoSearchText"),
			    QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
			if (answer == QMessageBox::No)
				break;
			skipQuestion = true;
		}
		setData(index(row, MissingColumn(MissingFilesColumn::NewFile)), candidate,
			Qt::DisplayRole);
	}

	searchEnabled = true;
}

/* The path editor. */

QWidget *MissingFilesPathItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
						    const QModelIndex &) const
{
	/* Typed text is written when the editor closes. */
	return MakeEditor(parent, isTarget, false);
}

void MissingFilesPathItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
						const QModelIndex &index) const
{
	QVariant pathList = TakePathList(editor);
	if (!pathList.isValid()) {
		model->setData(index, EditorText(editor), Qt::DisplayRole);
		return;
	}
	const QStringList list = pathList.toStringList();
	if (isTarget)
		model->setData(index, list.value(0), Qt::EditRole);
	else
		model->setData(index, list, MissingFilesEntryRole);
}

void MissingFilesPathItemDelegate::handleBrowse(QWidget *container)
{
	if (!isTarget)
		return;
	auto *editor = static_cast<PathListEditor *>(container);
	QString start = editor->lineEdit()->text();
	if (start.isEmpty() || start == QTStr("MissingFiles.Clear"))
		start = defaultPath;
	const QString path =
	    ChooseOpenFile(container, QTStr("MissingFiles.SelectFile"), start, QString());
	if (path.isEmpty())
		return;
	CommitPathList(container, QStringList{path});
}

void MissingFilesPathItemDelegate::handleClear(QWidget *container)
{
	auto *editor = static_cast<PathListEditor *>(container);
	container->setProperty(PathListEditor::pathListProperty,
			       QStringList{QTStr("MissingFiles.Clear")});
	editor->lineEdit()->clearFocus();
	if (container->parentWidget())
		container->parentWidget()->setFocus();
	emit commitData(container);
}

/* The dialog. */

VEKMissingFiles::VEKMissingFiles(vek_missing_files_t *files, QWidget *parent,
				 std::function<QIcon(const char *id)> sourceIcon)
    : QDialog(parent), ui(new Ui::VEKMissingFiles), filesModel(new MissingFilesModel(this)),
      fileStore(files)
{
	filesModel->sourceIcon = std::move(sourceIcon);
	setWindowFlag(Qt::WindowContextHelpButtonHint, false);
	ui->setupUi(this);

	ui->tableView->setModel(filesModel);
	ui->tableView->setItemDelegateForColumn(
	    MissingColumn(MissingFilesColumn::MissingFile),
	    new MissingFilesPathItemDelegate(false, QString(), this));
	ui->tableView->setItemDelegateForColumn(
	    MissingColumn(MissingFilesColumn::NewFile),
	    new MissingFilesPathItemDelegate(true, QString(), this));
	QHeaderView *header = ui->tableView->horizontalHeader();
	header->setSectionResizeMode(QHeaderView::Stretch);
	header->setSectionResizeMode(MissingColumn(MissingFilesColumn::Source),
				     QHeaderView::ResizeToContents);
	header->setSectionResizeMode(MissingColumn(MissingFilesColumn::State),
				     QHeaderView::ResizeToContents);
	header->setMaximumSectionSize(width() / 3);
	ui->tableView->setEditTriggers(QAbstractItemView::CurrentChanged);

	ui->warningIcon->setPixmap(filesModel->warningIcon.pixmap(QSize(32, 32)));

	const size_t count = vek_missing_files_count(fileStore);
	for (size_t i = 0; i < count; i++) {
		vek_missing_file_t *file = vek_missing_files_get_file(fileStore, (int)i);
		addEntry(QT_UTF8(vek_missing_file_get_path(file)),
			 QT_UTF8(vek_missing_file_get_source_name(file)));
	}
	ui->found->setText(QTStr("MissingFiles.NumFound").arg("0", QString::number(count)));

	connect(ui->doneButton, &QPushButton::clicked, this, &VEKMissingFiles::applyChanges);
	connect(ui->browseButton, &QPushButton::clicked, this,
		&VEKMissingFiles::chooseSearchFolder);
	connect(ui->cancelButton, &QPushButton::clicked, this, &VEKMissingFiles::close);
	connect(filesModel, &MissingFilesModel::dataChanged, this, &VEKMissingFiles::dataChanged);

	QMetaObject::invokeMethod(
	    this,
	    [this] {
		    ui->tableView->setCurrentIndex(
			filesModel->index(0, MissingColumn(MissingFilesColumn::MissingFile)));
	    },
	    Qt::QueuedConnection);
}

VEKMissingFiles::~VEKMissingFiles()
{
	vek_missing_files_destroy(fileStore);
}

void VEKMissingFiles::addEntry(const QString &path, const QString &source)
{
	filesModel->setData(filesModel->index(filesModel->rowCount() - 1,
					      MissingColumn(MissingFilesColumn::Source)),
			    QStringList{path, source}, MissingFilesEntryRole);
}

QIcon VEKMissingFiles::GetWarningIcon() const
{
	return filesModel->warningIcon;
}

void VEKMissingFiles::SetWarningIcon(const QIcon &icon)
{
	ui->warningIcon->setPixmap(icon.pixmap(QSize(32, 32)));
	filesModel->warningIcon = icon;
}

void VEKMissingFiles::dataChanged()
{
	ui->found->setText(QTStr("MissingFiles.NumFound")
			       .arg(QString::number(filesModel->foundCount()),
				    QString::number(vek_missing_files_count(fileStore))));
	ui->tableView->resizeColumnToContents(MissingColumn(MissingFilesColumn::State));
	ui->tableView->resizeColumnToContents(MissingColumn(MissingFilesColumn::Source));
}

void VEKMissingFiles::chooseSearchFolder()
{
	QString folder = QFileDialog::getExistingDirectory(
	    this, QTStr("MissingFiles.SelectDir"), QString(),
	    QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
	if (folder.isEmpty())
		return;
	filesModel->searchFolder(filesModel->entries(), folder + "/", true);
}

void VEKMissingFiles::applyChanges()
{
	const QList<MissingFileEntry> &entries = filesModel->entries();
	for (int row = 0; row < static_cast<int>(entries.size()); row++) {
		const MissingFileEntry &entry = entries[row];
		if (entry.state == MissingFileState::Missing)
			continue;
		vek_missing_file_t *file = vek_missing_files_get_file(fileStore, row);
		if (entry.state == MissingFileState::Cleared) {
			vek_missing_file_issue_callback(file, "");
			continue;
		}
		char *path = bstrdup(entry.newPath.toUtf8().constData());
		vek_missing_file_issue_callback(file, path);
		bfree(path);
	}
	accept();
}
