/* Faders: the three curves both ways, clamping, and the source's volume
 * kept in step without echoing the fader's own changes. */

#include "controls_test.hpp"

using namespace controls_test;

namespace
{

class Fader : public CoreWithAudio
{
};

// A plain TEST without the fixture: faders with no source attached are used here without starting
// a core.
TEST(FaderCurves, MapDecibelsAndDeflectionBothWays)
{
	const float inf = INFINITY;
	// The flags pick the directions a row checks, because several levels can share deflection 0:
	// on the IEC curve -120 dB and -inf both give 0, but 0 gives back -inf. On the cubic curve 0.5
	// cubed is 0.125, about -18.06 dB.
	const struct {
		enum vek_fader_type type;
		float db;
		float def;
		bool db_to_def, def_to_db;
	} cases[] = {
	    {VEK_FADER_CUBIC, 20.0f * log10f(0.125f), 0.5f, true, true},
	    {VEK_FADER_CUBIC, 0.0f, 1.0f, true, true},
	    {VEK_FADER_CUBIC, -inf, 0.0f, true, true},
	    {VEK_FADER_LOG, -96.0f, 0.0f, true, false},
	    {VEK_FADER_LOG, -120.0f, 0.0f, true, false},
	    {VEK_FADER_LOG, 0.0f, 1.0f, true, true},
	    {VEK_FADER_LOG, 6.0f - 102.0f / sqrtf(17.0f), 0.5f, true, true},
	    {VEK_FADER_IEC, -9.0f, 0.75f, true, true},
	    {VEK_FADER_IEC, -20.0f, 0.5f, true, true},
	    {VEK_FADER_IEC, -60.0f, 0.025f, true, true},
	    {VEK_FADER_IEC, -120.0f, 0.0f, true, false},
	    {VEK_FADER_IEC, -inf, 0.0f, true, true},
	    {VEK_FADER_IEC, -30.0f, 0.3f, true, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.type) + ": " + std::to_string(c.db) + " dB, " +
			     std::to_string(c.def));
		vek_fader_t *fader = vek_fader_create(c.type);
		ASSERT_NE(fader, nullptr);
		if (c.db_to_def) {
			vek_fader_set_db(fader, c.db);
			EXPECT_NEAR(vek_fader_get_deflection(fader), c.def, 1e-4f);
		}
		if (c.def_to_db) {
			vek_fader_set_deflection(fader, c.def);
			// The difference of two equal infinities is NaN, so infinite levels are compared for
			// equality and not by distance.
			if (std::isinf(c.db))
				EXPECT_EQ(vek_fader_get_db(fader), c.db);
			else
				EXPECT_NEAR(vek_fader_get_db(fader), c.db, 1e-3f);
		}
		vek_fader_destroy(fader);
	}

	EXPECT_EQ(vek_fader_create((enum vek_fader_type)3), nullptr);
	EXPECT_EQ(vek_db_to_mul(-INFINITY), 0.0f);
	EXPECT_EQ(vek_db_to_mul(NAN), 0.0f);
	EXPECT_EQ(vek_mul_to_db(0.0f), -INFINITY);
	// 20 * log10(0.5) is about -6.0206, so this level halves the signal.
	EXPECT_NEAR(vek_db_to_mul(-6.0206f), 0.5f, 1e-5f);
}

TEST_F(Fader, SetDbClampsAndSetsTheSourceVolume)
{
	// unclamped is the expected return value, stored the level read back. On the cubic curve 3 dB
	// is held at 0 dB, volume 1; on the log curve -100 dB drops to -inf, volume 0. The IEC curve
	// keeps -120 dB, which is 10^(-120 / 20) = 1e-6.
	const struct {
		enum vek_fader_type type;
		float db;
		bool unclamped;
		float stored;
		float volume;
	} cases[] = {
	    {VEK_FADER_CUBIC, 3.0f, false, 0.0f, 1.0f},
	    {VEK_FADER_LOG, -100.0f, false, -INFINITY, 0.0f},
	    {VEK_FADER_LOG, -6.0f, true, -6.0f, 0.50118723f},
	    {VEK_FADER_IEC, -120.0f, true, -120.0f, 1e-6f},
	};
	// One source serves all rows; each row's fader is destroyed before the next attaches and sets
	// the volume afresh.
	vek_source_t *source = make_source();
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.type) + ": " + std::to_string(c.db) + " dB");
		vek_fader_t *fader = vek_fader_create(c.type);
		ASSERT_TRUE(vek_fader_attach_source(fader, source));
		EXPECT_EQ(vek_fader_set_db(fader, c.db), c.unclamped);
		EXPECT_EQ(vek_fader_get_db(fader), c.stored);
		EXPECT_NEAR(vek_source_get_volume(source), c.volume, 1e-6f);
		EXPECT_NEAR(vek_fader_get_mul(fader), c.volume, 1e-6f);
		vek_fader_destroy(fader);
	}
	vek_source_release(source);

	EXPECT_FALSE(vek_fader_set_db(nullptr, 0.0f));
	EXPECT_FALSE(vek_fader_attach_source(nullptr, nullptr));
	EXPECT_EQ(vek_fader_get_db(nullptr), 0.0f);
}

