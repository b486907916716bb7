#include "layer-internal.h"

#include <d3d11-gl/layer-test.h>

#include <map>
#include <mutex>

namespace d3d11gl
{
namespace
{

/* Guards both maps; any thread. */
std::mutex switches_mutex;
std::map<std::string, unsigned> calls;
std::map<std::string, HRESULT> failures;

} // namespace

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
