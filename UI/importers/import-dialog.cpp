/*
 * Takes scene collections from picked files to newly written ones. Paths from the search, the file
 * chooser, drops and the path cell's editor end in ImporterModel::setData, where the role decides
 * whether rows are added, replaced or removed; RefreshRow then asks the importers for the program
 * and name. The import walks the checked rows, has each file converted to JSON and writes it under
 * a free name. Table and import share the model's row list. CreateImporters has to run before the
 * first path is added, since detection walks the importers it makes.
 */
#include "importers/import-dialog.hpp"
#include "importers/importers.hpp"
#include "output/file-names.hpp"
#include "output/profile-collection-files.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/user-dirs.hpp"
#include "vek-app.hpp"

#include "ui_VEKImporter.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <util/platform.h>

namespace
{

constexpr int ColumnOf(ImporterColumn column)
{
	return static_cast<int>(column);
}

QString ImportFilter()
{
	return QTStr("Importer.Collection") + " (*.json *.bpres *.xml *.xconfig)";
}

} // namespace

/* The model. */

int ImporterModel::rowCount(const QModelIndex &) const
{
	// The extra row has no ImportRow behind it, so an index from the view can equal rows.size().
	// Code that reads rows[index.row()] has to check for that first.
	return rows.size() + 1;
}

int ImporterModel::columnCount(const QModelIndex &) const
{
	return ColumnOf(ImporterColumn::Count);
}

QVariant ImporterModel::data(const QModelIndex &index, int role) const
{
	if (index.row() >= rows.size())
		return role == EmptyRowRole ? QVariant(true) : QVariant();

	const ImportRow &row = rows[index.row()];
	const auto column = static_cast<ImporterColumn>(index.column());
	switch (role) {
	case Qt::DisplayRole:
		if (column == ImporterColumn::Name)
			return row.name;
		if (column == ImporterColumn::Path)
			return row.path;
		if (column == ImporterColumn::Program)
			return row.program;
		break;
	case Qt::EditRole:
		if (column == ImporterColumn::Name)
			return row.name;
		break;
	case Qt::CheckStateRole:
		// A row without a program reads as unchecked whatever its stored flag says.
		// importCollections asks this role, so it passes over such a row.
		if (column == ImporterColumn::Selected)
			return !row.program.isEmpty() && row.selected ? Qt::Checked : Qt::Unchecked;
		break;
	case EmptyRowRole:
		return row.empty;
	}
	return QVariant();
}

// beginInsertRows and endInsertRows have to enclose the change to rows, or the attached view loses
// track of its indexes. With at equal to rows.size() the new row lands just above the empty last
// one. Program and name stay blank until the caller runs RefreshRow.
void ImporterModel::InsertRow(int at, const QString &path, bool selected)
{
	beginInsertRows(QModelIndex(), at, at);
	ImportRow row;
	row.path = path;
	row.selected = selected;
	rows.insert(at, row);
	endInsertRows();
}

// PathListRole replaces, removes or adds whole rows. Another role on the last row adds one path;
// on a filled row the column picks the field and the role is not looked at.
bool ImporterModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
	const int at = index.row();
	const bool holdsRow = at < rows.size();

	if (role == PathListRole) {
		QStringList list = value.toStringList();
		if (list.isEmpty()) {
			if (holdsRow) {
				beginRemoveRows(QModelIndex(), at, at);
				rows.removeAt(at);
				endRemoveRows();
			}
		} else {
			// The row takes the first path and the rest go in above it: a, b, c set on row 2 gives
			// b at 2, c at 3 and a at 4. takeFirst also shortens the list, so the loops below
			// handle just the paths left over.
			if (holdsRow) {
				rows[at].path = list.takeFirst();
				RefreshRow(at);
			}
			for (int i = 0; i < list.size(); i++)
				InsertRow(at + i, list[i], true);
			for (int row = at; row < at + list.size(); row++)
				RefreshRow(row);
		}
	} else if (!holdsRow) {
		// The value may be a list of one path, as AddImportPath sends, or plain text from the
		// editor. Empty text adds nothing, so leaving the last row's editor blank creates no row.
		const QStringList list = value.toStringList();
		const QString path = list.size() == 1 ? list.first() : value.toString();
		if (!path.isEmpty()) {
			// Paths from the automatic search start unchecked.
			InsertRow(rows.size(), path, role != AutoPathRole);
			RefreshRow(rows.size() - 1);
		}
	} else {
		switch (static_cast<ImporterColumn>(index.column())) {
		case ImporterColumn::Selected:
			// Qt sends the check state as a number, 0 for unchecked and 2 for checked, so toBool
			// gives the flag.
			rows[at].selected = value.toBool();
			break;
		case ImporterColumn::Path:
			rows[at].path = value.toString();
			// A changed path is detected afresh, which replaces a name typed earlier.
			RefreshRow(at);
			break;
		case ImporterColumn::Name:
			rows[at].name = value.toString();
			break;
		default:
			break;
		}
	}

	emit dataChanged(index, index);
	return true;
}

