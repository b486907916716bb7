/* The collection store without a window: the scene order through moves, a
 * written file and a load into a fresh core, on the real core's scenes. */

#include "../child.hpp"
#include "output/collection-store.hpp"

#include <string>
#include <vector>

namespace
{

using Names = std::vector<std::string>;

// Runs each test against a real core started in its own temporary folder and shut down afterwards.
// MakeScenes and Follower are two ways to fill a store with scenes, DropAll empties the core again
// so that the next case can reuse the same names, and NamesOf and OrderOf translate between a
// store's order and plain lists of names.
struct CollectionStoreTest : ::testing::Test {
	TempDir t;

	void SetUp() override
	{
		// A failed start skips the test body, but TearDown still runs.
		ASSERT_TRUE(vek_startup("en-US", (t.path / "core").c_str(), nullptr));
	}
	void TearDown() override { vek_shutdown(); }

	/* As the window: lists every scene the core creates, and its rows
	 * keep them alive. */
	struct Follower {
		CollectionStore &store;
		std::vector<VEKScene> rows;
		VEKSignal created;

		explicit Follower(CollectionStore &store_) : store(store_)
		{
			auto add = [](void *data, calldata_t *params) {
				auto *follower = static_cast<Follower *>(data);
				auto *source =
				    static_cast<vek_source_t *>(calldata_ptr(params, "source"));
				vek_scene_t *scene = vek_scene_from_source(source);
				// Sources that are not scenes give null here and get no row.
				if (!scene)
					return;
				follower->store.AddScene(source);
				// No VEKTakeRef, unlike in MakeScenes: the signal only lends the source, so the
				// row needs a reference of its own.
				follower->rows.emplace_back(scene);
			};
			// The handler keeps the raw this pointer, so a Follower must stay where it was built
			// until it disconnects.
			created.Connect(vek_get_signal_handler(), "source_create", add, this);
		}
		~Follower()
		{
			// Disconnected first, so that no signal can add to rows while DropAll empties them.
			created.Disconnect();
			DropAll(rows);
		}
	};

	/* Scenes of names, listed in store when given. */
	static std::vector<VEKScene> MakeScenes(const Names &names,
						CollectionStore *store = nullptr)
	{
		std::vector<VEKScene> scenes;
		for (const std::string &name : names) {
			scenes.emplace_back(vek_scene_create(name.c_str()), VEKTakeRef());
			if (store)
				store->AddScene(vek_scene_get_source(scenes.back()));
		}
		return scenes;
	}

	/* Removes scenes and waits until the core has destroyed them, so their
	 * names are free again. */
	static void DropAll(std::vector<VEKScene> &scenes)
	{
		for (const VEKScene &scene : scenes)
			vek_source_remove(vek_scene_get_source(scene));
		// These references must go before the wait; a scene still held here would not be destroyed
		// and would keep its name.
		scenes.clear();
		while (vek_wait_for_destroy_queue())
			;
	}

	static Names NamesOf(const SceneOrder &order)
	{
		Names names;
		for (int row = 0; row < order.Count(); row++) {
			VEKSource scene = order.At(row);
			// A row whose scene no longer exists shows up as a mismatch in the comparison instead
			// of passing null on.
			names.push_back(scene ? vek_source_get_name(scene) : "(gone)");
		}
		return names;
	}

