/* The auto-configuration wizard, its start, video and stream pages, and the
 * write of its result to the profile. UI thread. */

#include "dialogs/auto-config-wizard.hpp"
#include "ui_AutoConfigStartPage.h"
#include "ui_AutoConfigVideoPage.h"
#include "ui_AutoConfigStreamPage.h"

#include "settings/auth-base.hpp"
#include "settings/settings-context.hpp"
#include "main-window/output-controls.hpp"
#include "output/output-setup.hpp"
#include "output/service-store.hpp"
#include "output/output-handler.hpp"
#include "widgets/qt-wrappers.hpp"
#include "settings/stream-endpoints.hpp"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"

#include <util/platform.h>
#include <util/threading.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <cmath>
#include <cstring>

namespace
{

// Frees the property sheet together with its owner. The owning pointer also makes a Catalogue
// movable but not copyable, which is enough for ForService to return one by value.
struct WizardSheetDeleter {
	void operator()(vek_properties_t *props) const { vek_properties_destroy(props); }
};
using CatalogueSheet = std::unique_ptr<vek_properties_t, WizardSheetDeleter>;

/* The catalogue's sheet and tree after a property's modified callback ran
 * on settings holding key = value. */
struct Catalogue {
	CatalogueSheet sheet{vek_get_service_properties("rtmp_common")};
	VEKData settings{vek_data_create(), VEKTakeRef()};

	// Does nothing when the sheet could not be had or lacks the property. The lists are then empty
	// or missing, which the callers handle.
	void Run(const char *property)
	{
		if (vek_property_t *p = sheet ? vek_properties_get(sheet.get(), property) : nullptr)
			vek_property_modified(p, settings);
	}

	// Puts the service name into the settings and runs the service property's callback. Afterwards
	// List("server") gives that service's servers, and Text reads what the callback stored in the
	// settings, such as a link.
	static Catalogue ForService(const std::string &name)
	{
		Catalogue c;
		vek_data_set_string(c.settings, "service", name.c_str());
		c.Run("service");
		return c;
	}

	vek_property_t *List(const char *name) const
	{
		return sheet ? vek_properties_get(sheet.get(), name) : nullptr;
	}

	std::string Text(const char *key) const { return vek_data_get_string(settings, key); }
};

// The name stored in the profile. Encoder::Stream has none and would come out as "x264", so a
// caller must rule it out first, as WriteVideoAndOutputSettings does.
const char *EncoderConfigName(AutoConfig::Encoder encoder)
{
	switch (encoder) {
	case AutoConfig::Encoder::NVENC:
		return "nvenc";
	case AutoConfig::Encoder::QSV:
		return "qsv";
	case AutoConfig::Encoder::AMD:
		return "amd";
	default:
		return "x264";
	}
}

// Puts a size into one number for a combo box item: width in the upper 16 bits, height in the
// lower. 1920x1080 becomes 1920 * 65536 + 1080 = 125830200. The video page's validatePage takes it
// apart again, so both must keep the same layout.
uint32_t PackSize(int cx, int cy)
{
	return ((uint32_t)cx << 16) | ((uint32_t)cy & 0xFFFF);
}

/* Item data of the stream page's service list. */
enum ServiceItem { CatalogueItem = 0, ShowAllItem = 1, CustomItem = 2 };

} // namespace

// A denominator above 1 gives two decimals, so 60000/1001 reads 59.94, while 30/1 reads 30. A zero
// denominator gives 0 without dividing.
QString FrameRateText(int num, int den)
{
	double fps = den ? (double)num / (double)den : 0.0;
	if (den <= 1)
		return QString::number(fps, 'g', 2);
	return QString::number(fps, 'f', 2);
}

/* ------------------------------------------------------------------------- */
/* Start page */

AutoConfigStartPage::AutoConfigStartPage(bool virtualCamAvailable, QWidget *parent)
    : QWizardPage(parent), ui(new Ui_AutoConfigStartPage)
{
	ui->setupUi(this);
	connect(ui->prioritizeStreaming, &QRadioButton::clicked, this,
		&AutoConfigStartPage::PrioritizeStreaming);
	connect(ui->prioritizeRecording, &QRadioButton::clicked, this,
		&AutoConfigStartPage::PrioritizeRecording);
	setTitle(QTStr("Basic.AutoConfig.StartPage"));
	setSubTitle(QTStr("Basic.AutoConfig.StartPage.SubTitle"));

	// The third choice exists only where a virtual camera is available, so the button is built
	// here and is not part of the form.
	if (virtualCamAvailable) {
		auto *vcam = new QRadioButton(
		    QTStr("Basic.AutoConfig.StartPage.PrioritizeVirtualCam"), this);
		vcam->setObjectName("prioritizeVirtualCam");
		ui->verticalLayout->insertWidget(2, vcam);
		connect(vcam, &QRadioButton::clicked, this, &AutoConfigStartPage::PrioritizeVCam);
	}
}

AutoConfigStartPage::~AutoConfigStartPage() = default;

// The wizard asks this whenever it needs the way forward, so the route follows the current choice.
// A virtual camera needs neither the video nor the stream page. wizard() is null while the page
// belongs to no wizard, hence the check.
int AutoConfigStartPage::nextId() const
{
	auto *wiz = static_cast<AutoConfig *>(wizard());
	return wiz && wiz->priority == AutoConfig::Priority::VirtualCamera ? AutoConfig::TestPage
									   : AutoConfig::VideoPage;
}

// Like its two neighbours it only records the priority. The pages' nextId and the test page's
// stages read it later.
void AutoConfigStartPage::PrioritizeStreaming()
{
	static_cast<AutoConfig *>(wizard())->priority = AutoConfig::Priority::Streaming;
}

