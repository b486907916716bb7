/*
 * Converts recordings to another container one after another, from a table the user fills or from
 * a single automatic job. The model owns the queue and each entry's state: Ready entries become
 * Queued at the start, one at a time is Running, and each ends as Done or Failed. The dialog
 * passes a job to the worker on its own thread by signal, and the worker's finished signal brings
 * in the next queued entry until none is left. The two sides share the worker's working flag and a
 * mutex taken at progress reports. An automatic job bypasses the queue and goes straight to the
 * worker.
 */
#include "dialogs/remux.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"
#include "widgets/path-list-editor.hpp"

#include "ui_VEKRemux.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <media-io/media-remux.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{

int Column(RemuxColumn column)
{
	return static_cast<int>(column);
}

bool IsColumn(const QModelIndex &index, RemuxColumn column)
{
	return index.column() == Column(column);
}

// An invalid QVariant converts to 0, so Empty has to remain the state with the value zero.
RemuxEntryState StateOf(const QModelIndex &index)
{
	/* The placeholder row has no data and reads as Empty. */
	return static_cast<RemuxEntryState>(
	    index.sibling(index.row(), Column(RemuxColumn::State)).data(RemuxStateRole).toInt());
}

} // namespace

/* The queue. */

int RemuxQueueModel::rowCount(const QModelIndex &) const
{
	// Outside a run one extra row follows the entries as the place to add more: three entries make
	// four rows, and three during a run. Changing processing therefore changes the row count and
	// must happen between the begin and end calls for rows.
	return static_cast<int>(queue.size()) + (processing ? 0 : 1);
}

int RemuxQueueModel::columnCount(const QModelIndex &) const
{
	return Column(RemuxColumn::Count);
}

QVariant RemuxQueueModel::data(const QModelIndex &index, int role) const
{
	// The placeholder has no entry in the queue, so it must be turned away before the lookup
	// below.
	if (!index.isValid() || IsPlaceholder(index.row()))
		return QVariant();
	const RemuxEntry &entry = queue[index.row()];

	// Answered for every column, so the state can be read from any cell of the row.
	if (role == RemuxStateRole)
		return static_cast<int>(entry.state);
	if (role == Qt::DisplayRole) {
		if (IsColumn(index, RemuxColumn::Source))
			return entry.sourcePath;
		if (IsColumn(index, RemuxColumn::Target))
			return entry.targetPath;
		return QVariant();
	}
	if (role == Qt::DecorationRole && IsColumn(index, RemuxColumn::State)) {
		QStyle *style = QApplication::style();
		switch (entry.state) {
		case RemuxEntryState::Running:
			return style->standardIcon(QStyle::SP_ArrowRight);
		case RemuxEntryState::Done:
			return style->standardIcon(QStyle::SP_DialogApplyButton);
		case RemuxEntryState::InvalidPath:
			return style->standardIcon(QStyle::SP_MessageBoxWarning);
		case RemuxEntryState::Failed:
			return style->standardIcon(QStyle::SP_DialogCancelButton);
		// Empty, Ready and Queued entries show no icon.
		default:
			break;
		}
	}
	return QVariant();
}

QVariant RemuxQueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
		return QVariant();
	if (section == Column(RemuxColumn::Source))
		return QTStr("Remux.SourceFile");
	if (section == Column(RemuxColumn::Target))
		return QTStr("Remux.TargetFile");
	return QString();
}

// The placeholder's Source cell is editable because typing there is how an entry is added; it has
// no target to edit. Limits that depend on the entry's state are left to the delegate's
// createEditor.
Qt::ItemFlags RemuxQueueModel::flags(const QModelIndex &index) const
{
	Qt::ItemFlags flags = QAbstractTableModel::flags(index);
	if (IsColumn(index, RemuxColumn::Source) ||
	    (IsColumn(index, RemuxColumn::Target) && !IsPlaceholder(index.row())))
		flags |= Qt::ItemIsEditable;
	return flags;
}

