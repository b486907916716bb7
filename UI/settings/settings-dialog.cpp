#include "settings/settings-dialog.hpp"
#include "settings/accessibility-page.hpp"
#include "settings/advanced-page.hpp"
#include "settings/audio-page.hpp"
#include "settings/general-page.hpp"
#include "settings/hotkeys-page.hpp"
#include "settings/output-page.hpp"
#include "settings/stream-page.hpp"
#include "settings/video-page.hpp"
#include "ui_VEKBasicSettings.h"

#include "settings/auth-base.hpp"
#include "app-core/launch-options.hpp"
#include "settings/settings-context.hpp"
#include "main-window/output-controls.hpp"
#include "platform.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"

#include <QCloseEvent>
#include <QCompleter>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace
{

/* Lets Escape reach the dialog; every other key goes to the hotkeys. */
class SettingsEventFilter : public QObject
{
	std::unique_ptr<QObject> shortcutFilter;

      public:
	explicit SettingsEventFilter(QObject *shortcuts) : shortcutFilter(shortcuts) {}

	bool eventFilter(QObject *obj, QEvent *event) override
	{
		if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
			if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
				return false;
		}
		return shortcutFilter->eventFilter(obj, event);
	}
};

} // namespace

VEKBasicSettings::VEKBasicSettings(QWidget *parent, SettingsContext *program)
    : QDialog(parent), program(program), ui(new Ui::VEKBasicSettings)
{
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	ui->setupUi(this);
	PutPagesInScrollAreas();
	connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &VEKBasicSettings::ButtonClicked);
	/* Only the program's dialog has pages to load. */
	if (!program)
		return;
	program->Outputs().HoldStarts();

	CreatePages();
	ui->buttonBox->button(QDialogButtonBox::Apply)->setEnabled(false);
	eventFilter = std::make_unique<SettingsEventFilter>(CreateShortcutFilter());
	installEventFilter(eventFilter.get());

	LoadSettings(false);
	output->PrepareRecordingControls();
	App()->DisableHotkeys();
	audio->RememberRestartValues();
	audio->UpdateAudioWarnings();
	advanced->UpdateAdvNetworkGroup();
}

/* Pages that follow another are made after it; the list keeps the order
 * the dialog shows them in. */
void VEKBasicSettings::CreatePages()
{
	/* Before any page wires the lists, as the restricted refills expect. */
	AudioPage::FillAudioBitrateLists(*ui);
	const SettingsPageContext context{this, this, this, ui.get(), program, &loading};
	stream = new StreamPage(context);
	output = new OutputPage(context, *stream);
	general = new GeneralPage(context);
	audio = new AudioPage(context, *output);
	video = new VideoPage(context);
	hotkeys = new HotkeysPage(context);
	a11y = new AccessibilityPage(context);
	advanced = new AdvancedPage(context, *output, *stream);
	pages = {general, stream, output, audio, video, hotkeys, a11y, advanced};
}

/* The tallest pages exceed a small screen: each scrolls on its own, so the
 * dialog and its buttons keep to the screen. The hotkeys page scrolls its
 * list already. */