void AutoConfigStartPage::PrioritizeRecording()
{
	static_cast<AutoConfig *>(wizard())->priority = AutoConfig::Priority::Recording;
}

void AutoConfigStartPage::PrioritizeVCam()
{
	static_cast<AutoConfig *>(wizard())->priority = AutoConfig::Priority::VirtualCamera;
}

/* ------------------------------------------------------------------------- */
/* Video page */

AutoConfigVideoPage::AutoConfigVideoPage(QWidget *parent)
    : QWizardPage(parent), ui(new Ui_AutoConfigVideoPage)
{
	ui->setupUi(this);
	setTitle(QTStr("Basic.AutoConfig.VideoPage"));
	setSubTitle(QTStr("Basic.AutoConfig.VideoPage.SubTitle"));

	vek_video_info ovi = {};
	vek_get_video_info(&ovi);

	// The text for the "use current" entry. The rate itself is not kept here; validatePage asks
	// the core again when that entry is chosen.
	QString current = FrameRateText((int)ovi.fps_num, (int)ovi.fps_den);
	ui->fps->addItem(QTStr("Basic.AutoConfig.VideoPage.FPS.PreferHighFPS"),
			 (int)AutoConfig::FpsChoice::PreferHighFps);
	ui->fps->addItem(QTStr("Basic.AutoConfig.VideoPage.FPS.PreferHighRes"),
			 (int)AutoConfig::FpsChoice::PreferHighResolution);
	ui->fps->addItem(QTStr("Basic.AutoConfig.VideoPage.FPS.UseCurrent").arg(current),
			 (int)AutoConfig::FpsChoice::UseCurrent);
	ui->fps->addItem("30", (int)AutoConfig::FpsChoice::Fps30);
	ui->fps->addItem("60", (int)AutoConfig::FpsChoice::Fps60);
	ui->fps->setCurrentIndex(0);

	// The lowest height the resolution search tries is 240, so a smaller current canvas is not
	// offered.
	if (ovi.base_height >= 240)
		ui->canvasRes->addItem(QTStr("Basic.AutoConfig.VideoPage.BaseResolution.UseCurrent")
					   .arg(ovi.base_width)
					   .arg(ovi.base_height),
				       PackSize((int)ovi.base_width, (int)ovi.base_height));

	const QList<QScreen *> screens = QGuiApplication::screens();
	for (int i = 0; i < screens.size(); i++) {
		QSize size = screens[i]->size();
		double ratio = screens[i]->devicePixelRatio();
		// Qt reports logical sizes. Multiplying by the pixel ratio gives real pixels: 1536x864 at
		// a ratio of 1.25 is offered as 1920x1080.
		int cx = (int)std::lround(size.width() * ratio);
		int cy = (int)std::lround(size.height() * ratio);
		ui->canvasRes->addItem(QTStr("Basic.AutoConfig.VideoPage.BaseResolution.Display")
					   .arg(i + 1)
					   .arg(cx)
					   .arg(cy),
				       PackSize(cx, cy));
	}
	for (QSize size : {QSize(1920, 1080), QSize(1280, 720)})
		ui->canvasRes->addItem(QString("%1x%2").arg(size.width()).arg(size.height()),
				       PackSize(size.width(), size.height()));
	ui->canvasRes->setCurrentIndex(0);
}

AutoConfigVideoPage::~AutoConfigVideoPage() = default;

// Recording needs no service, so it goes straight to the test.
int AutoConfigVideoPage::nextId() const
{
	auto *wiz = static_cast<AutoConfig *>(wizard());
	return wiz && wiz->priority == AutoConfig::Priority::Recording ? AutoConfig::TestPage
								       : AutoConfig::StreamPage;
}

// Moves the page's choices into the wizard. A fixed rate of 0/0 means the search may choose
// between 60 and 30; other values tie it to that one rate.
bool AutoConfigVideoPage::validatePage()
{
	auto *wiz = static_cast<AutoConfig *>(wizard());
	uint32_t packed = ui->canvasRes->currentData().toUInt();
	wiz->canvasWidth = (int)(packed >> 16);
	wiz->canvasHeight = (int)(packed & 0xFFFF);
	wiz->fpsChoice = (AutoConfig::FpsChoice)ui->fps->currentData().toInt();

	// Reset first, because the user may have come back after choosing high frame rate earlier.
	wiz->preferHighFps = false;
	switch (wiz->fpsChoice) {
	case AutoConfig::FpsChoice::PreferHighFps:
		wiz->fixedFpsNum = wiz->fixedFpsDen = 0;
		wiz->preferHighFps = true;
		break;
	case AutoConfig::FpsChoice::PreferHighResolution:
		wiz->fixedFpsNum = wiz->fixedFpsDen = 0;
		break;
	case AutoConfig::FpsChoice::UseCurrent: {
		vek_video_info ovi = {};
		vek_get_video_info(&ovi);
		wiz->fixedFpsNum = (int)ovi.fps_num;
		wiz->fixedFpsDen = (int)ovi.fps_den;
		break;
	}
	case AutoConfig::FpsChoice::Fps30:
		wiz->fixedFpsNum = 30;
		wiz->fixedFpsDen = 1;
		break;
	case AutoConfig::FpsChoice::Fps60:
		wiz->fixedFpsNum = 60;
		wiz->fixedFpsDen = 1;
		break;
	}
	return true;
}

/* ------------------------------------------------------------------------- */
/* Stream page */