// Takes either a list of paths under RemuxNewPathsRole or a single text. A removal also returns
// false, so the result does not tell whether the queue changed.
bool RemuxQueueModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
	const int row = index.row();

	if (role == RemuxNewPathsRole) {
		QStringList paths = value.toStringList();
		// An empty list is the request to delete the entry, sent by the Clear button. The
		// placeholder has nothing to delete.
		if (paths.empty()) {
			if (!IsPlaceholder(row)) {
				beginRemoveRows(QModelIndex(), row, row);
				queue.removeAt(row);
				endRemoveRows();
			}
			return false;
		}
		/* Two or more paths replace the entry's source with the first;
		 * one alone is inserted in front of it. */
		if (paths.size() > 1 && !IsPlaceholder(row)) {
			queue[row].sourcePath = paths.takeFirst();
			refreshEntry(row);
		}
		if (!paths.empty()) {
			// The last row is inclusive: three paths dropped on a placeholder at row 2 take rows 2
			// to 4 and push the placeholder to row 5.
			beginInsertRows(QModelIndex(), row,
					row + static_cast<int>(paths.size()) - 1);
			for (int i = 0; i < static_cast<int>(paths.size()); i++)
				queue.insert(row + i,
					     RemuxEntry{RemuxEntryState::Empty, paths[i], {}});
			endInsertRows();
			// Refreshed after the insertion is complete, since refreshEntry emits dataChanged for
			// rows the view must already know.
			for (int i = 0; i < static_cast<int>(paths.size()); i++)
				refreshEntry(row + i);
		}
		return true;
	}

	const QString text = value.toString();
	if (IsPlaceholder(row)) {
		if (text.isEmpty())
			return false;
		// The edited placeholder row turns into the entry, and the row reported as new is the next
		// placeholder below it. With two entries, the text typed at row 2 becomes entry 2 and the
		// placeholder moves to row 3.
		beginInsertRows(QModelIndex(), row + 1, row + 1);
		queue.append(RemuxEntry{RemuxEntryState::Empty, text, {}});
		endInsertRows();
		refreshEntry(row);
		return true;
	}
	// Emptying the source deletes the entry, while emptying the target leaves the old target in
	// place.
	if (text.isEmpty()) {
		if (IsColumn(index, RemuxColumn::Source)) {
			beginRemoveRows(QModelIndex(), row, row);
			queue.removeAt(row);
			endRemoveRows();
		}
		return false;
	}
	if (IsColumn(index, RemuxColumn::Source)) {
		queue[row].sourcePath = text;
		refreshEntry(row);
		return true;
	}
	if (IsColumn(index, RemuxColumn::Target)) {
		queue[row].targetPath = text;
		emit dataChanged(index, index);
		return true;
	}
	return false;
}

// Derives state and target from the source path and must run after each change to it. A target
// typed by hand is replaced here if the source exists.
void RemuxQueueModel::refreshEntry(int row)
{
	RemuxEntry &entry = queue[row];
	if (entry.sourcePath.isEmpty()) {
		entry.state = RemuxEntryState::Empty;
	} else {
		entry.sourcePath = QDir::toNativeSeparators(entry.sourcePath);
		QFileInfo info(entry.sourcePath);
		if (info.exists()) {
			entry.state = RemuxEntryState::Ready;
			// completeBaseName drops only the last suffix, so clip.part1.mkv gives clip.part1.mp4
			// in the same folder.
			entry.targetPath = QDir::toNativeSeparators(
			    info.path() + QDir::separator() + info.completeBaseName() + ".mp4");
		} else {
			entry.state = RemuxEntryState::InvalidPath;
		}
	}
	// An entry that becomes ready during a run joins that run.
	if (entry.state == RemuxEntryState::Ready && processing)
		entry.state = RemuxEntryState::Queued;
	emit dataChanged(index(row, 0), index(row, Column(RemuxColumn::Count) - 1));
}

