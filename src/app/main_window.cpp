#include "app/main_window.h"

using namespace Qt::StringLiterals;

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(u"SOVRA Capture"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(600, 650);
}