QVariant ImporterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
		return QVariant();
	switch (static_cast<ImporterColumn>(section)) {
	case ImporterColumn::Name:
		return QTStr("Name");
	case ImporterColumn::Path:
		return QTStr("Importer.Path");
	case ImporterColumn::Program:
		return QTStr("Importer.Program");
	default:
		return QVariant();
	}
}

Qt::ItemFlags ImporterModel::flags(const QModelIndex &index) const
{
	Qt::ItemFlags flags = QAbstractTableModel::flags(index);
	const bool holdsRow = index.row() < rows.size();
	const auto column = static_cast<ImporterColumn>(index.column());
	// The last row offers just an editable path, since it has no ImportRow to hold a check or a
	// name.
	if (column == ImporterColumn::Selected && holdsRow)
		flags |= Qt::ItemIsUserCheckable;
	else if ((column == ImporterColumn::Name && holdsRow) || column == ImporterColumn::Path)
		flags |= Qt::ItemIsEditable;
	return flags;
}

void ImporterModel::RefreshRow(int at)
{
	ImportRow &row = rows[at];
	if (!row.path.isEmpty()) {
		row.empty = false;
		const std::string path = row.path.toStdString();
		const std::string id = ProgramOfFile(path);
		row.program = QTStr(id.c_str());
		if (!id.empty())
			row.name = QString::fromStdString(CollectionNameOf(path, id));
		else
			row.selected = false;
	} else {
		row.program.clear();
		row.name.clear();
		row.selected = false;
		row.empty = true;
	}
	// One signal covers the columns from the check box to the program, as detection may have
	// changed several of them.
	emit dataChanged(index(at, 0), index(at, ColumnOf(ImporterColumn::Program)));
}

/* The path editor. */

ImporterEntryPathItemDelegate::ImporterEntryPathItemDelegate(QObject *parent)
    : PathListItemDelegate(false, QString(), parent)
{
}

QWidget *ImporterEntryPathItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
						     const QModelIndex &index) const
{
	// EmptyRowRole is true for the last row and also for a filled row whose path was cleared, so
	// both get the same kind of editor.
	return MakeEditor(parent, !index.data(EmptyRowRole).toBool(), true);
}

void ImporterEntryPathItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
						 const QModelIndex &index) const
{
	// An empty list is still a valid QVariant, so it goes to the model too and removes the row. An
	// invalid one falls through to the typed text.
	QVariant pathList = TakePathList(editor);
	if (pathList.isValid()) {
		model->setData(index, pathList.toStringList(), PathListRole);
		return;
	}
	// Has to be read before setData: adding the path moves the last row down by one, and the
	// comparison would then fail.
	const bool newRow = index.row() == model->rowCount() - 1;
	model->setData(index, EditorText(editor), Qt::EditRole);
	/* The editor stays on the new empty last row: a later commit of the
	 * same text would add the path twice. */
	if (newRow)
		static_cast<PathListEditor *>(editor)->lineEdit()->clear();
}

void ImporterEntryPathItemDelegate::handleBrowse(QWidget *container)
{
	const QString start = EditorText(container);
	const QStringList paths =
	    ChooseOpenFiles(container, QTStr("Importer.SelectCollection"), start, ImportFilter());
	// No choice has to stop here, because an empty list is what handleClear sends to remove the
	// row.
	if (paths.isEmpty())
		return;
	CommitPathList(container, paths);
}

