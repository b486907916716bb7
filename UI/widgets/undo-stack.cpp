/*
 * Keeps undo and redo history in two deques with the newest entry in front. A new action empties
 * the redo side, and replay carries entries from one side to the other. Recording and replaying
 * both need enabled set and disable_refs at zero. The two menu actions mirror this state and are
 * used without a null test, so attach_actions has to come first.
 */
#include "widgets/undo-stack.hpp"
#include "vek-app.hpp"

#include <QAction>

std::chrono::milliseconds undo_stack::repeatWindow{3000};

undo_stack::undo_stack() : repeat_reset_timer(this)
{
	repeat_reset_timer.setObjectName("repeat_reset_timer");
	repeat_reset_timer.setSingleShot(true);
	repeat_reset_timer.setInterval(repeatWindow);
	connect(&repeat_reset_timer, &QTimer::timeout, this, &undo_stack::reset_repeatable_state);
}

void undo_stack::attach_actions(QAction *undo, QAction *redo)
{
	undoAction = undo;
	redoAction = redo;
}

void undo_stack::reset_repeatable_state()
{
	last_is_repeatable = false;
}

void undo_stack::enable_actions_with_entries()
{
	last_is_repeatable = false;
	// A side without entries stays greyed out when the stack is switched on again.
	undoAction->setEnabled(!undo_items.empty());
	redoAction->setEnabled(!redo_items.empty());
}

void undo_stack::disable_actions()
{
	last_is_repeatable = false;
	undoAction->setEnabled(false);
	redoAction->setEnabled(false);
}

void undo_stack::add_action(const QString &name, const undo_redo_cb &undo, const undo_redo_cb &redo,
			    const std::string &undo_data, const std::string &redo_data,
			    bool repeatable)
{
	// Changes made while the stack is off are dropped, not kept for later.
	if (disable_refs > 0 || !enabled)
		return;

	// The oldest entries sit at the back; the loop leaves room for one more.
	while (undo_items.size() >= maxEntries)
		undo_items.pop_back();

	if (repeatable) {
		// Each repeatable change restarts the wait: with 3 seconds, changes at 0, 2 and 4 seconds
		// are one run. The interval is set again because repeatWindow is static and may have
		// changed.
		repeat_reset_timer.setInterval(repeatWindow);
		repeat_reset_timer.start();
	}

	if (last_is_repeatable && repeatable && !undo_items.empty() &&
	    name == undo_items.front().name) {
		/* The run keeps the undo of its first change. */
		undo_items.front().redo = redo;
		// If a run takes a value from 10 to 11 and then 12, undo gives 10 and redo gives 12. The
		// redo side was emptied when the run's first entry was pushed.
		undo_items.front().redo_data = redo_data;
		return;
	}

	last_is_repeatable = repeatable;
	undo_items.push_front({name, undo_data, redo_data, undo, redo});
	redo_items.clear();

	undoAction->setText(QTStr("Undo.Item.Undo").arg(name));
	undoAction->setEnabled(true);
	redoAction->setText(QTStr("Undo.Redo"));
	redoAction->setEnabled(false);
}

/* Runs the newest entry of from (undo or redo side) and moves it to the
 * front of to; then retitles both actions. */
void undo_stack::replay(bool undoing)
{
	std::deque<undo_item> &from = undoing ? undo_items : redo_items;
	std::deque<undo_item> &to = undoing ? redo_items : undo_items;
	QAction *fromAction = undoing ? undoAction : redoAction;
	QAction *toAction = undoing ? redoAction : undoAction;
	const char *fromItemKey = undoing ? "Undo.Item.Undo" : "Undo.Item.Redo";
	const char *toItemKey = undoing ? "Undo.Item.Redo" : "Undo.Item.Undo";

	if (from.empty() || disable_refs > 0 || !enabled)
		return;

	last_is_repeatable = false;
	/* A copy: the function may add or clear entries. */
	undo_item item = from.front();
	if (undoing)
		item.undo(item.undo_data);
	else
		item.redo(item.redo_data);
	to.push_front(item);
	from.pop_front();

	toAction->setText(QTStr(toItemKey).arg(item.name));
	toAction->setEnabled(true);

	// Each action names the entry it would replay next, or has a plain title when there is none.
	if (from.empty()) {
		fromAction->setEnabled(false);
		fromAction->setText(QTStr(undoing ? "Undo.Undo" : "Undo.Redo"));
	} else {
		fromAction->setText(QTStr(fromItemKey).arg(from.front().name));
	}
}

void undo_stack::undo()
{
	replay(true);
}

void undo_stack::redo()
{
	replay(false);
}

void undo_stack::clear()
{
	undo_items.clear();
	redo_items.clear();
	last_is_repeatable = false;

	undoAction->setText(QTStr("Undo.Undo"));
	redoAction->setText(QTStr("Undo.Redo"));
	undoAction->setEnabled(false);
	redoAction->setEnabled(false);
}

void undo_stack::disable()
{
	// If a push_disabled is still open, the actions are off already.
	if (disable_refs == 0 && enabled)
		disable_actions();
	enabled = false;
}

void undo_stack::enable()
{
	enabled = true;
	// With one still open, the actions stay off until the last pop_disabled.
	if (disable_refs == 0)
		enable_actions_with_entries();
}

void undo_stack::push_disabled()
{
	if (disable_refs == 0 && enabled)
		disable_actions();
	// Counted, so nested holders do not switch the stack on under each other.
	disable_refs++;
}

void undo_stack::pop_disabled()
{
	// Must pair with an earlier push_disabled. After the last one, the actions return only if
	// disable() has not been called meanwhile.
	disable_refs--;
	if (disable_refs == 0 && enabled)
		enable_actions_with_entries();
}
