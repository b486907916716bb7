/*
 * Supplies the Windows names that Direct3D code expects, on fixed-width types. An interface's id
 * travels with its type: D3D11GL_IID stores it, layer_uuidof reads it, and IID_PPV_ARGS passes it
 * with the output pointer to calls such as QueryInterface.
 */
#pragma once

/* Basic types of the Direct3D 11 layer: result codes, interface ids and the
 * reference-counted base every interface derives from. Nothing here throws:
 * every failure is a result code. */

#include <cstddef>
#include <cstdint>
#include <cwchar>

#define D3D11GL_EXPORT __attribute__((visibility("default")))

/* Must stay signed and 32 bits wide: failure codes have the top bit set, so E_FAIL becomes
   -2147467259 and the sign test below works. */
typedef int32_t HRESULT;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int32_t BOOL;
typedef uint32_t ULONG;
typedef float FLOAT;
typedef size_t SIZE_T;
typedef uint8_t UINT8;

/* S_FALSE is 1 and so counts as success; a caller that must tell it from S_OK has to compare the
   value. */
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = (HRESULT)0x80004001u;
inline constexpr HRESULT E_NOINTERFACE = (HRESULT)0x80004002u;
inline constexpr HRESULT E_POINTER = (HRESULT)0x80004003u;
inline constexpr HRESULT E_FAIL = (HRESULT)0x80004005u;
inline constexpr HRESULT E_OUTOFMEMORY = (HRESULT)0x8007000Eu;
inline constexpr HRESULT E_INVALIDARG = (HRESULT)0x80070057u;
inline constexpr HRESULT DXGI_ERROR_INVALID_CALL = (HRESULT)0x887A0001u;
inline constexpr HRESULT DXGI_ERROR_NOT_FOUND = (HRESULT)0x887A0002u;
inline constexpr HRESULT DXGI_ERROR_UNSUPPORTED = (HRESULT)0x887A0004u;
inline constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = (HRESULT)0x887A0005u;

struct GUID {
	uint32_t Data1;
	uint16_t Data2;
	uint16_t Data3;
	uint8_t Data4[8];
};
typedef const GUID &REFIID;
typedef const GUID &REFGUID;

inline bool operator==(const GUID &a, const GUID &b)
{
	if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
		return false;
	for (int i = 0; i < 8; i++)
		if (a.Data4[i] != b.Data4[i])
			return false;
	return true;
}

union LARGE_INTEGER {
	struct {
		uint32_t LowPart;
		int32_t HighPart;
	};
	int64_t QuadPart;
};

struct LUID {
	uint32_t LowPart;
	int32_t HighPart;
};

struct RECT {
	int32_t left;
	int32_t top;
	int32_t right;
	int32_t bottom;
};

/* Each interface names its id as a static member `iid`. */
#define D3D11GL_IID(d1, d2, d3, ...) static constexpr GUID iid = {d1, d2, d3, {__VA_ARGS__}}

/* An interface that declares no iid of its own inherits its base's and would be requested under
   that id. */
template <class T> constexpr const GUID &layer_uuidof()
{
	return T::iid;
}

/* Expands to two arguments, id and void **. For an ID3D11Device **pp, *(pp) is an ID3D11Device *&;
   dropping the reference and then the pointer leaves ID3D11Device. */
#define IID_PPV_ARGS(pp)                                                                           \
	layer_uuidof<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(),           \
	    reinterpret_cast<void **>(pp)

struct IUnknown {
	D3D11GL_IID(0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
	virtual HRESULT QueryInterface(REFIID riid, void **object) = 0;
	virtual ULONG AddRef() = 0;
	virtual ULONG Release() = 0;

      protected:
	/* Protected and not virtual: deleting through an interface pointer does not compile, so
	   holders give up an object with Release, and the destructor takes no place in the virtual
	   table. */
	~IUnknown() = default;
};
