/* The virtual camera module as other programs load it: its placeholder
 * picture, and its entry points loaded by path into this process, with the
 * key store of this test process (see the isolated environment). */

#include <dshow-enum.hpp>
#include <dshow-host.hpp>
#include <vcam-placeholder.h>

#include <cg-keystore.hpp>
#include <cg-object.hpp>

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace
{

const std::string moduleDir()
{
	// Cuts at the last slash; a path without one would come back whole.
	const std::string path = VCAM_TEST_MODULE;
	return path.substr(0, path.rfind('/'));
}

/* A w x h RGB picture file whose pixel (x, y) is colour(x, y). */
template <class Colour>
std::string writePng(const char *name, uint32_t w, uint32_t h, Colour colour)
{
	// Rows are packed without padding, which the row stride of 0 passed to libpng relies on. In a
	// picture 5 wide, pixel (1, 2) starts at byte (2 * 5 + 1) * 3 = 33.
	std::vector<uint8_t> rgb((size_t)w * h * 3);
	for (uint32_t y = 0; y < h; y++)
		for (uint32_t x = 0; x < w; x++) {
			const std::array<uint8_t, 3> c = colour(x, y);
			memcpy(&rgb[((size_t)y * w + x) * 3], c.data(), 3);
		}
	// The variable must be set, because a std::string cannot be built from a null pointer.
	const std::string path = std::string(getenv("XDG_CONFIG_HOME")) + "/" + name;
	png_image image{};
	image.version = PNG_IMAGE_VERSION;
	image.width = w;
	image.height = h;
	image.format = PNG_FORMAT_RGB;
	// EXPECT rather than ASSERT, since gtest's ASSERT macros work only in functions that return
	// void; after a failure the path is still returned.
	EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr), 0);
	return path;
}

} // namespace

TEST(VirtualCamPlaceholder, PicturesBecomeNv12)
{
	// Luma runs from 16 for black to 235 for white, and a colour without tint has 128 in both
	// chroma values. Red follows the BT.601 weights: 16 + 219 * 0.299 is about 81.5, here 82.
	struct Case {
		const char *name;
		std::array<uint8_t, 3> rgb;
		uint8_t y, u, v;
	} cases[] = {
	    {"white", {255, 255, 255}, 235, 128, 128},
	    {"black", {0, 0, 0}, 16, 128, 128},
	    {"red", {255, 0, 0}, 82, 90, 240},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Four equal pixels in blue, green, red order. A 2 x 2 picture is the smallest with a full
		// chroma pair, so the result is four luma bytes and one U, V pair.
		const uint8_t bgr[12] = {c.rgb[2], c.rgb[1], c.rgb[0], c.rgb[2],
					 c.rgb[1], c.rgb[0], c.rgb[2], c.rgb[1],
					 c.rgb[0], c.rgb[2], c.rgb[1], c.rgb[0]};
		std::vector<uint8_t> nv12;
		uint32_t cx = 0, cy = 0;
		ASSERT_TRUE(vcam_placeholder_to_nv12(bgr, 2, 2, nv12, &cx, &cy));
		EXPECT_EQ(nv12, (std::vector<uint8_t>{c.y, c.y, c.y, c.y, c.u, c.v}));
	}

	/* 5 x 3 through the file: the odd column and row are dropped; the
	 * white block in the top-left 2 x 2 stays apart from the red rest */
	const std::string path = writePng("odd.png", 5, 3, [](uint32_t x, uint32_t y) {
		return x < 2 && y < 2 ? std::array<uint8_t, 3>{255, 255, 255}
				      : std::array<uint8_t, 3>{255, 0, 0};
	});
	std::vector<uint8_t> bgr, nv12;
	uint32_t w = 0, h = 0, cx = 0, cy = 0;
	ASSERT_TRUE(vcam_png_read_bgr(path, bgr, &w, &h));
	EXPECT_EQ(w, 5u);
	EXPECT_EQ(h, 3u);
	ASSERT_TRUE(vcam_placeholder_to_nv12(bgr.data(), w, h, nv12, &cx, &cy));
	EXPECT_EQ(cx, 4u);
	EXPECT_EQ(cy, 2u);
	// Two luma rows of four, then one chroma row with two pairs: 128, 128 for the white block and
	// 90, 240 for the red one. Swapping red and blue on the way through the file would change the
	// last pair.
	EXPECT_EQ(nv12,
		  (std::vector<uint8_t>{235, 235, 82, 82, 235, 235, 82, 82, 128, 128, 90, 240}));
	/* a single column leaves no picture */
	EXPECT_FALSE(vcam_placeholder_to_nv12(bgr.data(), 1, 3, nv12, &cx, &cy));

	/* not a picture, then no file: nothing loaded; the module's own loads */
	FILE *junk = fopen(path.c_str(), "wb");
	ASSERT_NE(junk, nullptr);
	// Overwrites the picture just read, so the reader must fail on the content and not on a
	// missing file.
	fputs("not a picture", junk);
	fclose(junk);
	EXPECT_FALSE(vcam_png_read_bgr(path, bgr, &w, &h));
	// The placeholder functions take no handle and share one picture, so the failing load has to
	// be checked before the one that succeeds.
	EXPECT_FALSE(vcam_placeholder_load(getenv("XDG_CONFIG_HOME")));
	EXPECT_EQ(vcam_placeholder_data(), nullptr);
	EXPECT_FALSE(vcam_placeholder_size(&w, &h));
	ASSERT_TRUE(vcam_placeholder_load(moduleDir()));
	ASSERT_TRUE(vcam_placeholder_size(&w, &h));
	EXPECT_EQ(w, 640u);
	EXPECT_EQ(h, 360u);
	ASSERT_NE(vcam_placeholder_data(), nullptr);
	/* a dark field around a lighter picture in the middle */
	const uint8_t *luma = vcam_placeholder_data();
	EXPECT_LT(luma[0], 64);
	// Row 180 is the middle of 360 and column 250 lies a little left of the centre at 320.
	EXPECT_GT(luma[180 * 640 + 250], luma[0] + 30);
}

