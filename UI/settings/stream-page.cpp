/* The Stream page: which service the profile streams to, its fields and the
 * temporary service other pages consult. UI thread. */

#include "settings/stream-page.hpp"
#include "settings/stream-endpoints.hpp"
#include "ui_VEKBasicSettings.h"

#include "settings/auth-base.hpp"
#include "settings/settings-context.hpp"
#include "main-window/output-controls.hpp"
#include "output/service-store.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include <vek-frontend-api.h>

#include <QCursor>
#include <QHBoxLayout>
#include <QToolTip>

#include <cstring>

namespace
{

// Load compares this with the radios' texts to find the one to check, so a radio must carry
// exactly this text to be the default.
constexpr const char *WebrtcRadioText = "Devud WebRTC";

struct PropertiesDeleter {
	void operator()(vek_properties_t *props) const { vek_properties_destroy(props); }
};
using Properties = std::unique_ptr<vek_properties_t, PropertiesDeleter>;

/* Moves a row of the form layout to row; a row without a label spans. */
void MoveRow(QFormLayout *layout, QWidget *label, QWidget *field, int row)
{
	// takeRow keeps the label and field widgets alive and hands their layout items to the caller,
	// who has to delete them.
	QFormLayout::TakeRowResult taken = layout->takeRow(field);
	delete taken.labelItem;
	delete taken.fieldItem;
	// Clamped after the row was taken out: with six rows, taking one leaves five, so a request for
	// row 7 becomes 5 and the row goes last.
	row = std::min(row, layout->rowCount());
	if (label)
		layout->insertRow(row, label, field);
	else
		layout->insertRow(row, field);
}

/* The catalogue's answer for a service name: its tree after the "service"
 * list's modified callback ran, and the sheet that holds the server list. */
struct CatalogueLookup {
	// Kept as a member so that the server list can still be read after the constructor;
	// UpdateServerList does so.
	Properties sheet;
	VEKData settings;

	// The name has to be in settings before the callback runs, since the callback reads it from
	// there. Without a sheet or a "service" property no callback runs, and settings holds just the
	// name.
	explicit CatalogueLookup(const std::string &name)
	    : sheet(vek_get_service_properties("rtmp_common")),
	      settings(vek_data_create(), VEKTakeRef())
	{
		vek_data_set_string(settings, "service", name.c_str());
		if (vek_property_t *service =
			sheet ? vek_properties_get(sheet.get(), "service") : nullptr)
			vek_property_modified(service, settings);
	}

	std::string Text(const char *key) const { return vek_data_get_string(settings, key); }
};

// The button text names what the next click does, so it reads "Hide" while the text is readable
// and "Show" while it is masked.
void ToggleEcho(QLineEdit *edit, QPushButton *button)
{
	if (edit->echoMode() == QLineEdit::Password) {
		edit->setEchoMode(QLineEdit::Normal);
		button->setText(QTStr("Hide"));
	} else {
		edit->setEchoMode(QLineEdit::Password);
		button->setText(QTStr("Show"));
	}
}

} // namespace

// Wires and prepares the controls; their values come with Load. The dialog's loading flag is still
// set at this point, so filling a tracked list in PrepareStreamPage is not taken for an edit.
StreamPage::StreamPage(const SettingsPageContext &context)
    : SettingsPage(context, "stream 1", context.ui->streamPage)
{
	Ui::VEKBasicSettings &f = *ui;
	connect(f.show, &QPushButton::clicked, this, [this] { ToggleEcho(ui->key, ui->show); });
	connect(f.authPwShow, &QPushButton::clicked, this,
		[this] { ToggleEcho(ui->authPw, ui->authPwShow); });
	connect(f.connectAccount, &QPushButton::clicked, this, &StreamPage::ConnectAccount);
	connect(f.disconnectAccount, &QPushButton::clicked, this, &StreamPage::DisconnectAccount);
	connect(f.useStreamKey, &QPushButton::clicked, this,
		[this] { ui->streamStackWidget->setCurrentIndex(1); });
	// toggled also fires when code calls setChecked, while the edit mark hangs on clicked, which
	// setChecked does not raise.
	connect(f.useAuth, &QCheckBox::toggled, this, &StreamPage::UseAuthToggled);
	TrackControls();

	// CheckedServiceType, Load's layout and SaveService depend on these ids. With neither radio
	// checked the group reports -1, which stands for a catalogue service.
	f.serviceButtonGroup->setId(f.orvexWebrtcRadioButton, 0);
	f.serviceButtonGroup->setId(f.orvexRtmpRadioButton, 1);
	connect(f.serviceButtonGroup, &QButtonGroup::buttonClicked, this,
		&StreamPage::ServiceButtonClicked);
	f.codecButtonGroup->setId(f.h264RadioButton, 0);
	f.codecButtonGroup->setId(f.vp8RadioButton, 1);
	f.codecButtonGroup->setId(f.vp9RadioButton, 2);
	f.codecButtonGroup->setId(f.av1RadioButton, 3);
	PrepareStreamPage();
	connect(f.useStreamKeyAdv, &QPushButton::clicked, this,
		[this] { ui->streamKeyWidget->setVisible(true); });
}

