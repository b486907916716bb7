/*
 * Connects callbacks to named signals, emits them and compares the recorded calls with an exact
 * expected sequence. Slots and global callbacks append to one shared vector, so a single
 * comparison covers who ran, in what order and with which n. A Slot can also change connections
 * while its signal is being emitted, which is how removal, addition and nesting in mid-emission
 * are reached. The reference tests at the end count calls instead and let connections keep the
 * handler alive. Slots and probes are locals passed by address, so they must outlive the emissions
 * that can reach them.
 */
#include <gtest/gtest.h>

#include <callback/signal.h>

#include "log-capture.h"

#include <string>
#include <vector>

namespace
{

struct Recorder {
	std::vector<std::string> calls;
};

/* Each connection is a Slot: a tag plus what it does when called. */
struct Slot {
	Recorder *rec;
	std::string tag;
	signal_handler_t *handler = nullptr;
	Slot *other = nullptr; /* disconnected or connected by this slot */
	enum {
		record,
		remove_self,
		disconnect_self,
		disconnect_other,
		connect_other
	} action = record;
};

// Shared by all slots, so connections differ only in their data pointer; the same slot connected
// twice to one signal counts as a duplicate.
void slot_cb(void *data, calldata_t *cd)
{
	auto *slot = static_cast<Slot *>(data);
	// Recorded before the action, so a slot that removes itself still shows up for that emission.
	// An "n" that was not set reads as 0, which gives entries such as "remover:0".
	slot->rec->calls.push_back(slot->tag + ":" + std::to_string(calldata_int(cd, "n")));

	switch (slot->action) {
	case Slot::record:
		break;
	case Slot::remove_self:
		signal_handler_remove_current();
		break;
	case Slot::disconnect_self:
		signal_handler_disconnect(slot->handler, "test", slot_cb, slot);
		break;
	case Slot::disconnect_other:
		signal_handler_disconnect(slot->handler, "test", slot_cb, slot->other);
		break;
	case Slot::connect_other:
		signal_handler_connect(slot->handler, "test", slot_cb, slot->other);
		break;
	}
}

struct Signals : ::testing::Test {
	signal_handler_t *handler = nullptr;
	Recorder rec;

	void SetUp() override
	{
		handler = signal_handler_create();
		ASSERT_NE(handler, nullptr);
		ASSERT_TRUE(signal_handler_add(handler, "void test(int n)"));
	}
	void TearDown() override { signal_handler_destroy(handler); }

	Slot slot(const std::string &tag) { return Slot{&rec, tag, handler}; }

	// Packs n into a calldata that lives in a stack buffer, so there is nothing to free
	// afterwards.
	void emit(long long n)
	{
		calldata_t cd;
		uint8_t stack[128];
		calldata_init_fixed(&cd, stack, sizeof(stack));
		calldata_set_int(&cd, "n", n);
		signal_handler_signal(handler, "test", &cd);
	}
};

} // namespace

TEST_F(Signals, CallbacksRunInConnectionOrderOnce)
{
	Slot a = slot("a"), b = slot("b"), c = slot("c");
	signal_handler_connect(handler, "test", slot_cb, &a);
	signal_handler_connect(handler, "test", slot_cb, &b);
	signal_handler_connect(handler, "test", slot_cb, &a); /* already connected */
	signal_handler_connect(handler, "test", slot_cb, &c);

	emit(1);
	// "a" appears once and keeps its first position although it was connected again after "b".
	EXPECT_EQ(rec.calls, (std::vector<std::string>{"a:1", "b:1", "c:1"}));

	signal_handler_disconnect(handler, "test", slot_cb, &b);
	emit(2);
	EXPECT_EQ(rec.calls, (std::vector<std::string>{"a:1", "b:1", "c:1", "a:2", "c:2"}));
}