AutoConfigStreamPage::AutoConfigStreamPage(QWidget *parent)
    : QWizardPage(parent), ui(new Ui_AutoConfigStreamPage)
{
	ui->setupUi(this);
	connect(ui->show, &QPushButton::clicked, this, &AutoConfigStreamPage::ToggleKeyVisible);
	connect(ui->connectAccount, &QPushButton::clicked, this,
		&AutoConfigStreamPage::ConnectAccount);
	connect(ui->disconnectAccount, &QPushButton::clicked, this,
		&AutoConfigStreamPage::DisconnectAccount);
	connect(ui->useStreamKey, &QPushButton::clicked, this, &AutoConfigStreamPage::UseStreamKey);
	for (QWidget *w :
	     {(QWidget *)ui->bitrateLabel, (QWidget *)ui->bitrate, (QWidget *)ui->connectAccount2,
	      (QWidget *)ui->disconnectAccount, (QWidget *)ui->connectedAccountLabel,
	      (QWidget *)ui->connectedAccountText})
		w->hide();

	setTitle(QTStr("Basic.AutoConfig.StreamPage"));
	setSubTitle(QTStr("Basic.AutoConfig.StreamPage.SubTitle"));

	// Filled before the index signals are connected, so building the page does not run their slots
	// on a half-built form.
	FillServiceList(false);

	auto indexChanged = &QComboBox::currentIndexChanged;
	connect(ui->service, indexChanged, this, &AutoConfigStreamPage::ServiceChanged);
	connect(ui->customServer, &QLineEdit::textChanged, this,
		&AutoConfigStreamPage::ServiceChanged);
	connect(ui->customServer, &QLineEdit::textChanged, this,
		&AutoConfigStreamPage::UpdateKeyLink);
	connect(ui->customServer, &QLineEdit::editingFinished, this,
		&AutoConfigStreamPage::UpdateKeyLink);
	// The bandwidth box decides whether the server row, the regions and the bitrate are shown, so
	// toggling it runs the same update as a change of service.
	connect(ui->doBandwidthTest, &QCheckBox::toggled, this,
		&AutoConfigStreamPage::ServiceChanged);
	// Qt calls slots in the order they were connected. ServiceChanged therefore runs while the old
	// server list is still in place, and UpdateServerList checks completeness again once it has
	// filled the new one.
	connect(ui->service, indexChanged, this, &AutoConfigStreamPage::UpdateServerList);
	connect(ui->service, indexChanged, this, &AutoConfigStreamPage::UpdateKeyLink);
	connect(ui->service, indexChanged, this, &AutoConfigStreamPage::UpdateMoreInfoLink);
	connect(ui->useStreamKeyAdv, &QPushButton::clicked, ui->streamKeyWidget, &QWidget::show);
	connect(ui->key, &QLineEdit::textChanged, this, &AutoConfigStreamPage::UpdateCompleted);
	for (QCheckBox *box : {ui->regionUS, ui->regionEU, ui->regionAsia, ui->regionOther})
		connect(box, &QCheckBox::toggled, this, &AutoConfigStreamPage::UpdateCompleted);
}

AutoConfigStreamPage::~AutoConfigStreamPage() = default;

AutoConfig *AutoConfigStreamPage::Wizard() const
{
	return qobject_cast<AutoConfig *>(wizard());
}

// Returns the answer UpdateCompleted worked out last. Whatever changes an input of that rule has
// to call UpdateCompleted, or the Next button keeps its old state.
bool AutoConfigStreamPage::isComplete() const
{
	return ready;
}

int AutoConfigStreamPage::nextId() const
{
	return AutoConfig::TestPage;
}

bool AutoConfigStreamPage::IsCustomServiceSelected() const
{
	return ui->service->currentData().toInt() == CustomItem;
}

void AutoConfigStreamPage::FillServiceList(bool showAll)
{
	Catalogue catalogue;
	// The callback of "show_all" reads this value and fills the service list with either the short
	// or the full selection.
	vek_data_set_bool(catalogue.settings, "show_all", showAll);
	catalogue.Run("show_all");

	// Clearing and refilling the box changes its index. Unblocked, that would run
	// UpdateServerList, which can itself call this method.
	QSignalBlocker blocker(ui->service);
	ui->service->clear();

	QStringList names;
	if (vek_property_t *list = catalogue.List("service")) {
		size_t count = vek_property_list_item_count(list);
		for (size_t i = 0; i < count; i++)
			names << QT_UTF8(vek_property_list_item_name(list, i));
	}
	if (showAll)
		names.sort(Qt::CaseInsensitive);

	// Names are added without item data. Reading the missing data as a number gives 0, which is
	// CatalogueItem, so no value needs to be stored for them.
	for (const QString &name : names)
		ui->service->addItem(name);
	if (!showAll)
		ui->service->addItem(QTStr("Basic.AutoConfig.StreamPage.Service.ShowAll"),
				     (int)ShowAllItem);
	// Inserted after the sort, so the custom entry stays on top of the list.
	ui->service->insertItem(0, QTStr("Basic.AutoConfig.StreamPage.Service.Custom"),
				(int)CustomItem);

	// Brings back the service that was chosen before the list was rebuilt, for example when the
	// user opened the full list.
	if (!rememberedService.isEmpty()) {
		int idx = ui->service->findText(rememberedService,
						Qt::MatchExactly | Qt::MatchCaseSensitive);
		if (idx != -1)
			ui->service->setCurrentIndex(idx);
	}
}