void StreamPage::TrackControls()
{
	Ui::VEKBasicSettings &f = *ui;
	// Buttons are tracked by clicked, so a box set from code makes no edit mark of its own. When
	// CheckSimulcastCodec clears simulcast, the click that led there has already marked the page.
	for (QAbstractButton *box : std::initializer_list<QAbstractButton *>{
		 f.orvexWebrtcRadioButton, f.orvexRtmpRadioButton, f.bandwidthTestEnable, f.useAuth,
		 f.h264RadioButton, f.vp8RadioButton, f.vp9RadioButton, f.av1RadioButton,
		 f.simulcastEnable, f.multisourceEnable})
		Track(box, &QAbstractButton::clicked);
	/* Room and protocol count as edits too, else an edit of them alone
	 * would be lost on OK. */
	for (QComboBox *list : {f.server, f.twitchAddonDropdown, f.streamProtocol})
		Track(list, &QComboBox::currentIndexChanged);
	// textChanged, like currentIndexChanged above, also fires for changes made in code. Load
	// therefore has to hold the loading flag while it fills these fields.
	for (QLineEdit *edit :
	     {f.customServer, f.key, f.authUsername, f.authPw, f.sourceId, f.publishApiUrl, f.room})
		Track(edit, &QLineEdit::textChanged);
	// H.264 and VP8 are left out because CheckSimulcastCodec objects to VP9 and AV1 alone. These
	// connections come after Track, so the edit is marked before the check runs.
	for (QAbstractButton *codec : std::initializer_list<QAbstractButton *>{
		 f.vp9RadioButton, f.av1RadioButton, f.simulcastEnable})
		connect(codec, &QAbstractButton::clicked, this, &StreamPage::VideoCodecChanged);
	connect(f.streamingAdvancedSettingsButton, &QPushButton::clicked, this,
		&StreamPage::AdvancedStreamingSettingsChanged);
}

std::string StreamPage::CheckedServiceText() const
{
	if (QAbstractButton *button = ui->serviceButtonGroup->checkedButton())
		return QT_TO_UTF8(button->text());
	// No radio is checked for a catalogue service, so its name comes from what Load kept.
	return catalogueService;
}

int StreamPage::CheckedServiceId() const
{
	return ui->serviceButtonGroup->checkedId();
}

// Must agree with the fields SaveService writes for the same id, and with the type names Load
// compares. The default case covers the -1 of a group with no checked radio.
const char *StreamPage::CheckedServiceType() const
{
	switch (CheckedServiceId()) {
	case 0:
		return "webrtc_orvex";
	case 1:
		return "rtmp_custom";
	default:
		return "rtmp_common";
	}
}

void StreamPage::PrepareStreamPage()
{
	Ui::VEKBasicSettings &f = *ui;
	// These depend on an account connection, so they start hidden; ShowAccountKey or
	// DisconnectAccount brings some of them back. The casts give the braced list a single element
	// type, which the loop needs to deduce it.
	for (QWidget *w : {(QWidget *)f.connectAccount2, (QWidget *)f.disconnectAccount,
			   (QWidget *)f.bandwidthTestEnable, (QWidget *)f.twitchAddonDropdown,
			   (QWidget *)f.twitchAddonLabel, (QWidget *)f.connectedAccountLabel,
			   (QWidget *)f.connectedAccountText})
		w->setVisible(false);

	// Splits the form's row spacing over the seam between the top form and the page below: a
	// spacing of 6 puts 3 under the top layout and 3 above each stacked page.
	int h = f.topStreamLayout->verticalSpacing() / 2;
	auto setMargin = [](QLayout *layout, bool top, int value) {
		QMargins m = layout->contentsMargins();
		if (top)
			m.setTop(value);
		else
			m.setBottom(value);
		layout->setContentsMargins(m);
	};
	setMargin(f.topStreamLayout, false, h);
	setMargin(f.loginPageLayout, true, h);
	setMargin(f.streamkeyPageLayout, true, h);

	// The position in this list is the value stored as AddonChoice, from 0 for None to 3 for Both.
	// Reordering the items would change the meaning of stored profiles.
	for (const char *item :
	     {"Basic.Settings.Stream.TTVAddon.None", "Basic.Settings.Stream.TTVAddon.BTTV",
	      "Basic.Settings.Stream.TTVAddon.FFZ", "Basic.Settings.Stream.TTVAddon.Both"})
		f.twitchAddonDropdown->addItem(QTStr(item));

	// Slots on one signal run in the order they were connected, so ServiceChosen goes out after
	// the server list and the key link have been renewed for the clicked radio.
	connect(f.serviceButtonGroup, &QButtonGroup::idClicked, this,
		&StreamPage::UpdateServerList);
	connect(f.serviceButtonGroup, &QButtonGroup::idClicked, this, &StreamPage::UpdateKeyLink);
	connect(f.serviceButtonGroup, &QButtonGroup::idClicked, this, &StreamPage::ServiceChosen);
	connect(f.customServer, &QLineEdit::textChanged, this, &StreamPage::UpdateKeyLink);
	connect(f.customServer, &QLineEdit::editingFinished, this, &StreamPage::UpdateKeyLink);
	connect(f.serviceGroupBox, &QGroupBox::clicked, this, &StreamPage::UpdateMoreInfoLink);
}

