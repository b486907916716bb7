/* The yardstick of the start-up benchmark: a bare Qt program that shows one
 * window and quits once it shows, looking every 5 ms as the program's
 * start-up hook does. */

#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char *argv[])
{
	QApplication app(argc, argv);
	QWidget window;
	window.resize(1280, 720);
	window.show();

	QTimer poll;
	QObject::connect(&poll, &QTimer::timeout, [&] {
		if (window.isVisible())
			window.close();
	});
	poll.start(5);
	return app.exec();
}