// Arranges the page for the chosen service and the bandwidth box. Besides the index signal, the
// custom server field, the box and the wizard itself call it, so it must give the same result when
// run twice in a row.
void AutoConfigStreamPage::ServiceChanged()
{
	// "Show all" is a command and not a service. UpdateServerList answers it by refilling the
	// list.
	if (ui->service->currentData().toInt() == ShowAllItem)
		return;
	AutoConfig *wiz = Wizard();

	std::string service = QT_TO_UTF8(ui->service->currentText());
	bool regionBased = service == "Twitch";
	bool testBandwidth = ui->doBandwidthTest->isChecked();
	bool custom = IsCustomServiceSelected();

	// Comes before the account check at the end, because ShowConnectedAccount shows the disconnect
	// button that this call hides.
	reset_service_ui_fields(service);

	// With an automatic server in Twitch's list the service does the choosing, so the region boxes
	// are not needed.
	if (regionBased && wiz && wiz->twitchHasAutoServer)
		regionBased = false;

	QFormLayout *rows = ui->streamkeyPageLayout;
	int serverRow = -1;
	QFormLayout::ItemRole role;
	rows->getWidgetPosition(ui->serverStackedWidget, &serverRow, &role);
	if (serverRow != -1) {
		// takeRow removes the row but deletes nothing. The two layout items now belong to this
		// code, while the label and the stacked widget live on to be inserted again. Without the
		// removal a repeated call would insert the same widgets twice.
		QFormLayout::TakeRowResult taken = rows->takeRow(serverRow);
		delete taken.labelItem;
		delete taken.fieldItem;
	}
	if (custom) {
		rows->insertRow(0, ui->serverLabel, ui->serverStackedWidget);
		ui->region->hide();
		ui->serverStackedWidget->setCurrentIndex(1);
		ui->serverLabel->show();
		ui->serverStackedWidget->show();
	} else {
		// With a bandwidth test the server is found by measuring, so the row stays out of the form
		// and its widgets are hidden.
		if (!testBandwidth) {
			rows->insertRow(0, ui->serverLabel, ui->serverStackedWidget);
			ui->serverStackedWidget->setCurrentIndex(0);
			ui->serverLabel->show();
			ui->serverStackedWidget->show();
		} else {
			ui->serverLabel->hide();
			ui->serverStackedWidget->hide();
		}
		ui->region->setVisible(regionBased && testBandwidth);
	}

	// Stored in the wizard because two others depend on it: UpdateCompleted then demands a region,
	// and the test page filters its servers by region.
	if (wiz)
		wiz->limitRegions = regionBased && testBandwidth;

	ui->bitrateLabel->setHidden(testBandwidth);
	ui->bitrate->setHidden(testBandwidth);

	SettingsContext *program = wiz ? wiz->program : nullptr;
	// The program's account is taken over when its service name occurs in the selected one, so the
	// user need not log in again.
	if (program && program->GetAuth() &&
	    service.find(program->GetAuth()->service()) != std::string::npos) {
		auth = program->GetAuth();
		ShowConnectedAccount();
	}

	UpdateCompleted();
}

// Returns the account widgets to the state without a login. Callers that have an account show its
// widgets afterwards.
void AutoConfigStreamPage::reset_service_ui_fields(const std::string &service)
{
	/* No browser module in this program: the first branch or the last. */
	if (Auth::External(service)) {
		ui->streamKeyWidget->hide();
		ui->streamKeyLabel->hide();
		ui->connectAccount2->show();
		ui->useStreamKeyAdv->show();
		ui->stackedWidget->setCurrentIndex(1);
	} else {
		ui->connectAccount2->hide();
		ui->useStreamKeyAdv->hide();
	}
	ui->connectedAccountLabel->hide();
	ui->connectedAccountText->hide();
	ui->disconnectAccount->hide();
}

void AutoConfigStreamPage::UpdateServerList()
{
	// The refill runs with signals blocked, so the restored selection does not come back here. The
	// popup opens again for the user to pick from the full list.
	if (ui->service->currentData().toInt() == ShowAllItem) {
		FillServiceList(true);
		ui->service->showPopup();
		return;
	}

	// Kept by name and not by index, since the index changes when the list is refilled.
	rememberedService = ui->service->currentText();
	// A fresh catalogue is run for this service; the items then carry the server's name as text
	// and its address as data.
	Catalogue catalogue = Catalogue::ForService(QT_TO_UTF8(rememberedService));

	ui->server->clear();
	if (vek_property_t *list = catalogue.List("server")) {
		size_t count = vek_property_list_item_count(list);
		for (size_t i = 0; i < count; i++)
			ui->server->addItem(QT_UTF8(vek_property_list_item_name(list, i)),
					    QT_UTF8(vek_property_list_item_string(list, i)));
	}
	/* Completeness follows the servers the entry lists. */
	UpdateCompleted();
}

void AutoConfigStreamPage::UpdateKeyLink()
{
	std::string service = QT_TO_UTF8(ui->service->currentText());
	// The catalogue's callback leaves the link in the settings. An unknown service, or one without
	// a link, gives an empty text, which hides the button below.
	std::string link = Catalogue::ForService(service).Text("stream_key_link");

	// A custom server has no catalogue entry, so its address is the only hint as to where the key
	// can be found.
	if (IsCustomServiceSelected() &&
	    ui->customServer->text().trimmed().contains(StreamEndpoints::FacebookCdnDomain))
		link = StreamEndpoints::FacebookProducerLink;

	ui->streamKeyLabel->setText(QTStr(service == "Dacast"
					      ? "Basic.AutoConfig.StreamPage.EncoderKey"
					      : "Basic.AutoConfig.StreamPage.StreamKey"));

	if (link.empty()) {
		ui->streamKeyButton->hide();
	} else {
		ui->streamKeyButton->setTargetUrl(QUrl(QT_UTF8(link.c_str())));
		ui->streamKeyButton->show();
	}
}

void AutoConfigStreamPage::UpdateMoreInfoLink()
{
	if (IsCustomServiceSelected()) {
		ui->moreInfoButton->hide();
		return;
	}
	std::string link =
	    Catalogue::ForService(QT_TO_UTF8(ui->service->currentText())).Text("more_info_link");
	if (link.empty()) {
		ui->moreInfoButton->hide();
	} else {
		ui->moreInfoButton->setTargetUrl(QUrl(QT_UTF8(link.c_str())));
		ui->moreInfoButton->show();
	}
}