namespace
{

// dlsym checks no signatures, so these types must be kept equal to the module's entry points by
// hand.
typedef HRESULT (*GetClassObject)(REFCLSID, REFIID, void **);
typedef HRESULT (*Plain)();
typedef HRESULT (*Install)(BOOL, const wchar_t *);

constexpr GUID CLSID_Camera = {
    0xA3FCE0F5, 0x3493, 0x419F, {0x95, 0x8A, 0xAB, 0xA1, 0x25, 0x0E, 0xC2, 0x0B}};
// The same id as CLSID_Camera in text form, relative to HKEY_CLASSES_ROOT; the two must change
// together.
const wchar_t CameraKey[] = L"CLSID\\{A3FCE0F5-3493-419F-958A-ABA1250EC20B}";

/* The module loaded once per process, as the runtime loads class modules. */
class VirtualCamServer : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		// RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test, and
		// RTLD_LOCAL keeps the module's symbols out of the global scope, so they are looked up
		// through the handle.
		module = dlopen(VCAM_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(module, nullptr) << dlerror();
	}

	template <class F> static F entry(const char *name)
	{
		// Gives null for a name the module does not export, which the tests compare against.
		return reinterpret_cast<F>(dlsym(module, name));
	}

	static std::wstring text(const std::wstring &key, const wchar_t *value)
	{
		wchar_t buf[1024];
		// The size counts bytes. One character is held back so that the terminator written below
		// stays inside buf: a full value gives index 1023, the last one.
		DWORD size = sizeof(buf) - sizeof(wchar_t), type = 0;
		if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_ANY, &type, buf,
				 &size) != ERROR_SUCCESS ||
		    type != REG_SZ)
			return L"<none>";
		buf[size / sizeof(wchar_t)] = 0;
		return buf;
	}

	static std::vector<std::wstring> videoDevices()
	{
		std::vector<std::wstring> names;
		DShow::EnumCategoryDevices(
		    CLSID_VideoInputDeviceCategory,
		    [](void *param, IBaseFilter *, const wchar_t *name, const wchar_t *) {
			    // The callback captures nothing, so the list travels through param.
			    static_cast<std::vector<std::wstring> *>(param)->push_back(name);
			    return true;
		    },
		    &names);
		return names;
	}

	static void *module;
};

void *VirtualCamServer::module = nullptr;

} // namespace

