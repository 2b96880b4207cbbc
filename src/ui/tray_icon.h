#pragma once

#include "ui/tray_look.h"

#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

class CaptureSession;
class QAction;
class QMenu;

// The session in the desktop's tray: a mark of the current word's shape and colour, or of a fault
// (see tray_look.h), a tooltip with the word, the time of the last reply, its rule and what holds
// the run up with how long it has, kept current while it is open, and a menu to show the window,
// start or stop, open the history and quit.
//
// Shown where the desktop has no tray, it costs nothing and says nothing; Qt puts it in a tray
// that appears later. Lives on the GUI thread beside the session, which must outlive it.
class TrayIcon : public QSystemTrayIcon {
    Q_OBJECT

public:
    explicit TrayIcon(CaptureSession& session, QObject* parent = nullptr);
    ~TrayIcon() override;

    // What Start does; by default the session starts when the stored settings allow it. The
    // window hands in its panel's Start, so that a Start from the tray is the same as one there.
    void setStart(std::function<void()> start);

    // Whether a tray shows the icon now: shown, and a tray host there to show it.
    bool isShown() const;

    // What the icon shows now.
    tray_look::Mark mark() const { return m_mark; }

    QAction* showWindowAction() const { return m_showWindow; }
    QAction* startStopAction() const { return m_startStop; }
    QAction* historyAction() const { return m_history; }
    QAction* quitAction() const { return m_quit; }

Q_SIGNALS:
    // "Show window" was chosen, or the icon clicked.
    void showWindowRequested();
    // "History…" was chosen.
    void historyRequested();

protected:
    bool event(QEvent* event) override;

private:
    void onFrameAnswered(const AnsweredFrame& frame);
    void startOrStop();
    void showState();
    void showMenuState();
    void showToolTip();

    CaptureSession& m_session;
    std::function<void()> m_start;
    QMenu* m_menu;
    QAction* m_showWindow;
    QAction* m_startStop;
    QAction* m_history;
    QAction* m_quit;
    tray_look::Mark m_mark;
    bool m_markShown = false;
    QTimer m_clock; // the next second of the state line's span
    QString m_word; // of the last reply that named one, with its rule
    QString m_rule;
};
