#pragma once

/* The front end's one undo and redo history. It owns the texts and the
 * enabled state of the main window's undo and redo actions. Repeatable
 * entries of one name that follow each other within the repeat window merge
 * into one. UI thread only: the functions run there and may touch any
 * front-end object. */

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <string>

class QAction;

using undo_redo_cb = std::function<void(const std::string &data)>;

struct undo_item {
	QString name;
	std::string undo_data;
	std::string redo_data;
	undo_redo_cb undo;
	undo_redo_cb redo;
};

class undo_stack : public QObject
{
	Q_OBJECT

	/* The window's actions, which outlive the stack. */
	QAction *undoAction = nullptr;
	QAction *redoAction = nullptr;
	std::deque<undo_item> undo_items; /* newest at the front */
	std::deque<undo_item> redo_items; /* newest at the front */
	int disable_refs = 0;
	bool enabled = true;
	bool last_is_repeatable = false;
	QTimer repeat_reset_timer;

	void enable_actions_with_entries();
	void replay(bool undoing);
	void disable_actions();

      public:
	static constexpr size_t maxEntries = 5000;
	/* How long a repeatable entry absorbs the next one of its name; tests
	 * shorten it. Read at each start of the timer. */
	static std::chrono::milliseconds repeatWindow;

	undo_stack();
	/* Before the first entry: the actions whose texts and enabled state
	 * show the history. */
	void attach_actions(QAction *undo, QAction *redo);

	void add_action(const QString &name, const undo_redo_cb &undo, const undo_redo_cb &redo,
			const std::string &undo_data, const std::string &redo_data,
			bool repeatable = false);
	void undo();
	void redo();
	void clear();
	void enable();
	void disable();
	void push_disabled();
	void pop_disabled();

	size_t undo_count() const { return undo_items.size(); }
	size_t redo_count() const { return redo_items.size(); }

      public slots:
	void reset_repeatable_state();
};