void VEKBasicSettings::PutPagesInScrollAreas()
{
	QStackedWidget *pages = ui->settingsPages;
	int widest = 0;
	for (int i = 0; i < pages->count(); i++) {
		QWidget *page = pages->widget(i);
		if (page == ui->hotkeyPage)
			continue;
		widest = std::max(widest, page->minimumSizeHint().width());
		auto *scroll = new QScrollArea;
		scroll->setObjectName(page->objectName() + "Scroll");
		scroll->setWidgetResizable(true);
		scroll->setFrameShape(QFrame::NoFrame);
		pages->removeWidget(page);
		scroll->setWidget(page);
		pages->insertWidget(i, scroll);
	}
	pages->setCurrentIndex(ui->listWidget->currentRow());
	/* Wide enough that no page needs a horizontal bar. */
	pages->setMinimumWidth(widest + style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

void VEKBasicSettings::showEvent(QShowEvent *event)
{
	QDialog::showEvent(event);
	if (sizedToScreen)
		return;
	sizedToScreen = true;
	/* Room for the frame and title bar a window manager adds. */
	QScreen *shown = screen();
	QRect room = shown ? shown->availableGeometry().adjusted(8, 32, -8, -8) : QRect();
	if (room.isEmpty())
		return;
	/* As tall as the tallest page wants, where the screen has the room. */
	QStackedWidget *pages = ui->settingsPages;
	int tallest = 0;
	for (int i = 0; i < pages->count(); i++) {
		auto *scroll = qobject_cast<QScrollArea *>(pages->widget(i));
		QWidget *page = scroll && scroll->widget() ? scroll->widget() : pages->widget(i);
		tallest = std::max(tallest, page->sizeHint().height());
	}
	QSize wanted = size() + QSize(0, std::max(0, tallest - pages->height()));
	resize(wanted.boundedTo(room.size()));
	if (!room.contains(geometry()))
		move(room.center() - rect().center());
}

VEKBasicSettings::~VEKBasicSettings()
{
	if (!program)
		return;
	/* The pages go before the form they point into. */
	for (SettingsPage *page : pages)
		delete page;
	pages.clear();
	delete ui->filenameFormatting->completer();
	program->Outputs().ReleaseStarts();
	App()->UpdateHotkeyFocusSetting(true);
	removeEventFilter(eventFilter.get());
}

void VEKBasicSettings::SetPageIcon(int row, const QIcon &icon)
{
	if (QListWidgetItem *item = ui->listWidget->item(row))
		item->setIcon(icon);
}

void VEKBasicSettings::PageEdited()
{
	ui->buttonBox->button(QDialogButtonBox::Apply)->setEnabled(true);
}

void VEKBasicSettings::PageReverted()
{
	if (!AnyPageChanged())
		ui->buttonBox->button(QDialogButtonBox::Apply)->setEnabled(false);
}

bool VEKBasicSettings::AnyPageChanged() const
{
	return std::any_of(pages.begin(), pages.end(),
			   [](const SettingsPage *page) { return page->Changed(); });
}

VEKService VEKBasicSettings::SpawnTempService()
{
	return stream ? stream->SpawnTempService() : VEKService();
}

void VEKBasicSettings::LoadSettings(bool changedOnly)
{
	for (SettingsPage *page : pages)
		if (!changedOnly || page->Changed())
			page->Load();
}

void VEKBasicSettings::WarnSaveFailed(const QString &what)
{
	blog(LOG_WARNING, "Settings: could not save %s", QT_TO_UTF8(what));
	VEKMessageBox::warning(this, QTStr("Basic.Settings"),
			       QTStr("Basic.Settings.SaveFailed").arg(what));
}

void VEKBasicSettings::SaveSettings()
{
	if (!program)
		return;
	bool resetVideo = false;
	std::string changed;
	for (SettingsPage *page : pages) {
		if (!page->Changed())
			continue;
		page->Save();
		resetVideo = resetVideo || page->ResetsVideo();
		if (!changed.empty())
			changed += ", ";
		changed += page->LogName();
	}

	/* Outputs keep the video they were made with; a reset frees it, so
	 * they are made again on the new one. */
	if (resetVideo && program->ResetVideo() == VEK_VIDEO_SUCCESS)
		program->ResetOutputs();

	/* A failed write looked like a save before; say which file. */
	if (config_save_safe(program->GetProfileConfig(), "tmp", nullptr) != CONFIG_SUCCESS)
		WarnSaveFailed("basic.ini");
	if (config_save_safe(App()->GlobalConfig(), "tmp", nullptr) != CONFIG_SUCCESS)
		WarnSaveFailed("global.ini");
	program->SaveProject();

	if (!changed.empty()) {
		blog(LOG_INFO, "Settings changed (%s)", changed.c_str());
		blog(LOG_INFO, "------------------------------------------------");
	}

	LaunchOptions.restart =
	    std::any_of(pages.begin(), pages.end(),
			[](const SettingsPage *page) { return page->NeedsRestart(); });
}

void VEKBasicSettings::ClearChanged()
{
	for (SettingsPage *page : pages)
		page->ClearChanged();
	ui->buttonBox->button(QDialogButtonBox::Apply)->setEnabled(false);
}

/* Puts back what previewing changed outside the dialog. */
void VEKBasicSettings::RestorePreviews()
{
	for (SettingsPage *page : pages)
		page->RestorePreviews();
}

bool VEKBasicSettings::PromptUnsavedChanges()
{
	auto answer = VEKMessageBox::question(
	    this, QTStr("Basic.Settings.ConfirmTitle"), QTStr("Basic.Settings.Confirm"),
	    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
	if (answer == QMessageBox::Cancel)
		return false;
	if (answer == QMessageBox::Yes) {
		SaveSettings();
	} else {
		RestorePreviews();
		LoadSettings(true);
		LaunchOptions.restart = false;
	}
	ClearChanged();
	return true;
}

bool VEKBasicSettings::CanCloseSettings()
{
	bool canClose = !AnyPageChanged() || PromptUnsavedChanges();
	if (stream && stream->TakeAuthReloadPending()) {
		Auth::Save(*program);
		Auth::Load(*program);
	}
	return canClose;
}

void VEKBasicSettings::closeEvent(QCloseEvent *event)
{
	/* Accepting hides the dialog, which ends its exec; QDialog's own
	 * handler would ask through reject again. */
	if (!CanCloseSettings())
		event->ignore();
}

void VEKBasicSettings::reject()
{
	if (CanCloseSettings())
		close();
}

void VEKBasicSettings::ButtonClicked(QAbstractButton *button)
{
	QDialogButtonBox::ButtonRole role = ui->buttonBox->buttonRole(button);
	if (role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::ApplyRole) {
		SaveSettings();
		ClearChanged();
		if (role == QDialogButtonBox::ApplyRole)
			return;
	} else if (role == QDialogButtonBox::RejectRole) {
		RestorePreviews();
		ClearChanged();
	} else {
		return;
	}
	close();
}
