/* Files, addresses and text dropped onto the running main window: the
 * sources they make in the current scene, the addresses' question, and
 * the undo entry of each. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"

#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <fstream>

namespace
{

/* The drop kind of the tests: a browser page as far as its settings go. */
void RegisterDropBrowserKind()
{
	// The flag lasts for the whole process, so a repeated call returns before it registers the id
	// "browser_source" a second time.
	static bool registered = false;
	if (registered)
		return;
	registered = true;
	vek_source_info info = {};
	info.id = "browser_source";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO;
	info.get_name = [](void *) { return "Drop Browser"; };
	// The source pointer itself serves as the instance's data: nothing is allocated here, so
	// destroy has nothing to free.
	info.create = [](vek_data_t *, vek_source_t *source) -> void * { return source; };
	info.destroy = [](void *) {};
	info.get_width = [](void *) -> uint32_t { return 0; };
	info.get_height = [](void *) -> uint32_t { return 0; };
	vek_register_source(&info);
}

// A snapshot of one scene item. The name and kind are copied into strings, so they don't depend on
// pointers the source owns; settings holds a reference of its own.
struct DroppedSource {
	std::string name;
	std::string kind;
	VEKData settings;
};

// Gives each test a fresh current scene for its drops to land in. A test calls a Drop helper, then
// reads the result back with Sources().
class DropTest : public MainWindowTest
{
      protected:
	VEKScene scene;
	TempDir files;

	void SetUp() override
	{
		MainWindowTest::SetUp();
		// The scene takes the running test's name, which keeps the scenes of different tests
		// apart.
		const char *name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
		scene = VEKScene(vek_scene_create(name), VEKTakeRef());
		main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	}

	void TearDown() override
	{
		// Sources() returns a finished list, so removing sources inside the loop doesn't disturb
		// an enumeration in progress.
		for (const DroppedSource &each : Sources()) {
			VEKSource source(vek_get_source_by_name(each.name.c_str()), VEKTakeRef());
			vek_source_remove(source);
		}
		// This has to come before the next line, which gives up the scene pointer used here.
		vek_source_remove(vek_scene_get_source(scene));
		scene = VEKScene();
		// Entries left by this test's drops would otherwise still be on the stack when a later
		// test calls undo().
		main->Undo().clear();
	}

	// Lists the scene's items in enumeration order. The tests index the result and expect the
	// order of the drops.
	std::vector<DroppedSource> Sources()
	{
		std::vector<DroppedSource> list;
		// The lambda captures nothing so that it can be passed as a plain callback; the list
		// travels through param instead.
		auto each = [](vek_scene_t *, vek_sceneitem_t *item, void *param) {
			vek_source_t *source = vek_sceneitem_get_source(item);
			static_cast<std::vector<DroppedSource> *>(param)->push_back(
			    {vek_source_get_name(source), vek_source_get_id(source),
			     VEKData(vek_source_get_settings(source), VEKTakeRef())});
			return true;
		};
		vek_scene_enum_items(scene, each, &list);
		return list;
	}

	std::string File(const char *name, const char *text = "")
	{
		// The temporary stream closes at the end of its statement, so the text is on disk before
		// the path is returned. With the default text the file is empty.
		fs::path path = files.path / name;
		std::ofstream(path) << text;
		return path.string();
	}

	std::string Picture(const char *name)
	{
		QImage image(8, 4, QImage::Format_RGB32);
		image.fill(Qt::blue);
		image.setPixel(0, 0, qRgb(255, 0, 0));
		fs::path path = files.path / name;
		// The format is given explicitly, so it doesn't depend on how the suffix in name is
		// spelled.
		image.save(QString::fromStdString(path.string()), "PNG");
		return path.string();
	}

	/* As Qt delivers a drop: to the widget that took the drag's entry. */
	static void Drop(QMimeData *mime)
	{
		QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, mime, Qt::LeftButton,
				      Qt::NoModifier);
		QCoreApplication::sendEvent(main, &enter);
		EXPECT_TRUE(enter.isAccepted());
		// A refused entry has already failed the expectation above, and no drop follows it.
		if (enter.isAccepted()) {
			QDropEvent drop(QPointF(20, 20), Qt::CopyAction, mime, Qt::LeftButton,
					Qt::NoModifier);
			QCoreApplication::sendEvent(main, &drop);
		}
		// Drop owns mime, which must come from new. The events only borrow it, and sendEvent
		// returns after delivery, so nothing sent here still needs it.
		delete mime;
	}

	static void DropUrls(const QList<QUrl> &urls)
	{
		auto *mime = new QMimeData;
		mime->setUrls(urls);
		Drop(mime);
	}

	static void DropFile(const std::string &path)
	{
		DropUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
	}

	static vek_video_info Canvas()
	{
		vek_video_info ovi = {};
		vek_get_video_info(&ovi);
		return ovi;
	}
};