// Looks at Ready entries alone, so it has to be called before startProcessing turns them into
// Queued.
QFileInfoList RemuxQueueModel::existingTargets() const
{
	QFileInfoList list;
	for (const RemuxEntry &entry : queue) {
		if (entry.state != RemuxEntryState::Ready)
			continue;
		QFileInfo info(entry.targetPath);
		if (info.exists())
			list.append(info);
	}
	return list;
}

void RemuxQueueModel::startProcessing()
{
	for (RemuxEntry &entry : queue)
		if (entry.state == RemuxEntryState::Ready)
			entry.state = RemuxEntryState::Queued;

	// The placeholder's row number equals the queue size. The flag is set between the two calls
	// because it is what makes rowCount drop by one.
	const int placeholder = static_cast<int>(queue.size());
	beginRemoveRows(QModelIndex(), placeholder, placeholder);
	processing = true;
	endRemoveRows();

	emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

void RemuxQueueModel::stopProcessing()
{
	// Entries the run did not reach become Ready again and can be started the next time.
	for (RemuxEntry &entry : queue)
		if (entry.state == RemuxEntryState::Queued)
			entry.state = RemuxEntryState::Ready;

	/* In automatic mode the placeholder never went. */
	if (!autoMode) {
		const int placeholder = static_cast<int>(queue.size());
		beginInsertRows(QModelIndex(), placeholder, placeholder);
		processing = false;
		endInsertRows();
	} else {
		processing = false;
	}

	emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

// Picks the first queued entry in row order and marks it Running. The two paths are written only
// when the result is true.
bool RemuxQueueModel::takeNextQueued(QString &source, QString &target)
{
	for (int row = 0; row < static_cast<int>(queue.size()); row++) {
		RemuxEntry &entry = queue[row];
		if (entry.state != RemuxEntryState::Queued)
			continue;
		entry.state = RemuxEntryState::Running;
		emit dataChanged(index(row, 0), index(row, 0));
		source = entry.sourcePath;
		target = entry.targetPath;
		return true;
	}
	return false;
}

// Only one entry runs at a time, so the first Running one is the job that ended. An automatic job
// has no entry here, and the loop then changes nothing.
void RemuxQueueModel::finishRunning(bool success)
{
	for (int row = 0; row < static_cast<int>(queue.size()); row++) {
		RemuxEntry &entry = queue[row];
		if (entry.state != RemuxEntryState::Running)
			continue;
		entry.state = success ? RemuxEntryState::Done : RemuxEntryState::Failed;
		emit dataChanged(index(row, 0), index(row, 0));
		return;
	}
}

bool RemuxQueueModel::hasFailures() const
{
	for (const RemuxEntry &entry : queue)
		if (entry.state == RemuxEntryState::Failed)
			return true;
	return false;
}

bool RemuxQueueModel::hasDone() const
{
	for (const RemuxEntry &entry : queue)
		if (entry.state == RemuxEntryState::Done)
			return true;
	return false;
}

void RemuxQueueModel::removeDone()
{
	for (int row = 0; row < static_cast<int>(queue.size());) {
		if (queue[row].state != RemuxEntryState::Done) {
			row++;
			continue;
		}
		// The row number stays as it is after a removal, because the next entry has moved into it.
		beginRemoveRows(QModelIndex(), row, row);
		queue.removeAt(row);
		endRemoveRows();
	}
}

void RemuxQueueModel::removeAll()
{
	// With an empty queue the last row below would be -1, which is not a valid range for
	// beginRemoveRows.
	if (queue.empty())
		return;
	beginRemoveRows(QModelIndex(), 0, static_cast<int>(queue.size()) - 1);
	queue.clear();
	endRemoveRows();
}

/* The worker. */

bool RemuxWorker::progressCallback(void *data, float percent)
{
	// Called on the worker's thread from inside media_remux_job_process.
	auto *worker = static_cast<RemuxWorker *>(data);
	// stopRemux holds this mutex while its question is open, which makes the job wait here for the
	// answer.
	QMutexLocker lock(&worker->progressMutex);
	// The bar has 1000 steps, 0.1 % each, so smaller changes are not sent: after 12.0 a report of
	// 12.05 is dropped and one of 12.2 goes out.
	if (std::fabs(worker->lastProgress - percent) >= 0.1f) {
		emit worker->updateProgress(percent);
		worker->lastProgress = percent;
	}
	// Returning false asks the job to stop, so a cleared flag takes effect at the next report.
	return worker->working;
}

// Runs as a slot on the worker's thread and blocks it for the whole job, so a further request
// would wait in that thread's event queue.
void RemuxWorker::remux(const QString &source, const QString &target)
{
	working = true;

	const std::string in = source.toStdString();
	const std::string out = target.toStdString();
	media_remux_job_t job = nullptr;
	bool success = media_remux_job_create(&job, in.c_str(), out.c_str());
	bool stopped = false;
	if (success) {
		success = media_remux_job_process(job, progressCallback, this);
		media_remux_job_destroy(job);
		// Read before the flag is cleared below; a job the user stopped is reported as failed even
		// if processing returned success.
		stopped = !working;
	}

	// Cleared before the signal goes out, so the dialog's slot finds the worker idle.
	working = false;
	emit remuxFinished(success && !stopped);
}

/* The path editor. */

QWidget *RemuxEntryPathItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
						  const QModelIndex &index) const
{
	// Queued and running entries are locked because their paths are about to be used or already in
	// use. A target can be edited only for a Ready entry. The source of a failed or invalid entry
	// stays editable, which lets the user correct it and try again.
	const RemuxEntryState state = StateOf(index);
	if (state == RemuxEntryState::Queued || state == RemuxEntryState::Running ||
	    (isTarget && state != RemuxEntryState::Ready) ||
	    (!isTarget && state == RemuxEntryState::Done))
		return nullptr;

	return MakeEditor(parent, !isTarget && state != RemuxEntryState::Empty, true);
}

void RemuxEntryPathItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
					      const QModelIndex &index) const
{
	// A valid list means that Browse or Clear committed the editor, and otherwise the typed text
	// counts. An entry has one target, so only the first path is used there, and an empty list
	// leaves the target alone.
	QVariant pathList = TakePathList(editor);
	if (!pathList.isValid()) {
		model->setData(index, EditorText(editor));
		return;
	}
	QStringList list = pathList.toStringList();
	if (!isTarget)
		model->setData(index, list, RemuxNewPathsRole);
	else if (!list.isEmpty())
		model->setData(index, list.first());
}

void RemuxEntryPathItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
				       const QModelIndex &index) const
{
	QStyleOptionViewItem local = option;
	initStyleOption(&local, index);
	// Greys the targets for which createEditor gives no editor.
	if (isTarget && StateOf(index) != RemuxEntryState::Ready)
		local.backgroundBrush = option.palette.color(QPalette::Disabled, QPalette::Window);
	QStyle *style = option.widget ? option.widget->style() : QApplication::style();
	style->drawControl(QStyle::CE_ItemViewItem, &local, painter, option.widget);
}

void RemuxEntryPathItemDelegate::handleBrowse(QWidget *container)
{
	auto *editor = static_cast<PathListEditor *>(container);
	QString start = editor->lineEdit()->text();
	if (start.isEmpty())
		start = defaultPath;

	QStringList paths;
	if (isTarget) {
		QString path = ChooseSaveFile(container, QTStr("Remux.SelectTarget"), start,
					      "(*.mp4 *.flv *.mov *.mkv *.ts *.m3u8)");
		if (!path.isEmpty())
			paths << path;
	} else {
		paths = ChooseOpenFiles(container, QTStr("Remux.SelectRecording"), start,
					QTStr("Remux.VEKRecording") +
					    " (*.flv *.mov *.mkv *.ts *.m3u8)");
	}
	// A cancelled file dialog must not be committed, because an empty list would delete the entry.
	if (paths.isEmpty())
		return;
	CommitPathList(container, paths);
}

void RemuxEntryPathItemDelegate::handleClear(QWidget *container)
{
	CommitPathList(container, QStringList());
}

/* The dialog. */

