#pragma once

/* The per-kind toolbars of the context bar: each edits one or two settings
 * of the selected item's source and pushes an undo entry that restores the
 * whole settings and returns to the scene of the edit. A toolbar holds its
 * source weakly and never keeps it alive; every slot first takes a strong
 * reference and does nothing when the source is gone. The context bar
 * deletes a toolbar on every rebuild, also while one of its slots waits in
 * a modal dialog: such a slot goes on only while the toolbar (guarded
 * pointer) and its source still exist. UI thread only. */

#include "widgets/vek-handles.hpp"

#include <QColor>
#include <QFont>
#include <QWidget>

#include <memory>
#include <string>

class ContextBar;
class ProgramContext;
class QComboBox;

namespace Ui
{
class DeviceSelectToolbar;
class GameCaptureToolbar;
class PictureSourceToolbar;
class ColorSourceToolbar;
class TextSourceToolbar;
class BrowserSourceToolbar;
} // namespace Ui

/* Appends one entry per list item (name, value as text) and returns the
 * index of the last item whose value text is current, or -1. */
int FillComboFromListProperty(QComboBox *combo, vek_property_t *prop, const std::string &current,
			      bool isInt);

class SourceToolbar : public QWidget
{
	Q_OBJECT

	VEKWeakSource weakSource;

      protected:
	struct PropertiesDeleter {
		void operator()(vek_properties_t *props) const { vek_properties_destroy(props); }
	};
	/* Made once at construction; goes with the toolbar. */
	std::unique_ptr<vek_properties_t, PropertiesDeleter> props;
	/* The settings before the pending edit; empty when none is pending. */
	VEKData oldData;

	void SnapshotSettings(vek_source_t *source);
	void SetUndoProperties(vek_source_t *source, bool repeatable = false);

      private:
	/* Set by the bar that made the toolbar; both outlive it. */
	ProgramContext *context = nullptr;
	ContextBar *bar = nullptr;

      public:
	SourceToolbar(QWidget *parent, VEKSource source);
	/* Where its undo entries go, and the bar they refresh. */
	void Attach(ProgramContext &programContext, ContextBar &owner);

	/* Null when the source is gone. */
	VEKSource GetSource() const;

      public slots:
	virtual void Update() {}
};

class ComboSelectToolbar : public SourceToolbar
{
	Q_OBJECT

      protected:
	std::unique_ptr<Ui::DeviceSelectToolbar> ui;
	const char *prop_name = nullptr;
	bool is_int = false;

      private:
	/* A source whose list changed (a device came) says so; any thread. */
	VEKSignal updateSignal;
	static void PropertiesChanged(void *data, calldata_t *);

      public:
	ComboSelectToolbar(QWidget *parent, VEKSource source);
	~ComboSelectToolbar() override;
	virtual void Init();
	/* The list made again from the source's properties. */
	void Reload();

      public slots:
	void SelectDevice(int idx);
};

class AudioCaptureToolbar : public ComboSelectToolbar
{
	Q_OBJECT

      public:
	using ComboSelectToolbar::ComboSelectToolbar;
	void Init() override;
};

class ApplicationAudioCaptureToolbar : public ComboSelectToolbar
{
	Q_OBJECT

      public:
	using ComboSelectToolbar::ComboSelectToolbar;
	void Init() override;
};

class WindowCaptureToolbar : public ComboSelectToolbar
{
	Q_OBJECT

      public:
	using ComboSelectToolbar::ComboSelectToolbar;
	void Init() override;
};

class DisplayCaptureToolbar : public ComboSelectToolbar
{
	Q_OBJECT

      public:
	using ComboSelectToolbar::ComboSelectToolbar;
	void Init() override;
};

/* Not a SourceToolbar: the context bar rebuilds it on every update. */
class DeviceCaptureToolbar : public QWidget
{
	Q_OBJECT

	VEKWeakSource weakSource;
	std::unique_ptr<Ui::DeviceSelectToolbar> ui;
	QString activateText;
	QString deactivateText;
	bool active = false;

      public:
	DeviceCaptureToolbar(QWidget *parent, VEKSource source);
	~DeviceCaptureToolbar() override;

      public slots:
	void ToggleActive();
};

class GameCaptureToolbar : public SourceToolbar
{
	Q_OBJECT

	std::unique_ptr<Ui::GameCaptureToolbar> ui;

	void ShowWindowPicker();

      public:
	GameCaptureToolbar(QWidget *parent, VEKSource source);
	~GameCaptureToolbar() override;

      public slots:
	void SelectMode(int idx);
	void SelectWindow(int idx);
};

class PictureSourceToolbar : public SourceToolbar
{
	Q_OBJECT

	std::unique_ptr<Ui::PictureSourceToolbar> ui;

      public:
	PictureSourceToolbar(QWidget *parent, VEKSource source);
	~PictureSourceToolbar() override;

      public slots:
	void BrowseFile();
};

class ColorSourceToolbar : public SourceToolbar
{
	Q_OBJECT

	std::unique_ptr<Ui::ColorSourceToolbar> ui;
	QColor color;

	void ShowColor();

      public:
	ColorSourceToolbar(QWidget *parent, VEKSource source);
	~ColorSourceToolbar() override;

      public slots:
	void ChooseColor();
};

class TextSourceToolbar : public SourceToolbar
{
	Q_OBJECT

	std::unique_ptr<Ui::TextSourceToolbar> ui;
	QFont font;
	QColor color;

      public:
	TextSourceToolbar(QWidget *parent, VEKSource source);
	~TextSourceToolbar() override;

      public slots:
	void ChooseColor();
	void ChooseFont();
	void ApplyText();
};

class BrowserToolbar : public SourceToolbar
{
	Q_OBJECT

	std::unique_ptr<Ui::BrowserSourceToolbar> ui;

      public:
	BrowserToolbar(QWidget *parent, VEKSource source);
	~BrowserToolbar() override;

      public slots:
	void Refresh();
};