void ImporterEntryPathItemDelegate::handleClear(QWidget *container)
{
	CommitPathList(container, QStringList());
}

/* The dialog. */

VEKImporter::VEKImporter(QWidget *parent)
    : QDialog(parent), ui(new Ui::VEKImporter), optionsModel(new ImporterModel(this))
{
	setAcceptDrops(true);
	setWindowFlag(Qt::WindowContextHelpButtonHint, false);
	ui->setupUi(this);

	ui->tableView->setModel(optionsModel);
	ui->tableView->setItemDelegateForColumn(ColumnOf(ImporterColumn::Path),
						new ImporterEntryPathItemDelegate(this));
	QHeaderView *header = ui->tableView->horizontalHeader();
	// The call for all sections comes first, as it would overwrite the stretch set for the path
	// column. The model has to be set by then, or the header has no sections to address.
	header->setSectionResizeMode(QHeaderView::ResizeToContents);
	header->setSectionResizeMode(ColumnOf(ImporterColumn::Path), QHeaderView::Stretch);
	ui->tableView->setEditTriggers(QAbstractItemView::CurrentChanged);

	QPushButton *ok = ui->buttonBox->button(QDialogButtonBox::Ok);
	QPushButton *open = ui->buttonBox->button(QDialogButtonBox::Open);
	ok->setText(QTStr("Import"));
	open->setText(QTStr("Add"));
	connect(ok, &QPushButton::clicked, this, &VEKImporter::importCollections);
	connect(open, &QPushButton::clicked, this, &VEKImporter::browseImport);
	connect(ui->buttonBox->button(QDialogButtonBox::Close), &QPushButton::clicked, this,
		&VEKImporter::close);
	connect(optionsModel, &ImporterModel::dataChanged, this, &VEKImporter::dataChanged);

	CreateImporters();

	config_t *config = App()->GlobalConfig();
	// Asked until it has been answered once: the flag is set for either answer, and the stored
	// answer decides about the search from then on.
	if (!config_get_bool(config, "General", "AutoSearchPrompt")) {
		QMessageBox::StandardButton answer = VEKMessageBox::question(
		    parent, QTStr("Importer.AutomaticCollectionPrompt"),
		    QTStr("Importer.AutomaticCollectionText"), QMessageBox::Yes | QMessageBox::No,
		    QMessageBox::NoButton);
		config_set_bool(config, "General", "AutomaticCollectionSearch",
				answer == QMessageBox::Yes);
		config_set_bool(config, "General", "AutoSearchPrompt", true);
	}

	if (config_get_bool(config, "General", "AutomaticCollectionSearch")) {
		for (const std::string &found : FindAllCollectionFiles())
			AddImportPath(QString::fromStdString(found).replace('\\', '/'), true);
	}

	ui->tableView->resizeColumnsToContents();
	// Runs once control is back in the event loop, and looks up the last row only then. Making its
	// path cell current opens the editor there, because of the CurrentChanged trigger set above.
	QMetaObject::invokeMethod(
	    this,
	    [this] {
		    ui->tableView->setCurrentIndex(optionsModel->index(
			optionsModel->rowCount() - 1, ColumnOf(ImporterColumn::Path)));
	    },
	    Qt::QueuedConnection);
}

// Defined here because unique_ptr needs the complete Ui::VEKImporter to delete it, and the header
// only declares that class.
VEKImporter::~VEKImporter() = default;

void VEKImporter::AddImportPath(const QString &path, bool automatic)
{
	// The last row is looked up afresh on each call, since the call before pushed it down. A list
	// of one path suits both roles in setData.
	optionsModel->setData(
	    optionsModel->index(optionsModel->rowCount() - 1, ColumnOf(ImporterColumn::Path)),
	    QStringList{path}, automatic ? AutoPathRole : PathListRole);
}

void VEKImporter::browseImport()
{
	const QStringList paths =
	    ChooseOpenFiles(this, QTStr("Importer.SelectCollection"), QString(), ImportFilter());
	for (const QString &path : paths)
		AddImportPath(path, false);
}