// Works out whether Next is allowed and tells the wizard. The key page must be showing, with a key
// or a connected account. A custom server then needs an address; a listed service needs a server
// or the bandwidth test, and at least one region when regions are limited.
void AutoConfigStreamPage::UpdateCompleted()
{
	const bool keyPage = ui->stackedWidget->currentIndex() == 1;
	AutoConfig *wiz = Wizard();

	if (!keyPage || (ui->key->text().isEmpty() && !auth)) {
		ready = false;
	} else if (IsCustomServiceSelected()) {
		ready = !ui->customServer->text().isEmpty();
	} else {
		bool anyServer = false;
		// The address decides and not the item count, as an entry with an empty address gives
		// nothing to connect to.
		for (int i = 0; i < ui->server->count() && !anyServer; i++)
			anyServer = !ui->server->itemData(i).toString().isEmpty();
		bool anyRegion = ui->regionUS->isChecked() || ui->regionEU->isChecked() ||
				 ui->regionAsia->isChecked() || ui->regionOther->isChecked();
		/* An entry without servers would write a service with an empty
		 * server; the bandwidth test reports it as unreachable. */
		ready = (anyServer || ui->doBandwidthTest->isChecked()) &&
			!(wiz && wiz->limitRegions && !anyRegion);
	}
	emit completeChanged();
}

// Copies the page into the wizard. Returning false keeps the user on the page; the fields written
// so far do no harm then, because the next attempt writes them again.
bool AutoConfigStreamPage::validatePage()
{
	AutoConfig *wiz = Wizard();
	const bool custom = IsCustomServiceSelected();
	const std::string selected = QT_TO_UTF8(ui->service->currentText());

	wiz->useCustomServer = custom;

	VEKData serviceSettings(vek_data_create(), VEKTakeRef());
	if (!custom)
		vek_data_set_string(serviceSettings, "service", selected.c_str());
	// A temporary service that exists only to fit the bitrate below to the service's limits.
	VEKService temp(vek_service_create(custom ? "rtmp_custom" : "rtmp_common", "temp_service",
					   serviceSettings, nullptr),
			VEKTakeRef());

	int bitrate;
	if (ui->doBandwidthTest->isChecked()) {
		// The test starts from a high value and lets the service lower it. If the service caps the
		// bitrate at 6000, the test runs at 6000; without a cap it stays at 10000.
		bitrate = 10000;
	} else {
		bitrate = ui->bitrate->value();
		wiz->targetBitrate = bitrate;
	}

	VEKData encoderSettings(vek_data_create(), VEKTakeRef());
	vek_data_set_int(encoderSettings, "bitrate", bitrate);
	if (temp)
		vek_service_apply_encoder_settings(temp, encoderSettings, nullptr);

	if (custom) {
		wiz->serverName = QT_TO_UTF8(ui->customServer->text().trimmed());
		wiz->serverAddress = wiz->serverName;
	} else {
		wiz->serverName = QT_TO_UTF8(ui->server->currentText());
		wiz->serverAddress = QT_TO_UTF8(ui->server->currentData().toString());
	}

	wiz->runBandwidthTest = ui->doBandwidthTest->isChecked();
	wiz->testBitrate = (int)vek_data_get_int(encoderSettings, "bitrate");
	// Without a bandwidth test this is the final target, already fitted to the service. With one,
	// RunBandwidthTest later replaces it by the measured value.
	wiz->targetBitrate = wiz->testBitrate;

	wiz->allowRegionUS = ui->regionUS->isChecked();
	wiz->allowRegionEU = ui->regionEU->isChecked();
	wiz->allowRegionAsia = ui->regionAsia->isChecked();
	wiz->allowRegionOther = ui->regionOther->isChecked();
	wiz->serviceName = selected;
	// Null when no hardware encoder was found, because the wizard's constructor has then deleted
	// the box.
	if (ui->preferHardware)
		wiz->preferHardwareEncoder = ui->preferHardware->isChecked();
	wiz->streamKey = QT_TO_UTF8(ui->key->text());

	wiz->serviceKind = !custom && wiz->serviceName == "Twitch" ? AutoConfig::ServiceKind::Twitch
								   : AutoConfig::ServiceKind::Other;

	// BandwidthTestKey leaves the key of an unknown service unchanged, so the test would send its
	// pattern as an ordinary stream. The user is asked before that happens.
	if (wiz->serviceKind != AutoConfig::ServiceKind::Twitch && wiz->runBandwidthTest) {
		QMessageBox::StandardButton answer = VEKMessageBox::question(
		    this, QTStr("Basic.AutoConfig.StreamPage.StreamWarning.Title"),
		    QTStr("Basic.AutoConfig.StreamPage.StreamWarning.Text"));
		if (answer == QMessageBox::No)
			return false;
	}
	return true;
}

// Shows the loading label while the refresh runs. When it has ended, the server list is filled
// again from the refreshed catalogue and the user's server is selected again.
void AutoConfigStreamPage::ShowIngestRefresh(bool running)
{
	// The label is created on first use, so a wizard that never refreshes has none.
	if (!serverLoading) {
		serverLoading =
		    new QLabel(QTStr("Basic.AutoConfig.StreamPage.Server.Loading"), this);
		serverLoading->setObjectName("serverLoading");
		ui->verticalLayout->insertWidget(1, serverLoading);
	}
	serverLoading->setVisible(running);
	const int kind = ui->service->currentData().toInt();
	// A custom server has no list to refill, and for "show all" UpdateServerList would open the
	// popup without the user asking for it.
	if (running || kind == CustomItem || kind == ShowAllItem)
		return;

	const QString chosen = ui->server->currentData().toString();
	// UpdateServerList overwrites the remembered service. The value is put back because this
	// refill is not a choice made by the user.
	const QString remembered = rememberedService;
	UpdateServerList();
	rememberedService = remembered;
	// Looked up by address, since positions may have changed. If the server is gone, the first
	// entry is selected.
	int idx = ui->server->findData(chosen);
	ui->server->setCurrentIndex(idx == -1 ? 0 : idx);
}

