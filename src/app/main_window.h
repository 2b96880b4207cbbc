#pragma once

#include <QMainWindow>

class CaptureSession;
class ContentView;

// The program's single window, holding the control panel. Its size is the panel's and cannot be
// changed; closing it ends the program.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // The window of session, which must outlive it.
    explicit MainWindow(CaptureSession& session, QWidget* parent = nullptr);
    // A window whose panel has a session of its own.
    explicit MainWindow(QWidget* parent = nullptr);

    ContentView* contentView() const { return m_content; }

private:
    MainWindow(ContentView* content, QWidget* parent);

    ContentView* m_content;
};