// Fills the page from the service in use. The order matters: the radio or catalogue name is
// settled first, the server list is built from it, the stored server is then selected in that
// list, and the visible rows are arranged last.
void StreamPage::Load()
{
	Ui::VEKBasicSettings &f = *ui;
	vek_service_t *service = program->Service().GetService();
	const char *type = vek_service_get_type(service);
	VEKData settings(vek_service_get_settings(service), VEKTakeRef());
	// The calls below raise the signals that Track listens to. Until the flag is cleared at the
	// end they mark nothing, and AccountConnected also skips its edit mark.
	loading = true;

	std::string serviceText = vek_data_get_string(settings, "service");
	// A profile whose service settings carry no name gets the WebRTC radio.
	if (serviceText.empty())
		serviceText = WebrtcRadioText;
	const char *server = vek_data_get_string(settings, "server");

	auto chooseRadio = [&]() {
		// Cleared first, so a catalogue name from an earlier load does not survive when a radio
		// matches this time.
		catalogueService.clear();
		for (QAbstractButton *button : f.serviceButtonGroup->buttons()) {
			if (button->text() == QT_UTF8(serviceText.c_str())) {
				button->setChecked(true);
				return;
			}
		}
		/* No radio names it: uncheck both and keep the catalogue name. */
		f.serviceButtonGroup->setExclusive(false);
		// An exclusive group does not let its checked button be unchecked, hence the switch off
		// before this loop and on again after it.
		for (QAbstractButton *button : f.serviceButtonGroup->buttons())
			button->setChecked(false);
		f.serviceButtonGroup->setExclusive(true);
		catalogueService = serviceText;
	};
	auto chooseCodec = [&]() {
		const char *codec = vek_data_get_string(settings, "codec");
		// The codec is stored as the radio's text, so a renamed radio no longer matches older
		// settings. An empty codec leaves the radios as they are.
		for (QAbstractButton *button : f.codecButtonGroup->buttons())
			if (*codec && button->text() == QT_UTF8(codec))
				button->setChecked(true);
	};
	auto chooseProtocol = [&]() {
		const char *protocol = vek_data_get_string(settings, "protocol");
		// An empty protocol selects "Automatic". One the list does not contain gives index -1,
		// which leaves the list without a selection.
		f.streamProtocol->setCurrentIndex(
		    f.streamProtocol->findText(QT_UTF8(*protocol ? protocol : "Automatic"),
					       Qt::MatchExactly | Qt::MatchCaseSensitive));
	};
	auto readWebrtcExtras = [&]() {
		f.simulcastEnable->setChecked(vek_data_get_bool(settings, "simulcast"));
		f.multisourceEnable->setChecked(vek_data_get_bool(settings, "multisource"));
		f.sourceId->setText(QT_UTF8(vek_data_get_string(settings, "sourceId")));
		f.publishApiUrl->setText(QT_UTF8(vek_data_get_string(settings, "publish_api_url")));
	};

	if (strcmp(type, "rtmp_custom") == 0) {
		chooseRadio();
		f.customServer->setText(QT_UTF8(server));
		f.authUsername->setText(QT_UTF8(vek_data_get_string(settings, "username")));
		f.authPw->setText(QT_UTF8(vek_data_get_string(settings, "password")));
		f.useAuth->setChecked(vek_data_get_bool(settings, "use_auth"));
		// The custom RTMP layout hides the codec, room, protocol and remaining fields, but
		// SaveService still writes them from these controls into a new settings object. They are
		// loaded here so that a save keeps their values.
		chooseCodec();
		f.room->setText(QT_UTF8(vek_data_get_string(settings, "room")));
		chooseProtocol();
		readWebrtcExtras();
	} else if (strcmp(type, "rtmp_common") == 0) {
		chooseRadio();
		f.bandwidthTestEnable->setChecked(vek_data_get_bool(settings, "bwtest"));
		// The add-on choice lives in the profile's basic.ini, not in the service settings.
		f.twitchAddonDropdown->setCurrentIndex(
		    (int)config_get_int(program->GetProfileConfig(), "Twitch", "AddonChoice"));
	} else {
		f.room->setText(QT_UTF8(vek_data_get_string(settings, "room")));
		f.authUsername->setText(QT_UTF8(vek_data_get_string(settings, "username")));
		f.authPw->setText(QT_UTF8(vek_data_get_string(settings, "password")));
		chooseCodec();
		chooseProtocol();
		readWebrtcExtras();
		chooseRadio();
		f.customServer->setText(QT_UTF8(*server ? server : StreamEndpoints::DefaultIngest));
		// The box is hidden for WebRTC but still read by SaveService, so use_auth is stored as
		// true along with the user name and password.
		f.useAuth->setChecked(true);
	}

	// Has to follow the choice of radio, since the list is looked up by CheckedServiceText, and
	// has to come before the stored server is searched for below.
	UpdateServerList();

	if (strcmp(type, "rtmp_common") == 0) {
		// Searches the item data, which holds the address, and not the name the operator sees.
		int index = f.server->findData(QT_UTF8(server), Qt::UserRole,
					       Qt::MatchExactly | Qt::MatchCaseSensitive);
		// A stored address the catalogue does not list is added at the top and selected. Otherwise
		// the next save would replace it with another server.
		if (index < 0 && *server) {
			f.server->insertItem(0, QT_UTF8(server), QT_UTF8(server));
			index = 0;
		}
		// With no stored server the first entry is taken.
		f.server->setCurrentIndex(index < 0 ? 0 : index);
	}

	f.key->setText(QT_UTF8(vek_data_get_string(settings, "key")));

	// UpdateServerList has just set this to the current name. Emptying it makes
	// ServiceButtonClicked see a change of service and run ResetServiceFields.
	lastServiceText.clear();
	ServiceButtonClicked(nullptr);
	UpdateKeyLink();
	UpdateMoreInfoLink();
	// Sent while loading is still set, so listeners that adjust tracked controls of other pages in
	// response cause no edit marks.
	emit ServiceChosen();

	f.streamPage->setEnabled(!vek_frontend_streaming_active());
	loading = false;
}

