/* The custom browser docks: one page each, created at start-up from the
 * global configuration and stored back at close. UI thread. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "main-window/browser-panel.hpp"
#include "dialogs/browser-dock.hpp"
#include "dialogs/extra-browsers.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include <nlohmann/json.hpp>

#include <QUuid>

#include <cctype>
#include <cmath>

using nlohmann::json;

namespace
{

QString NewDockUuid()
{
	return QUuid::createUuid().toString(QUuid::Id128);
}

std::string JsonText(const json &object, const char *key)
{
	auto it = object.find(key);
	return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/* Shared ownership of a Qt object that Qt may already have deleted with its
 * parent: the last reference deletes it only while it lives. */
template <typename T> std::shared_ptr<T> Guarded(T *object)
{
	return std::shared_ptr<T>(object,
				  [guard = QPointer<T>(object)](T *) { delete guard.data(); });
}

} // namespace

std::string DockStartScript(const std::string &url)
{
	const std::string popout = std::string(kTwitchHost) + "/popout";
	size_t at = url.find(popout);
	if (at == std::string::npos || url.find("dashboard/live") == std::string::npos)
		return std::string();
	size_t start = at + popout.size();
	if (start < url.size() && url[start] == '/')
		start++;
	const std::string channel = url.substr(start, url.find('/', start) - start);
	if (channel.empty())
		return std::string();
	for (unsigned char c : channel)
		if (!isalnum(c) && c != '_')
			return std::string();
	return "Object.defineProperty(document, 'referrer', { get: () => '" +
	       std::string(kTwitchSite) + channel + "/dashboard/live'});";
}

vek_browser_qcef *VEKBasic::DockBrowser() const
{
	return browserModule ? browserModule : PageViewStandIn();
}

int VEKBasic::BrowserVersion()
{
	/* The stand-in has none of the later operations. */
	if (!browserModule)
		return 0;
	if (browserVersion < 0)
		browserVersion = LookUpBrowserModuleVersion();
	return browserVersion;
}

void VEKBasic::AddExtraBrowserDock(const QString &title, const QString &url, const QString &uuid,
				   bool firstCreate)
{
	auto *dock = new BrowserDock(this);
	dock->setAttribute(Qt::WA_NativeWindow);

	QString id = uuid.isEmpty() ? NewDockUuid() : uuid;
	id.remove('{').remove('}').remove('-');
	dock->setProperty("uuid", id);
	dock->setObjectName(id + "_extraBrowser");
	dock->resize(460, 600);
	dock->setMinimumSize(80, 80);
	dock->setWindowTitle(title);
	dock->setAllowedAreas(Qt::AllDockWidgetAreas);

	vek_browser_qcef *browser = DockBrowser();
	const std::string address = url.toStdString();
	auto *widget = static_cast<QWidget *>(
	    browser->create_browser_widget(browser->data, dock, address.c_str(), nullptr));
	if (widget && BrowserVersion() >= 1)
		browser->allow_popups(browser->data, widget, true);
	if (widget) {
		dock->SetBrowserWidget(widget);
		const std::string script = DockStartScript(address);
		if (!script.empty())
			browser->set_start_script(browser->data, widget, script.c_str());
	}

	addDockWidget(Qt::RightDockWidgetArea, dock);

	QAction *action;
	if (firstCreate) {
		dock->setFloating(true);
		const QPoint center = pos() + QPoint((int)std::lround(width() / 2.0),
						     (int)std::lround(height() / 2.0));
		dock->move(center - QPoint((int)std::lround(dock->width() / 2.0),
					   (int)std::lround(dock->height() / 2.0)));
		dock->show();
		action = AddDockWidget(dock);
		QSignalBlocker block(action);
		action->setChecked(true);
	} else {
		action = AddDockWidget(dock);
	}

	extraBrowserDocks.push_back(Guarded<QDockWidget>(dock));
	extraBrowserDockActions.push_back(Guarded(action));
	extraBrowserDockUrls << url;
}

void VEKBasic::LoadExtraBrowserDocks()
{
	const char *saved =
	    config_get_string(App()->GlobalConfig(), "BasicWindow", "ExtraBrowserDocks");
	if (!saved)
		return;
	json array = json::parse(saved, nullptr, false);
	if (array.is_discarded() || !array.is_array())
		return;
	if (!array.empty())
		ui->menuDocks->addSeparator();
	for (const json &entry : array) {
		if (!entry.is_object())
			continue;
		AddExtraBrowserDock(QString::fromStdString(JsonText(entry, "title")),
				    QString::fromStdString(JsonText(entry, "url")),
				    QString::fromStdString(JsonText(entry, "uuid")), false);
	}
}

void VEKBasic::SaveExtraBrowserDocks()
{
	json array = json::array();
	for (size_t i = 0; i < extraBrowserDocks.size(); i++) {
		QDockWidget *dock = extraBrowserDocks[i].get();
		array.push_back({{"title", dock->windowTitle().toStdString()},
				 {"url", extraBrowserDockUrls[(qsizetype)i].toStdString()},
				 {"uuid", dock->property("uuid").toString().toStdString()}});
	}
	config_set_string(App()->GlobalConfig(), "BasicWindow", "ExtraBrowserDocks",
			  array.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
}

void VEKBasic::ManageExtraBrowserDocks()
{
	if (!extraBrowsers)
		extraBrowsers = new VEKExtraBrowsers(this);
	extraBrowsers->show();
	extraBrowsers->raise();
}

void VEKBasic::ClearExtraBrowserDocks()
{
	extraBrowserDockUrls.clear();
	extraBrowserDockActions.clear();
	extraBrowserDocks.clear();
}
