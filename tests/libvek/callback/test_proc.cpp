/*
 * Registers procedures on a proc_handler_t from C-like declarations, calls them by name and reads
 * the results back from the same calldata_t that carried the arguments. The callbacks reach their
 * test's state through the data pointer given at registration, so those locals have to outlive the
 * calls. Rejected declarations and null handlers are checked through the captured log as well as
 * through failing calls.
 */
#include <gtest/gtest.h>

#include <callback/proc.h>

#include "log-capture.h"

#include <string>

namespace
{

void get_volume(void *data, calldata_t *cd)
{
	double scale = *static_cast<double *>(data);
	// Input and output share the key, so the result overwrites the argument.
	calldata_set_float(cd, "volume", calldata_float(cd, "volume") * scale);
	calldata_set_string(cd, "name", "mixer");
}

struct Nested {
	proc_handler_t *handler;
	int calls = 0;
};

void count_proc(void *data, calldata_t *)
{
	static_cast<Nested *>(data)->calls++;
}

/* calls and adds procedures on its own handler while being called */
void nesting_proc(void *data, calldata_t *cd)
{
	auto *n = static_cast<Nested *>(data);
	proc_handler_add(n->handler, "void added()", count_proc, n);
	// The nested call finishes before its result is stored, and both procedures work on the
	// caller's calldata, which is how the test gets to see "inner".
	calldata_set_bool(cd, "inner", proc_handler_call(n->handler, "added", cd));
}

} // namespace

TEST(Proc, CalledByNameWithOutParameters)
{
	LogCapture log;
	proc_handler_t *handler = proc_handler_create();
	ASSERT_NE(handler, nullptr);

	// Two scales tell which registration ran: the first gives 3.0 * 0.5 = 1.5, the second would
	// give 12.
	double scale = 0.5, other_scale = 4.0;
	proc_handler_add(handler, "float get_volume(in out float volume, out string name)",
			 get_volume, &scale);
	/* a second declaration of the name keeps the first procedure */
	proc_handler_add(handler, "void get_volume()", get_volume, &other_scale);
	EXPECT_TRUE(log.contains("Procedure 'get_volume' already exists"));
	proc_handler_add(handler, "void bad(int)", get_volume, &scale);
	EXPECT_TRUE(log.contains("Function declaration invalid: void bad(int)"));

	calldata_t cd;
	calldata_init(&cd);
	calldata_set_float(&cd, "volume", 3.0);
	EXPECT_TRUE(proc_handler_call(handler, "get_volume", &cd));
	EXPECT_EQ(calldata_float(&cd, "volume"), 1.5);
	EXPECT_STREQ(calldata_string(&cd, "name"), "mixer");

	/* unknown names (exact, case-sensitive) fail without a log line */
	size_t lines = log.at_most(LOG_INFO).size();
	EXPECT_FALSE(proc_handler_call(handler, "GET_VOLUME", &cd));
	// The declaration of "bad" was rejected above, so its name is as unknown as a misspelt one.
	EXPECT_FALSE(proc_handler_call(handler, "bad", &cd));
	EXPECT_EQ(log.at_most(LOG_INFO).size(), lines);

	EXPECT_FALSE(proc_handler_call(nullptr, "get_volume", &cd));
	proc_handler_add(nullptr, "void x()", get_volume, &scale);
	EXPECT_TRUE(log.contains("proc_handler_call: Null 'handler' parameter"));

	calldata_free(&cd);
	proc_handler_destroy(handler);
	proc_handler_destroy(nullptr);
}

TEST(Proc, ProcedureMayCallAndAddOthers)
{
	proc_handler_t *handler = proc_handler_create();
	Nested n{handler};
	proc_handler_add(handler, "void outer()", nesting_proc, &n);

	calldata_t cd;
	calldata_init(&cd);
	EXPECT_TRUE(proc_handler_call(handler, "outer", &cd));
	EXPECT_TRUE(calldata_bool(&cd, "inner"));
	EXPECT_EQ(n.calls, 1);
	calldata_free(&cd);
	proc_handler_destroy(handler);
}
