#pragma once
/* What every capture output pin answers alike, asked of any of them. */

#include <capture-graph.h>

#include <gtest/gtest.h>

namespace dshow_test
{

/* The pin category, asked the ways callers ask it. */
inline void ExpectCaptureCategory(IKsPropertySet *pin)
{
	DWORD returned = 0;
	EXPECT_EQ(
	    pin->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0, &returned),
	    S_OK);
	EXPECT_EQ(returned, 16u);
	EXPECT_EQ(
	    pin->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0, nullptr),
	    E_POINTER);
	GUID category{};
	EXPECT_EQ(
	    pin->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 8, nullptr),
	    E_UNEXPECTED);
	ASSERT_EQ(
	    pin->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16, nullptr),
	    S_OK);
	EXPECT_TRUE(category == PIN_CATEGORY_CAPTURE);
	EXPECT_EQ(pin->Get(AMPROPSETID_Pin, 1, nullptr, 0, &category, 16, nullptr),
		  E_PROP_ID_UNSUPPORTED);
	EXPECT_EQ(pin->Get(GUID_NULL, 0, nullptr, 0, &category, 16, nullptr),
		  E_PROP_SET_UNSUPPORTED);
	DWORD support = 0;
	EXPECT_EQ(pin->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
	EXPECT_EQ(support, DWORD(KSPROPERTY_SUPPORT_GET));
	EXPECT_EQ(pin->QuerySupported(GUID_NULL, 0, &support), E_PROP_SET_UNSUPPORTED);
}

/* What only an input pin takes: a capture source's pin refuses it. */
inline void ExpectOutputPinRefusesInputCalls(IPin *pin)
{
	AM_MEDIA_TYPE mt{};
	EXPECT_EQ(pin->ReceiveConnection(pin, &mt), E_UNEXPECTED);
	EXPECT_EQ(pin->EndOfStream(), E_UNEXPECTED);
	EXPECT_EQ(pin->BeginFlush(), E_UNEXPECTED);
	EXPECT_EQ(pin->EndFlush(), E_UNEXPECTED);
	PIN_DIRECTION dir = PINDIR_INPUT;
	ASSERT_EQ(pin->QueryDirection(&dir), S_OK);
	EXPECT_EQ(dir, PINDIR_OUTPUT);
}

} // namespace dshow_test