VEKRemux::VEKRemux(const char *path, QWidget *parent, bool autoRemux_)
    : QDialog(parent), ui(new Ui::VEKRemux), queueModel(new RemuxQueueModel(this)),
      worker(new RemuxWorker), recPath(QT_UTF8(path)), autoRemux(autoRemux_)
{
	setAcceptDrops(true);
	setWindowFlag(Qt::WindowContextHelpButtonHint, false);
	ui->setupUi(this);

	ui->progressBar->setVisible(false);
	// Tenths of a percent, matching the factor 10 in updateProgress.
	ui->progressBar->setRange(0, 1000);
	ui->progressBar->setValue(0);
	QPushButton *ok = ui->buttonBox->button(QDialogButtonBox::Ok);
	QPushButton *clearAllButton = ui->buttonBox->button(QDialogButtonBox::RestoreDefaults);
	QPushButton *clearFinishedButton = ui->buttonBox->button(QDialogButtonBox::Reset);
	SetEnterButton(ui->buttonBox, ok);
	// The buttons stay off until rowCountChanged sees an entry in the queue.
	ok->setEnabled(false);
	clearAllButton->setEnabled(false);
	clearFinishedButton->setEnabled(false);

	if (autoRemux) {
		resize(280, 40);
		ui->tableView->hide();
		ui->buttonBox->hide();
		ui->label->hide();
	}

	ui->tableView->setModel(queueModel);
	ui->tableView->setItemDelegateForColumn(
	    Column(RemuxColumn::Source), new RemuxEntryPathItemDelegate(false, recPath, this));
	ui->tableView->setItemDelegateForColumn(
	    Column(RemuxColumn::Target), new RemuxEntryPathItemDelegate(true, recPath, this));
	// The call for all sections must come first, or it would overwrite the fixed width of the
	// State column.
	ui->tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
	ui->tableView->horizontalHeader()->setSectionResizeMode(Column(RemuxColumn::State),
								QHeaderView::Fixed);
	ui->tableView->setEditTriggers(QAbstractItemView::CurrentChanged);
	ui->tableView->setTextElideMode(Qt::ElideMiddle);
	ui->tableView->setWordWrap(false);

	QObject *shortcuts = CreateShortcutFilter();
	shortcuts->setParent(this);
	installEventFilter(shortcuts);

	ok->setText(QTStr("Remux.Remux"));
	clearFinishedButton->setText(QTStr("Remux.ClearFinished"));
	clearAllButton->setText(QTStr("Remux.ClearAll"));
	connect(ok, &QPushButton::clicked, this, &VEKRemux::beginRemux);
	connect(clearFinishedButton, &QPushButton::clicked, this, &VEKRemux::clearFinished);
	connect(clearAllButton, &QPushButton::clicked, this, &VEKRemux::clearAll);
	connect(ui->buttonBox->button(QDialogButtonBox::Close), &QPushButton::clicked, this,
		&VEKRemux::close);

	// The worker has no parent because Qt does not move an object that has one to another thread.
	// From here its slots run on that thread, and signals between it and the dialog are queued.
	worker->moveToThread(&remuxer);
	remuxer.setObjectName("remux");
	remuxer.start();
	connect(worker, &RemuxWorker::updateProgress, this, &VEKRemux::updateProgress);
	// With no parent to delete it, the worker is deleted when its thread finishes.
	connect(&remuxer, &QThread::finished, worker, &QObject::deleteLater);
	connect(worker, &RemuxWorker::remuxFinished, this, &VEKRemux::remuxFinished);
	connect(this, &VEKRemux::remux, worker, &RemuxWorker::remux);
	connect(queueModel, &RemuxQueueModel::rowsInserted, this, &VEKRemux::rowCountChanged);
	connect(queueModel, &RemuxQueueModel::rowsRemoved, this, &VEKRemux::rowCountChanged);

	/* Opens the first row's Source editor once the dialog shows. */
	QMetaObject::invokeMethod(
	    this,
	    [this] {
		    ui->tableView->setCurrentIndex(
			queueModel->index(0, Column(RemuxColumn::Source)));
	    },
	    Qt::QueuedConnection);
}