void VEKImporter::dragEnterEvent(QDragEnterEvent *event)
{
	// Qt sends no drop event for a drag that was not accepted here.
	if (event->mimeData()->hasUrls())
		event->accept();
}

void VEKImporter::dropEvent(QDropEvent *event)
{
	for (const QUrl &url : event->mimeData()->urls()) {
		const QFileInfo info(url.toLocalFile());
		if (info.isDir()) {
			const QDir folder(info.absoluteFilePath());
			// A dropped folder gives its own files but not those of its subfolders. File types are
			// not filtered; detection sorts them out row by row.
			for (const QFileInfo &file : folder.entryInfoList(QDir::Files))
				AddImportPath(file.absoluteFilePath(), false);
		} else {
			AddImportPath(info.canonicalFilePath(), false);
		}
	}
}

void VEKImporter::dataChanged()
{
	ui->tableView->resizeColumnToContents(ColumnOf(ImporterColumn::Name));
}

bool MakeUniqueCollectionName(std::string &name)
{
	if (!SceneCollectionExists(name.c_str()))
		return false;
	// With "Scenes" and "Scenes 2" both taken, the name becomes "Scenes 3". The number goes on the
	// original base, as adding it to the last try would give "Scenes 2 3".
	const std::string base = name;
	for (int k = 2;; k++) {
		name = base + " " + std::to_string(k);
		if (!SceneCollectionExists(name.c_str()))
			return true;
	}
}

namespace
{

/* Writes one converted collection into folder; the file name is empty when
 * none could be made. */
bool WriteImported(ImportJson out, const std::string &folder, std::string &name, std::string &file)
{
	// Moving the members out avoids a copy of the whole collection. The name is read from the
	// JSON, not from the table row, and goes back to the caller for its log line.
	ImportJson::object members = std::move(out).object_items_moved();
	name = members["name"].string_value();
	if (MakeUniqueCollectionName(name))
		members["name"] = name;
	if (!MakeSceneCollectionFileName(name, file)) {
		file.clear();
		return false;
	}
	const std::string text = ImportJson(std::move(members)).dump();
	const std::string path = folder + "/" + file + ".json";
	return os_quick_write_utf8_file(path.c_str(), text.c_str(), text.size(), false);
}

} // namespace

void VEKImporter::importCollections()
{
	// Keeps input away while this same thread converts and writes. It is not enabled again,
	// because the dialog closes at the end.
	setEnabled(false);

	char buffer[512];
	// Without a folder, out stays null for each checked row, so those rows are reported as failed.
	const bool haveFolder = GetConfigPath(buffer, sizeof(buffer), "Devud/basic/scenes/") > 0;
	const std::string folder = haveFolder ? buffer : "";

	QStringList failed;
	for (int row = 0; row < optionsModel->rowCount() - 1; row++) {
		const QModelIndex check =
		    optionsModel->index(row, ColumnOf(ImporterColumn::Selected));
		if (check.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Unchecked)
			continue;
		const QString shownPath =
		    optionsModel->index(row, ColumnOf(ImporterColumn::Path)).data().toString();
		const std::string path = shownPath.toStdString();
		std::string name = optionsModel->index(row, ColumnOf(ImporterColumn::Name))
				       .data()
				       .toString()
				       .toStdString();

		ImportJson out;
		if (haveFolder)
			ImportCollectionFile(path, name, out);

		std::string file;
		// The null test has to come first: WriteImported would take a null value for an object
		// without members and go on with an empty name.
		const bool written =
		    !out.is_null() && WriteImported(std::move(out), folder, name, file);
		blog(LOG_INFO, "Import Scene Collection: %s (%s) - %s", name.c_str(), file.c_str(),
		     written ? "SUCCESS" : "FAILURE");
		if (!written)
			failed << shownPath;
	}

	if (!failed.isEmpty())
		VEKMessageBox::warning(parentWidget(), QTStr("Importer.ImportFailed"),
				       QTStr("Importer.ImportFailed.Text").arg(failed.join("\n")));
	close();
}
