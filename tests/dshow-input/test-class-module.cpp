/* A class module as the key store names one (InprocServer32): its
 * DllGetClassObject hands out a factory of cameras with one 640 x 480 YUY2
 * capture pin. */

#include "test-devices.hpp"

namespace
{

class CameraFactory : public CgObject<IClassFactory>
{
      public:
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (CgOffer<IClassFactory>(riid, IID_IClassFactory, this, object) ||
		    CgOffer<IClassFactory>(riid, IID_IUnknown, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **object) override
	{
		if (outer)
			return CLASS_E_NOAGGREGATION;
		CgPtr<dshow_test::TestFilter> filter = dshow_test::videoDevice(
		    {dshow_test::videoCaps(DShow::FormatCode::YUY2, 640, 480, 333333, 333333)});
		return filter->QueryInterface(riid, object);
	}
	HRESULT LockServer(BOOL) override { return S_OK; }
};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID, REFIID riid,
									    void **object)
{
	CgPtr<CameraFactory> factory(new CameraFactory);
	return factory->QueryInterface(riid, object);
}