void AutoConfigStreamPage::ToggleKeyVisible()
{
	if (ui->key->echoMode() == QLineEdit::Password) {
		ui->key->setEchoMode(QLineEdit::Normal);
		ui->show->setText(QTStr("Hide"));
	} else {
		ui->key->setEchoMode(QLineEdit::Password);
		ui->show->setText(QTStr("Show"));
	}
}

void AutoConfigStreamPage::UseStreamKey()
{
	// Page 1 holds the key field, and UpdateCompleted accepts no other page.
	ui->stackedWidget->setCurrentIndex(1);
	UpdateCompleted();
}

void AutoConfigStreamPage::ConnectAccount()
{
	std::string service = QT_TO_UTF8(ui->service->currentText());
	// Old cookies go first, so the login does not silently continue an earlier session and the
	// user can choose another account.
	OAuth::DeleteCookies(service);
	auth = OAuth::Login(this, service);
	// Without an account, for example after a cancelled login, the page stays as it was.
	if (auth) {
		ShowConnectedAccount();
		ui->useStreamKeyAdv->hide();
	}
}

void AutoConfigStreamPage::DisconnectAccount()
{
	QMessageBox::StandardButton answer = VEKMessageBox::question(
	    this, QTStr("Basic.AutoConfig.StreamPage.DisconnectAccount.Confirm.Title"),
	    QTStr("Basic.AutoConfig.StreamPage.DisconnectAccount.Confirm.Text"));
	if (answer == QMessageBox::No)
		return;

	AutoConfig *wiz = Wizard();
	// The account is removed from the program at once and not when the wizard finishes, so
	// cancelling the wizard does not bring it back.
	if (SettingsContext *program = wiz ? wiz->program : nullptr)
		program->SetAuth(nullptr);
	auth.reset();

	std::string service = QT_TO_UTF8(ui->service->currentText());
	OAuth::DeleteCookies(service);
	reset_service_ui_fields(service);
	// For a service with an external login the reset has just hidden the key field. It is shown
	// again so that the user can enter a key by hand.
	ui->streamKeyWidget->show();
	ui->streamKeyLabel->show();
	ui->key->clear();
	ui->connectedAccountLabel->hide();
	ui->connectedAccountText->hide();
	UpdateKeyLink();
}

void AutoConfigStreamPage::ShowConnectedAccount()
{
	Auth::Type type = Auth::AuthType(QT_TO_UTF8(ui->service->currentText()));
	// Only the two account types that stand in for a typed key change the page; other types leave
	// the key field visible.
	if (type != Auth::Type::OAuth_StreamKey && type != Auth::Type::OAuth_LinkedAccount)
		return;

	for (QWidget *w :
	     {(QWidget *)ui->streamKeyWidget, (QWidget *)ui->streamKeyLabel,
	      (QWidget *)ui->connectAccount2, (QWidget *)ui->useStreamKeyAdv,
	      (QWidget *)ui->connectedAccountLabel, (QWidget *)ui->connectedAccountText})
		w->hide();
	ui->disconnectAccount->show();
	ui->stackedWidget->setCurrentIndex(1);
	// The account counts in place of a key, so Next may become available now.
	UpdateCompleted();
}

/* ------------------------------------------------------------------------- */
/* The ingest refresh */

IngestRefresh::~IngestRefresh()
{
	/* A run ends within its time-out. */
	if (worker.joinable())
		worker.join();
}

// Returns the owner's refresh or makes one as its child, so the owner also deletes it. Only direct
// children are searched; a refresh deeper in the tree belongs to somebody else.
IngestRefresh *IngestRefresh::Of(QObject *owner)
{
	auto *refresh = owner->findChild<IngestRefresh *>(QString(), Qt::FindDirectChildrenOnly);
	return refresh ? refresh : new IngestRefresh(owner);
}

// Starts the refresh on a thread of its own and returns at once. A call during a run is ignored,
// so there is at most one run per object.
void IngestRefresh::Start(int seconds)
{
	proc_handler_t *ph = vek_get_proc_handler();
	if (running || !ph)
		return;
	// A finished thread stays joinable until it is joined, and assigning a new one to it would end
	// the program.
	if (worker.joinable())
		worker.join();
	running = true;
	worker = std::thread([this, ph, seconds] {
		os_set_thread_name("ingest refresh");
		calldata_t cd = {};
		calldata_set_int(&cd, "seconds", seconds);
		proc_handler_call(ph, "twitch_ingests_refresh", &cd);
		calldata_free(&cd);
		// Cleared before the signal, because IngestsRefreshed asks Running() and would otherwise
		// take the run for unfinished.
		running = false;
		emit Finished();
	});
}

/* ------------------------------------------------------------------------- */
/* The wizard */

CoreCounts AutoConfig::Cores()
{
	// A function set in coreCounts replaces the system's numbers, which also changes the pixel
	// rate limits derived from them.
	if (coreCounts)
		return coreCounts();
	return {os_get_physical_cores(), os_get_logical_cores()};
}

QString AutoConfig::EncoderDisplayName(Encoder encoder)
{
	switch (encoder) {
	case Encoder::NVENC:
		return QTStr("Basic.Settings.Output.Simple.Encoder.Hardware.NVENC.H264");
	case Encoder::QSV:
		return QTStr("Basic.Settings.Output.Simple.Encoder.Hardware.QSV.H264");
	case Encoder::AMD:
		return QTStr("Basic.Settings.Output.Simple.Encoder.Hardware.AMD.H264");
	case Encoder::Stream:
		return QTStr("Basic.Settings.Output.Simple.RecordingQuality.Stream");
	default:
		return QTStr("Basic.Settings.Output.Simple.Encoder.Software");
	}
}

