#pragma once

/* The modal settings dialog of the main window: the frame around eight
 * pages on one generated form. It holds the pages in list order, and does
 * the dialog's own work: the page list, OK, Apply and Cancel, and the
 * changed state the pages report. UI thread only. */

#include "settings/settings-page.hpp"

#include <QDialog>
#include <QIcon>

#include <memory>
#include <vector>

class QAbstractButton;
class AccessibilityPage;
class AdvancedPage;
class AudioPage;
class GeneralPage;
class HotkeysPage;
class OutputPage;
class StreamPage;
class VideoPage;

class VEKBasicSettings : public QDialog, public SettingsFrame
{
	Q_OBJECT
	Q_PROPERTY(QIcon generalIcon READ GetGeneralIcon WRITE SetGeneralIcon DESIGNABLE true)
	Q_PROPERTY(QIcon streamIcon READ GetStreamIcon WRITE SetStreamIcon DESIGNABLE true)
	Q_PROPERTY(QIcon outputIcon READ GetOutputIcon WRITE SetOutputIcon DESIGNABLE true)
	Q_PROPERTY(QIcon audioIcon READ GetAudioIcon WRITE SetAudioIcon DESIGNABLE true)
	Q_PROPERTY(QIcon videoIcon READ GetVideoIcon WRITE SetVideoIcon DESIGNABLE true)
	Q_PROPERTY(QIcon hotkeysIcon READ GetHotkeysIcon WRITE SetHotkeysIcon DESIGNABLE true)
	Q_PROPERTY(QIcon accessibilityIcon READ GetAccessibilityIcon WRITE SetAccessibilityIcon
		       DESIGNABLE true)
	Q_PROPERTY(QIcon advancedIcon READ GetAdvancedIcon WRITE SetAdvancedIcon DESIGNABLE true)

      public:
	/* Not owned; null when the dialog is made without the program. */
	SettingsContext *program = nullptr;
	std::unique_ptr<Ui::VEKBasicSettings> ui;

	/* True while a page fills its controls; set until the first load
	 * ends. */
	bool loading = true;

	/* Shown on a key edit whose combination another hotkey uses too. */
	QIcon hotkeyConflictIcon;

	/* Pages only with a program; it outlives the dialog. */
	VEKBasicSettings(QWidget *parent, SettingsContext *program);
	~VEKBasicSettings() override;

	/* The pages in list order; empty without the program. */
	const std::vector<SettingsPage *> &Pages() const { return pages; }
	GeneralPage &General() const { return *general; }
	StreamPage &Stream() const { return *stream; }
	OutputPage &Output() const { return *output; }
	AudioPage &Audio() const { return *audio; }
	VideoPage &Video() const { return *video; }
	HotkeysPage &Hotkeys() const { return *hotkeys; }
	AccessibilityPage &Accessibility() const { return *a11y; }
	AdvancedPage &Advanced() const { return *advanced; }

	void LoadSettings(bool changedOnly);
	void SaveSettings();
	bool PromptUnsavedChanges();
	bool CanCloseSettings();
	void ClearChanged();
	bool AnyPageChanged() const;

	Q_INVOKABLE VEKService SpawnTempService();

	void PageEdited() override;
	void PageReverted() override;
	void WarnSaveFailed(const QString &what) override;

	QIcon GetGeneralIcon() const { return QIcon(); }
	QIcon GetStreamIcon() const { return QIcon(); }
	QIcon GetOutputIcon() const { return QIcon(); }
	QIcon GetAudioIcon() const { return QIcon(); }
	QIcon GetVideoIcon() const { return QIcon(); }
	QIcon GetHotkeysIcon() const { return QIcon(); }
	QIcon GetAccessibilityIcon() const { return QIcon(); }
	QIcon GetAdvancedIcon() const { return QIcon(); }

      private:
	std::vector<SettingsPage *> pages;
	GeneralPage *general = nullptr;
	StreamPage *stream = nullptr;
	OutputPage *output = nullptr;
	AudioPage *audio = nullptr;
	VideoPage *video = nullptr;
	HotkeysPage *hotkeys = nullptr;
	AccessibilityPage *a11y = nullptr;
	AdvancedPage *advanced = nullptr;

	bool sizedToScreen = false;
	/* Holds the shortcut filter; installed on the dialog. */
	std::unique_ptr<QObject> eventFilter;

	void CreatePages();
	void PutPagesInScrollAreas();
	void SetPageIcon(int row, const QIcon &icon);
	void RestorePreviews();
	void ButtonClicked(QAbstractButton *button);

      protected:
	void showEvent(QShowEvent *event) override;
	void closeEvent(QCloseEvent *event) override;

      public slots:
	void reject() override;

	void SetGeneralIcon(const QIcon &icon) { SetPageIcon(0, icon); }
	void SetStreamIcon(const QIcon &icon) { SetPageIcon(1, icon); }
	void SetOutputIcon(const QIcon &icon) { SetPageIcon(2, icon); }
	void SetAudioIcon(const QIcon &icon) { SetPageIcon(3, icon); }
	void SetVideoIcon(const QIcon &icon) { SetPageIcon(4, icon); }
	void SetHotkeysIcon(const QIcon &icon) { SetPageIcon(5, icon); }
	void SetAccessibilityIcon(const QIcon &icon) { SetPageIcon(6, icon); }
	void SetAdvancedIcon(const QIcon &icon) { SetPageIcon(7, icon); }
};
