#pragma once

/* The hotkey rows of the settings: an edit that captures one key
 * combination from a key press or a mouse button and shows it in the
 * current keyboard layout, a widget with one edit per binding of a hotkey,
 * and the hotkey's label that highlights its pair partner. UI thread only;
 * the core's signals reach them as invocations by name. */

#include "widgets/vek-handles.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <string>
#include <vector>

class QAction;
class QVBoxLayout;
class VEKBasicSettings;
class VEKHotkeyWidget;

Q_DECLARE_METATYPE(vek_key_combination_t)

/* The hotkey's current bindings in the core's order. Takes the core's
 * hotkey lock: not from inside vek_hotkey_update_atomic. */
std::vector<vek_key_combination_t> HotkeyBindings(vek_hotkey_id id);

class VEKHotkeyEdit : public QLineEdit
{
	Q_OBJECT

      public:
	vek_key_combination_t savedKey = {};
	vek_key_combination_t key = {};
	/* Not owned; null for the stand-alone edit. */
	VEKBasicSettings *settings = nullptr;
	bool changed = false;
	bool hasDuplicate = false;

	VEKHotkeyEdit(QWidget *parent, vek_key_combination_t original, VEKBasicSettings *settings);
	explicit VEKHotkeyEdit(QWidget *parent = nullptr);
	~VEKHotkeyEdit() override;

	void ConnectLayoutChange();
	void UpdateDuplicationState();

      private:
	VEKSignal layoutChanged;
	/* Child of the edit; null for the stand-alone edit. */
	QAction *dupeIcon = nullptr;

	void InitSignalHandler();
	void CreateDupeIcon();
	void RenderKey();
	void TakeKey(vek_key_combination_t new_key);

      protected:
	void mousePressEvent(QMouseEvent *event) override;
	void keyPressEvent(QKeyEvent *event) override;

      public:
	QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

      signals:
	void KeyChanged(vek_key_combination_t key);
	void SearchKey(vek_key_combination_t key);

      public slots:
	void HandleNewKey(vek_key_combination_t new_key);
	void ReloadKeyLayout();
	void ResetKey();
	void ClearKey();
};

class VEKHotkeyLabel;

class VEKHotkeyWidget : public QWidget
{
	Q_OBJECT

      public:
	vek_hotkey_id id;
	std::string name;
	bool changed = false;
	QPointer<VEKHotkeyLabel> label;
	std::vector<QPointer<VEKHotkeyEdit>> edits;
	QString toolTip;

	VEKHotkeyWidget(QWidget *parent, vek_hotkey_id id, std::string name,
			VEKBasicSettings *settings,
			const std::vector<vek_key_combination_t> &combos = {});

	void SetKeyCombinations(const std::vector<vek_key_combination_t> &combos);
	std::vector<vek_key_combination_t> GetCombinations() const;
	bool HasChanges() const;
	/* Puts the keys of a row that a reload replaced back as unsaved edits
	 * (an empty key for a cleared edit), over the saved bindings this row
	 * starts from; HasChanges holds afterwards. */
	void CarryEdits(const std::vector<vek_key_combination_t> &keys);
	void Save();

      private:
	std::vector<QPointer<QPushButton>> removeButtons;
	std::vector<QPointer<QPushButton>> revertButtons;
	VEKSignal bindingsChanged;
	/* Written inside the core's hotkey lock by Save; read on the UI
	 * thread, which Save runs on. */
	bool ignoreChangedBindings = false;
	VEKBasicSettings *settings;
	QVBoxLayout *rowsLayout;

	void AddEdit(vek_key_combination_t combo, int idx = -1);
	void RemoveEdit(size_t idx, bool signal = true);

      protected:
	void enterEvent(QEnterEvent *event) override;
	void leaveEvent(QEvent *event) override;

      signals:
	void KeyChanged();
	void SearchKey(vek_key_combination_t key);

      public slots:
	void HandleChangedBindings(vek_hotkey_id id);
};

class VEKHotkeyLabel : public QLabel
{
	Q_OBJECT

      public:
	QPointer<VEKHotkeyLabel> pairPartner;
	QPointer<VEKHotkeyWidget> widget;

	void HighlightPair(bool highlight);
	void SetToolTip(const QString &text);

      protected:
	void enterEvent(QEnterEvent *event) override;
	void leaveEvent(QEvent *event) override;
};