VEKRemux::~VEKRemux()
{
	stopRemux();
	/* A job that was not stopped runs to its end first. */
	remuxer.quit();
	remuxer.wait();
}

// One step of the run: beginRemux calls it for the first entry and remuxFinished after each job.
// With nothing queued it returns the dialog to its idle state.
void VEKRemux::startNextQueued()
{
	/* The worker is idle between jobs. */
	worker->lastProgress = 0.0f;

	QString source, target;
	if (queueModel->takeNextQueued(source, target)) {
		ui->progressBar->setValue(0);
		emit remux(source, target);
		return;
	}

	// Tells stopProcessing whether the placeholder row has to be put back.
	queueModel->autoMode = autoRemux;
	queueModel->stopProcessing();
	/* The dialog is idle before the operator is told so: the box waits
	 * on them, and the buttons behind it must not offer a stop. */
	ui->progressBar->setVisible(autoRemux);
	ui->buttonBox->button(QDialogButtonBox::Ok)->setText(QTStr("Remux.Remux"));
	ui->buttonBox->button(QDialogButtonBox::RestoreDefaults)->setEnabled(true);
	ui->buttonBox->button(QDialogButtonBox::Reset)->setEnabled(queueModel->hasDone());
	setAcceptDrops(true);

	if (!autoRemux)
		VEKMessageBox::information(this, QTStr("Remux.FinishedTitle"),
					   queueModel->hasFailures() ? QTStr("Remux.FinishedError")
								     : QTStr("Remux.Finished"));
}

void VEKRemux::beginRemux()
{
	// The same button starts and stops, and the worker's flag decides which is meant.
	if (worker->working) {
		stopRemux();
		return;
	}

	// One question covers all the targets that exist. Any answer but Yes returns before an entry
	// has changed its state.
	QFileInfoList existing = queueModel->existingTargets();
	if (!existing.empty()) {
		QString text = QTStr("Remux.FileExists") + "\n\n";
		for (const QFileInfo &info : existing)
			text += info.canonicalFilePath() + "\n";
		if (VEKMessageBox::question(this, QTStr("Remux.FileExistsTitle"), text) !=
		    QMessageBox::Yes)
			return;
	}

	queueModel->startProcessing();
	ui->progressBar->setVisible(true);
	ui->buttonBox->button(QDialogButtonBox::Ok)->setText(QTStr("Remux.Stop"));
	setAcceptDrops(false);
	startNextQueued();
}

