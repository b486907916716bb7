#pragma once

/* The remux dialog: a queue of recordings copied, stream for stream, into
 * other container files by a worker on a thread of the dialog's own.
 *
 * Invariant: while the queue model's `processing` is false it shows one
 * placeholder row after its entries; while it is true, none. At most one
 * entry is `Running`, and only between `takeNextQueued` and
 * `finishRunning`. */

#include "widgets/path-list-editor.hpp"

#include <QAbstractTableModel>
#include <QDialog>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>

namespace Ui
{
class VEKRemux;
}

enum class RemuxEntryState { Empty, Ready, Queued, Running, Done, InvalidPath, Failed };
Q_DECLARE_METATYPE(RemuxEntryState)

enum class RemuxColumn { State, Source, Target, Count };

enum RemuxRole { RemuxStateRole = Qt::UserRole, RemuxNewPathsRole };

struct RemuxEntry {
	RemuxEntryState state = RemuxEntryState::Empty;
	QString sourcePath;
	QString targetPath;
};

/* The queue shown by the dialog's table. UI thread only. */
class RemuxQueueModel : public QAbstractTableModel
{
	Q_OBJECT

	QList<RemuxEntry> queue;
	bool processing = false;

	bool IsPlaceholder(int row) const { return row >= queue.size(); }

      public:
	bool autoMode = false;

	explicit RemuxQueueModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	int columnCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role) const override;
	QVariant headerData(int section, Qt::Orientation orientation,
			    int role = Qt::DisplayRole) const override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;
	bool setData(const QModelIndex &index, const QVariant &value, int role) override;

	void refreshEntry(int row);
	QFileInfoList existingTargets() const;

	void startProcessing();
	void stopProcessing();
	bool takeNextQueued(QString &source, QString &target);
	void finishRunning(bool success);

	bool hasFailures() const;
	bool hasDone() const;
	void removeDone();
	void removeAll();
};

/* Runs one remux job at a time on the dialog's worker thread. */
class RemuxWorker : public QObject
{
	Q_OBJECT

	friend class VEKRemux;

	/* Read by the UI thread without the lock (to stop, to refuse drags);
	 * cleared by it under progressMutex to stop the running job. */
	std::atomic<bool> working = false;
	/* Worker thread while a job runs; the UI thread only between jobs. */
	float lastProgress = 0.0f;
	/* Guards the progress report and the stop question. */
	QMutex progressMutex;

      public:
	/* Worker thread: called by the core's job; false stops the copy. */
	static bool progressCallback(void *data, float percent);

      public slots:
	/* Worker thread; emits remuxFinished exactly once. */
	void remux(const QString &source, const QString &target);

      signals:
	void updateProgress(float percent);
	void remuxFinished(bool success);
};

/* Edits a Source or Target cell: a line edit, a browse button and, for a
 * filled Source, a clear button. UI thread. */
class RemuxEntryPathItemDelegate : public PathListItemDelegate
{
	Q_OBJECT

	void handleBrowse(QWidget *container) override;
	void handleClear(QWidget *container) override;

      public:
	RemuxEntryPathItemDelegate(bool isTarget, const QString &defaultPath,
				   QObject *parent = nullptr)
	    : PathListItemDelegate(isTarget, defaultPath, parent)
	{
	}

	QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
			      const QModelIndex &index) const override;
	void setModelData(QWidget *editor, QAbstractItemModel *model,
			  const QModelIndex &index) const override;
	void paint(QPainter *painter, const QStyleOptionViewItem &option,
		   const QModelIndex &index) const override;
};

class VEKRemux : public QDialog
{
	Q_OBJECT

	std::unique_ptr<Ui::VEKRemux> ui;
	RemuxQueueModel *queueModel;
	/* Lives on remuxer and is deleted when it ends; the dialog joins it
	 * before it goes. */
	RemuxWorker *worker;
	QThread remuxer;
	const QString recPath;
	const bool autoRemux;
	QString autoRemuxFile;

	void startNextQueued();

      public:
	VEKRemux(const char *recPath, QWidget *parent = nullptr, bool autoRemux = false);
	~VEKRemux() override;

	void closeEvent(QCloseEvent *event) override;
	void reject() override;

	void AutoRemux(QString inFile, QString outFile);

      signals:
	/* An automatic remux ended; the status bar's text for it. */
	void AutoRemuxFinished(const QString &message);

      public:
	RemuxQueueModel *model() const { return queueModel; }
	RemuxWorker *Worker() const { return worker; }

      protected:
	void dropEvent(QDropEvent *ev) override;
	void dragEnterEvent(QDragEnterEvent *ev) override;

      public slots:
	void updateProgress(float percent);
	void remuxFinished(bool success);
	void beginRemux();
	bool stopRemux();
	void clearFinished();
	void clearAll();

      private slots:
	void rowCountChanged(const QModelIndex &parent, int first, int last);

      signals:
	void remux(const QString &source, const QString &target);
};
