/* The Hotkeys page over the running main window: grouping, pairs, shared
 * keys, the filters, hotkeys that come and go while it is open, and what
 * saving writes. */

#include "main_window_fixture.hpp"

#include "settings/settings-dialog.hpp"
#include "settings/hotkeys-page.hpp"
#include "ui_VEKBasicSettings.h"

#include <util/config-file.h>

#include <QDialogButtonBox>
#include <QFormLayout>

namespace
{

// Does nothing because the tests need hotkeys only as rows on the page and never press them. One
// signature serves the front-end, source and service registrations; a pair's callbacks return
// bool, so Pair() brings its own.
void NoHotkeyAction(void *, vek_hotkey_id, vek_hotkey_t *, bool) {}

vek_key_combination_t Ctrl(vek_key_t key)
{
	return {VEK_INTERACT_CONTROL_KEY, key};
}

// Both fields have to match, so Ctrl+F7 and plain F7 count as different keys.
bool Same(vek_key_combination_t a, vek_key_combination_t b)
{
	return a.modifiers == b.modifiers && a.key == b.key;
}

struct HotkeysPageTest : MainWindowTest {
	// Ids collected by Front() and Pair() so that TearDown() can unregister them. Anything left
	// registered would show up as an extra row when a later test opens the page.
	std::vector<vek_hotkey_id> frontend;
	std::vector<vek_hotkey_pair_id> pairs;
	// Each entry holds a reference, which keeps the raw pointer returned by Source() usable until
	// the entry is dropped.
	std::vector<VEKSource> sources;

	// The bindings are loaded into the core straight away, so a page opened afterwards starts with
	// these keys and counts them as unchanged. With no keys given, zero bindings are loaded and
	// the hotkey is listed without a key.
	vek_hotkey_id Front(const char *name, const char *description,
			    std::vector<vek_key_combination_t> keys = {})
	{
		vek_hotkey_id id =
		    vek_hotkey_register_frontend(name, description, NoHotkeyAction, nullptr);
		vek_hotkey_load_bindings(id, keys.data(), keys.size());
		frontend.push_back(id);
		return id;
	}

	// The id kept here belongs to the pair, not to either half. A test that needs a half's own
	// hotkey id has to look it up by name, as the shared-keys test does.
	void Pair(const char *name0, const char *description0, const char *name1,
		  const char *description1)
	{
		// The lambda captures nothing, so it converts to a plain function pointer and can serve
		// both halves.
		auto noAction = [](void *, vek_hotkey_pair_id, vek_hotkey_t *, bool) {
			return true;
		};
		pairs.push_back(vek_hotkey_pair_register_frontend(name0, description0, name1,
								  description1, noAction, noAction,
								  nullptr, nullptr));
	}

	/* A colour source named name with a hotkey per description. */
	vek_source_t *Source(const char *name, std::initializer_list<const char *> descriptions)
	{
		// VEKTakeRef hands the reference from the create call to the wrapper, so no separate
		// release is needed.
		VEKSource source(vek_source_create("color_source", name, nullptr, nullptr),
				 VEKTakeRef());
		int n = 0;
		for (const char *description : descriptions) {
			// Numbering restarts at 0 for every source, so two sources both own a
			// "SettingsTest.0". The owner tells them apart, and the saving test looks up exactly
			// this name.
			std::string hotkey = std::string("SettingsTest.") + std::to_string(n++);
			vek_hotkey_register_source(source, hotkey.c_str(), description,
						   NoHotkeyAction, nullptr);
		}
		sources.push_back(source);
		return source;
	}

	// Runs after a failed ASSERT too, which is why the registrations are undone here and not at
	// the end of each test.
	void TearDown() override
	{
		for (vek_hotkey_id id : frontend)
			vek_hotkey_unregister(id);
		for (vek_hotkey_pair_id id : pairs)
			vek_hotkey_pair_unregister(id);
		// Removal comes before the references are dropped by clear(), as the loop needs the
		// sources to be alive.
		for (VEKSource &source : sources)
			vek_source_remove(source);
		sources.clear();
		// OK writes these keys to the profile of the shared main window, so they are taken out
		// again for the next test.
		for (const char *name : {"SettingsTest.Saved", "ReplayBuffer"})
			config_remove_value(main->GetProfileConfig(), "Hotkeys", name);
	}