// Builds a new service from the fields and installs it in place of the current one. Returns false,
// with the current service and account untouched, when the service cannot be created.
bool StreamPage::SaveService()
{
	Ui::VEKBasicSettings &f = *ui;
	const int id = CheckedServiceId();
	const char *type = CheckedServiceType();
	// The bindings of the outgoing service are taken over by its replacement, which is created
	// with them below; without this they would be lost on each save.
	VEKData hotkeys(vek_hotkeys_save_service(program->Service().GetService()), VEKTakeRef());
	VEKData settings(vek_data_create(), VEKTakeRef());
	std::string serviceText = CheckedServiceText();

	auto text = [&](const char *key, const QString &value) {
		vek_data_set_string(settings, key, QT_TO_UTF8(value));
	};
	auto flag = [&](const char *key, bool value) { vek_data_set_bool(settings, key, value); };
	auto auth3 = [&]() {
		flag("use_auth", f.useAuth->isChecked());
		text("username", f.authUsername->text());
		text("password", f.authPw->text());
	};
	auto rest = [&]() {
		text("protocol", f.streamProtocol->currentText());
		flag("simulcast", f.simulcastEnable->isChecked());
		flag("multisource", f.multisourceEnable->isChecked());
		text("sourceId", f.sourceId->text());
		text("publish_api_url", f.publishApiUrl->text());
	};
	auto codec = [&]() {
		QAbstractButton *button = f.codecButtonGroup->checkedButton();
		text("codec", button ? button->text() : QString());
	};

	// For a radio this is its text, which is how Load finds the same radio again.
	vek_data_set_string(settings, "service", serviceText.c_str());
	if (id == 0) {
		text("server", f.customServer->text());
		text("room", f.room->text());
		auth3();
		rest();
		codec();
	} else if (id == 1) {
		text("server", f.customServer->text());
		auth3();
		text("room", f.room->text());
		rest();
		codec();
	} else {
		// For a catalogue service the address comes from the selected item's data; the custom
		// server field is ignored.
		text("server", f.server->currentData().toString());
		codec();
	}

	bool bwtest = false;
	if (auth && strcmp(auth->service(), "Twitch") == 0) {
		config_t *config = program->GetProfileConfig();
		// Read before config_set_int, which itself creates the user value. Going from a stored 1
		// to 3 asks for an account reload, while the first choice ever stored does not. The dialog
		// collects the request through TakeAuthReloadPending when it is about to close.
		bool hadChoice = config_has_user_value(config, "Twitch", "AddonChoice");
		int previous = (int)config_get_int(config, "Twitch", "AddonChoice");
		int choice = f.twitchAddonDropdown->currentIndex();
		config_set_int(config, "Twitch", "AddonChoice", choice);
		if (hadChoice && previous != choice)
			authReloadPending = true;
		bwtest = f.bandwidthTestEnable->isChecked();
	}
	flag("bwtest", bwtest);
	text("key", f.key->text());

	// Created before anything is replaced, so a failure leaves the running setup as it was.
	VEKService created(vek_service_create(type, "default_service", settings, hotkeys),
			   VEKTakeRef());
	if (!created) {
		/* Nothing installed; say so rather than look saved. */
		blog(LOG_WARNING, "Settings: could not create a service of type '%s'", type);
		VEKMessageBox::warning(dialog, QTStr("Basic.Settings"),
				       QTStr("Basic.Settings.Stream.ServiceFailed").arg(type));
		return false;
	}
	program->Service().SetService(created);
	program->Service().SaveService();
	// Up to here a login is known to this page alone. A null auth, as after switching to a service
	// the account does not belong to, drops the program's connection, hence the null check that
	// follows.
	program->SetAuth(auth);
	if (program->GetAuth())
		program->Outputs().SetBroadcastFlowEnabled(program->GetAuth()->broadcastFlow());
	else
		program->Outputs().SetBroadcastFlowEnabled(false);
	return true;
}