TEST_F(VirtualCamServer, ClassObjectAndUnloading)
{
	auto getClassObject = entry<GetClassObject>("DllGetClassObject");
	auto canUnloadNow = entry<Plain>("DllCanUnloadNow");
	ASSERT_NE(getClassObject, nullptr);
	ASSERT_NE(canUnloadNow, nullptr);
	EXPECT_EQ(entry<void *>("DllMain"), nullptr);

	struct Case {
		const char *name;
		GUID clsid, iid;
		HRESULT hr;
	} cases[] = {
	    {"the interface is tested before the class", GUID_NULL, IID_IBaseFilter, E_NOINTERFACE},
	    {"another class", GUID_NULL, IID_IClassFactory, E_INVALIDARG},
	    {"as IUnknown", CLSID_Camera, IID_IUnknown, S_OK},
	    {"as IClassFactory", CLSID_Camera, IID_IClassFactory, S_OK},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Starts as a pointer that is not null, so the check below also proves that a failing call
		// clears it.
		void *object = &object;
		EXPECT_EQ(getClassObject(c.clsid, c.iid, &object), c.hr);
		EXPECT_EQ(object != nullptr, c.hr == S_OK);
		if (object)
			static_cast<IUnknown *>(object)->Release();
	}
	EXPECT_EQ(getClassObject(CLSID_Camera, IID_IClassFactory, nullptr), E_POINTER);

	CgPtr<IClassFactory> factory;
	ASSERT_EQ(getClassObject(CLSID_Camera, IID_IClassFactory, (void **)factory.out()), S_OK);
	CgPtr<IBaseFilter> filter;
	// The factory only serves as some outer object that is not null. COM allows aggregation only
	// when IUnknown is asked for, so this request has to fail.
	EXPECT_EQ(factory->CreateInstance(factory.get(), IID_IBaseFilter, (void **)filter.out()),
		  E_NOINTERFACE);
	ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, (void **)filter.out()), S_OK);
	// The filter is in no graph, so the info carries no graph reference that would need a release.
	FILTER_INFO info{};
	ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
	EXPECT_STREQ(info.achName, L"VCamFilter");
	EXPECT_EQ(canUnloadNow(), S_FALSE);
	filter.reset();
	// The factory is still held here, yet the module may unload: a living filter or a server lock
	// keeps it loaded, a held factory does not.
	EXPECT_EQ(canUnloadNow(), S_OK);
	// Each lock needs its unlock, or the module would go on refusing to unload for the rest of the
	// process.
	EXPECT_EQ(factory->LockServer(TRUE), S_OK);
	EXPECT_EQ(canUnloadNow(), S_FALSE);
	EXPECT_EQ(factory->LockServer(FALSE), S_OK);
	EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(VirtualCamServer, RegistrationListsTheCamera)
{
	auto install = entry<Install>("DllInstall");
	auto registerServer = entry<Plain>("DllRegisterServer");
	auto unregisterServer = entry<Plain>("DllUnregisterServer");
	ASSERT_NE(install, nullptr);

	/* nothing registered yet: unregistering still succeeds */
	EXPECT_EQ(install(FALSE, nullptr), S_OK);
	EXPECT_FALSE(dshow_input::VirtualCamRegistered());

	ASSERT_EQ(registerServer(), S_OK);
	// The registered path is compared in resolved form, so the test also holds when the build
	// names the module through a link or a relative path.
	char real[PATH_MAX];
	ASSERT_NE(realpath(VCAM_TEST_MODULE, real), nullptr);
	const std::string path = real;
	EXPECT_EQ(text(CameraKey, nullptr), L"VEK Virtual Camera");
	EXPECT_EQ(text(std::wstring(CameraKey) + L"\\InprocServer32", nullptr),
		  std::wstring(path.begin(), path.end()));
	EXPECT_EQ(text(std::wstring(CameraKey) + L"\\InprocServer32", L"ThreadingModel"), L"Both");
	EXPECT_TRUE(dshow_input::VirtualCamRegistered());
	const auto listed = videoDevices();
	// Counts instead of searching, so a camera listed twice fails as well.
	EXPECT_EQ(std::count(listed.begin(), listed.end(), L"VEK Virtual Camera"), 1);

	/* the runtime creates it from the key store, by class */
	CgPtr<IBaseFilter> filter;
	ASSERT_EQ(CoCreateInstance(CLSID_Camera, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
				   (void **)filter.out()),
		  S_OK);
	filter.reset();

	EXPECT_EQ(unregisterServer(), S_OK);
	EXPECT_FALSE(dshow_input::VirtualCamRegistered());
	EXPECT_EQ(text(CameraKey, nullptr), L"<none>");
	const auto after = videoDevices();
	EXPECT_EQ(std::count(after.begin(), after.end(), L"VEK Virtual Camera"), 0);
	// The same round again through DllInstall, where TRUE registers and FALSE removes. Ending with
	// FALSE leaves the key store without the camera for whatever runs next in this process.
	EXPECT_EQ(install(TRUE, nullptr), S_OK);
	EXPECT_TRUE(dshow_input::VirtualCamRegistered());
	EXPECT_EQ(install(FALSE, nullptr), S_OK);
	EXPECT_FALSE(dshow_input::VirtualCamRegistered());
}
