#include "app/main_window.h"

#include "ui/content_view.h"

#include <QLayout>

using namespace Qt::StringLiterals;

MainWindow::MainWindow(CaptureSession& session, QWidget* parent)
    : MainWindow(new ContentView(session), parent) {}

MainWindow::MainWindow(QWidget* parent) : MainWindow(new ContentView, parent) {}

MainWindow::MainWindow(ContentView* content, QWidget* parent)
    : QMainWindow(parent), m_content(content) {
    setWindowTitle(u"SOVRA Capture"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    setCentralWidget(m_content);
    // The window takes the panel's fixed size as its minimum and maximum.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}