// Describes the unsaved fields as a service without installing it: the type, server and key, plus
// the name for a catalogue service. It gets no hotkeys, and the result is null when creation
// fails.
VEKService StreamPage::SpawnTempService()
{
	VEKData settings(vek_data_create(), VEKTakeRef());
	if (CheckedServiceId() < 0) {
		vek_data_set_string(settings, "service", catalogueService.c_str());
		vek_data_set_string(settings, "server",
				    QT_TO_UTF8(ui->server->currentData().toString()));
	} else {
		vek_data_set_string(settings, "server",
				    QT_TO_UTF8(ui->customServer->text().trimmed()));
	}
	vek_data_set_string(settings, "key", QT_TO_UTF8(ui->key->text()));
	return VEKService(
	    vek_service_create(CheckedServiceType(), "temp_service", settings, nullptr),
	    VEKTakeRef());
}

VEKService StreamPage::CurrentStreamService()
{
	if (changed)
		return SpawnTempService();
	// The store lends this pointer, so the handle is made without VEKTakeRef and does not adopt
	// the store's reference.
	return VEKService(program->Service().GetService());
}

bool StreamPage::StreamUsesRtmp()
{
	if (CheckedServiceId() == 1)
		return ui->customServer->text().startsWith("rtmp");
	VEKService temp = SpawnTempService();
	const char *output = temp ? vek_service_get_output_type(temp) : nullptr;
	// A service that cannot be created or names no output type counts as RTMP.
	return !output || strcmp(output, "rtmp_output") == 0;
}

