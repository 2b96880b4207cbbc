#pragma once

#include "ui/tray_look.h"

#include <QList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

class CaptureSession;
class ChartSet;
class QAction;
class QMenu;

// The charts in the desktop's tray. With one chart: a mark of its word's shape and colour, or of a
// fault (see tray_look.h), and a tooltip with the word, the time of the last reply, its rule and
// what holds the run up with how long it has. With several: a mark of how many are live and
// whether one is not, and a tooltip with a line for each. Either is kept current while it is open.
// The menu names every chart with its word, and shows the window, the signal board, starts or
// stops, opens the history and quits.
//
// Shown where the desktop has no tray, it costs nothing and says nothing; Qt puts it in a tray
// that appears later. Lives on the GUI thread beside the charts, which must outlive it.
class TrayIcon : public QSystemTrayIcon {
    Q_OBJECT

public:
    explicit TrayIcon(ChartSet& charts, QObject* parent = nullptr);
    ~TrayIcon() override;

    // What Start does; by default every chart starts when the stored settings allow it. The
    // window hands in its panel's Start, so that a Start from the tray is the same as one there.
    void setStart(std::function<void()> start);

    // Whether a tray shows the icon now: shown, and a tray host there to show it.
    bool isShown() const;

    // What the icon shows now.
    tray_look::Mark mark() const { return m_mark; }

    QAction* showWindowAction() const { return m_showWindow; }
    QAction* signalBoardAction() const { return m_signalBoard; }
    // One line per chart, in the charts' order; informational, never enabled.
    QList<QAction*> chartActions() const { return m_chartLines; }
    QAction* startStopAction() const { return m_startStop; }
    QAction* historyAction() const { return m_history; }
    QAction* quitAction() const { return m_quit; }

Q_SIGNALS:
    // "Show window" was chosen, or the icon clicked.
    void showWindowRequested();
    // "Signal board" was chosen.
    void signalBoardRequested();
    // "History…" was chosen.
    void historyRequested();

protected:
    bool event(QEvent* event) override;

private:
    void follow(CaptureSession& chart);
    void onFrameAnswered(const AnsweredFrame& frame);
    bool anyRunning() const;
    void startOrStop();
    void showState();
    void showMenuState();
    void showToolTip();
    tray_look::ChartFacts factsOf(const CaptureSession& chart, qint64 nowMs) const;

    ChartSet& m_charts;
    std::function<void()> m_start;
    QMenu* m_menu;
    QAction* m_showWindow;
    QAction* m_signalBoard;
    QAction* m_chartsEnd; // the separator after the charts' lines
    QList<QAction*> m_chartLines;
    QAction* m_startStop;
    QAction* m_history;
    QAction* m_quit;
    tray_look::Mark m_mark;
    bool m_markShown = false;
    QTimer m_clock; // the next second of a state line's span
    QString m_word; // of the first chart's last reply that named one, with its rule
    QString m_rule;
};
