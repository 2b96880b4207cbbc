// What parsing a file of this project mostly consists of: all of QtCore (the suites' <QtTest>
// takes it whole), QtConcurrent and QCoro, and the classes of the other modules that many files
// use. Built once per build tree (cmake/SovraPrecompiledHeaders.cmake). Nothing here may read a
// macro that differs between targets, or GCC passes the header over: hence no QtTest (qtestcase.h
// reads QT_TESTCASE_BUILDDIR, qtest.h QT_GUI_LIB and QT_WIDGETS_LIB). Whole modules beyond these
// make the header larger than they save: loading it costs every compile.
#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QtCore>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <memory>
#include <optional>
#include <variant>
