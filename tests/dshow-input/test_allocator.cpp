/*
 * Takes DirectShow's stock memory allocator through one life cycle: properties are set while it is
 * decommitted, buffers are lent after Commit, and Decommit ends the lending. Two buffers are
 * enough to run it dry, so a further request has to be refused or has to wait. Later steps build
 * on which of `a` and `b` still holds a buffer, so the order of the calls matters.
 */
#include <cg-object.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace
{

CgPtr<IMemAllocator> makeAllocator()
{
	CgPtr<IMemAllocator> allocator;
	EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
				   IID_IMemAllocator, (void **)allocator.out()),
		  S_OK);
	return allocator;
}

} // namespace

TEST(MemoryAllocator, PropertiesAndLending)
{
	CgPtr<IMemAllocator> allocator = makeAllocator();
	ASSERT_TRUE(allocator);
	// The values are buffer count, size, alignment and prefix. An alignment of 3 is refused
	// because it is not a power of two.
	ALLOCATOR_PROPERTIES request{2, 100, 3, 4}, actual{};
	EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BADALIGN);
	request.cbAlign = 16;
	ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
	EXPECT_EQ(actual.cBuffers, 2);
	// 100 bytes plus the 4-byte prefix make 104, rounded up to the next multiple of 16: 112.
	EXPECT_EQ(actual.cbBuffer + actual.cbPrefix, 112);

	CgPtr<IMediaSample> a, b, c;
	EXPECT_EQ(allocator->GetBuffer(a.out(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
	ASSERT_EQ(allocator->Commit(), S_OK);
	EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
	ASSERT_EQ(allocator->GetBuffer(a.out(), nullptr, nullptr, 0), S_OK);
	ASSERT_EQ(allocator->GetBuffer(b.out(), nullptr, nullptr, 0), S_OK);
	// Both buffers are out, so without AM_GBF_NOWAIT this call would block the test.
	EXPECT_EQ(allocator->GetBuffer(c.out(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
	EXPECT_EQ(a->GetSize(), actual.cbBuffer);
	BYTE *pa = nullptr, *pb = nullptr;
	a->GetPointer(&pa);
	b->GetPointer(&pb);
	EXPECT_NE(pa, pb);

	/* a waiting caller gets the buffer that comes back */
	auto waiter = std::async(std::launch::async, [&] {
		IMediaSample *got = nullptr;
		const HRESULT hr = allocator->GetBuffer(&got, nullptr, nullptr, 0);
		BYTE *p = nullptr;
		if (got)
			got->GetPointer(&p), got->Release();
		return std::make_pair(hr, p);
	});
	// `b` stays lent, so the waiter can only get the buffer `a` had, whether it asks before or
	// after this line.
	a.reset();
	ASSERT_EQ(waiter.wait_for(std::chrono::seconds(20)), std::future_status::ready);
	const auto [hr, p] = waiter.get();
	EXPECT_EQ(hr, S_OK);
	EXPECT_EQ(p, pa);

	/* decommitting wakes a waiter and frees buffers as they come back */
	ASSERT_EQ(allocator->GetBuffer(a.out(), nullptr, nullptr, 0), S_OK);
	// `a` and `b` hold both buffers again, so the request cannot succeed, and the answer is the
	// same whether it starts before or after Decommit.
	auto refused = std::async(std::launch::async, [&] {
		IMediaSample *got = nullptr;
		return allocator->GetBuffer(&got, nullptr, nullptr, 0);
	});
	ASSERT_EQ(allocator->Decommit(), S_OK);
	ASSERT_EQ(refused.wait_for(std::chrono::seconds(20)), std::future_status::ready);
	EXPECT_EQ(refused.get(), VFW_E_NOT_COMMITTED);
	a.reset();
	b.reset();
}
