#pragma once

/* The bookkeeping both surface allocators share: which owner each ordinary
 * allocation belongs to, and one saved allocation per owner for requests
 * that are both external frames and decoder input, handed out again and
 * freed with its last free. Under the module lock. */

#include <mfx/mfxvideo.h>

#include <map>

template <typename Create, typename Release> struct qsv_allocator_books {
	std::map<mfxMemId *, mfxHDL> responses;
	std::map<mfxHDL, mfxFrameAllocResponse> decode_responses;
	std::map<mfxHDL, int> decode_counts;

	mfxStatus alloc(mfxHDL owner, mfxFrameAllocRequest *request,
			mfxFrameAllocResponse *response, Create create)
	{
		if (!request || !response)
			return MFX_ERR_NULL_PTR;
		if (request->Type & MFX_MEMTYPE_SYSTEM_MEMORY)
			return MFX_ERR_UNSUPPORTED;
		const bool decode_input = (request->Type & MFX_MEMTYPE_EXTERNAL_FRAME) &&
					  (request->Type & MFX_MEMTYPE_FROM_DECODE);
		auto saved = decode_responses.find(owner);
		if (decode_input && saved != decode_responses.end()) {
			*response = saved->second;
			decode_counts[owner]++;
			return MFX_ERR_NONE;
		}
		const mfxStatus status = create(owner, request, response);
		if (status != MFX_ERR_NONE)
			return status;
		if (decode_input) {
			decode_responses[owner] = *response;
			decode_counts[owner]++;
		} else {
			responses[response->mids] = owner;
		}
		return MFX_ERR_NONE;
	}

	mfxStatus free(mfxHDL owner, mfxFrameAllocResponse *response, Release release)
	{
		if (!response)
			return MFX_ERR_NULL_PTR;
		auto it = responses.find(response->mids);
		if (it != responses.end()) {
			responses.erase(it);
			release(response);
			return MFX_ERR_NONE;
		}
		auto count = decode_counts.find(owner);
		if (count != decode_counts.end() && --count->second == 0) {
			release(response);
			decode_counts.erase(count);
			decode_responses.erase(owner);
		}
		return MFX_ERR_NONE;
	}
};
