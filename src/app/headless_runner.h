#pragma once

#include <QList>
#include <QObject>
#include <QString>

class CaptureSession;
class ChartSet;

// The program's face without a window: every chart of the set started at once with the stored
// settings. The console is its only face: for each chart, one line with the time and the chart's
// name for each change of signal word, each error once until it changes, and one as a spell in
// which the signal is not relayed has lasted (see FailureSpell) and one as it ends. What concerns
// every chart (the key's warning) is one line without a name. Charts added or removed while it
// runs are followed.
class HeadlessRunner : public QObject {
    Q_OBJECT

public:
    explicit HeadlessRunner(ChartSet& charts, QObject* parent = nullptr);
    ~HeadlessRunner() override;

    // Starts every chart and returns an empty text, or returns why none can start (the shared
    // settings lack the account or the key).
    QString start();

private:
    class ChartLines;

    void follow(CaptureSession& chart);
    void forget(const CaptureSession& chart);
    void reportKeyWarning();

    ChartSet& m_charts;
    QList<ChartLines*> m_lines; // one per chart, in no particular order
    QString m_lastKeyWarning;
};

// A console line of news about chart: the time, the chart's name and text, e.g.
// "2026-12-31 14:03:05 EURUSD_H1: BUY · HTTP 200 · R1".
QString chartConsoleLine(const CaptureSession& chart, const QString& text);
