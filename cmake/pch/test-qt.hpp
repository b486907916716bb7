/* The test set with the Qt headers, for the program's tests (which compile
 * as position-independent code, so they cannot share the plain set). */
#include "test.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#include <QWidget>
