/* A runtime missing an entry point: none at all, or (WITH_INIT) "AMFInit"
 * without "AMFQueryVersion", whose factory only hands out its trace. */

#include "../../../plugins/vek-ffmpeg/encoders/amf/amf-interfaces.h"

#ifdef WITH_INIT

using namespace amf;

namespace
{

struct quiet_trace final : AMFTrace {
	void TraceFlush() override {}
	bool EnableWriter(const wchar_t *, bool) override { return true; }
	void UnregisterWriter(const wchar_t *) override {}
	const wchar_t *GetResultText(AMF_RESULT) override { return L""; }
} trace;

struct trace_only final : AMFFactory {
	AMF_RESULT CreateContext(AMFContext **) override { return AMF_NOT_SUPPORTED; }
	AMF_RESULT CreateComponent(AMFContext *, const wchar_t *, AMFComponent **) override
	{
		return AMF_NOT_SUPPORTED;
	}
	AMF_RESULT GetTrace(AMFTrace **out) override
	{
		*out = &trace;
		return AMF_OK;
	}
} factory;

} // namespace

extern "C" __attribute__((visibility("default"))) AMF_RESULT AMFInit(uint64_t, AMFFactory **out)
{
	*out = &factory;
	return AMF_OK;
}

#else

extern "C" __attribute__((visibility("default"))) int amf_partial_runtime(void)
{
	return 0;
}

#endif