AutoConfig::AutoConfig(QWidget *parent, SettingsContext *program)
    : QWizard(parent), program(program)
{
	setObjectName("AutoConfig");

	/* The window keeps the list between runs. */
	ingests = IngestRefresh::Of(program && parent ? static_cast<QObject *>(parent) : this);
	// Connected before the start, so a quick end is not missed. The signal is emitted on the
	// refresh thread, and the queued connection brings it to the UI thread.
	connect(ingests, &IngestRefresh::Finished, this, &AutoConfig::IngestsRefreshed,
		Qt::QueuedConnection);
	ingests->Start(durations.ingestRefreshSeconds);
	// Also true when a run started by another wizard is still going. If the run has already ended,
	// the catalogue read further down is up to date and no later refill is needed.
	refreshingIngests = ingests->Running();

	// No output may start while the wizard is open, as its tests reset the video. The destructor
	// lifts this again, so the two calls must stay paired.
	if (program)
		program->Outputs().HoldStarts();
	shortcutFilter.reset(CreateShortcutFilter());
	installEventFilter(shortcutFilter.get());

	std::string serviceType;
	// Fills serviceName, serverAddress and streamKey, which the stream page is set up from below.
	ReadProfileServiceInfo(serviceType);

	setWizardStyle(QWizard::ModernStyle);
	setOptions(QWizard::WizardOptions());

	auto *streamPage = new AutoConfigStreamPage();
	setPage(StartPage,
		new AutoConfigStartPage(program && program->OutputsSetup().VirtualCamAvailable()));
	setPage(VideoPage, new AutoConfigVideoPage());
	setPage(StreamPage, streamPage);
	setPage(TestPage, new AutoConfigTestPage());
	setWindowTitle(QTStr("Basic.AutoConfig"));
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

	vek_video_info ovi = {};
	if (vek_get_video_info(&ovi)) {
		// The default canvas. The virtual camera route skips the video page and relies on these
		// values.
		canvasWidth = (int)ovi.base_width;
		canvasHeight = (int)ovi.base_height;
	}

	// ServiceChanged uses this to decide about the region boxes, so it is set before the call
	// further down.
	twitchHasAutoServer = TwitchListsAutoServer();

	useCustomServer = serviceType == "rtmp_custom";

	Ui_AutoConfigStreamPage &form = *streamPage->ui;
	if (!serviceName.empty()) {
		// The selection is made silently and the three updates are called once afterwards. This
		// also covers a saved service that was already selected, for which no signal would come.
		QSignalBlocker blocker(form.service);
		QString name = QT_UTF8(serviceName.c_str());
		int idx = form.service->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
		if (idx == -1) {
			// A saved service missing from the short list is added, so that the profile's choice
			// is not silently replaced by another.
			form.service->insertItem(0, name);
			idx = 0;
		}
		form.service->setCurrentIndex(idx);
	}

	streamPage->UpdateServerList();
	streamPage->UpdateKeyLink();
	streamPage->UpdateMoreInfoLink();

	// UpdateServerList has just stored the service shown during setup, which is not a choice the
	// user made in this run.
	streamPage->rememberedService.clear();
	if (useCustomServer) {
		form.customServer->setText(QT_UTF8(serverAddress.c_str()));
		int idx = form.service->findData((int)CustomItem);
		if (idx != -1)
			form.service->setCurrentIndex(idx);
	} else {
		int idx = form.server->findData(QT_UTF8(serverAddress.c_str()));
		// A saved address that the list no longer has falls back to the first server.
		form.server->setCurrentIndex(idx == -1 ? 0 : idx);
	}

	if (!streamKey.empty())
		form.key->setText(QT_UTF8(streamKey.c_str()));
	if (program)
		form.bitrate->setValue(
		    (int)config_get_int(program->GetProfileConfig(), "SimpleOutput", "VBitrate"));
	// Called directly, since the steps above may have changed no index and therefore sent no
	// signal.
	streamPage->ServiceChanged();
	if (refreshingIngests)
		streamPage->ShowIngestRefresh(true);

	const char *type;
	for (size_t i = 0; vek_enum_encoder_types(i, &type); i++) {
		if (strcmp(type, "ffmpeg_nvenc") == 0)
			hasHardwareEncoder = hasNvenc = true;
		else if (strcmp(type, "vek_qsv11") == 0)
			hasHardwareEncoder = hasQsv = true;
		else if (strcmp(type, "h264_texture_amf") == 0)
			hasHardwareEncoder = hasAmf = true;
	}

	if (hasHardwareEncoder) {
		// Hardware encoding is suggested when NVENC is present or when the processor has at most
		// four cores to spare for x264.
		form.preferHardware->setChecked(hasNvenc || Cores().physical <= 4);
	} else {
		// The pointer must be cleared along with the box, because validatePage tests it before
		// reading the choice.
		delete form.preferHardware;
		form.preferHardware = nullptr;
	}

	setButtonText(QWizard::FinishButton, QTStr("Basic.AutoConfig.ApplySettings"));
	setButtonText(QWizard::BackButton, QTStr("Back"));
	setButtonText(QWizard::NextButton, QTStr("Next"));
	setButtonText(QWizard::CancelButton, QTStr("Cancel"));
}

AutoConfig::~AutoConfig()
{
	/* The test page's worker reads this wizard: it ends first. */
	if (auto *test = qobject_cast<AutoConfigTestPage *>(page(TestPage))) {
		// removePage takes the page out of the wizard without deleting it. The delete then runs
		// the page's destructor, which cancels and joins the worker.
		removePage(TestPage);
		delete test;
	}
	if (program)
		program->Outputs().ReleaseStarts();
}

