/*
 * Lets tests count calls by method name, make a method's next call fail, and see which GL debug
 * groups were opened. test_enter ties the first two together: it counts the call and takes any
 * result planted for that name. The debug callback gathers groups as text, which is read back as a
 * copy.
 */
#include "d3d11-objects.h"
#include "gl-thread.h"
#include "layer-internal.h"

#include <d3d11-gl/layer-test.h>

#include <epoxy/gl.h>

#include <map>
#include <cstring>
#include <mutex>
#include <string>

namespace d3d11gl
{
namespace
{

/* Guards both maps; any thread. */
std::mutex switches_mutex;
std::map<std::string, unsigned> calls;
std::map<std::string, HRESULT> failures;

/* Written on the GL thread by the callback, read by the test after gl_run
 * returned; guarded by groups_mutex. */
std::mutex groups_mutex;
std::string groups;
std::string groups_copy;

void GLAPIENTRY record_group(GLenum, GLenum type, GLuint id, GLenum, GLsizei length,
			     const GLchar *message, const void *)
{
	std::lock_guard<std::mutex> lock(groups_mutex);
	if (type == GL_DEBUG_TYPE_PUSH_GROUP)
		groups += "push " + std::to_string(id) + " " +
			  std::string(message, length < 0 ? strlen(message) : (size_t)length) + ";";
	else if (type == GL_DEBUG_TYPE_POP_GROUP)
		groups += "pop;";
}

} // namespace

// A planted failure works once: it is erased as it is returned, so the following call gets S_OK.
// Failed calls are counted too.
HRESULT test_enter(const char *method)
{
	std::lock_guard<std::mutex> lock(switches_mutex);
	calls[method]++;
	auto it = failures.find(method);
	if (it == failures.end())
		return S_OK;
	HRESULT hr = it->second;
	failures.erase(it);
	return hr;
}

} // namespace d3d11gl

using namespace d3d11gl;

void d3d11gl_test_fail_next(const char *method, HRESULT hr)
{
	std::lock_guard<std::mutex> lock(switches_mutex);
	failures[method] = hr;
}

unsigned d3d11gl_test_calls(const char *method)
{
	std::lock_guard<std::mutex> lock(switches_mutex);
	auto it = calls.find(method);
	return it == calls.end() ? 0 : it->second;
}

void d3d11gl_test_reset(void)
{
	std::lock_guard<std::mutex> lock(switches_mutex);
	calls.clear();
	failures.clear();
}

void d3d11gl_test_watch_debug_groups(bool on)
{
	{
		// The lock ends before gl_run, because the callback takes the same mutex on the GL thread.
		std::lock_guard<std::mutex> lock(groups_mutex);
		if (on)
			groups.clear();
	}
	gl_run([on] {
		if (on) {
			glEnable(GL_DEBUG_OUTPUT);
			// Makes GL run the callback inside the call that caused it, so the text is complete
			// and in order once gl_run returns.
			glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
			glDebugMessageCallback(record_group, nullptr);
		} else {
			glDebugMessageCallback(nullptr, nullptr);
			glDisable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
			glDisable(GL_DEBUG_OUTPUT);
		}
	});
}

const char *d3d11gl_test_debug_groups(void)
{
	std::lock_guard<std::mutex> lock(groups_mutex);
	groups_copy = groups;
	return groups_copy.c_str();
}

bool d3d11gl_test_windows_available(void)
{
	return gl_has_windows();
}

void d3d11gl_test_remove_device(ID3D11Device *removed, HRESULT reason)
{
	if (auto *own = dynamic_cast<device *>(removed))
		own->removed_reason = reason;
}