// Arranges the form for the service now selected. The argument is ignored and the state is read
// from the button group, which lets Load call this with null. Common fields are hidden first, then
// one of three layouts is applied, and the account's controls are adjusted last.
void StreamPage::ServiceButtonClicked(QAbstractButton *)
{
	Ui::VEKBasicSettings &f = *ui;
	const std::string name = CheckedServiceText();
	const int id = CheckedServiceId();

	for (QWidget *w : {(QWidget *)f.disconnectAccount, (QWidget *)f.bandwidthTestEnable,
			   (QWidget *)f.twitchAddonDropdown, (QWidget *)f.twitchAddonLabel})
		w->setVisible(false);
	if (lastServiceText != name)
		ResetServiceFields(name, loading);

	f.useAuth->setVisible(false);
	f.authUsernameLabel->setVisible(id == 0);
	f.authUsername->setVisible(id == 0);
	f.authPwLabel->setVisible(false);
	f.authPwWidget->setVisible(false);

	QFormLayout *rows = f.streamkeyPageLayout;
	auto hide = [](std::initializer_list<QWidget *> widgets) {
		for (QWidget *w : widgets)
			w->setVisible(false);
	};
	if (id == 1) {
		MoveRow(rows, f.serverLabel, f.serverStackedWidget, 1);
		f.serverLabel->setText("Server");
		f.serverLabel->setVisible(true);
		// Index 1 is the typed server address and index 0 the catalogue's list, matching the field
		// SaveService reads in each case.
		f.serverStackedWidget->setCurrentIndex(1);
		f.serverStackedWidget->setVisible(true);
		f.streamKeyLabel->setVisible(true);
		f.streamKeyWidget->setVisible(true);
		hide({f.roomLabel, f.room, f.codecLabel, f.h264RadioButton, f.vp8RadioButton,
		      f.vp9RadioButton, f.av1RadioButton, f.codecGroupBox, f.streamProtocolLabel,
		      f.streamProtocol, f.streamingAdvancedSettingsButton, f.simulcastEnable,
		      f.multisourceLabel, f.multisourceEnable, f.sourceIdLabel, f.sourceId,
		      f.publishApiUrlLabel, f.publishApiUrl});
	} else if (id == 0) {
		f.streamKeyLabel->setVisible(false);
		f.streamKeyWidget->setVisible(false);
		f.serverStackedWidget->setCurrentIndex(1);

		// The labels and the visible rows follow the service's own property sheet. If there is no
		// sheet, prop returns null, the labels become empty and the rows that depend on it are
		// hidden.
		Properties sheet(vek_get_service_properties("webrtc_orvex"));
		auto prop = [&](const char *name) {
			return sheet ? vek_properties_get(sheet.get(), name) : nullptr;
		};
		auto visible = [](vek_property_t *p) { return p && vek_property_visible(p); };
		auto description = [](vek_property_t *p) {
			return p ? QT_UTF8(vek_property_description(p)) : QString();
		};
		vek_property_t *server = prop("server"), *room = prop("room"),
			       *username = prop("username"), *password = prop("password"),
			       *codec = prop("codec"), *protocol = prop("protocol");
		f.serverLabel->setText(description(server));
		f.roomLabel->setText(description(room));
		f.authUsernameLabel->setText(description(username));
		f.authPwLabel->setText(description(password));

		struct Row {
			vek_property_t *prop;
			QWidget *label;
			QWidget *field;
		};
		// The row number advances only for visible properties, so there are no gaps: with server
		// and username visible but room hidden, they land in rows 1 and 2.
		int row = 1;
		for (const Row &r : {Row{server, f.serverLabel, f.serverStackedWidget},
				     Row{room, f.roomLabel, f.room},
				     Row{username, f.authUsernameLabel, f.authUsername},
				     Row{password, f.authPwLabel, f.authPwWidget},
				     Row{protocol, f.streamProtocolLabel, f.streamProtocol}}) {
			if (visible(r.prop))
				MoveRow(rows, r.label, r.field, row++);
			r.label->setVisible(visible(r.prop));
			r.field->setVisible(visible(r.prop));
		}
		for (QWidget *w : {(QWidget *)f.codecLabel, (QWidget *)f.h264RadioButton,
				   (QWidget *)f.vp8RadioButton, (QWidget *)f.vp9RadioButton,
				   (QWidget *)f.av1RadioButton})
			w->setVisible(visible(codec));
		for (QWidget *w :
		     {(QWidget *)f.codecGroupBox, (QWidget *)f.streamingAdvancedSettingsButton,
		      (QWidget *)f.multisourceLabel, (QWidget *)f.multisourceEnable,
		      (QWidget *)f.sourceIdLabel, (QWidget *)f.sourceId})
			w->setVisible(true);
		// Simulcast stays hidden until the advanced settings button shows it; see
		// AdvancedStreamingSettingsChanged.
		hide({f.simulcastEnable, f.publishApiUrlLabel, f.publishApiUrl});
	} else {
		/* A catalogue service: its server list and key. */
		f.authUsernameLabel->setText("Username");
		// The WebRTC layout replaces these labels with property descriptions, so the plain texts
		// are put back.
		f.authPwLabel->setText("Password");
		// The target rows ascend, so each insertion lands below the rows already placed and does
		// not push them down.
		MoveRow(rows, f.serverLabel, f.serverStackedWidget, 1);
		MoveRow(rows, f.streamKeyLabel, f.streamKeyWidget, 2);
		// Without a label the check box spans both columns.
		MoveRow(rows, nullptr, f.useAuth, 3);
		MoveRow(rows, f.authUsernameLabel, f.authUsername, 4);
		MoveRow(rows, f.authPwLabel, f.authPwWidget, 5);
		MoveRow(rows, f.streamProtocolLabel, f.streamProtocol, 7);
		f.serverLabel->setText(QTStr("Basic.AutoConfig.StreamPage.Server"));
		f.serverStackedWidget->setCurrentIndex(0);
		for (QWidget *w : {(QWidget *)f.serverLabel, (QWidget *)f.serverStackedWidget,
				   (QWidget *)f.streamKeyLabel, (QWidget *)f.streamKeyWidget})
			w->setVisible(true);
		hide({f.authUsernameLabel,
		      f.authUsername,
		      f.roomLabel,
		      f.room,
		      f.streamProtocolLabel,
		      f.streamProtocol,
		      f.codecLabel,
		      f.h264RadioButton,
		      f.vp8RadioButton,
		      f.vp9RadioButton,
		      f.av1RadioButton,
		      f.codecGroupBox,
		      f.streamingAdvancedSettingsButton,
		      f.simulcastEnable,
		      f.multisourceLabel,
		      f.multisourceEnable,
		      f.sourceIdLabel,
		      f.sourceId,
		      f.publishApiUrlLabel,
		      f.publishApiUrl});
	}

	// The page keeps the program's account only if its service name occurs within the selected
	// name, so an account for "restream.io" would also match "restream.io - RTMP". For other
	// services the page has no account, though the program keeps its own until a save.
	auth.reset();
	if (program->GetAuth() && name.find(program->GetAuth()->service()) != std::string::npos) {
		auth = program->GetAuth();
		// Has to come after the layouts above, because it hides the key row that the catalogue
		// layout has just shown.
		AccountConnected();
	}
}