	static std::unique_ptr<VEKBasicSettings> Open()
	{
		auto dialog = std::make_unique<VEKBasicSettings>(main, main);
		dialog->show();
		return dialog;
	}

	/* The page top to bottom: a row's full description, a header as
	 * "# name"; hidden rows are left out when visibleOnly. */
	static QStringList Rows(VEKBasicSettings *d, bool visibleOnly = false)
	{
		QStringList rows;
		QFormLayout *layout = d->Hotkeys().hotkeyRows;
		// Without a layout the loop does not run and the list comes back empty.
		for (int r = 0; layout && r < layout->rowCount(); r++) {
			QLayoutItem *label = layout->itemAt(r, QFormLayout::LabelRole);
			// A form row is either a label with a field or one widget across both columns. A
			// header is of the second kind and has no label item, so both roles are queried.
			QLayoutItem *span = layout->itemAt(r, QFormLayout::SpanningRole);
			if (auto *row =
				label ? qobject_cast<VEKHotkeyLabel *>(label->widget()) : nullptr) {
				// isHidden() reports whether the row itself was hidden. isVisible() would also be
				// false for all rows whenever the page is not the one in front.
				if (!visibleOnly || !row->isHidden())
					rows << row->property("fullName").toString();
			} else if (auto *header =
				       span ? qobject_cast<QLabel *>(span->widget()) : nullptr) {
				// Headers are added whatever visibleOnly says; the filter test counts them to see
				// that they stay.
				rows << "# " + header->text();
			}
		}
		return rows;
	}

	// Compares the fullName property because the visible text of a pair's half carries an extra "
	// *". The topmost match wins, so descriptions should be unique within a test. Null means the
	// row is not listed, which the waits below poll for.
	static VEKHotkeyLabel *Label(VEKBasicSettings *d, const QString &description)
	{
		QFormLayout *layout = d->Hotkeys().hotkeyRows;
		for (int r = 0; layout && r < layout->rowCount(); r++) {
			QLayoutItem *item = layout->itemAt(r, QFormLayout::LabelRole);
			auto *label =
			    item ? qobject_cast<VEKHotkeyLabel *>(item->widget()) : nullptr;
			if (label && label->property("fullName").toString() == description)
				return label;
		}
		return nullptr;
	}

	// i selects one of the row's bindings, counted from 0. The result is null when the row or that
	// binding is missing. Fetch it again after hotkeys come or go, since the page may have rebuilt
	// its rows.
	static VEKHotkeyEdit *Edit(VEKBasicSettings *d, const QString &description, size_t i = 0)
	{
		VEKHotkeyLabel *label = Label(d, description);
		if (!label || !label->widget || label->widget->edits.size() <= i)
			return nullptr;
		return label->widget->edits[i];
	}

	// Looks at the row's first binding alone, and answers false for a row that is not listed as
	// well.
	static bool Marked(VEKBasicSettings *d, const QString &description)
	{
		VEKHotkeyEdit *edit = Edit(d, description);
		return edit && edit->hasDuplicate;
	}

