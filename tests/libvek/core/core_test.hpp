/*
 * Shared helpers for the core tests: a log recorder, a fixture that runs the core for one test,
 * and makers for bare sources, outputs and services. The makers put their objects into the running
 * core's lists, so they need the core to be started first. Outputs and services go through one
 * template, which pairs each list head with the mutex that guards it.
 */
#pragma once

#include <gtest/gtest.h>

#include <vek-internal.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace core_test
{

/* Collects log lines as "level:text" while it lives. */
struct LogCapture {
	// Guards lines, as log calls may come from several threads.
	std::mutex mutex;
	std::string lines;
	log_handler_t old_handler = nullptr;
	void *old_param = nullptr;

	static void handler(int level, const char *fmt, va_list args, void *p)
	{
		// Longer messages are cut to 4095 characters by vsnprintf.
		char buf[4096];
		vsnprintf(buf, sizeof(buf), fmt, args);
		auto *self = static_cast<LogCapture *>(p);
		std::lock_guard lock(self->mutex);
		self->lines += std::to_string(level) + ":" + buf + "\n";
	}
	LogCapture()
	{
		// The old handler is read before it is replaced, so that the destructor can put it back.
		// Nested captures must therefore end in reverse order.
		base_get_log_handler(&old_handler, &old_param);
		base_set_log_handler(handler, this);
	}
	~LogCapture() { base_set_log_handler(old_handler, old_param); }

	bool has(int level, const std::string &text)
	{
		std::lock_guard lock(mutex);
		// The added newline makes the text match up to the end of its line, so a mere beginning of
		// a message is not enough.
		return lines.find(std::to_string(level) + ":" + text + "\n") != std::string::npos;
	}
	size_t count(const std::string &text)
	{
		std::lock_guard lock(mutex);
		size_t n = 0;
		// Moves on by one character, so overlapping matches count separately: "aa" occurs twice in
		// "aaa".
		for (size_t pos = lines.find(text); pos != std::string::npos;
		     pos = lines.find(text, pos + 1))
			n++;
		return n;
	}
	std::string text()
	{
		std::lock_guard lock(mutex);
		return lines;
	}
};

/* A running core for one test. */
struct Core : ::testing::Test {
	void SetUp() override { ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-core-test", nullptr)); }
	// Also runs after a test that shut the core down itself, which is why such tests start it
	// again before they end.
	void TearDown() override { vek_shutdown(); }
};

/* A source of a kind nobody registered: no plug-in data, listed like any
 * other; the type is set afterwards for the list and enumeration cases. */
inline vek_source_t *make_source(const char *name, bool private_ = false,
				 enum vek_source_type type = VEK_SOURCE_TYPE_INPUT,
				 const char *id = "test_input")
{
	vek_source_t *source = source_create_with_version(id, name, nullptr, nullptr,
							  VEK_SOURCE_CURRENT_VERSION, private_);
	EXPECT_NE(source, nullptr);
	source->info.type = type;
	return source;
}

// The context lies inside the object, so its contents are released before the object's memory.
template <typename T> void destroy_object(void *obj)
{
	auto *object = static_cast<T *>(obj);
	context_data_free(&object->context);
	bfree(object);
}

template <typename T>
T *make_object(enum vek_obj_type type, const char *name, bool private_, pthread_mutex_t *mutex,
	       T **first)
{
	auto *obj = static_cast<T *>(core_zalloc(sizeof(T)));
	EXPECT_TRUE(context_data_init(&obj->context, type, nullptr, name, nullptr, private_));
	// The destroy function is set before the object enters the list, where other code can find it.
	context_init_control(&obj->context, obj, destroy_object<T>);
	context_data_insert(&obj->context, mutex, first);
	return obj;
}

inline vek_output_t *make_output(const char *name, bool private_ = false)
{
	return make_object(VEK_OBJ_TYPE_OUTPUT, name, private_, &vek->data.outputs_mutex,
			   &vek->data.first_output);
}

inline vek_service_t *make_service(const char *name, bool private_ = false)
{
	return make_object(VEK_OBJ_TYPE_SERVICE, name, private_, &vek->data.services_mutex,
			   &vek->data.first_service);
}

} // namespace core_test
