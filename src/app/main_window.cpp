#include "app/main_window.h"

#include "settings/config.h"
#include "ui/content_view.h"
#include "ui/tray_icon.h"

#include <QCloseEvent>
#include <QLayout>

using namespace Qt::StringLiterals;

MainWindow::MainWindow(ChartSet& charts, QWidget* parent)
    : MainWindow(new ContentView(charts), parent) {}

MainWindow::MainWindow(QWidget* parent) : MainWindow(new ContentView, parent) {}

MainWindow::MainWindow(ContentView* content, QWidget* parent)
    : QMainWindow(parent), m_content(content) {
    setWindowTitle(u"SOVRA Capture"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    // Beside the terminal, the terminal is the active window: the panel's tooltips still show.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setCentralWidget(m_content);
    // The window takes the panel's fixed size as its minimum and maximum.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void MainWindow::setTray(TrayIcon* tray) {
    m_tray = tray;
}

void MainWindow::bringToFront() {
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Only where the icon is really there to bring the window back: never left running unseen.
    if (m_tray && m_tray->isShown() && m_content->config().keepRunningInTray()) {
        event->ignore();
        hide();
        return;
    }
    QMainWindow::closeEvent(event);
}
