/* The custom browser docks: one page each, created at start-up from the
 * global configuration and stored back at close; the browser module and the
 * profiles' cookie stores. UI thread. */

#include "main-window/browser-docks.hpp"
#include "main-window/program-context.hpp"
#include "main-window/browser-panel.hpp"
#include "main-window/window-layout.hpp"
#include "dialogs/browser-dock.hpp"
#include "dialogs/extra-browsers.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include <util/bmem.h>
#include <util/platform.h>
#include <vek-module.h>

#include <nlohmann/json.hpp>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QUuid>

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>

using nlohmann::json;

namespace
{

// Gives 32 hex digits without braces or hyphens, the form to which AddExtraBrowserDock also
// reduces a stored uuid.
QString NewDockUuid()
{
	return QUuid::createUuid().toString(QUuid::Id128);
}

// A missing key or a value that is not a string gives an empty text, so a damaged entry does not
// make the conversion throw.
std::string JsonText(const json &object, const char *key)
{
	auto it = object.find(key);
	return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/* Shared ownership of a Qt object that Qt may already have deleted with its
 * parent: the last reference deletes it only while it lives. */
template <typename T> std::shared_ptr<T> Guarded(T *object)
{
	// The deleter ignores the raw pointer it is handed, which may dangle, and asks the QPointer,
	// which is null once Qt has destroyed the object; deleting null does nothing.
	return std::shared_ptr<T>(object,
				  [guard = QPointer<T>(object)](T *) { delete guard.data(); });
}

/* Seeded once, from the system's random device. */
std::mt19937_64 &CookieIdEngine()
{
	static std::mt19937_64 engine(std::random_device{}());
	return engine;
}

std::string CookieStoreName(const std::string &id)
{
	return "vek_profile_cookies/" + id;
}

/* The store's folder as the browser module names it, or empty. */
QString CookieStorePath(vek_browser_qcef *browser, const std::string &id)
{
	char *path = browser->get_cookie_path(browser->data, CookieStoreName(id).c_str());
	QString result = path ? QT_UTF8(path) : QString();
	bfree(path);
	return result;
}

} // namespace

std::string NewPanelCookieId()
{
	// A 64-bit value has at most 16 hex digits, which fit the buffer with the terminator.
	char id[32];
	snprintf(id, sizeof(id), "%16" PRIX64, (uint64_t)CookieIdEngine()());
	return id;
}

// Gives a popped-out Twitch dashboard page the referrer of the channel's own dashboard. For an
// address with /popout/some_channel/dashboard/live after the host, the search skips the slash
// behind popout, takes the text up to the next slash, some_channel, and appends it and
// /dashboard/live to kTwitchSite. Other addresses give an empty script, which AddExtraBrowserDock
// does not set.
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
	// The channel is pasted into a quoted script string, where a quote mark would end the text
	// early, so only letters, digits and underscores pass. The unsigned type matters, as isalnum
	// is undefined for negative values.
	for (unsigned char c : channel)
		if (!isalnum(c) && c != '_')
			return std::string();
	return "Object.defineProperty(document, 'referrer', { get: () => '" +
	       std::string(kTwitchSite) + channel + "/dashboard/live'});";
}

BrowserDocks::BrowserDocks(ProgramContext &context, QMainWindow *mainWindow, QMenu *docksMenu)
    : context(context), mainWindow(mainWindow), docksMenu(docksMenu)
{
}

BrowserDocks::~BrowserDocks() = default;

void BrowserDocks::FindBrowserModule()
{
	// Reset first, so that each early return leaves DockBrowser falling back on PageViewStandIn.
	SetModule(nullptr);
	vek_module_t *module = vek_get_module("vek-browser");
	if (!module)
		return;
	auto create = reinterpret_cast<vek_browser_create_qcef_t>(
	    os_dlsym(vek_get_module_lib(module), "vek_browser_create_qcef"));
	if (create)
		SetModule(create());
}

