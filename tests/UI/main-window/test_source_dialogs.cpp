/* The source dialogs as plug-ins and the scenes dock open them: the named
 * source's, else the selected row's, else none; one of a kind at a time. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "scene_helpers.hpp"
#include "dialogs/filters-dialog.hpp"
#include "dialogs/properties-dialog.hpp"
#include "scene-editing/interaction-dialog.hpp"

#include <vek-frontend-api.h>

namespace
{

// OpenDialog() and TitleFor() turn a kind into the dialog now open and the title it must carry, so
// one loop can check all three.
enum class Kind { Properties, Filters, Interaction };

// Looks up a dialog without opening one; null means that none of this kind is open.
QWidget *OpenDialog(VEKBasic *main, Kind kind)
{
	switch (kind) {
	case Kind::Properties:
		return main->Dialogs().Properties();
	case Kind::Filters:
		return main->Dialogs().Filters();
	case Kind::Interaction:
		return main->Dialogs().Interaction();
	}
	return nullptr;
}

QString TitleFor(Kind kind, const char *name)
{
	const char *key = kind == Kind::Properties ? "Basic.PropertiesWindow"
			  : kind == Kind::Filters  ? "Basic.Filters.Title"
						   : "Basic.InteractionWindow";
	return QTStr(key).arg(name);
}

// True once the dialog is destroyed, not merely hidden, and at once for null. False means that it
// still existed after five seconds.
bool CloseAndWait(QWidget *dialog)
{
	QPointer<QWidget> gone = dialog;
	if (gone)
		gone->close();
	return QTest::qWaitFor(
	    [&] {
		    // Delivers pending deleteLater() calls, which plain event processing can leave
		    // waiting. The QPointer turns null when the widget is gone.
		    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		    return gone.isNull();
	    },
	    5000);
}

class SourceDialogsTest : public MainWindowTest
{
};

TEST_F(SourceDialogsTest, FrontendCallsOpenTheNamedOrTheSelectedSource)
{
	vek_scene_t *scene = MakeScene("Dialogs Scene", {"sd-selected", "sd-named"});
	CurrentScene current(main, scene);
	// Lets events queued by the scene change run before rows are selected.
	QTest::qWait(0);
	VEKSceneItem selected(vek_scene_find_source(scene, "sd-selected"));
	vek_source_t *named = vek_sceneitem_get_source(vek_scene_find_source(scene, "sd-named"));
	ASSERT_TRUE(selected && named);

	const struct {
		Kind kind;
		void (*call)(vek_source_t *);
	} calls[] = {
	    {Kind::Properties, vek_frontend_open_source_properties},
	    {Kind::Filters, vek_frontend_open_source_filters},
	    {Kind::Interaction, vek_frontend_open_source_interaction},
	};
	const struct {
		const char *how;
		// Whether the "sd-selected" row is selected; passNamed decides between handing over
		// "sd-named" and null.
		bool select;
		bool passNamed;
		/* The source whose dialog opens; null for none. */
		const char *opens;
	} cases[] = {
	    {"named, a row selected", true, true, "sd-named"},
	    {"named, no row selected", false, true, "sd-named"},
	    {"none named, a row selected", true, false, "sd-selected"},
	    {"none named, no row selected", false, false, nullptr},
	};
	for (const auto &c : cases) {
		/* A new item comes selected. */
		main->ui->sources->clearSelection();
		main->ui->sources->SetItemSelected(selected, c.select);
		QTest::qWait(0);
		for (const auto &k : calls) {
			SCOPED_TRACE(testing::Message() << c.how << ", kind " << (int)k.kind);
			k.call(c.passNamed ? named : nullptr);
			QWidget *dialog = OpenDialog(main, k.kind);
			if (!c.opens) {
				EXPECT_EQ(dialog, nullptr);
				// With no dialog open there is nothing to close, so the remaining checks are
				// skipped.
				continue;
			}
			ASSERT_NE(dialog, nullptr);
			EXPECT_TRUE(dialog->isVisible());
			EXPECT_EQ(dialog->windowTitle(), TitleFor(k.kind, c.opens));
			EXPECT_TRUE(CloseAndWait(dialog));
			// The getter must not keep the destroyed dialog, and the next case has to start with
			// none of this kind open.
			EXPECT_EQ(OpenDialog(main, k.kind), nullptr);
		}
	}
	main->ui->sources->clearSelection();
	vek_source_remove(vek_scene_get_source(scene));
	RemoveSourcesNamed({"sd-selected", "sd-named"});
}

/* The dock's "Filters" opens the current scene's; a second open replaces
 * the first rather than stacking. */
TEST_F(SourceDialogsTest, SceneMenuFiltersOpenTheCurrentSceneOnce)
{
	vek_scene_t *scene = MakeScene("Filtered Scene", {});
	CurrentScene current(main, scene);
	SceneTree *scenes = main->ui->scenes;
	scenes->setCurrentRow(RowOfScene(main, "Filtered Scene"));
	// The menu request carries a position, so the centre of the current row stands for a right
	// click on that scene.
	const QPoint onRow = scenes->visualItemRect(scenes->currentItem()).center();

	// Tracks the first round's dialog without owning it, and turns null when the second open has
	// replaced and destroyed it.
	QPointer<VEKBasicFilters> first;
	for (int round = 0; round < 2; round++) {
		// The picker has to exist before the signal is emitted, because the menu opens and is
		// answered inside the emit.
		MenuPick pick(QTStr("Filters"));
		emit scenes->customContextMenuRequested(onRow);
		ASSERT_EQ(pick.picked, 1);
		VEKBasicFilters *dialog = main->Dialogs().Filters();
		ASSERT_NE(dialog, nullptr);
		EXPECT_EQ(dialog->GetSource(), vek_scene_get_source(scene));
		if (!first)
			first = dialog;
	}
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] {
		    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		    return first.isNull();
	    },
	    5000));
	// The first dialog went without being closed by the test, so only the second is left to close.
	EXPECT_TRUE(CloseAndWait(main->Dialogs().Filters()));
	vek_source_remove(vek_scene_get_source(scene));
}

} // namespace
