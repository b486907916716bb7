/* The CUDA driver calls libavcodec's loader binds: one device, contexts and
 * streams that do nothing. Input comes from system memory, so no memory or
 * kernel call does real work here. */

#include <atomic>
#include <cstdint>
#include <cstdio>

// Answers CUDA driver queries with fixed values, so a loader finds a single device and gets the
// address of one static int as its context handle. The functions have C linkage and default
// visibility, which lets a loader look them up by their plain names. The only state that changes
// is the code cuInit returns: cutest_fail_init sets it, and it holds until set again. A test that
// wants start-up to fail must therefore set it before the code under test calls cuInit.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
// Only its address matters: it gives callers a non-null context handle, and its value is never
// read.
int context_token;
// Atomic, since a test may set it on one thread while cuInit reads it on another.
std::atomic<int> init_result{0};
} // namespace

EXPORT int cuInit(unsigned)
{
	return init_result;
}

EXPORT int cuDeviceGetCount(int *count)
{
	*count = 1;
	return 0;
}

EXPORT int cuDeviceGet(int *device, int ordinal)
{
	// One device is reported, so ordinal 0 is the only valid one.
	if (ordinal != 0)
		return 101; /* invalid device */
	*device = 0;
	return 0;
}

EXPORT int cuDeviceGetName(char *name, int len, int)
{
	// snprintf cuts the name to len and ends it with a null; a length of zero or less leaves the
	// buffer untouched.
	if (len > 0)
		snprintf(name, (size_t)len, "%s", "Test NVENC GPU");
	return 0;
}

EXPORT int cuDeviceComputeCapability(int *major, int *minor, int)
{
	*major = 8;
	*minor = 6;
	return 0;
}

EXPORT int cuDeviceGetAttribute(int *value, int, int)
{
	*value = 0;
	return 0;
}

EXPORT int cuCtxCreate_v2(void **context, unsigned, int)
{
	*context = &context_token;
	return 0;
}

EXPORT int cuCtxPopCurrent_v2(void **context)
{
	// The caller may pass null when it does not want the popped context back.
	if (context)
		*context = &context_token;
	return 0;
}

EXPORT int cuCtxGetDevice(int *device)
{
	*device = 0;
	return 0;
}

EXPORT int cuDevicePrimaryCtxRetain(void **context, int)
{
	*context = &context_token;
	return 0;
}

EXPORT int cuDevicePrimaryCtxGetState(int, unsigned *flags, int *active)
{
	*flags = 0;
	*active = 0;
	return 0;
}

EXPORT int cuGetErrorName(int, const char **text)
{
	*text = "CUDA_ERROR_TEST";
	return 0;
}

EXPORT int cuGetErrorString(int, const char **text)
{
	*text = "test CUDA driver";
	return 0;
}

/* Bound by the loader, never reached for system-memory input: succeed. */
#define NOTHING(name)                                                                              \
	EXPORT int name()                                                                          \
	{                                                                                          \
		return 0;                                                                          \
	}
// These bodies look at no argument, so output parameters keep what the caller had put in them.
NOTHING(cuCtxSetLimit)
NOTHING(cuCtxPushCurrent_v2)
NOTHING(cuCtxDestroy_v2)
NOTHING(cuMemAlloc_v2)
NOTHING(cuMemAllocPitch_v2)
NOTHING(cuMemAllocManaged)
NOTHING(cuMemsetD8Async)
NOTHING(cuMemFree_v2)
NOTHING(cuMemcpy)
NOTHING(cuMemcpyAsync)
NOTHING(cuMemcpy2D_v2)
NOTHING(cuMemcpy2DAsync_v2)
NOTHING(cuMemcpyHtoD_v2)
NOTHING(cuMemcpyHtoDAsync_v2)
NOTHING(cuMemcpyDtoH_v2)
NOTHING(cuMemcpyDtoHAsync_v2)
NOTHING(cuMemcpyDtoD_v2)
NOTHING(cuMemcpyDtoDAsync_v2)
NOTHING(cuDevicePrimaryCtxRelease)
NOTHING(cuDevicePrimaryCtxSetFlags)
NOTHING(cuDevicePrimaryCtxReset)
NOTHING(cuStreamCreate)
NOTHING(cuStreamQuery)
NOTHING(cuStreamSynchronize)
NOTHING(cuStreamDestroy_v2)
NOTHING(cuStreamAddCallback)
NOTHING(cuEventCreate)
NOTHING(cuEventDestroy_v2)
NOTHING(cuEventSynchronize)
NOTHING(cuEventQuery)
NOTHING(cuEventRecord)
NOTHING(cuLaunchKernel)
NOTHING(cuLinkCreate)
NOTHING(cuLinkAddData)
NOTHING(cuLinkComplete)
NOTHING(cuLinkDestroy)
NOTHING(cuModuleLoadData)
NOTHING(cuModuleUnload)
NOTHING(cuModuleGetFunction)
NOTHING(cuModuleGetGlobal)
NOTHING(cuTexObjectCreate)
NOTHING(cuTexObjectDestroy)
NOTHING(cuGLGetDevices_v2)
NOTHING(cuGraphicsGLRegisterImage)
NOTHING(cuGraphicsUnregisterResource)
NOTHING(cuGraphicsMapResources)
NOTHING(cuGraphicsUnmapResources)
NOTHING(cuGraphicsSubResourceGetMappedArray)
NOTHING(cuGraphicsResourceGetMappedPointer_v2)
NOTHING(cuArray3DCreate_v2)
NOTHING(cuArrayDestroy)

/* Test control: cuInit answers this (0 is success). */
EXPORT void cutest_fail_init(int result)
{
	// Zero makes later cuInit calls succeed again.
	init_result = result;
}