	static QPushButton *Apply(VEKBasicSettings *d)
	{
		return d->ui->buttonBox->button(QDialogButtonBox::Apply);
	}
};

// Registers one owner of each kind, then compares row positions. Most checks are relative because
// the main window lists hotkeys of its own, whose number is not fixed here.
TEST_F(HotkeysPageTest, RowsAreGroupedByOwnerAndPairsNameTheirPartner)
{
	Front("SettingsTest.First", "Test first");
	Front("SettingsTest.Second", "Test second");
	Pair("SettingsTest.On", "Test switch on", "SettingsTest.Off", "Test switch off");
	// The lower-case source is created first, so finding Mic above mic cannot be the result of
	// creation order.
	Source("mic", {"Test lower"});
	Source("Mic", {"Test upper one", "Test upper two"});
	VEKService service(vek_service_create("rtmp_custom", "Test service", nullptr, nullptr),
			   VEKTakeRef());
	vek_hotkey_register_service(service, "SettingsTest.Service", "Test service key",
				    NoHotkeyAction, nullptr);
	vek_scene_t *scene = vek_scene_create("Test scene");
	// The list takes its own reference to the scene's source, so the scene can be released right
	// after and TearDown() removes it with the others.
	sources.emplace_back(vek_scene_get_source(scene));
	vek_scene_release(scene);
	// With the replay buffer switched on, the rebuilt outputs include one that owns hotkeys, which
	// gives the page an output header. This has to happen before the page is opened.
	config_set_bool(main->GetProfileConfig(), "SimpleOutput", "RecRB", true);
	main->ResetOutputs();

	auto d = Open();
	QStringList rows = Rows(d.get());
	// A missing row is reported together with the whole list, and -1 is returned so that the
	// remaining comparisons still run.
	auto at = [&](const QString &row) {
		int i = (int)rows.indexOf(row);
		EXPECT_GE(i, 0) << row.toStdString() << " in " << rows.join(" | ").toStdString();
		return i;
	};
	// Stays -1 if there is no header at all. Requiring more than 0 below therefore demands both a
	// header and at least one row above it.
	int firstHeader = -1;
	for (int i = 0; i < rows.size() && firstHeader < 0; i++)
		if (rows[i].startsWith("# "))
			firstHeader = i;
	ASSERT_GT(firstHeader, 0);
	/* Front-end rows in the core's order, all before the first header. */
	EXPECT_LT(at("Test first"), at("Test second"));
	EXPECT_LT(at("Test second"), at("Test switch on"));
	EXPECT_LT(at("Test switch off"), firstHeader);
	/* Then outputs, scenes, sources (Mic before mic, one header for both
	 * of Mic's rows) and services. */
	const QString replay = QTStr("ReplayBuffer");
	EXPECT_EQ(at("# " + replay), firstHeader);
	EXPECT_LT(at("# " + replay), at("# Test scene"));
	// value() gives an empty string past the end of the list, so a scene header in last place
	// fails the check without an out-of-range access.
	EXPECT_EQ(rows.value(at("# Test scene") + 1), QTStr("Basic.Hotkeys.SelectScene"));
	EXPECT_LT(at("# Test scene"), at("# Mic"));
	// If the Mic header were row 10, its rows would have to be 11 and 12 and the mic header 13,
	// with nothing in between.
	EXPECT_EQ(at("# Mic") + 1, at("Test upper one"));
	EXPECT_EQ(at("# Mic") + 2, at("Test upper two"));
	EXPECT_EQ(at("Test upper two") + 1, at("# mic"));
	EXPECT_LT(at("# mic"), at("# Test service"));
	EXPECT_EQ(rows.count("# Mic"), 1);

	VEKHotkeyLabel *on = Label(d.get(), "Test switch on");
	VEKHotkeyLabel *off = Label(d.get(), "Test switch off");
	ASSERT_TRUE(on && off);
	// The star belongs to the displayed text alone; Label() found both rows by the name without
	// it.
	EXPECT_EQ(on->text(), "Test switch on *");
	EXPECT_EQ(off->text(), "Test switch off *");
	EXPECT_EQ(on->pairPartner, off);
	EXPECT_EQ(on->toolTip(), QTStr("Basic.Settings.Hotkeys.Pair").arg("Test switch off"));
	EXPECT_EQ(off->toolTip(), QTStr("Basic.Settings.Hotkeys.Pair").arg("Test switch on"));
	EXPECT_EQ(Edit(d.get(), "Test switch on")->toolTip(), on->toolTip());
	EXPECT_EQ(Label(d.get(), "Test first")->text(), "Test first");

	// The dialog goes first, so no open page lists the replay buffer's hotkeys while the outputs
	// are rebuilt without them.
	d.reset();
	config_set_bool(main->GetProfileConfig(), "SimpleOutput", "RecRB", false);
	main->ResetOutputs();
}

TEST_F(HotkeysPageTest, SharedKeysAreMarkedExceptBetweenAPairsHalves)
{
	Front("SettingsTest.A", "Test shared A", {Ctrl(VEK_KEY_F1)});
	Front("SettingsTest.B", "Test shared B", {Ctrl(VEK_KEY_F1)});
	Front("SettingsTest.C", "Test plain F1", {{0, VEK_KEY_F1}});
	Pair("SettingsTest.On", "Test pair on", "SettingsTest.Off", "Test pair off");
	// Registering the pair returned just a pair id, but bindings are loaded per hotkey.
	// Enumerating them all by name gives the id of each half; returning true keeps the enumeration
	// going.
	std::map<std::string, vek_hotkey_id> ids;
	vek_enum_hotkeys(
	    [](void *data, vek_hotkey_id id, vek_hotkey_t *key) {
		    (*static_cast<std::map<std::string, vek_hotkey_id> *>(
			data))[vek_hotkey_get_name(key)] = id;
		    return true;
	    },
	    &ids);
	vek_hotkey_id on = ids["SettingsTest.On"], off = ids["SettingsTest.Off"];
	vek_key_combination_t f2 = Ctrl(VEK_KEY_F2);
	// Both halves get the same key, the usual way to let one key switch something on and off.
	vek_hotkey_load_bindings(on, &f2, 1);
	vek_hotkey_load_bindings(off, &f2, 1);

	auto d = Open();
	EXPECT_TRUE(Marked(d.get(), "Test shared A"));
	EXPECT_TRUE(Marked(d.get(), "Test shared B"));
	EXPECT_FALSE(Marked(d.get(), "Test plain F1")) << "modifiers count";
	EXPECT_FALSE(Marked(d.get(), "Test pair on"));
	EXPECT_FALSE(Marked(d.get(), "Test pair off"));
	// The scan returns true because A and B still share Ctrl+F1; the pair's common F2 does not
	// mark its rows.
	EXPECT_TRUE(d->Hotkeys().ScanDuplicateHotkeys(d->Hotkeys().hotkeyRows));

	// Clearing B has to unmark A too, although A was not touched: a mark depends on the other
	// rows, so it is worked out again after an edit.
	Edit(d.get(), "Test shared B")->ClearKey();
	EXPECT_FALSE(Marked(d.get(), "Test shared A"));
	EXPECT_FALSE(Marked(d.get(), "Test shared B"));
	EXPECT_TRUE(d->Hotkeys().Changed());
	EXPECT_TRUE(Apply(d.get())->isEnabled());
}

TEST_F(HotkeysPageTest, FiltersShowMatchingRowsAndTheResetShowsAll)
{
	Front("SettingsTest.Up", "Test Start STREAMing", {Ctrl(VEK_KEY_F5)});
	Front("SettingsTest.Down", "Test stop stream", {{0, VEK_KEY_F5}});
	Front("SettingsTest.Other", "Test record", {Ctrl(VEK_KEY_F5), {0, VEK_KEY_F6}});
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	const QStringList all = Rows(d.get(), true);
	// Reduces the list to this test's own rows, since hotkeys of the main window could match a
	// filter as well. Headers start with "# " and drop out too.
	auto tests = [&] {
		QStringList shown;
		for (const QString &row : Rows(d.get(), true))
			if (row.startsWith("Test "))
				shown << row;
		return shown;
	};

	// Text matches anywhere in the description regardless of case, a key must match with its
	// modifiers, and a row has to pass both. In the last case "Test record" has Ctrl+F5 but not
	// the text, and "Test stop stream" has the text but plain F5, so one row is left.
	const struct {
		const char *text;
		vek_key_combination_t key;
		QStringList shown;
	} cases[] = {
	    {"stream", {}, {"Test Start STREAMing", "Test stop stream"}},
	    {"STREAM", {}, {"Test Start STREAMing", "Test stop stream"}},
	    {"", Ctrl(VEK_KEY_F5), {"Test Start STREAMing", "Test record"}},
	    {"", {0, VEK_KEY_F5}, {"Test stop stream"}},
	    {"stream", Ctrl(VEK_KEY_F5), {"Test Start STREAMing"}},
	};
	for (const auto &c : cases) {
		f.hotkeyFilterReset->click();
		EXPECT_EQ(Rows(d.get(), true), all);
		f.hotkeyFilterSearch->setText(c.text);
		// Cases without a key leave the key filter empty, as the reset left it.
		if (c.key.key != VEK_KEY_NONE)
			f.hotkeyFilterInput->HandleNewKey(c.key);
		EXPECT_EQ(tests(), c.shown) << c.text << " " << c.key.modifiers;
		/* Headers stay. */
		EXPECT_EQ(Rows(d.get(), true).filter("# ").size(), all.filter("# ").size());
	}
	f.hotkeyFilterReset->click();
	EXPECT_TRUE(f.hotkeyFilterSearch->text().isEmpty());
	EXPECT_EQ(Rows(d.get(), true), all);

	/* A row's search-key action filters by its key and empties the text. */
	f.hotkeyFilterSearch->setText("record");
	// Index 1 is the second binding, plain F6. The signal is emitted directly, in place of
	// choosing the action on the row.
	emit Edit(d.get(), "Test record", 1)->SearchKey({0, VEK_KEY_F6});
	EXPECT_TRUE(f.hotkeyFilterSearch->text().isEmpty());
	EXPECT_TRUE(Same(f.hotkeyFilterInput->key, {0, VEK_KEY_F6}));
	EXPECT_EQ(tests(), QStringList{"Test record"});
}

TEST_F(HotkeysPageTest, HotkeysComingAndGoingKeepUnsavedEdits)
{
	Front("SettingsTest.Kept", "Test kept", {Ctrl(VEK_KEY_F7)});
	Front("SettingsTest.Edited", "Test edited");
	auto d = Open();
	// Takes the key of "Test kept", so one edit creates three things that must survive a rebuild:
	// the new key, the changed state and the marks on both rows.
	Edit(d.get(), "Test edited")->HandleNewKey(Ctrl(VEK_KEY_F7));
	ASSERT_TRUE(d->Hotkeys().Changed());
	ASSERT_TRUE(Marked(d.get(), "Test kept"));
	// Looks the widgets up anew on each call, as the rows may have been replaced. A failing ASSERT
	// leaves this lambda only, not the test.
	auto kept = [&] {
		VEKHotkeyEdit *edit = Edit(d.get(), "Test edited");
		ASSERT_NE(edit, nullptr);
		EXPECT_TRUE(Same(edit->key, Ctrl(VEK_KEY_F7)));
		EXPECT_TRUE(Label(d.get(), "Test edited")->widget->HasChanges());
		EXPECT_TRUE(Marked(d.get(), "Test kept"));
		EXPECT_TRUE(Marked(d.get(), "Test edited"));
		EXPECT_TRUE(d->Hotkeys().Changed());
		EXPECT_TRUE(Apply(d.get())->isEnabled());
	};

	Source("Test late", {"Test late key"});
	// The page learns of new hotkeys through the event loop, which qWaitFor keeps running until
	// the row appears or 20 seconds have passed.
	ASSERT_TRUE(QTest::qWaitFor([&] { return Label(d.get(), "Test late key"); }, 20000));
	kept();
	/* An edit of a hotkey that goes away goes with it. */
	Edit(d.get(), "Test late key")->HandleNewKey(Ctrl(VEK_KEY_F8));
	// The source is removed and then the test's reference is dropped, so that the source and its
	// hotkeys can go away.
	vek_source_remove(sources.back());
	sources.pop_back();
	ASSERT_TRUE(QTest::qWaitFor([&] { return !Label(d.get(), "Test late key"); }, 20000));
	kept();
	// The one changed entry is "Test edited". A count of 2 would mean that the Ctrl+F8 edit
	// outlived its hotkey.
	EXPECT_EQ(std::count_if(d->Hotkeys().hotkeys.begin(), d->Hotkeys().hotkeys.end(),
				[](const auto &e) { return e.second && e.second->HasChanges(); }),
		  1);

	/* A pair registered on this thread while the page is open is listed as
	 * one once both halves know each other. */
	Pair("SettingsTest.LateOn", "Test late on", "SettingsTest.LateOff", "Test late off");
	ASSERT_TRUE(QTest::qWaitFor([&] { return Label(d.get(), "Test late off"); }, 20000));
	EXPECT_EQ(Label(d.get(), "Test late on")->text().toStdString(), "Test late on *");
	EXPECT_EQ(Label(d.get(), "Test late off")->text().toStdString(), "Test late off *");
	kept();

	/* The frame's own reload after discarded changes starts afresh. */
	d->Hotkeys().LoadHotkeys();
	// The reload reads the bindings from the core, and the Ctrl+F7 edit was never saved there.
	EXPECT_FALSE(Label(d.get(), "Test edited")->widget->HasChanges());
}

TEST_F(HotkeysPageTest, SavingWritesFrontEndBindingsToTheProfileOnly)
{
	Front("SettingsTest.Saved", "Test saved");
	Source("Test owner", {"Test owned"});
	// The replay buffer's hotkeys are stored in the profile as well, so its output has to exist
	// for the last checks.
	config_set_bool(main->GetProfileConfig(), "SimpleOutput", "RecRB", true);
	main->ResetOutputs();
	config_t *profile = main->GetProfileConfig();

	auto d = Open();
	Edit(d.get(), "Test saved")->HandleNewKey(Ctrl(VEK_KEY_F9));
	Edit(d.get(), "Test owned")->HandleNewKey(Ctrl(VEK_KEY_F10));
	d->ui->buttonBox->button(QDialogButtonBox::Ok)->click();

	// The value is JSON text. For Ctrl+F9 it holds a "bindings" array with one object, whose key
	// is "VEK_KEY_F9" and whose control flag is true.
	const char *text = config_get_string(profile, "Hotkeys", "SettingsTest.Saved");
	ASSERT_NE(text, nullptr);
	VEKData saved(vek_data_create_from_json(text), VEKTakeRef());
	ASSERT_TRUE(saved) << text;
	VEKDataArray bindings(vek_data_get_array(saved, "bindings"), VEKTakeRef());
	ASSERT_EQ(vek_data_array_count(bindings), 1u) << text;
	VEKData binding(vek_data_array_item(bindings, 0), VEKTakeRef());
	EXPECT_STREQ(vek_data_get_string(binding, "key"), "VEK_KEY_F9");
	EXPECT_TRUE(vek_data_get_bool(binding, "control"));

	/* The source's binding is the core's, saved with the collection. */
	EXPECT_FALSE(config_has_user_value(profile, "Hotkeys", "SettingsTest.0"));
	fs::path collection = dir->path / "cfg/Devud/basic/scenes/Untitled.json";
	// Reads the file anew on every call and returns an empty string while the file, the source or
	// its binding is missing, so it can be polled until the collection has been written.
	auto ownedKey = [&] {
		VEKData file(vek_data_create_from_json_file(collection.c_str()), VEKTakeRef());
		VEKDataArray list(file ? vek_data_get_array(file, "sources") : nullptr,
				  VEKTakeRef());
		for (size_t i = 0; list && i < vek_data_array_count(list); i++) {
			VEKData item(vek_data_array_item(list, i), VEKTakeRef());
			if (strcmp(vek_data_get_string(item, "name"), "Test owner") != 0)
				continue;
			VEKData hotkeys(vek_data_get_obj(item, "hotkeys"), VEKTakeRef());
			VEKDataArray keys(vek_data_get_array(hotkeys, "SettingsTest.0"),
					  VEKTakeRef());
			VEKData key(vek_data_array_item(keys, 0), VEKTakeRef());
			return std::string(key ? vek_data_get_string(key, "key") : "");
		}
		return std::string();
	};
	/* The collection is written from the event loop. */
	QTest::qWaitFor([&] { return !ownedKey().empty(); }, 20000);
	// The wait's own result is not used; if it ran out, this comparison fails and shows what was
	// found.
	EXPECT_EQ(ownedKey(), "VEK_KEY_F10");

	const char *replay = config_get_string(profile, "Hotkeys", "ReplayBuffer");
	ASSERT_NE(replay, nullptr);
	VEKData replayKeys(vek_data_create_from_json(replay), VEKTakeRef());
	ASSERT_TRUE(replayKeys) << replay;
	// An output's hotkeys share one value, with an array under each hotkey's name. The array is
	// expected although no key was bound to it.
	VEKDataArray save(vek_data_get_array(replayKeys, "ReplayBuffer.Save"), VEKTakeRef());
	EXPECT_TRUE(save) << replay;

	config_set_bool(profile, "SimpleOutput", "RecRB", false);
	main->ResetOutputs();
}

} // namespace
