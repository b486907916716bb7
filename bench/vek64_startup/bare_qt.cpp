/* The baseline of the start-up benchmark: a Qt program that shows one
 * window and closes it once it shows. */

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char *argv[])
{
	QApplication app(argc, argv);
	QMainWindow window;
	window.setWindowTitle("baseline");
	window.show();

	QTimer timer;
	QObject::connect(&timer, &QTimer::timeout, [&] {
		if (window.isVisible())
			window.close();
	});
	timer.start(5);
	return app.exec();
}
