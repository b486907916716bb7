/* The handles on core objects and signal connections. */

#include "properties_fixture.hpp"
#include "widgets/vek-handles.hpp"

#include <QVariant>

namespace
{

// The callbacks get a null data pointer, so they count in statics; these outlive a test, and a
// test that reads them zeroes them first.
struct HandlesTest : PropertiesTest {
	static inline int renames = 0, others = 0;
	static void on_rename(void *, calldata_t *) { renames++; }
	static void on_other(void *, calldata_t *) { others++; }
};

TEST_F(HandlesTest, SourceHandleKeepsItsOwnReference)
{
	auto *source = reinterpret_cast<vek_source_t *>(MakeObject());
	// TearDown releases a non-null object, which would drop this reference a second time.
	object = nullptr; /* the handles below own the references now */
	VEKWeakSource weak(vek_source_get_weak_source(source), VEKTakeRef());
	{
		VEKSource held(source);
		VEKSource copy = held;
		// Gives up the creation reference, so only held and copy keep the source alive; after held
		// is cleared, copy alone does, until the scope ends.
		vek_source_release(source);
		EXPECT_FALSE(vek_weak_source_expired(weak));
		EXPECT_EQ(copy.Get(), source);
		held = VEKSource();
		EXPECT_FALSE(vek_weak_source_expired(weak));
	}
	EXPECT_TRUE(vek_weak_source_expired(weak));
	/* A handle made from an expired weak reference holds null. */
	VEKSource gone(vek_weak_source_get_source(weak), VEKTakeRef());
	EXPECT_EQ(gone.Get(), nullptr);
}

TEST_F(HandlesTest, SignalConnectionFollowsItsHolder)
{
	// Here object stays set: the handle adds its own reference, and TearDown releases the one from
	// creation.
	VEKSource source(reinterpret_cast<vek_source_t *>(MakeObject()));
	signal_handler_t *sh = vek_source_get_signal_handler(source);
	renames = others = 0;
	{
		VEKSignal signal(sh, "rename", on_rename, nullptr);
		vek_source_set_name(source, "one");
		EXPECT_EQ(renames, 1);

		/* Reconnecting drops the first connection. */
		signal.Connect(sh, "rename", on_other, nullptr);
		vek_source_set_name(source, "two");
		EXPECT_EQ(renames, 1);
		EXPECT_EQ(others, 1);

		// The move hands over the one connection, so the next rename takes others from 1 to 2, not
		// 3.
		VEKSignal moved = std::move(signal);
		EXPECT_FALSE(signal.Connected());
		vek_source_set_name(source, "three");
		EXPECT_EQ(others, 2);
	}
	vek_source_set_name(source, "four");
	EXPECT_EQ(others, 2);
	EXPECT_EQ(renames, 1);
}

TEST_F(HandlesTest, HandleTypesAreMetaTypesByName)
{
	RegisterHandleMetaTypes();
	// QMetaType::fromName finds a type only once its name is registered, hence the call above.
	for (const char *name : {"VEKSource", "VEKScene", "VEKSceneItem"})
		EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;

	VEKSource source(reinterpret_cast<vek_source_t *>(MakeObject()));
	QVariant v = QVariant::fromValue(source);
	EXPECT_STREQ(v.metaType().name(), "VEKSource");
	EXPECT_EQ(v.value<VEKSource>().Get(), source.Get());
}

} // namespace
