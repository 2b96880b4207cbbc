#pragma once

#include <QMainWindow>

// The program's single window: closing it ends the program.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
};