TEST_F(DropTest, FilesMakeSourcesByTheirSuffixNamedUniquely)
{
	// No answers are prepared because no dialog is expected; the check of titles at the end
	// confirms it.
	ModalAnswers answers({});
	const std::string photo = Picture("Photo.PNG");
	const std::string notes = File("notes.txt", "dropped words");
	const std::string clip = File("clip.mkv");
	DropFile(photo);
	// The same file again: its name is taken, so the second source becomes "Photo.PNG (2)" with
	// the same path.
	DropFile(photo);
	DropFile(notes);
	DropFile(clip);

	std::vector<DroppedSource> sources = Sources();
	ASSERT_EQ(sources.size(), 4u);
	const struct {
		const char *name, *kind, *key;
		std::string value;
	} want[] = {
	    {"Photo.PNG", "picture_source", "file", photo},
	    {"Photo.PNG (2)", "picture_source", "file", photo},
	    {"notes.txt", "text_gdiplus", "file", notes},
	    {"clip.mkv", "ffmpeg_source", "local_file", clip},
	};
	for (size_t i = 0; i < sources.size(); i++) {
		EXPECT_EQ(sources[i].name, want[i].name);
		EXPECT_EQ(sources[i].kind, want[i].kind);
		// The std::string on the right makes this compare the text, not the pointers.
		EXPECT_EQ(vek_data_get_string(sources[i].settings, want[i].key), want[i].value);
	}
	EXPECT_TRUE(vek_data_get_bool(sources[2].settings, "read_from_file"));
	EXPECT_EQ(answers.titles.size(), 0);
}

TEST_F(DropTest, TextDropMakesATextSourceOfTheKindsName)
{
	auto *mime = new QMimeData;
	mime->setText("Hello drop");
	Drop(mime);
	std::vector<DroppedSource> sources = Sources();
	ASSERT_EQ(sources.size(), 1u);
	EXPECT_EQ(sources[0].kind, "text_gdiplus");
	EXPECT_EQ(sources[0].name, vek_source_get_display_name("text_gdiplus"));
	EXPECT_STREQ(vek_data_get_string(sources[0].settings, "text"), "Hello drop");
}

TEST_F(DropTest, IgnoredDropsAddNothingAndAskNothing)
{
	ModalAnswers answers({});
	// The target is never created, so the link has a picture's suffix but leads nowhere.
	fs::create_symlink(files.path / "missing.png", files.path / "dangling.png");
	DropUrls({QUrl("ftp://example.invalid/file.png")});
	DropFile(File("empty.url"));
	DropFile(File("blank.url", "[InternetShortcut]\nURL=\n"));
	DropFile((files.path / "dangling.png").string());
	DropFile(File("data.xyz"));
	// The address test below drops the same page after RegisterDropBrowserKind and gets a source,
	// so the result here relies on that kind not being registered yet.
	DropFile(File("page.html", "<p>page</p>"));
	EXPECT_TRUE(Sources().empty());
	EXPECT_EQ(answers.titles.size(), 0);
}

TEST_F(DropTest, LinkIsFollowedToItsTarget)
{
	const std::string photo = Picture("target.png");
	fs::create_symlink(photo, files.path / "link.lnk");
	DropFile((files.path / "link.lnk").string());
	std::vector<DroppedSource> sources = Sources();
	ASSERT_EQ(sources.size(), 1u);
	// Both the name and the path come from the target; the link's own ".lnk" name appears in
	// neither.
	EXPECT_EQ(sources[0].name, "target.png");
	EXPECT_EQ(vek_data_get_string(sources[0].settings, "file"), photo);
}