TEST_F(Signals, OutValuesReachTheEmitter)
{
	ASSERT_TRUE(signal_handler_add(handler, "void volume(ptr source, in out float volume)"));
	auto halve = [](void *, calldata_t *cd) {
		calldata_set_float(cd, "volume", calldata_float(cd, "volume") / 2);
	};
	// The same callback with different data makes two connections, and both work on the emitter's
	// calldata: 1.0 becomes 0.5, then 0.25.
	signal_handler_connect(handler, "volume", halve, nullptr);
	signal_handler_connect(handler, "volume", halve, &rec);

	calldata_t cd;
	calldata_init(&cd);
	calldata_set_ptr(&cd, "source", &rec);
	calldata_set_float(&cd, "volume", 1.0);
	signal_handler_signal(handler, "volume", &cd);
	EXPECT_EQ(calldata_float(&cd, "volume"), 0.25);
	calldata_free(&cd);
}

TEST_F(Signals, CallbackRemovesItselfDuringEmission)
{
	// Both ways of leaving, by "current callback" and by explicit callback and data, must give the
	// same sequence.
	for (auto action : {Slot::remove_self, Slot::disconnect_self}) {
		rec.calls.clear();
		Slot a = slot("a"), self = slot("self"), c = slot("c");
		self.action = action;
		signal_handler_connect(handler, "test", slot_cb, &a);
		signal_handler_connect(handler, "test", slot_cb, &self);
		signal_handler_connect(handler, "test", slot_cb, &c);

		emit(1);
		emit(2);
		// "c:1" shows that the walk goes on past the connection that vanished under it.
		EXPECT_EQ(rec.calls,
			  (std::vector<std::string>{"a:1", "self:1", "c:1", "a:2", "c:2"}));

		// The slots die with this iteration while the handler lives on, so the remaining two are
		// disconnected here; "self" has already removed itself.
		signal_handler_disconnect(handler, "test", slot_cb, &a);
		signal_handler_disconnect(handler, "test", slot_cb, &c);
	}
}

TEST_F(Signals, DisconnectingAnotherCallbackDuringEmission)
{
	Slot a = slot("a"), killer = slot("killer"), later = slot("later"),
	     earlier = slot("earlier");
	killer.action = Slot::disconnect_other;
	signal_handler_connect(handler, "test", slot_cb, &earlier);
	signal_handler_connect(handler, "test", slot_cb, &killer);
	signal_handler_connect(handler, "test", slot_cb, &later);

	/* a later callback removed during the emission is not called any more */
	killer.other = &later;
	emit(1);
	/* an earlier one (already called) is dropped after the emission */
	killer.other = &earlier;
	emit(2);
	// The killer tries to disconnect "earlier" again, which is gone by now, and this changes
	// nothing.
	emit(3);
	EXPECT_EQ(rec.calls, (std::vector<std::string>{"earlier:1", "killer:1", "earlier:2",
						       "killer:2", "killer:3"}));
}

TEST_F(Signals, ConnectionAddedDuringEmissionRunsInIt)
{
	Slot adder = slot("adder"), added = slot("added");
	adder.action = Slot::connect_other;
	adder.other = &added;
	signal_handler_connect(handler, "test", slot_cb, &adder);

	// "added" is appended behind the running "adder", so the same walk still reaches it. In the
	// second emission the connect is a duplicate, which is why "added:2" appears once.
	emit(1);
	emit(2);
	EXPECT_EQ(rec.calls,
		  (std::vector<std::string>{"adder:1", "added:1", "adder:2", "added:2"}));
}

namespace
{

/* emits the same signal once more from inside its own callback */
struct Reentrant {
	signal_handler_t *handler;
	Recorder *rec;
	int depth = 0;
};

void reentrant_cb(void *data, calldata_t *)
{
	auto *r = static_cast<Reentrant *>(data);
	r->rec->calls.push_back("outer" + std::to_string(r->depth));
	// Depth goes up before the nested emission, so the inner call records "outer1", sees a nonzero
	// depth and does not emit again.
	if (r->depth++ == 0) {
		calldata_t cd;
		calldata_init(&cd);
		signal_handler_signal(r->handler, "test", &cd);
		calldata_free(&cd);
		/* still able to remove itself after the nested emission */
		signal_handler_remove_current();
	}
}

} // namespace

