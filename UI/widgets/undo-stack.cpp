#include "widgets/undo-stack.hpp"
#include "main-window-pending-form.hpp"
#include "vek-app.hpp"

std::chrono::milliseconds undo_stack::repeatWindow{3000};

undo_stack::undo_stack(Ui::VEKBasic &ui_) : ui(&ui_), repeat_reset_timer(this)
{
	repeat_reset_timer.setObjectName("repeat_reset_timer");
	repeat_reset_timer.setSingleShot(true);
	repeat_reset_timer.setInterval(repeatWindow);
	connect(&repeat_reset_timer, &QTimer::timeout, this, &undo_stack::reset_repeatable_state);
}

void undo_stack::reset_repeatable_state()
{
	last_is_repeatable = false;
}

void undo_stack::enable_actions_with_entries()
{
	last_is_repeatable = false;
	ui->actionMainUndo->setEnabled(!undo_items.empty());
	ui->actionMainRedo->setEnabled(!redo_items.empty());
}

void undo_stack::disable_actions()
{
	last_is_repeatable = false;
	ui->actionMainUndo->setEnabled(false);
	ui->actionMainRedo->setEnabled(false);
}

void undo_stack::add_action(const QString &name, const undo_redo_cb &undo,
			    const undo_redo_cb &redo, const std::string &undo_data,
			    const std::string &redo_data, bool repeatable)
{
	if (disable_refs > 0 || !enabled)
		return;

	while (undo_items.size() >= maxEntries)
		undo_items.pop_back();

	if (repeatable) {
		repeat_reset_timer.setInterval(repeatWindow);
		repeat_reset_timer.start();
	}

	if (last_is_repeatable && repeatable && !undo_items.empty() &&
	    name == undo_items.front().name) {
		/* The run keeps the undo of its first change. */
		undo_items.front().redo = redo;
		undo_items.front().redo_data = redo_data;
		return;
	}

	last_is_repeatable = repeatable;
	undo_items.push_front({name, undo_data, redo_data, undo, redo});
	redo_items.clear();

	ui->actionMainUndo->setText(QTStr("Undo.Item.Undo").arg(name));
	ui->actionMainUndo->setEnabled(true);
	ui->actionMainRedo->setText(QTStr("Undo.Redo"));
	ui->actionMainRedo->setEnabled(false);
}

void undo_stack::undo()
{
	if (undo_items.empty() || disable_refs > 0 || !enabled)
		return;

	last_is_repeatable = false;
	/* A copy: the function may add or clear entries. */
	undo_item item = undo_items.front();
	item.undo(item.undo_data);
	redo_items.push_front(item);
	undo_items.pop_front();

	ui->actionMainRedo->setText(QTStr("Undo.Item.Redo").arg(item.name));
	ui->actionMainRedo->setEnabled(true);

	if (undo_items.empty()) {
		ui->actionMainUndo->setEnabled(false);
		ui->actionMainUndo->setText(QTStr("Undo.Undo"));
	} else {
		ui->actionMainUndo->setText(QTStr("Undo.Item.Undo").arg(undo_items.front().name));
	}
}

void undo_stack::redo()
{
	if (redo_items.empty() || disable_refs > 0 || !enabled)
		return;

	last_is_repeatable = false;
	undo_item item = redo_items.front();
	item.redo(item.redo_data);
	undo_items.push_front(item);
	redo_items.pop_front();

	ui->actionMainUndo->setText(QTStr("Undo.Item.Undo").arg(item.name));
	ui->actionMainUndo->setEnabled(true);

	if (redo_items.empty()) {
		ui->actionMainRedo->setEnabled(false);
		ui->actionMainRedo->setText(QTStr("Undo.Redo"));
	} else {
		ui->actionMainRedo->setText(QTStr("Undo.Item.Redo").arg(redo_items.front().name));
	}
}

void undo_stack::clear()
{
	undo_items.clear();
	redo_items.clear();
	last_is_repeatable = false;

	ui->actionMainUndo->setText(QTStr("Undo.Undo"));
	ui->actionMainRedo->setText(QTStr("Undo.Redo"));
	ui->actionMainUndo->setEnabled(false);
	ui->actionMainRedo->setEnabled(false);
}

void undo_stack::disable()
{
	if (disable_refs == 0 && enabled)
		disable_actions();
	enabled = false;
}

void undo_stack::enable()
{
	enabled = true;
	if (disable_refs == 0)
		enable_actions_with_entries();
}

void undo_stack::push_disabled()
{
	if (disable_refs == 0 && enabled)
		disable_actions();
	disable_refs++;
}

void undo_stack::pop_disabled()
{
	disable_refs--;
	if (disable_refs == 0 && enabled)
		enable_actions_with_entries();
}