void StreamPage::ResetServiceFields(const std::string &service, bool isLoading)
{
	Ui::VEKBasicSettings &f = *ui;
	/* No browser panels in this program: only the external branch and the
	 * plain one apply. */
	if (Auth::External(service)) {
		// A service that logs in through the external browser starts without the key row or the
		// connect controls.
		for (QWidget *w : {(QWidget *)f.streamKeyWidget, (QWidget *)f.streamKeyLabel,
				   (QWidget *)f.connectAccount2, (QWidget *)f.useStreamKeyAdv})
			w->setVisible(false);
	} else {
		(void)isLoading;
		f.connectAccount2->setVisible(false);
		f.useStreamKeyAdv->setVisible(false);
	}
	f.streamStackWidget->setCurrentIndex(1);
	f.connectedAccountLabel->setVisible(false);
	f.connectedAccountText->setVisible(false);
	f.disconnectAccount->setVisible(false);
}

// Refills the list from the catalogue, with the name as the visible text and the address as item
// data. A service without a server list leaves it empty.
void StreamPage::UpdateServerList()
{
	lastServiceText = CheckedServiceText();
	CatalogueLookup lookup(lastServiceText);
	ui->server->clear();
	vek_property_t *servers =
	    lookup.sheet ? vek_properties_get(lookup.sheet.get(), "server") : nullptr;
	size_t count = servers ? vek_property_list_item_count(servers) : 0;
	for (size_t i = 0; i < count; i++)
		ui->server->addItem(QT_UTF8(vek_property_list_item_name(servers, i)),
				    QT_UTF8(vek_property_list_item_string(servers, i)));
}

void StreamPage::UpdateKeyLink()
{
	Ui::VEKBasicSettings &f = *ui;
	const std::string name = CheckedServiceText();
	std::string link = CatalogueLookup(name).Text("stream_key_link");
	// The server text survives a switch to another service, so the id is checked too; the producer
	// link is meant for a custom server only.
	if (f.customServer->text().contains(StreamEndpoints::FacebookCdnDomain) &&
	    CheckedServiceId() == 1)
		link = StreamEndpoints::FacebookProducerLink;

	f.streamKeyLabel->setText(QTStr(name == "Dacast"
					    ? "Basic.AutoConfig.StreamPage.EncoderKey"
					    : "Basic.AutoConfig.StreamPage.StreamKey"));
	if (link.empty()) {
		f.getStreamKeyButton->setVisible(false);
	} else {
		f.getStreamKeyButton->setTargetUrl(QUrl(QT_UTF8(link.c_str())));
		f.getStreamKeyButton->setVisible(true);
	}
}

// Works from the catalogue name kept by Load, not from the checked radio's text. A custom server
// has no such link, and an empty link hides the button.
void StreamPage::UpdateMoreInfoLink()
{
	Ui::VEKBasicSettings &f = *ui;
	if (CheckedServiceId() == 1) {
		f.moreInfoButton->setVisible(false);
		return;
	}
	/* The WebRTC radio names no catalogue service; a catalogue profile
	 * does. */
	std::string link = CatalogueLookup(catalogueService).Text("more_info_link");
	if (link.empty()) {
		f.moreInfoButton->setVisible(false);
	} else {
		f.moreInfoButton->setTargetUrl(QUrl(QT_UTF8(link.c_str())));
		f.moreInfoButton->setVisible(true);
	}
}