TEST_F(Signals, NestedEmissionKeepsTheOuterOneIntact)
{
	Reentrant r{handler, &rec};
	Slot remover = slot("remover"), last = slot("last");
	remover.action = Slot::remove_self;
	signal_handler_connect(handler, "test", reentrant_cb, &r);
	signal_handler_connect(handler, "test", slot_cb, &remover);
	signal_handler_connect(handler, "test", slot_cb, &last);

	// The outer emission records "outer0" and starts the inner one, which runs "outer1",
	// "remover:0" and "last:0", with 0 because its calldata holds no n. Back outside, the first
	// callback removes itself, the removed "remover" is skipped and "last" gets the outer n of 1.
	emit(1);
	/* the inner emission ran everything; its removals wait for the outer
	 * one, which still reaches "last" */
	EXPECT_EQ(rec.calls,
		  (std::vector<std::string>{"outer0", "outer1", "remover:0", "last:0", "last:1"}));

	rec.calls.clear();
	emit(2);
	// Both removals have taken effect, so a single connection is left.
	EXPECT_EQ(rec.calls, (std::vector<std::string>{"last:2"}));
}

namespace
{

struct GlobalRec {
	std::vector<std::string> *calls;
	bool remove_self = false;
	signal_handler_t *handler = nullptr;
};

// One global connection serves all signals of the handler, so the signal's name is recorded to
// tell them apart.
void global_cb(void *data, const char *name, calldata_t *)
{
	auto *g = static_cast<GlobalRec *>(data);
	g->calls->push_back(std::string("global:") + name);
	// Disconnecting comes after the entry is recorded, so a self-removing callback leaves exactly
	// one trace.
	if (g->remove_self)
		signal_handler_disconnect_global(g->handler, global_cb, g);
}

} // namespace

TEST_F(Signals, GlobalCallbacksSeeEverySignalAfterItsOwnCallbacks)
{
	ASSERT_TRUE(signal_handler_add(handler, "void other()"));
	Slot a = slot("a");
	GlobalRec g{&rec.calls};
	GlobalRec once{&rec.calls, true, handler};
	signal_handler_connect(handler, "test", slot_cb, &a);
	signal_handler_connect_global(handler, global_cb, &g);
	signal_handler_connect_global(handler, global_cb, &g); /* already connected */
	signal_handler_connect_global(handler, global_cb, &once);

	emit(1);
	signal_handler_signal(handler, "other", nullptr);
	// The two "global:test" entries come from g and from once, not from the duplicate connection
	// of g. By the time "other" is emitted, once has removed itself.
	EXPECT_EQ(rec.calls,
		  (std::vector<std::string>{"a:1", "global:test", "global:test", "global:other"}));

	rec.calls.clear();
	signal_handler_disconnect_global(handler, global_cb, &g);
	emit(2);
	EXPECT_EQ(rec.calls, (std::vector<std::string>{"a:2"}));
}

TEST_F(Signals, DeclarationsAndUnknownNames)
{
	LogCapture log;
	// The name is already taken by the declaration made in SetUp.
	EXPECT_FALSE(signal_handler_add(handler, "void test(int n)"));
	EXPECT_TRUE(log.contains("Signal declaration 'test' exists"));

	/* a declaration that does not parse adds nothing and says so */
	EXPECT_FALSE(signal_handler_add(handler, "void broken(int int)"));
	EXPECT_TRUE(log.contains("Signal declaration invalid: void broken(int int)"));
	Slot a = slot("a");
	signal_handler_connect(handler, "broken", slot_cb, &a);
	EXPECT_TRUE(log.contains("signal_handler_connect: signal 'broken' not found"));

	/* emitting an undeclared signal does nothing and logs nothing */
	size_t lines = log.at_most(LOG_INFO).size();
	// "test" is declared but has no connection here: slot a was offered to "broken" alone, and
	// that failed.
	emit(0);
	signal_handler_signal(handler, "undeclared", nullptr);
	EXPECT_EQ(log.at_most(LOG_INFO).size(), lines);
	EXPECT_TRUE(rec.calls.empty());

	// The list ends at the null pointer. The invalid second entry makes the result false but does
	// not stop the walk, so "three" is still declared and can be connected below.
	const char *list[] = {"void one()", "void two(", "void three()", nullptr};
	EXPECT_FALSE(signal_handler_add_array(handler, list));
	Slot three = slot("three");
	signal_handler_connect(handler, "three", slot_cb, &three);
	signal_handler_signal(handler, "three", nullptr);
	EXPECT_EQ(rec.calls, (std::vector<std::string>{"three:0"}));
}

