#pragma once

#include <QMainWindow>

class ContentView;

// The program's single window, holding the control panel. Its size is the panel's and cannot be
// changed; closing it ends the program.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    ContentView* contentView() const { return m_content; }

private:
    ContentView* m_content;
};
