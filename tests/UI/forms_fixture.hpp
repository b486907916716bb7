#pragma once

/* An application with the fixture locale and Qt's own dialogs, answers to
 * the next modal dialog, and a recorder of the web addresses the desktop
 * would open. */

#include "app_fixture.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <vector>

struct FormsTest : AppTest {
	void SetUp() override
	{
		QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
		AppTest::SetUp();
		MakeApp()->AppInit();
	}
};

/* Runs answer on the next widget of type T that find gives, from a
 * zero-delay timer that looks until one is up. */
template <class T> void AnswerNextWidget(QWidget *(*find)(), std::function<void(T *)> answer)
{
	auto *timer = new QTimer;
	QObject::connect(timer, &QTimer::timeout, [timer, find, answer] {
		auto *widget = qobject_cast<T *>(find());
		if (!widget)
			return;
		timer->stop();
		timer->deleteLater();
		answer(widget);
	});
	timer->start(0);
}

/* The next modal dialog of type T. */
template <class T> void AnswerNextDialog(std::function<void(T *)> answer)
{
	AnswerNextWidget<T>(QApplication::activeModalWidget, std::move(answer));
}

/* The next pop-up (a menu) of type T. */
template <class T> void AnswerNextPopup(std::function<void(T *)> answer)
{
	AnswerNextWidget<T>(QApplication::activePopupWidget, std::move(answer));
}

/* Takes the place of the desktop's handler for the schemes given. */
class OpenedUrls : public QObject
{
	Q_OBJECT

	std::vector<QString> schemes;

      public:
	std::vector<QUrl> urls;

	explicit OpenedUrls(std::vector<QString> schemes_) : schemes(std::move(schemes_))
	{
		for (const QString &scheme : schemes)
			QDesktopServices::setUrlHandler(scheme, this, "open");
	}
	~OpenedUrls() override
	{
		for (const QString &scheme : schemes)
			QDesktopServices::unsetUrlHandler(scheme);
	}

      public slots:
	void open(const QUrl &url) { urls.push_back(url); }
};