	static VEKDataArray OrderOf(const Names &names)
	{
		VEKDataArray array(vek_data_array_create(), VEKTakeRef());
		for (const std::string &name : names) {
			VEKData entry(vek_data_create(), VEKTakeRef());
			vek_data_set_string(entry, "name", name.c_str());
			vek_data_array_push_back(array, entry);
		}
		return array;
	}
};

TEST_F(CollectionStoreTest, MovesAndRemovalsKeepTheOrder)
{
	struct Move {
		int from, to;
		bool done;
	};
	// Moves run in turn, each on the result of the one before. With B removed, A C D remain: 0 to
	// 2 gives C D A, and 2 to 3 is refused because the last row is now 2. Moving a row onto itself
	// counts as done.
	struct Case {
		const char *what;
		std::vector<Move> moves;
		const char *removed;
		Names expected;
	} cases[] = {
	    {"down one", {{0, 1, true}}, nullptr, {"B", "A", "C", "D"}},
	    {"to the top", {{3, 0, true}}, nullptr, {"D", "A", "B", "C"}},
	    {"to the bottom and back", {{0, 3, true}, {3, 0, true}}, nullptr, {"A", "B", "C", "D"}},
	    {"in place", {{2, 2, true}}, nullptr, {"A", "B", "C", "D"}},
	    {"out of range",
	     {{-1, 0, false}, {0, 4, false}, {4, 0, false}},
	     nullptr,
	     {"A", "B", "C", "D"}},
	    {"after a removal", {{0, 2, true}, {2, 3, false}}, "B", {"C", "D", "A"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		CollectionStore store(nullptr);
		std::vector<VEKScene> scenes = MakeScenes({"A", "B", "C", "D"}, &store);
		/* A scene listed again keeps its row. */
		EXPECT_EQ(store.AddScene(vek_scene_get_source(scenes[1])), 1);
		if (c.removed) {
			VEKSource gone(vek_get_source_by_name(c.removed), VEKTakeRef());
			// The result is the row the scene had, 1 for B, and -1 once it is no longer listed.
			EXPECT_EQ(store.RemoveScene(gone), 1);
			EXPECT_EQ(store.RemoveScene(gone), -1);
		}
		for (const Move &move : c.moves)
			EXPECT_EQ(store.MoveScene(move.from, move.to), move.done);
		EXPECT_EQ(NamesOf(store.Order()), c.expected);
		DropAll(scenes);
	}
}

TEST_F(CollectionStoreTest, SavedOrderPutsEachNamedSceneAtItsEntry)
{
	// Entry i moves its scene to row i, one entry after another. For C, B, C: C to 0 gives C A B
	// D, B to 1 gives C B A D, C to 2 gives B A C D. Unknown names are skipped but still use up
	// their index, and an entry past the last row moves nothing.
	struct Case {
		const char *what;
		Names saved;
		Names expected;
		bool array = true;
	} cases[] = {
	    {"all named", {"C", "A", "D", "B"}, {"C", "A", "D", "B"}},
	    {"some named", {"D", "B"}, {"D", "B", "A", "C"}},
	    {"unknown names keep their row", {"X", "C", "Y", "B"}, {"A", "C", "D", "B"}},
	    {"a later entry moves it again", {"C", "B", "C"}, {"B", "A", "C", "D"}},
	    {"longer than the list", {"D", "C", "B", "A", "D", "E"}, {"D", "C", "B", "A"}},
	    {"empty", {}, {"A", "B", "C", "D"}},
	    {"no order in the file", {}, {"A", "B", "C", "D"}, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		CollectionStore store(nullptr);
		std::vector<VEKScene> scenes = MakeScenes({"A", "B", "C", "D"}, &store);
		// The last case passes a null array, not an empty one; both must leave the order alone.
		store.ApplyOrder(c.array ? OrderOf(c.saved) : VEKDataArray());
		EXPECT_EQ(NamesOf(store.Order()), c.expected);
		DropAll(scenes);
	}
}

TEST_F(CollectionStoreTest, OrderSurvivesWriteAndLoadIntoAnEmptyCore)
{
	std::string file = (t.path / "collection.json").string();
	{
		bool shared = false;
		// Runs during WriteFile and adds to the data before it is saved; current_scene is read
		// back below to show that it reached the file.
		CollectionStore store([&shared](vek_data_t *data) {
			vek_data_set_string(data, "current_scene", "Third");
			shared = true;
		});
		// Declared after the store, so it is destroyed first, while its reference to the store is
		// still valid. Its destructor also empties the core for the load.
		Follower window(store);
		// The returned vector dies at once; from here only the follower's rows keep the scenes
		// alive.
		MakeScenes({"First", "Second", "Third", "Fourth"});
		ASSERT_TRUE(store.MoveScene(3, 0));
		// After the first move the list is Fourth, First, Second, Third, so row 3 is now Third.
		ASSERT_TRUE(store.MoveScene(3, 1));
		ASSERT_EQ(NamesOf(store.Order()), (Names{"Fourth", "Third", "First", "Second"}));
		ASSERT_TRUE(store.WriteFile(file.c_str()));
		EXPECT_TRUE(shared);
	}
	// The old scenes must be gone, or the load would not be into an empty core.
	VEKSource left(vek_get_source_by_name("First"), VEKTakeRef());
	ASSERT_FALSE(left);

	QStringList keptAside;
	// Starts as true so that the check below proves ReadFile set it.
	bool fromBackup = true;
	VEKData data(CollectionStore::ReadFile(file.c_str(), keptAside, fromBackup), VEKTakeRef());
	ASSERT_TRUE(data);
	EXPECT_TRUE(keptAside.isEmpty());
	EXPECT_FALSE(fromBackup);
	EXPECT_STREQ(vek_data_get_string(data, "current_scene"), "Third");

	CollectionStore store(nullptr);
	// Must be connected before LoadSources, since the store learns of the loaded scenes only
	// through source_create.
	Follower window(store);
	vek_missing_files_t *files = vek_missing_files_create();
	CollectionStore::LoadSources(data, files);
	EXPECT_EQ(vek_missing_files_count(files), 0u);
	vek_missing_files_destroy(files);
	ASSERT_EQ(store.Order().Count(), 4);

	VEKDataArray saved(vek_data_get_array(data, "scene_order"), VEKTakeRef());
	store.ApplyOrder(saved);
	EXPECT_EQ(NamesOf(store.Order()), (Names{"Fourth", "Third", "First", "Second"}));

	/* The order written again is the same, byte for byte. */
	VEKDataArray again(store.Order().Save(), VEKTakeRef());
	// Wrapped under the same key, the two arrays can be compared as JSON text.
	VEKData wrap1(vek_data_create(), VEKTakeRef()), wrap2(vek_data_create(), VEKTakeRef());
	vek_data_set_array(wrap1, "o", saved);
	vek_data_set_array(wrap2, "o", again);
	EXPECT_STREQ(vek_data_get_json(wrap1), vek_data_get_json(wrap2));
}

} // namespace
