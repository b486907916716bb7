/*
 * Builds a properties view from settings and a sheet function supplied by the test, then records
 * what the view does. The sheet function and the apply callbacks are static and write to static
 * counters, which SetUp clears. A test sets makeSheet, then calls TypeView or ObjectView; both end
 * in Build, which attaches the signal spies and delivers the queued first build.
 */
#pragma once

/* A properties view over a sheet the test builds, in type mode or on a live
 * core object, with its apply callbacks and signals counted. */

#include "forms_fixture.hpp"
#include "properties-view.hpp"

#include <QCoreApplication>
#include <QSignalSpy>

#include <functional>
#include <memory>
#include <string>

struct ApplyCounts {
	int immediate = 0;
	int deferred = 0;
	std::string before, now; /* JSON of the last deferred apply */
};

struct PropertiesTest : FormsTest {
	/* What the sheet provider builds; counted. */
	static inline std::function<vek_properties_t *()> makeSheet;
	static inline int sheetCalls = 0;
	static vek_properties_t *provide(void *)
	{
		sheetCalls++;
		return makeSheet ? makeSheet() : nullptr;
	}

	static inline ApplyCounts applies;
	static void onImmediate(void *, vek_data_t *) { applies.immediate++; }
	static void onDeferred(void *, vek_data_t *before, vek_data_t *now)
	{
		applies.deferred++;
		// Copied into strings at once, so a test can still compare them after the callback has
		// returned.
		applies.before = vek_data_get_json(before);
		applies.now = vek_data_get_json(now);
	}

	vek_data_t *settings = nullptr;
	vek_encoder_t *object = nullptr;
	std::unique_ptr<VEKPropertiesView> view;
	std::unique_ptr<QSignalSpy> changed, refreshed;

	void SetUp() override
	{
		FormsTest::SetUp();
		settings = vek_data_create();
		sheetCalls = 0;
		applies = ApplyCounts();
		VEKPropertiesView::applyDelay = std::chrono::milliseconds(0);
	}
	void TearDown() override
	{
		// The view goes first, and Settle then runs the deletions still queued, while settings and
		// object exist. The encoder's reference must be dropped before vek_shutdown ends the core.
		view.reset();
		Settle();
		changed.reset();
		refreshed.reset();
		vek_data_release(settings);
		if (object)
			vek_encoder_release(object);
		if (vek_initialized())
			vek_shutdown();
		makeSheet = nullptr;
		FormsTest::TearDown();
	}

	/* An object of the core whose weak reference the view keeps. */
	vek_object_t *MakeObject()
	{
		static vek_encoder_info info = [] {
			vek_encoder_info i = {};
			i.id = "forms_test_encoder";
			i.type = VEK_ENCODER_VIDEO;
			i.codec = "h264";
			i.get_name = [](void *) { return "Forms test"; };
			i.create = [](vek_data_t *, vek_encoder_t *) -> void * { return nullptr; };
			i.destroy = [](void *) {};
			i.encode = [](void *, encoder_frame *, encoder_packet *, bool *) {
				return false;
			};
			return i;
		}();
		if (!vek_initialized()) {
			EXPECT_TRUE(vek_startup("en-US", (t.path / "core").c_str(), nullptr));
			vek_register_encoder(&info);
		}
		object = vek_video_encoder_create(info.id, "object", nullptr, nullptr);
		return reinterpret_cast<vek_object_t *>(object);
	}

	void Watch()
	{
		changed = std::make_unique<QSignalSpy>(view.get(), &VEKPropertiesView::Changed);
		refreshed = std::make_unique<QSignalSpy>(view.get(),
							 &VEKPropertiesView::PropertiesRefreshed);
	}
	/* The queued first build. */
	void Build()
	{
		// The spies must be connected before the posted events run, or the first refresh would go
		// uncounted.
		Watch();
		QCoreApplication::sendPostedEvents();
		ASSERT_EQ(refreshed->count(), 1);
	}
	void TypeView(int labelMinWidth = 0)
	{
		view = std::make_unique<VEKPropertiesView>(settings, "forms_kind", provide,
							   labelMinWidth);
		Build();
	}
	void ObjectView()
	{
		// MakeObject overwrites object, which holds the one reference TearDown releases, so call
		// this once per test.
		view = std::make_unique<VEKPropertiesView>(settings, MakeObject(), provide,
							   onDeferred, onImmediate);
		Build();
	}

	/* Runs posted events and due timers until nothing is left. */
	static void Settle()
	{
		for (int i = 0; i < 10; i++) {
			QCoreApplication::processEvents(QEventLoop::AllEvents);
			// processEvents leaves deferred deletions pending when no event loop runs, so they are
			// sent by hand; each round can pick up what the one before posted.
			QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		}
	}

	// An empty name matches any name; the result is null if no child fits.
	template <class T> T *Find(const QString &name = QString()) const
	{
		return view->widget()->findChild<T *>(name);
	}
	template <class T> QList<T *> All() const { return view->widget()->findChildren<T *>(); }
};
