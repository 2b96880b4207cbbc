// The program's window on the Xvfb display: its title, its size and what closing it does.
#include "app/main_window.h"
#include "settings/config.h"
#include "support/test_home.h"
#include "ui/content_view.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void titleAndFixedSize() {
        MainWindow window;
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), u"SOVRA Capture"_s);
        QVERIFY(qobject_cast<ContentView*>(window.centralWidget()));
        QCOMPARE(window.size(), QSize(600, 690));
        QCOMPARE(window.centralWidget()->geometry(), window.rect());
        // Not resizable: the window's bounds are the panel's size.
        QCOMPARE(window.minimumSize(), QSize(600, 690));
        QCOMPARE(window.maximumSize(), QSize(600, 690));
        window.resize(800, 700);
        QCoreApplication::processEvents();
        QCOMPARE(window.size(), QSize(600, 690));
    }

    // Last: it ends the application's event loop.
    void closingTheWindowEndsTheProgram() {
        QPointer<MainWindow> window = new MainWindow;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        bool timedOut = false;
        QTimer::singleShot(0, window, [&] { window->close(); });
        QTimer::singleShot(20000, qApp, [&] {
            timedOut = true;
            QCoreApplication::quit();
        });
        QCoreApplication::exec();
        QVERIFY(!timedOut);
        QVERIFY(!window); // and the window with its panel is gone
    }
};

SOVRA_TEST_MAIN(QApplication, TestMainWindow)
#include "test_main_window.moc"