TEST_F(DropTest, AddressesAskThenMakeBrowserSourcesFromTheLayerQuery)
{
	RegisterDropBrowserKind();
	const vek_video_info canvas = Canvas();

	{
		// Answering No must leave the scene empty, although the address is one that makes a source
		// further down.
		ModalAnswers answers({ModalAnswers::Press(QTStr("No"))});
		DropUrls(
		    {QUrl("https://chat.example.invalid/p?layer-name=Chat&layer-width=400&x=1")});
		EXPECT_EQ(answers.titles, QStringList({QTStr("AddUrl.Title")}));
		EXPECT_TRUE(Sources().empty());
	}
	{
		ModalAnswers answers({ModalAnswers::Press(QTStr("Yes")),
				      ModalAnswers::Press(QTStr("Yes")),
				      ModalAnswers::Press(QTStr("Yes"))});
		// Two addresses in one drop ask one question each, and the shortcut file below asks the
		// third.
		DropUrls(
		    {QUrl("https://chat.example.invalid/p?layer-name=Chat&layer-width=400&x=1"),
		     QUrl("HTTP://style.example.invalid/?layer-css=body+%7B%7D&layer-width=wide")});
		DropFile(
		    File("link.url", "[InternetShortcut]\nURL=https://site.example.invalid/\n"));
		EXPECT_EQ(answers.titles.size(), 3);
	}
	std::vector<DroppedSource> sources = Sources();
	ASSERT_EQ(sources.size(), 3u);
	EXPECT_EQ(sources[0].name, "Chat");
	EXPECT_EQ(sources[0].kind, "browser_source");
	EXPECT_EQ(vek_data_get_int(sources[0].settings, "width"), 400);
	// The query has no layer-height, so the canvas height fills in. The layer entries are also cut
	// from the stored address, leaving only "x=1".
	EXPECT_EQ(vek_data_get_int(sources[0].settings, "height"), (long long)canvas.base_height);
	EXPECT_STREQ(vek_data_get_string(sources[0].settings, "url"),
		     "https://chat.example.invalid/p?x=1");

	// Without a layer-name the host becomes the name. In the css "+" decodes to a space and
	// "%7B%7D" to "{}", while the width "wide" is no number and reads as 0.
	EXPECT_EQ(sources[1].name, "style.example.invalid");
	EXPECT_STREQ(vek_data_get_string(sources[1].settings, "css"), "body {}");
	EXPECT_EQ(vek_data_get_int(sources[1].settings, "width"), 0);

	EXPECT_EQ(sources[2].name, "site.example.invalid");
	EXPECT_STREQ(vek_data_get_string(sources[2].settings, "url"),
		     "https://site.example.invalid/");

	const std::string page = File("page.html", "<p>page</p>");
	DropFile(page);
	sources = Sources();
	ASSERT_EQ(sources.size(), 4u);
	EXPECT_EQ(sources[3].name, "page.html");
	EXPECT_TRUE(vek_data_get_bool(sources[3].settings, "is_local_file"));
	EXPECT_EQ(vek_data_get_string(sources[3].settings, "local_file"), page);
	EXPECT_EQ(vek_data_get_int(sources[3].settings, "width"), (long long)canvas.base_width);
	EXPECT_EQ(vek_data_get_int(sources[3].settings, "height"), (long long)canvas.base_height);
}

TEST_F(DropTest, UndoRemovesTheSourceAndShowsItsSceneAndRedoMakesItAgain)
{
	const std::string photo = Picture("Undo.png");
	DropFile(photo);
	ASSERT_EQ(Sources().size(), 1u);

	// Another scene is made current first, so the undo has to bring the drop's scene back by
	// itself.
	VEKScene other(vek_scene_create("Drop elsewhere"), VEKTakeRef());
	main->SetCurrentScene(VEKSource(vek_scene_get_source(other)), true);
	main->Undo().undo();
	/* The scene lets its removed items go at its next tick. */
	EXPECT_TRUE(QTest::qWaitFor([&] { return Sources().empty(); }, 10000));
	EXPECT_EQ(VEKSource(vek_get_source_by_name("Undo.png"), VEKTakeRef()).Get(), nullptr);
	EXPECT_EQ(main->GetCurrentScene().Get(), scene.Get());

	main->SetCurrentScene(VEKSource(vek_scene_get_source(other)), true);
	main->Undo().redo();
	// Read without waiting, unlike after the undo: the redo has to have added the source by the
	// time it returns.
	std::vector<DroppedSource> sources = Sources();
	ASSERT_EQ(sources.size(), 1u);
	EXPECT_EQ(sources[0].name, "Undo.png");
	EXPECT_EQ(sources[0].kind, "picture_source");
	EXPECT_EQ(vek_data_get_string(sources[0].settings, "file"), photo);
	EXPECT_EQ(main->GetCurrentScene().Get(), scene.Get());
	// TearDown removes only the fixture's own scene, so this one is removed here.
	vek_source_remove(vek_scene_get_source(other));
}

} // namespace