void StreamPage::ConnectAccount()
{
	const std::string service = CheckedServiceText();
	// Old cookies go first, so the login does not pick up an earlier session.
	OAuth::DeleteCookies(service);
	// The account stays with this page until SaveService hands it to the program.
	auth = OAuth::Login(dialog, service);
	if (auth) {
		AccountConnected();
		ui->useStreamKeyAdv->setVisible(false);
	}
}

void StreamPage::AccountConnected()
{
	Auth::Type type = Auth::AuthType(CheckedServiceText());
	if (type == Auth::Type::OAuth_StreamKey || type == Auth::Type::OAuth_LinkedAccount)
		ShowAccountKey();
	// ServiceButtonClicked also comes here during Load for an account that is already connected,
	// and that is not an edit.
	if (!loading)
		MarkEdited();
}

// With an account connected the key row and the connect controls give way to the disconnect
// button. The bandwidth test and the add-on list appear for Twitch only; for another service the
// test is unticked, so no earlier tick lingers.
void StreamPage::ShowAccountKey()
{
	Ui::VEKBasicSettings &f = *ui;
	if (auth) {
		for (QWidget *w :
		     {(QWidget *)f.streamKeyWidget, (QWidget *)f.streamKeyLabel,
		      (QWidget *)f.connectAccount2, (QWidget *)f.useStreamKeyAdv,
		      (QWidget *)f.connectedAccountLabel, (QWidget *)f.connectedAccountText})
			w->setVisible(false);
		f.disconnectAccount->setVisible(true);
		if (strcmp(auth->service(), "Twitch") == 0) {
			f.bandwidthTestEnable->setVisible(true);
			f.twitchAddonLabel->setVisible(true);
			f.twitchAddonDropdown->setVisible(true);
		} else {
			f.bandwidthTestEnable->setChecked(false);
		}
	}
	f.streamStackWidget->setCurrentIndex(1);
}

void StreamPage::DisconnectAccount()
{
	Ui::VEKBasicSettings &f = *ui;
	auto answer = VEKMessageBox::question(
	    dialog, QTStr("Basic.AutoConfig.StreamPage.DisconnectAccount.Confirm.Title"),
	    QTStr("Basic.AutoConfig.StreamPage.DisconnectAccount.Confirm.Text"));
	if (answer == QMessageBox::No)
		return;
	// Unlike a login, which waits for the save, disconnecting reaches the program at once.
	program->SetAuth(nullptr);
	auth.reset();
	program->Outputs().SetBroadcastFlowEnabled(false);
	OAuth::DeleteCookies(CheckedServiceText());
	f.streamKeyWidget->setVisible(true);
	f.streamKeyLabel->setVisible(true);
	f.bandwidthTestEnable->setChecked(false);
	f.connectAccount2->setVisible(true);
	for (QWidget *w : {(QWidget *)f.disconnectAccount, (QWidget *)f.bandwidthTestEnable,
			   (QWidget *)f.twitchAddonDropdown, (QWidget *)f.twitchAddonLabel,
			   (QWidget *)f.connectedAccountLabel, (QWidget *)f.connectedAccountText})
		w->setVisible(false);
	// Clearing a key that had text raises textChanged, which marks the page edited.
	f.key->clear();
}

void StreamPage::UseAuthToggled(bool checked)
{
	// The box is saved for WebRTC too, and Load ticks it there, but the rows it shows and hides
	// this way belong to a custom server.
	if (CheckedServiceId() != 1)
		return;
	ui->authUsernameLabel->setVisible(checked);
	ui->authUsername->setVisible(checked);
	ui->authPwLabel->setVisible(checked);
	ui->authPwWidget->setVisible(checked);
}

void StreamPage::AdvancedStreamingSettingsChanged()
{
	// isVisibleTo asks whether the box would show if the page were on screen. isVisible would say
	// false whenever the page itself is hidden, and the flip would go wrong.
	ui->simulcastEnable->setVisible(!ui->simulcastEnable->isVisibleTo(ui->streamPage));
}

void StreamPage::VideoCodecChanged()
{
	if (ui->simulcastEnable->isChecked())
		CheckSimulcastCodec();
}

void StreamPage::CheckSimulcastCodec()
{
	QAbstractButton *codec = ui->codecButtonGroup->checkedButton();
	// Simulcast is left alone when no codec is checked or the codec is neither of these two. The
	// comparison uses the radios' texts, so it depends on their wording.
	if (!codec || (codec->text() != "VP9" && codec->text() != "AV1"))
		return;
	QToolTip::showText(
	    QCursor::pos(),
	    tr("Error: Simulcast is not applicable to %1\nDisabling simulcast").arg(codec->text()),
	    dialog);
	// setChecked does not raise clicked, so this does not lead back into VideoCodecChanged.
	ui->simulcastEnable->setChecked(false);
}
