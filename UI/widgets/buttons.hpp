#pragma once

/* A push button with a drop-down menu area, a button that opens a web
 * address and the lock check box of themes. UI thread only. */

#include <QCheckBox>
#include <QPushButton>
#include <QUrl>

/* With a menu, the rightmost 30 pixels open it; the rest is the button. */
class MenuButton : public QPushButton
{
	Q_OBJECT

	bool menuPress = false;

      public:
	using QPushButton::QPushButton;

      protected:
	void keyPressEvent(QKeyEvent *event) override;
	void mousePressEvent(QMouseEvent *event) override;
	void mouseReleaseEvent(QMouseEvent *event) override;
};

/* Only a strictly parsed http or https address is opened. */
bool IsWebUrl(const QString &url);

class UrlPushButton : public QPushButton
{
	Q_OBJECT
	Q_PROPERTY(QUrl targetUrl READ targetUrl WRITE setTargetUrl)

	QUrl m_targetUrl;

      public:
	using QPushButton::QPushButton;

	QUrl targetUrl() const { return m_targetUrl; }
	void setTargetUrl(QUrl url);

      protected:
	void mousePressEvent(QMouseEvent *event) override;
};

/* Themes give this class name the lock icon. */
class LockedCheckBox : public QCheckBox
{
	Q_OBJECT

      public:
	LockedCheckBox() = default;
};