// True means that nothing is running or the user agreed to stop, not that the job has ended: the
// worker notices the cleared flag at its next progress report. False means the job goes on and the
// caller must not close.
bool VEKRemux::stopRemux()
{
	if (!worker->working)
		return true;

	/* The running copy waits at its next progress report meanwhile. */
	QMutexLocker lock(&worker->progressMutex);
	// No is the default button, so a stray Enter lets the job continue.
	QMessageBox::StandardButton answer = QMessageBox::critical(
	    nullptr, QTStr("Remux.ExitUnfinishedTitle"), QTStr("Remux.ExitUnfinished"),
	    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
	if (answer != QMessageBox::Yes)
		return false;
	worker->working = false;
	return true;
}

void VEKRemux::updateProgress(float percent)
{
	/* An input of unknown size (a pipe) gives no percentage. */
	if (!std::isfinite(percent))
		return;
	// 45.67 % becomes 456 of 1000, and values outside 0 to 100 are held at the ends of the bar.
	ui->progressBar->setValue(static_cast<int>(std::clamp(percent, 0.0f, 100.0f) * 10));
}

void VEKRemux::remuxFinished(bool success)
{
	/* The job's last report may fall short of 100 %. */
	if (success)
		ui->progressBar->setValue(ui->progressBar->maximum());
	// With a single entry, removing the placeholder left one row and rowCountChanged switched this
	// button off.
	ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
	// Must come before startNextQueued, which marks another entry as Running.
	queueModel->finishRunning(success);

	if (autoRemux && !autoRemuxFile.isEmpty()) {
		QTimer::singleShot(3000, this, [this] {
			/* A dialog never shown may get no close event from
			 * close(), so the owner's delete-on-close would not
			 * happen. */
			if (!isVisible() && testAttribute(Qt::WA_DeleteOnClose))
				deleteLater();
			else
				close();
		});
		emit AutoRemuxFinished(
		    success ? QTStr("Basic.StatusBar.AutoRemuxedTo").arg(autoRemuxFile)
			    : QTStr("Remux.FinishedError"));
	}

	startNextQueued();
}

void VEKRemux::clearFinished()
{
	queueModel->removeDone();
}

void VEKRemux::clearAll()
{
	queueModel->removeAll();
}

// Follows every insertion and removal, including the placeholder's. Outside a run two rows mean
// one entry plus the placeholder, which is enough to start.
void VEKRemux::rowCountChanged(const QModelIndex &, int, int)
{
	QPushButton *ok = ui->buttonBox->button(QDialogButtonBox::Ok);
	QPushButton *clearAllButton = ui->buttonBox->button(QDialogButtonBox::RestoreDefaults);
	QPushButton *clearFinishedButton = ui->buttonBox->button(QDialogButtonBox::Reset);
	/* The placeholder row alone (or a lone running entry) leaves nothing to
	 * start. */
	if (queueModel->rowCount() < 2) {
		ok->setEnabled(false);
		clearAllButton->setEnabled(false);
		clearFinishedButton->setEnabled(false);
		return;
	}
	ok->setEnabled(true);
	clearAllButton->setEnabled(true);
	clearFinishedButton->setEnabled(queueModel->hasDone());
}

void VEKRemux::closeEvent(QCloseEvent *event)
{
	// After a Yes the flag is already cleared, so the reject() that QDialog's handler calls does
	// not ask a second time.
	if (!stopRemux())
		event->ignore();
	else
		QDialog::closeEvent(event);
}

void VEKRemux::reject()
{
	if (stopRemux())
		QDialog::reject();
}

void VEKRemux::dragEnterEvent(QDragEnterEvent *ev)
{
	if (ev->mimeData()->hasUrls() && !worker->working)
		ev->accept();
}

void VEKRemux::dropEvent(QDropEvent *ev)
{
	QStringList paths;
	for (const QUrl &url : ev->mimeData()->urls()) {
		QFileInfo info(url.toLocalFile());
		if (info.isDir()) {
			// A folder is searched with its subfolders for these suffixes, while files dropped
			// directly are not filtered by suffix.
			QDirIterator it(info.absoluteFilePath(),
					{"*.flv", "*.mp4", "*.mov", "*.mkv", "*.ts", "*.m3u8"},
					QDir::Files, QDirIterator::Subdirectories);
			while (it.hasNext())
				paths << it.next();
		} else {
			paths << info.canonicalFilePath();
		}
	}

	if (paths.empty()) {
		QMessageBox::information(nullptr, QTStr("Remux.NoFilesAddedTitle"),
					 QTStr("Remux.NoFilesAdded"), QMessageBox::Ok);
		return;
	}
	if (autoRemux)
		return;
	// No drop is accepted during a run, so the last row is the placeholder and the paths are added
	// at the end of the queue.
	QModelIndex last =
	    queueModel->index(queueModel->rowCount() - 1, Column(RemuxColumn::Source));
	queueModel->setData(last, paths, RemuxNewPathsRole);
}

// Does nothing unless both paths are given and the dialog was made for automatic mode.
void VEKRemux::AutoRemux(QString inFile, QString outFile)
{
	if (inFile.isEmpty() || outFile.isEmpty() || !autoRemux)
		return;
	ui->progressBar->setVisible(true);
	emit remux(inFile, outFile);
	// Setting this after the signal is early enough: the worker's answer is queued to this thread
	// and cannot be handled before this function returns.
	autoRemuxFile = outFile;
}
