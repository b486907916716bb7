#pragma once

/* The generated editor of a property sheet: one row per visible property,
 * each edit written straight into the settings tree, the owner told at once
 * and after a quiet period, and the form rebuilt when a modified callback
 * asks for it. Everything runs on the UI thread. */

#include "widgets/scroll-areas.hpp"

#include <vek.h>

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QFormLayout;
class QLabel;
class QModelIndex;
class QPushButton;
class VEKPropertiesView;

/* The sheet of the object (object mode) or of the type id text (type mode);
 * the view owns the result. */
typedef vek_properties_t *(*PropertiesSheetProvider)(void *obj);
/* A burst of changes has been quiet: the settings from before its first
 * change and now. */
typedef void (*PropertiesDeferredApply)(void *obj, vek_data_t *before, vek_data_t *now);
/* Right after each change. */
typedef void (*PropertiesImmediateApply)(void *obj, vek_data_t *settings);

/* The controller of one row's editor. */
class WidgetInfo : public QObject
{
	Q_OBJECT

	friend class VEKPropertiesView;

	VEKPropertiesView *view;
	vek_property_t *property;
	QWidget *editor;
	QPointer<QTimer> applyTimer;
	bool applyPending = false;
	vek_data_t *settingsBefore = nullptr;

	/* Store steps by kind; false when nothing was stored. */
	void BoolChanged(const char *setting);
	void IntChanged(const char *setting);
	void FloatChanged(const char *setting);
	void TextChanged(const char *setting);
	bool PickPath(const char *setting);
	void StoreListChoice(const char *setting);
	bool PickColor(const char *setting, bool alpha);
	bool PickFont(const char *setting);
	void GroupChanged(const char *setting);
	void RunButton();
	void DeferredApply();

      public:
	WidgetInfo(VEKPropertiesView *view, vek_property_t *property, QWidget *editor);
	~WidgetInfo() override;

	/* The first change of a burst keeps the settings from before it. The
	 * editable list calls this before it stores its array; ControlChanged
	 * does for every other kind. */
	void TakeSettingsSnapshot();

      public slots:
	void ControlChanged();
	void ShowPasswordText(bool show);

	/* The editable list's editing; every change ends in StoreEditableList. */
	void EditListAdd();
	void EditListAddText();
	void EditListAddFiles();
	void EditListAddDir();
	void EditListRemove();
	void EditListEdit();
	void EditListUp();
	void EditListDown();
	/* After a drag inside the list; the arguments are not used. */
	void EditListReordered(const QModelIndex &parent, int start, int end,
			       const QModelIndex &destination, int row);

      private:
	/* Rewrites the whole array from the list, then runs ControlChanged. */
	void StoreEditableList();
};

class VEKPropertiesView : public VScrollArea
{
	Q_OBJECT

	friend class WidgetInfo;

	QWidget *containerWidget = nullptr;
	vek_properties_t *sheet = nullptr;
	vek_data_t *settings;
	vek_weak_object_t *objectRef = nullptr;
	void *plainObject = nullptr;
	std::string typeId;
	PropertiesSheetProvider sheetProvider;
	PropertiesDeferredApply deferredApply = nullptr;
	PropertiesImmediateApply immediateApply = nullptr;
	int labelMinWidth;
	std::vector<std::unique_ptr<WidgetInfo>> controllers;
	std::string focusPropertyName;
	/* The rebuilt field of that property; not owned. */
	QWidget *focusField = nullptr;
	bool updatesDeferred = false;

	/* The object for one call: a strong reference from objectRef, else
	 * plainObject; obj is null when the object has gone. */
	class HeldObject
	{
		vek_object_t *strong = nullptr;

	      public:
		void *obj = nullptr;
		explicit HeldObject(const VEKPropertiesView *view);
		~HeldObject();
		HeldObject(const HeldObject &) = delete;
		HeldObject &operator=(const HeldObject &) = delete;
	};

	void BuildPropertyRow(vek_property_t *property, QFormLayout *layout);
	/* A controller for editor's property, run on each emission of signal. */
	template <typename Editor, typename Signal>
	WidgetInfo *AttachController(vek_property_t *property, Editor *editor, Signal signal)
	{
		WidgetInfo *info = NewController(property, editor);
		connect(editor, signal, info, &WidgetInfo::ControlChanged);
		return info;
	}
	WidgetInfo *NewController(vek_property_t *property, QWidget *editor);
	QString HelpIconPath() const;
	QLabel *AddDialogRow(vek_property_t *property, QFormLayout *layout, QWidget *shown,
			     QPushButton *button);

	/* Builders by kind: either a field for BuildPropertyRow to place, or
	 * a complete row of their own with its label handed back. */
	QWidget *BuildCheckBox(vek_property_t *property);
	void BuildIntRow(vek_property_t *property, QFormLayout *layout, QLabel *&label);
	void BuildFloatRow(vek_property_t *property, QFormLayout *layout, QLabel *&label);
	QWidget *BuildTextEditor(vek_property_t *property, QFormLayout *layout, QLabel *&label);
	void BuildPathRow(vek_property_t *property, QFormLayout *layout, QLabel *&label);
	QWidget *BuildListEditor(vek_property_t *property, bool &warning);
	void BuildColorRow(vek_property_t *property, QFormLayout *layout, QLabel *&label,
			   bool alpha);
	QWidget *BuildButton(vek_property_t *property);
	void BuildFontRow(vek_property_t *property, QFormLayout *layout, QLabel *&label);
	void BuildGroupRow(vek_property_t *property, QFormLayout *layout);
	void BuildEditableListRow(vek_property_t *property, QFormLayout *layout, QLabel *&label);
	void BuildFrameRateRow(vek_property_t *property, QFormLayout *layout, QLabel *&label,
			       bool &warning);

      public:
	/* How long a burst of changes must be quiet before the deferred
	 * apply; tests shorten it. */
	static std::chrono::milliseconds applyDelay;

	VEKPropertiesView(vek_data_t *settings, vek_object_t *obj, PropertiesSheetProvider provider,
			  PropertiesDeferredApply deferred,
			  PropertiesImmediateApply immediate = nullptr, int labelMinWidth = 0);
	VEKPropertiesView(vek_data_t *settings, const char *type, PropertiesSheetProvider provider,
			  int labelMinWidth = 0);
	/* For an object that is no core object (a script): the caller keeps
	 * it alive for the view's life. */
	struct PlainObject {
	};
	VEKPropertiesView(PlainObject, vek_data_t *settings, void *obj,
			  PropertiesSheetProvider provider, PropertiesDeferredApply deferred,
			  PropertiesImmediateApply immediate, int labelMinWidth = 0);
	~VEKPropertiesView() override;

	bool UpdatesDeferred() const { return updatesDeferred; }
	vek_data_t *Settings() const { return settings; }

      public slots:
	void ReloadProperties();
	void RefreshProperties();
	void SignalChanged();

      signals:
	void PropertiesResized();
	void Changed();
	void PropertiesRefreshed();

      protected:
	void resizeEvent(QResizeEvent *event) override;
};

/* Fills the font from a stored font object ("face", "style", "size",
 * "flags": 1 bold, 2 italic, 4 underline, 8 strike-out); with cap, the size
 * is held to the larger of the font's own size and 28 points. */
void SetQFontFromData(vek_data_t *font_obj, QFont &font, bool cap);
