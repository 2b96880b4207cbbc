#pragma once

#include <QMainWindow>
#include <QPointer>

class ChartSet;
class ContentView;
class TrayIcon;

// The program's single window, holding the control panel. Its size is the panel's and cannot be
// changed; closing it ends the program, unless the user chose to keep it running in the tray and
// a tray shows its icon: then the window only hides, and the tray brings it back.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // The window of charts, which must outlive it.
    explicit MainWindow(ChartSet& charts, QWidget* parent = nullptr);
    // A window whose panel has charts of its own.
    explicit MainWindow(QWidget* parent = nullptr);

    ContentView* contentView() const { return m_content; }

    // The tray icon of the window's charts, which closing may leave the program running in.
    void setTray(TrayIcon* tray);
    // Shows the window in front, wherever it was hidden or minimised.
    void bringToFront();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    MainWindow(ContentView* content, QWidget* parent);

    ContentView* m_content;
    QPointer<TrayIcon> m_tray;
};