// Only the first entry is checked, which matches CutTestServers: it keeps index 0 as the automatic
// server. An empty or missing list gives false.
bool AutoConfig::TwitchListsAutoServer() const
{
	Catalogue twitch = Catalogue::ForService("Twitch");
	vek_property_t *servers = twitch.List("server");
	return servers && vek_property_list_item_count(servers) > 0 &&
	       strcmp(vek_property_list_item_string(servers, 0), "auto") == 0;
}

void AutoConfig::IngestsRefreshed()
{
	/* A run another wizard started may end while this one's runs. */
	if (!refreshingIngests || ingests->Running())
		return;
	refreshingIngests = false;
	const bool hadAuto = twitchHasAutoServer;
	twitchHasAutoServer = TwitchListsAutoServer();
	// The page is refilled from the new catalogue in any case, while its layout changes only if
	// the automatic server appeared or vanished.
	auto *streamPage = static_cast<AutoConfigStreamPage *>(page(StreamPage));
	streamPage->ShowIngestRefresh(false);
	if (hadAuto != twitchHasAutoServer)
		streamPage->ServiceChanged();
}

// Reads the saved service from the profile. With no program or no readable file, the type stays
// empty and the wizard starts with a listed service.
void AutoConfig::ReadProfileServiceInfo(std::string &type)
{
	char path[512];
	if (!program || program->GetProfilePath(path, sizeof(path), "service.json") <= 0)
		return;
	VEKData data(vek_data_create_from_json_file_safe(path, "bak"), VEKTakeRef());
	if (!data)
		return;
	// A file without a type counts as a listed service.
	vek_data_set_default_string(data, "type", "rtmp_common");
	type = vek_data_get_string(data, "type");

	VEKData settings(vek_data_get_obj(data, "settings"), VEKTakeRef());
	if (!settings)
		return;
	serviceName = vek_data_get_string(settings, "service");
	serverAddress = vek_data_get_string(settings, "server");
	streamKey = vek_data_get_string(settings, "key");
}

void AutoConfig::done(int result)
{
	// The dialog closes first. Nothing is written unless it was accepted, so cancelling leaves the
	// service and the profile's settings as they were.
	QWizard::done(result);
	if (result != QDialog::Accepted)
		return;
	// The stream settings go first, because the second call resets the outputs and saves the
	// profile, which then includes both sets of values.
	if (priority == Priority::Streaming)
		WriteStreamSettings();
	WriteVideoAndOutputSettings();
}

void AutoConfig::WriteStreamSettings()
{
	if (!program)
		return;
	// The old service's hotkeys are taken before it is replaced and passed to the new one, so the
	// user's bindings survive.
	VEKData hotkeys(vek_hotkeys_save_service(program->Service().GetService()), VEKTakeRef());

	VEKData settings(vek_data_create(), VEKTakeRef());
	if (!useCustomServer)
		vek_data_set_string(settings, "service", serviceName.c_str());
	vek_data_set_string(settings, "server", serverAddress.c_str());
	vek_data_set_string(settings, "key", streamKey.c_str());

	VEKService service(vek_service_create(useCustomServer ? "rtmp_custom" : "rtmp_common",
					      "default_service", settings, hotkeys),
			   VEKTakeRef());
	// If the service cannot be created, the old one stays and no stream value is written.
	if (!service)
		return;

	program->Service().SetService(service);
	program->Service().SaveService();

	auto *streamPage = static_cast<AutoConfigStreamPage *>(page(StreamPage));
	// An empty account is passed on too. It removes the program's earlier account, which may not
	// belong to the new service.
	program->SetAuth(streamPage->auth);
	if (program->GetAuth()) {
		program->GetAuth()->LoadUI();
		program->Outputs().SetBroadcastFlowEnabled(program->GetAuth()->broadcastFlow());
	} else {
		program->Outputs().SetBroadcastFlowEnabled(false);
	}

	config_t *config = program->GetProfileConfig();
	config_set_int(config, "SimpleOutput", "VBitrate", targetBitrate);
	config_set_string(config, "SimpleOutput", "StreamEncoder",
			  EncoderConfigName(streamingEncoder));
	config_remove_value(config, "SimpleOutput", "UseAdvanced");
}

void AutoConfig::WriteVideoAndOutputSettings()
{
	if (!program)
		return;
	config_t *config = program->GetProfileConfig();

	// A recording that shares the stream's encoder has no encoder name of its own, so the profile
	// keeps the one it had.
	if (recordingEncoder != Encoder::Stream)
		config_set_string(config, "SimpleOutput", "RecEncoder",
				  EncoderConfigName(recordingEncoder));

	config_set_string(config, "Output", "Mode", "Simple");
	config_set_string(config, "SimpleOutput", "RecQuality",
			  recordingQuality == Quality::Small ? "Small" : "Stream");

	config_set_int(config, "Video", "BaseCX", canvasWidth);
	config_set_int(config, "Video", "BaseCY", canvasHeight);
	config_set_int(config, "Video", "OutputCX", outputWidth);
	config_set_int(config, "Video", "OutputCY", outputHeight);

	// With "use current" the profile's frame rate entries already describe the wanted rate and
	// stay untouched, including rates that a single whole number could not express.
	if (fpsChoice != FpsChoice::UseCurrent) {
		config_set_uint(config, "Video", "FPSType", 0);
		config_set_string(config, "Video", "FPSCommon",
				  std::to_string(outputFpsNum).c_str());
	}

	// The video and the outputs are reset after the values are in the profile, so that they start
	// from the new ones. The file is saved last.
	program->ResetVideo();
	program->ResetOutputs();
	config_save_safe(config, "tmp", nullptr);
}