TEST(SignalNull, NullArgumentsAreIgnored)
{
	LogCapture log;
	signal_handler_destroy(nullptr);
	EXPECT_FALSE(signal_handler_add(nullptr, "void a()"));
	signal_handler_connect(
	    nullptr, "a", [](void *, calldata_t *) {}, nullptr);
	signal_handler_signal(nullptr, "a", nullptr);
	signal_handler_remove_current(); /* no callback running */

	signal_handler_t *handler = signal_handler_create();
	ASSERT_TRUE(signal_handler_add(handler, "void a()"));
	signal_handler_connect(handler, "a", nullptr, nullptr);
	signal_handler_connect_global(handler, nullptr, nullptr);
	// Had either null callback been stored above, this emission would call through a null pointer.
	signal_handler_signal(handler, "a", nullptr);
	signal_handler_destroy(handler);
	EXPECT_TRUE(log.contains("signal_handler_add: Null 'handler' parameter"));
	EXPECT_TRUE(log.contains("signal_handler_connect: Null 'callback' parameter"));
}

namespace
{

struct RefProbe {
	signal_handler_t *handler;
	int calls = 0;
};

void ref_cb(void *data, calldata_t *)
{
	static_cast<RefProbe *>(data)->calls++;
}

// Removes its own connection from inside the call; for a reference connection this also gives up
// the reference it holds.
void ref_remove_cb(void *data, calldata_t *)
{
	static_cast<RefProbe *>(data)->calls++;
	signal_handler_remove_current();
}

} // namespace

/* ASan reports the handler if a reference is lost or dropped twice */
TEST(SignalRefs, ReferenceConnectionsKeepTheHandlerAlive)
{
	// The creator holds one reference and each connect_ref below adds another, making three before
	// the destroy.
	signal_handler_t *handler = signal_handler_create();
	ASSERT_TRUE(signal_handler_add(handler, "void test()"));
	RefProbe probe{handler};

	/* two reference connections of the same callback are two connections */
	signal_handler_connect_ref(handler, "test", ref_cb, &probe);
	signal_handler_connect_ref(handler, "test", ref_cb, &probe);
	signal_handler_signal(handler, "test", nullptr);
	EXPECT_EQ(probe.calls, 2);

	/* the owner lets go; the connections still hold it */
	signal_handler_destroy(handler);
	signal_handler_signal(handler, "test", nullptr);
	EXPECT_EQ(probe.calls, 4);

	// Removes just one of the two identical connections, so the next emission adds 1 to the count
	// of 4 instead of 2.
	signal_handler_disconnect(handler, "test", ref_cb, &probe);
	signal_handler_signal(handler, "test", nullptr);
	EXPECT_EQ(probe.calls, 5);
	/* the last one frees it */
	signal_handler_disconnect(handler, "test", ref_cb, &probe);
}

TEST(SignalRefs, LastReferenceDroppedByAnEmission)
{
	signal_handler_t *handler = signal_handler_create();
	ASSERT_TRUE(signal_handler_add(handler, "void test()"));
	RefProbe probe{handler};
	signal_handler_connect_ref(handler, "test", ref_remove_cb, &probe);
	// From here on the single connection is what keeps the handler alive, and the pointer must not
	// be used after the emission below.
	signal_handler_destroy(handler);

	/* the callback removes itself: the emission drops the last reference
	 * when it is done with the handler */
	signal_handler_signal(handler, "test", nullptr);
	EXPECT_EQ(probe.calls, 1);
}
