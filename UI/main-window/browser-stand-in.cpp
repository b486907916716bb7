/* The custom docks' page view when no browser module is loaded. UI thread. */

#include "main-window/browser-panel.hpp"

#include <QTextBrowser>
#include <QUrl>

namespace
{

QTextBrowser *PageView(void *widget)
{
	return static_cast<QTextBrowser *>(static_cast<QWidget *>(widget));
}

void SetPageUrl(void *, void *widget, const char *url)
{
	QTextBrowser *view = PageView(widget);
	const QString address = QString::fromUtf8(url);
	QUrl parsed(address);
	const bool local = parsed.isLocalFile() || (!address.isEmpty() && address.startsWith('/'));
	if (local) {
		view->setSource(parsed.isLocalFile() ? parsed : QUrl::fromLocalFile(address));
		return;
	}
	/* Pages from the network need a browser: hand them to the desktop's. */
	view->setOpenExternalLinks(true);
	view->setHtml(
	    QString("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), address.toHtmlEscaped()));
}

void *CreateWidget(void *, void *parent, const char *url, void *)
{
	auto *view = new QTextBrowser(static_cast<QWidget *>(parent));
	view->setObjectName("pageView");
	view->setReadOnly(true);
	view->setFrameShape(QFrame::NoFrame);
	SetPageUrl(nullptr, view, url);
	return static_cast<QWidget *>(view);
}

/* Kept for the operator's eyes only: no script runs here. */
void SetStartScript(void *, void *widget, const char *script)
{
	PageView(widget)->setProperty("startScript", QString::fromUtf8(script));
}

void AllowPopups(void *, void *widget, bool allow)
{
	PageView(widget)->setProperty("popupsAllowed", allow);
}

void ClosePage(void *, void *widget)
{
	PageView(widget)->clear();
}

vek_browser_qcef standIn = {nullptr,        nullptr,     CreateWidget, SetPageUrl,
			    SetStartScript, AllowPopups, ClosePage};

} // namespace

vek_browser_qcef *PageViewStandIn()
{
	return &standIn;
}