void BrowserDocks::SetModule(vek_browser_qcef *module)
{
	browserModule = module;
	// -1 means not looked up yet; a cached version belongs to the module before and must not
	// outlive it.
	browserVersion = -1;
}

vek_browser_qcef *BrowserDocks::DockBrowser() const
{
	return browserModule ? browserModule : PageViewStandIn();
}

int BrowserDocks::BrowserVersion()
{
	/* The stand-in has none of the later operations. */
	if (!browserModule)
		return 0;
	if (browserVersion < 0)
		browserVersion = LookUpBrowserModuleVersion();
	return browserVersion;
}

// Creates a dock with its page and enters it in the three lists. An empty uuid gets a new one.
// With firstCreate the dock floats over the window's centre and is shown; otherwise, as at
// loading, it is only docked at the right.
void BrowserDocks::AddExtraBrowserDock(const QString &title, const QString &url,
				       const QString &uuid, bool firstCreate)
{
	auto *dock = new BrowserDock(this, mainWindow);
	dock->setAttribute(Qt::WA_NativeWindow);

	QString id = uuid.isEmpty() ? NewDockUuid() : uuid;
	id.remove('{').remove('}').remove('-');
	dock->setProperty("uuid", id);
	// Named after the uuid and not the title, so that docks with equal titles stay distinct.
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
	// The module may give no widget; the dock is then still added and listed, without a page.
	if (widget) {
		dock->SetBrowserWidget(widget);
		const std::string script = DockStartScript(address);
		if (!script.empty())
			browser->set_start_script(browser->data, widget, script.c_str());
	}

	mainWindow->addDockWidget(Qt::RightDockWidgetArea, dock);

	QAction *action;
	if (firstCreate) {
		dock->setFloating(true);
		// With the window at (100, 100) and 800 by 600 in size the centre is (500, 400), and a
		// dock of 460 by 600 moves to (270, 100).
		const QPoint center =
		    mainWindow->pos() + QPoint((int)std::lround(mainWindow->width() / 2.0),
					       (int)std::lround(mainWindow->height() / 2.0));
		dock->move(center - QPoint((int)std::lround(dock->width() / 2.0),
					   (int)std::lround(dock->height() / 2.0)));
		dock->show();
		action = layout->AddDockWidget(dock);
		// The dock is already shown, so the action takes its check mark without signalling a
		// change.
		QSignalBlocker block(action);
		action->setChecked(true);
	} else {
		action = layout->AddDockWidget(dock);
	}

	// The docks, actions and addresses share one index, so every insertion or removal has to touch
	// all three lists.
	extraBrowserDocks.push_back(Guarded<QDockWidget>(dock));
	extraBrowserDockActions.push_back(Guarded(action));
	extraBrowserDockUrls << url;
}

void BrowserDocks::LoadExtraBrowserDocks()
{
	const char *saved =
	    config_get_string(App()->GlobalConfig(), "BasicWindow", "ExtraBrowserDocks");
	if (!saved)
		return;
	// With exceptions turned off, text that does not parse comes back as a discarded value, and no
	// docks are loaded.
	json array = json::parse(saved, nullptr, false);
	if (array.is_discarded() || !array.is_array())
		return;
	if (!array.empty())
		docksMenu->addSeparator();
	for (const json &entry : array) {
		if (!entry.is_object())
			continue;
		AddExtraBrowserDock(QString::fromStdString(JsonText(entry, "title")),
				    QString::fromStdString(JsonText(entry, "url")),
				    QString::fromStdString(JsonText(entry, "uuid")), false);
	}
}

