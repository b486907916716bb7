#include "widgets/buttons.hpp"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>

namespace
{

/* Width of the menu area at the right edge. */
constexpr int menu_area = 30;

} // namespace

void MenuButton::keyPressEvent(QKeyEvent *event)
{
	if (menu()) {
		switch (event->key()) {
		case Qt::Key_Space:
		case Qt::Key_Down:
			showMenu();
			return;
		case Qt::Key_Return:
		case Qt::Key_Enter:
			emit clicked();
			return;
		default:
			break;
		}
	}
	QPushButton::keyPressEvent(event);
}

/* The base press would open the menu (a button with a menu opens it when
 * pressed), so the button part is pressed and clicked here. */
void MenuButton::mousePressEvent(QMouseEvent *event)
{
	if (!menu()) {
		QPushButton::mousePressEvent(event);
		return;
	}
	if (width() - event->position().x() <= menu_area) {
		showMenu();
		return;
	}
	if (event->button() == Qt::LeftButton) {
		menuPress = true;
		setDown(true);
		event->accept();
	}
}

void MenuButton::mouseReleaseEvent(QMouseEvent *event)
{
	if (!menuPress) {
		QPushButton::mouseReleaseEvent(event);
		return;
	}
	menuPress = false;
	setDown(false);
	if (event->button() == Qt::LeftButton && hitButton(event->position().toPoint()))
		emit clicked();
}

bool IsWebUrl(const QString &url)
{
	QUrl parsed(url, QUrl::StrictMode);
	return parsed.isValid() && (parsed.scheme() == "http" || parsed.scheme() == "https");
}

void UrlPushButton::setTargetUrl(QUrl url)
{
	m_targetUrl = url;
	setToolTip(url.toString());
}

void UrlPushButton::mousePressEvent(QMouseEvent *)
{
	/* The targets come from data files: file: and other schemes would
	 * start programs. */
	QString url = m_targetUrl.toString();
	if (!url.isEmpty() && IsWebUrl(url))
		QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}