// Keeps the levels a fader reports, in order. The callback gets the object's address as param, so
// the object must stay alive while it is registered.
struct Heard {
	std::vector<float> db;
	static void callback(void *param, float db)
	{
		static_cast<Heard *>(param)->db.push_back(db);
	}
};

TEST_F(Fader, OwnChangesAreNotEchoedButOthersAre)
{
	vek_source_t *source = make_source();
	vek_fader_t *fader = vek_fader_create(VEK_FADER_CUBIC);

	/* set before a source is attached: nothing to echo, so a change made
	 * elsewhere after attaching must still come through */
	EXPECT_TRUE(vek_fader_set_db(fader, -12.0f));
	ASSERT_TRUE(vek_fader_attach_source(fader, source));
	// Attaching replaces the -12 dB with the level of the new source's volume, 0 dB.
	EXPECT_EQ(vek_fader_get_db(fader), 0.0f);
	Heard heard;
	vek_fader_add_callback(fader, Heard::callback, &heard);

	vek_source_set_volume(source, 0.5f);
	// Checked with no waiting, so the callback has to run before vek_source_set_volume returns.
	ASSERT_EQ(heard.db.size(), 1u);
	EXPECT_NEAR(heard.db[0], -6.0206f, 1e-3f);
	EXPECT_NEAR(vek_fader_get_db(fader), -6.0206f, 1e-3f);

	/* the fader's own change: the echoed signal is ignored once */
	EXPECT_TRUE(vek_fader_set_db(fader, -20.0f));
	EXPECT_EQ(heard.db.size(), 1u);
	EXPECT_NEAR(vek_source_get_volume(source), 0.1f, 1e-6f);

	// A change from outside is heard again, which shows that ignoring the fader's own change did
	// not silence later ones.
	vek_source_set_volume(source, 1.0f);
	ASSERT_EQ(heard.db.size(), 2u);
	EXPECT_EQ(heard.db[1], 0.0f);

	vek_fader_remove_callback(fader, Heard::callback, &heard);
	vek_source_set_volume(source, 0.25f);
	EXPECT_EQ(heard.db.size(), 2u);

	vek_fader_destroy(fader);
	vek_source_release(source);
}

TEST_F(Fader, LetsGoOfADestroyedSource)
{
	vek_source_t *source = make_source();
	vek_fader_t *fader = vek_fader_create(VEK_FADER_IEC);
	vek_volmeter_t *meter = vek_volmeter_create(VEK_FADER_IEC);
	ASSERT_TRUE(vek_fader_attach_source(fader, source));
	ASSERT_TRUE(vek_volmeter_attach_source(meter, source));
	EXPECT_EQ(vek_volmeter_get_nr_channels(meter), 0); /* nothing pushed yet */
	// Released while the fader and the meter are still attached, so both have to cope with the
	// source going first.
	vek_source_release(source);
	/* no graphics thread here: wait on the destroy queue itself */
	os_task_queue_wait(vek->destruction_task_thread);

	/* neither touches the freed source any more */
	EXPECT_TRUE(vek_fader_set_db(fader, -6.0f));
	// The level above is accepted even with no source left to pass it to, and the meter goes on
	// reporting no channels.
	EXPECT_EQ(vek_volmeter_get_nr_channels(meter), 0);
	vek_fader_detach_source(fader);
	vek_volmeter_detach_source(meter);
	vek_volmeter_destroy(meter);
	vek_fader_destroy(fader);
}

} // namespace
