#pragma once

#include "sdix-sim.h"

#include <atomic>

namespace sdix_sim
{

/* Reference counting shared by every object of the driver. */
template <class I> class Counted : public I
{
      public:
	ULONG AddRef() override { return ++refs_; }
	ULONG Release() override
	{
		const ULONG left = --refs_;
		if (left == 0)
			delete this;
		return left;
	}

      protected:
	HRESULT answer(REFIID iid, REFIID own, void **out)
	{
		if (!out)
			return E_INVALIDARG;
		*out = nullptr;
		if (iid == IID_IUnknown || iid == own) {
			AddRef();
			*out = static_cast<I *>(this);
			return S_OK;
		}
		return E_NOINTERFACE;
	}

      private:
	std::atomic<ULONG> refs_{1};
};

/* True (and the result to give) when the test made that call fail. */
bool failing(const char *call, HRESULT *result);

HRESULT convert_frame(IDeckLinkVideoFrame *src, IDeckLinkVideoFrame *dst);

} // namespace sdix_sim
