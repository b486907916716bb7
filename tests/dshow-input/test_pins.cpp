/*
 * Tests how pins are found by category, by name and by medium, using filters assembled in memory.
 * A test adds pins with chosen properties, runs a lookup and compares the returned pointer with
 * the pin or filter it should be. Lookups return a reference that the caller owns, which is why
 * the results go straight into a CgPtr. The medium test also captures log lines to check the
 * message for an empty category.
 */
#include "test-devices.hpp"

#include <dshow-log.hpp>
#include <dshow-pins.hpp>

#include <gtest/gtest.h>

using namespace DShow;
using namespace dshow_test;

namespace
{

const GUID previewCategory = {
    0xFB6C4282, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
// An arbitrary set that only has to differ from KSMEDIUMSETID_Standard and GUID_NULL, the two that
// do not identify a connection.
const GUID crossbarMediumSet = {0x1234ABCD, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

void keepLine(LogLevel, const wchar_t *text, void *param)
{
	static_cast<std::vector<std::wstring> *>(param)->push_back(text);
}

} // namespace

TEST(Pins, ByCategoryAndByName)
{
	CgPtr<TestFilter> filter(new TestFilter);
	TestPin *preview = filter->addPin(L"Preview", PINDIR_OUTPUT);
	preview->caps.push_back(videoCaps(FormatCode::NV12, 64, 64, 333333, 333333));
	preview->hasCategory = true;
	preview->category = previewCategory;
	TestPin *input = filter->addPin(L"Video In", PINDIR_INPUT);
	input->caps.push_back(videoCaps(FormatCode::NV12, 64, 64, 333333, 333333));
	/* a pin without category property matches any category */
	TestPin *plain = filter->addPin(L"Out", PINDIR_OUTPUT);
	plain->caps.push_back(videoCaps(FormatCode::NV12, 64, 64, 333333, 333333));
	plain->streamConfig = false;
	// Together with the next pin this separates two failures of the category query. E_FAIL rules a
	// pin out, while E_NOINTERFACE counts as having no category and therefore matches. The audio
	// case must pass over this pin, although it was added first, and return the later one.
	TestPin *failing = filter->addPin(L"Failing", PINDIR_OUTPUT);
	failing->caps.push_back(audioCaps(16, 2, 2, 1, 48000, 48000, 1));
	failing->hasCategory = true;
	failing->categoryResult = E_FAIL;
	TestPin *noInterface = filter->addPin(L"Audio", PINDIR_OUTPUT);
	noInterface->caps.push_back(audioCaps(16, 2, 2, 1, 48000, 48000, 1));
	noInterface->hasCategory = true;
	noInterface->categoryResult = E_NOINTERFACE;

	struct Case {
		GUID major;
		GUID category;
		PIN_DIRECTION dir;
		TestPin *expected;
	};
	// In the second case the preview pin fails on category and the input pin on direction, which
	// leaves the pin without a category. The last case has no audio input to find and expects
	// null.
	const Case cases[] = {
	    {MEDIATYPE_Video, previewCategory, PINDIR_OUTPUT, preview},
	    {MEDIATYPE_Video, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT, plain},
	    {MEDIATYPE_Video, PIN_CATEGORY_CAPTURE, PINDIR_INPUT, input},
	    {MEDIATYPE_Audio, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT, noInterface},
	    {MEDIATYPE_Audio, PIN_CATEGORY_CAPTURE, PINDIR_INPUT, nullptr},
	};
	for (const Case &c : cases) {
		CgPtr<IPin> pin(FindPinByCategory(filter.get(), c.major, c.category, c.dir));
		EXPECT_EQ(pin.get(), static_cast<IPin *>(c.expected));
	}

	CgPtr<IPin> byName(FindPinByName(filter.get(), PINDIR_OUTPUT, L"Out"));
	EXPECT_EQ(byName.get(), static_cast<IPin *>(plain));
	byName.reset(FindPinByName(filter.get(), PINDIR_INPUT, L"Out"));
	EXPECT_FALSE(byName);
	// Pin names are compared with regard to case.
	byName.reset(FindPinByName(filter.get(), PINDIR_OUTPUT, L"out"));
	EXPECT_FALSE(byName);
	// Without a name the first pin of the given direction is returned.
	byName.reset(FindPinByName(filter.get(), PINDIR_INPUT, nullptr));
	EXPECT_EQ(byName.get(), static_cast<IPin *>(input));

	AM_MEDIA_TYPE *first = GetPinFirstMediaType(input);
	ASSERT_NE(first, nullptr);
	EXPECT_TRUE(first->majortype == MEDIATYPE_Video);
	MediaTypeDelete(first);
}

TEST(Pins, MediumsAndFilterByMedium)
{
	std::vector<std::wstring> lines;
	// The handler keeps a pointer to the local vector, so it is removed again at the end of the
	// test.
	SetLibraryLogHandler(keepLine, &lines);

	TestCategory crossbars(AM_KSCATEGORY_CROSSBAR);
	CgPtr<TestFilter> standardOnly(new TestFilter);
	TestPin *std1 = standardOnly->addPin(L"In", PINDIR_INPUT);
	std1->ksPin = true;
	// Neither medium identifies a connection, so the query below must return false and hand back a
	// medium whose set is GUID_NULL.
	std1->mediums = {{KSMEDIUMSETID_Standard, 0, 0}, {GUID_NULL, 1, 0}};
	CgPtr<TestFilter> wired(new TestFilter);
	TestPin *first = wired->addPin(L"Video Tuner In", PINDIR_INPUT);
	first->ksPin = true;
	first->mediums = {{crossbarMediumSet, 7, 0}, {crossbarMediumSet, 9, 0}};
	TestPin *second = wired->addPin(L"Video Out", PINDIR_OUTPUT);
	second->ksPin = true;
	// The standard medium in front has to be skipped, which makes id 8 this pin's identifying
	// medium.
	second->mediums = {{KSMEDIUMSETID_Standard, 0, 0}, {crossbarMediumSet, 8, 0}};
	// Taken before the move below empties the smart pointer. It does not own the filter, which
	// from then on is kept alive by the category, as are the pins used further down.
	TestFilter *wiredFilter = wired.get();
	crossbars.add(L"Standard", nullptr, std::move(standardOnly));
	crossbars.add(L"Wired", nullptr, std::move(wired));

	KSPIN_MEDIUM medium;
	EXPECT_FALSE(QueryPinMedium(std1, medium));
	EXPECT_TRUE(medium.Set == GUID_NULL);
	ASSERT_TRUE(QueryPinMedium(second, medium));
	EXPECT_EQ(medium.Id, 8u);

	// Ids 7 and 8 are the first identifying mediums of the two wired pins and lead to the same
	// filter. Id 9 stands behind 7 on its pin and is not found.
	struct Case {
		ULONG id;
		TestFilter *expected;
	};
	/* only a pin's first identifying medium counts */
	for (const Case &c : {Case{8, wiredFilter}, Case{7, wiredFilter}, Case{9, nullptr}}) {
		CgPtr<IBaseFilter> found(
		    GetFilterByMedium(AM_KSCATEGORY_CROSSBAR, {crossbarMediumSet, c.id, 0}));
		EXPECT_EQ(found.get(), static_cast<IBaseFilter *>(c.expected)) << c.id;
	}
	EXPECT_EQ(GetFilterByMedium(AM_KSCATEGORY_CROSSBAR, {KSMEDIUMSETID_Standard, 0, 0}),
		  nullptr);

	// Drops lines from the earlier lookups so that the count covers a single call.
	lines.clear();
	EXPECT_EQ(GetFilterByMedium(KSCATEGORY_ENCODER, {crossbarMediumSet, 8, 0}), nullptr);
	ASSERT_EQ(lines.size(), 1u);
	// The code shown is S_FALSE, which is how the device enumerator reports a category without
	// entries. It is a success code, so a plain FAILED test would not notice it.
	EXPECT_EQ(lines[0], L"GetFilterByMedium: Failed to create enum moniker (0x00000001): " +
				SystemErrorText(S_FALSE));
	SetLibraryLogHandler(nullptr, nullptr);
}