void BrowserDocks::SaveExtraBrowserDocks()
{
	json array = json::array();
	for (size_t i = 0; i < extraBrowserDocks.size(); i++) {
		QDockWidget *dock = extraBrowserDocks[i].get();
		array.push_back({{"title", dock->windowTitle().toStdString()},
				 {"url", extraBrowserDockUrls[(qsizetype)i].toStdString()},
				 {"uuid", dock->property("uuid").toString().toStdString()}});
	}
	// Invalid UTF-8 in a title or address is replaced; by default dump would throw on it and
	// nothing would be stored.
	config_set_string(App()->GlobalConfig(), "BasicWindow", "ExtraBrowserDocks",
			  array.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
}

void BrowserDocks::ManageExtraBrowserDocks()
{
	if (!extraBrowsers)
		extraBrowsers = new VEKExtraBrowsers(mainWindow, this);
	extraBrowsers->show();
	extraBrowsers->raise();
}

void BrowserDocks::DeleteDialog()
{
	delete extraBrowsers.data();
}

void BrowserDocks::ClearExtraBrowserDocks()
{
	extraBrowserDockUrls.clear();
	extraBrowserDockActions.clear();
	extraBrowserDocks.clear();
}

void BrowserDocks::UpdateDock(size_t index, const QString &title, const QString &url)
{
	if (index >= extraBrowserDocks.size())
		return;
	QDockWidget *dock = extraBrowserDocks[index].get();
	dock->setWindowTitle(title);
	dock->setObjectName(title + "_extraBrowser");
	extraBrowserDockActions[index]->setText(title);
	// A change of title alone ends here, so the page is not loaded again.
	if (url == extraBrowserDockUrls[(qsizetype)index])
		return;
	QWidget *widget = static_cast<BrowserDock *>(dock)->BrowserWidget();
	if (widget) {
		vek_browser_qcef *browser = DockBrowser();
		browser->set_page_url(browser->data, widget, url.toUtf8().constData());
	}
	extraBrowserDockUrls[(qsizetype)index] = url;
}

// An index out of range is ignored. Later docks move down by one: after removing 1 of 0, 1, 2 the
// last dock answers to 1, so indexes kept by a caller go stale.
void BrowserDocks::RemoveDock(size_t index)
{
	if (index >= extraBrowserDocks.size())
		return;
	extraBrowserDockActions.erase(extraBrowserDockActions.begin() + (ptrdiff_t)index);
	extraBrowserDockUrls.removeAt((qsizetype)index);
	extraBrowserDocks.erase(extraBrowserDocks.begin() + (ptrdiff_t)index);
}

void BrowserDocks::EnsurePanelCookieId()
{
	config_t *config = context.GetProfileConfig();
	// An id that the profile already has is kept, since a new one would point it at another cookie
	// store.
	if (!config_has_user_value(config, "Panels", "CookieId"))
		config_set_string(config, "Panels", "CookieId", NewPanelCookieId().c_str());
}

// Splits the cookies between the current profile and its copy. With the current id A and a new id
// B, the files of A are copied to B, then newConfig receives A and the current profile moves to B.
// The ids are exchanged even if there was no folder to copy; without the browser module nothing
// happens.
void BrowserDocks::DuplicatePanelCookieProfile(config_t *newConfig)
{
	if (!browserModule)
		return;
	config_t *profile = context.GetProfileConfig();
	const char *current = config_get_string(profile, "Panels", "CookieId");
	std::string oldId = current ? current : "";
	std::string newId = NewPanelCookieId();

	QString oldFolder = CookieStorePath(browserModule, oldId);
	QString newFolder = CookieStorePath(browserModule, newId);
	QDir oldDir(oldFolder);
	if (!oldFolder.isEmpty() && !newFolder.isEmpty() && oldDir.exists()) {
		QDir().mkpath(newFolder);
		// Only files directly in the folder are copied, not its subfolders, and QFile::copy does
		// not overwrite a file that exists.
		for (const QFileInfo &file : oldDir.entryInfoList(QDir::Files, QDir::Unsorted))
			QFile::copy(file.filePath(), newFolder + "/" + file.fileName());
	}

	config_set_string(newConfig, "Panels", "CookieId", oldId.c_str());
	config_set_string(profile, "Panels", "CookieId", newId.c_str());
}
