#pragma once

/* A properties view over a sheet the test builds, in type mode or on a live
 * core object, with its apply callbacks and signals counted. */

#include "forms_fixture.hpp"
#include "widgets/properties-view.hpp"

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
		applies.before = vek_data_get_json(before);
		applies.now = vek_data_get_json(now);
	}

	vek_data_t *settings = nullptr;
	vek_source_t *object = nullptr;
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
		view.reset();
		Settle();
		changed.reset();
		refreshed.reset();
		vek_data_release(settings);
		if (object)
			vek_source_release(object);
		if (vek_initialized())
			vek_shutdown();
		makeSheet = nullptr;
		FormsTest::TearDown();
	}

	/* A source of a kind the test registers, whose sheet is makeSheet's:
	 * the view keeps its weak reference and asks the core for the sheet. */
	vek_object_t *MakeObject()
	{
		static vek_source_info info = [] {
			vek_source_info i = {};
			i.id = "forms_test_source";
			i.type = VEK_SOURCE_TYPE_INPUT;
			i.get_name = [](void *) { return "Forms test"; };
			i.create = [](vek_data_t *, vek_source_t *) -> void * {
				static int instance;
				return &instance;
			};
			i.destroy = [](void *) {};
			i.get_properties = [](void *) { return makeSheet ? makeSheet() : nullptr; };
			return i;
		}();
		if (!vek_initialized()) {
			EXPECT_TRUE(vek_startup("en-US", (t.path / "core").c_str(), nullptr));
			vek_register_source(&info);
		}
		object = vek_source_create(info.id, "object", nullptr, nullptr);
		EXPECT_NE(object, nullptr);
		return reinterpret_cast<vek_object_t *>(object);
	}
	static vek_properties_t *sourceSheet(void *source)
	{
		sheetCalls++;
		return vek_source_properties(static_cast<vek_source_t *>(source));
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
		view = std::make_unique<VEKPropertiesView>(settings, MakeObject(), sourceSheet,
							   onDeferred, onImmediate);
		Build();
	}

	/* Runs posted events and due timers until nothing is left. */
	static void Settle()
	{
		for (int i = 0; i < 10; i++) {
			QCoreApplication::processEvents(QEventLoop::AllEvents);
			QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		}
	}

	template <class T> T *Find(const QString &name = QString()) const
	{
		return view->widget()->findChild<T *>(name);
	}
	template <class T> QList<T *> All() const { return view->widget()->findChildren<T *>(); }
};
