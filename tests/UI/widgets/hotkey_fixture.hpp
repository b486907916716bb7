#pragma once

/* The core started for hotkey widgets, one front-end hotkey registered, and
 * helpers that read what the core holds. */

#include "forms_fixture.hpp"
#include "settings/settings-dialog.hpp"
#include "widgets/hotkey-edit.hpp"

#include <util/dstr.h>
#include <util/keys-platform.h>

#include <QLayout>
#include <QPushButton>

#include <string>
#include <vector>

struct HotkeyFixture : FormsTest {
	vek_hotkey_id id = VEK_INVALID_HOTKEY_ID;
	/* Without the main window: its form only, for the conflict icon. */
	std::unique_ptr<VEKBasicSettings> settingsDialog;

	void SetUp() override
	{
		FormsTest::SetUp();
		ASSERT_TRUE(vek_startup("en-US", (t.path / "core").c_str(), nullptr));
		id = vek_hotkey_register_frontend(
		    "test.hotkey", "Test hotkey",
		    [](void *, vek_hotkey_id, vek_hotkey_t *, bool) {}, nullptr);
		settingsDialog = std::make_unique<VEKBasicSettings>(nullptr, nullptr);
	}
	void TearDown() override
	{
		settingsDialog.reset();
		vek_shutdown();
		FormsTest::TearDown();
	}

	std::vector<vek_key_combination_t> Bindings() const { return HotkeyBindings(id); }

	static QString CoreText(vek_key_combination_t combo)
	{
		struct dstr text = {};
		vek_key_combination_to_str(combo, &text);
		QString s = QString::fromUtf8(text.text);
		dstr_free(&text);
		return s;
	}

	/* Row r's button: 1 revert, 2 clear, 3 add, 4 remove. */
	static QPushButton *RowButton(VEKHotkeyWidget *w, int r, int which)
	{
		QLayout *row = w->layout()->itemAt(r)->layout();
		return qobject_cast<QPushButton *>(row->itemAt(which)->widget());
	}
};

inline bool operator==(vek_key_combination_t a, vek_key_combination_t b)
{
	return a.modifiers == b.modifiers && a.key == b.key;
}

inline std::ostream &operator<<(std::ostream &os, vek_key_combination_t c)
{
	return os << "{" << c.modifiers << ", " << vek_key_to_name(c.key) << "}";
}
