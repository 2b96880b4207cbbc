#include "app/headless_runner.h"

#include "app/failure_spell.h"
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "core/console_line.h"
#include "settings/config.h"
#include "settings/secret_store.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

QString chartConsoleLine(const CaptureSession& chart, const QString& text) {
    return consoleTime() + u' ' + chart.chartName() + u": "_s + text;
}

// The lines of one chart; goes with the chart.
class HeadlessRunner::ChartLines : public QObject {
public:
    ChartLines(CaptureSession& chart, QObject* parent)
        : QObject(parent), m_chart(chart), m_spell(new FailureSpell(chart, this)) {
        connect(m_spell, &FailureSpell::began, this, &ChartLines::reportSpellBegan);
        connect(m_spell, &FailureSpell::ended, this, &ChartLines::reportSpellEnded);
        connect(&chart, &CaptureSession::signalChanged, this, &ChartLines::reportSignal);
        connect(&chart.capture(), &CaptureService::errorMessageChanged, this,
                &ChartLines::reportError);
    }

    const CaptureSession& chart() const { return m_chart; }

private:
    // Two replies of the same word are no change; an error is news until it repeats.
    void reportSignal() {
        const QString word = m_chart.signalWord();
        const QString text = m_chart.signalText();
        const QString now = word.isEmpty() ? text : word;
        if (now == m_lastReported)
            return;
        m_lastReported = now;
        consoleLine(chartConsoleLine(m_chart, text));
    }

    void reportError() {
        const QString error = m_chart.capture().errorMessage();
        if (error == m_lastError)
            return;
        m_lastError = error; // a cleared error makes its return news again
        if (!error.isEmpty())
            consoleLine(chartConsoleLine(m_chart, error));
    }

    void reportSpellBegan() {
        consoleLine(chartConsoleLine(m_chart,
                                     u"Signal relay failing: "_s +
                                         m_chart.stateLineAt(QDateTime::currentMSecsSinceEpoch())));
    }

    void reportSpellEnded() {
        consoleLine(chartConsoleLine(m_chart, u"Signal relay works again"_s));
    }

    CaptureSession& m_chart;
    FailureSpell* m_spell;
    QString m_lastReported; // the signal word, or the whole text of an error
    QString m_lastError;
};

HeadlessRunner::HeadlessRunner(ChartSet& charts, QObject* parent)
    : QObject(parent), m_charts(charts) {
    // Until the chart goes: its spell follows it to the end.
    charts.follow(
        this, [this](CaptureSession& chart) { follow(chart); },
        [this](CaptureSession& chart) { forget(chart); });
    connect(&charts.config().secrets(), &SecretStore::warningChanged, this,
            &HeadlessRunner::reportKeyWarning);
}

HeadlessRunner::~HeadlessRunner() = default;

void HeadlessRunner::follow(CaptureSession& chart) {
    m_lines.append(new ChartLines(chart, this));
}

void HeadlessRunner::forget(const CaptureSession& chart) {
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (&m_lines[i]->chart() == &chart) {
            delete m_lines.takeAt(i);
            return;
        }
    }
}

QString HeadlessRunner::start() {
    // The account and the key are shared: what one chart lacks, every chart does.
    if (QString missing = m_charts.chart(0).missingSettings(); !missing.isEmpty())
        return missing;
    reportKeyWarning();
    for (const CaptureSession* chart : m_charts.charts()) {
        consoleLine(
            chart->chartName() +
            u": Capturing without a window every %1 s."_s.arg(
                double(CaptureService::tickInterval(chart->config().intervalSec()).count()) /
                1000.0));
    }
    consoleLine(u"SIGTERM or Ctrl+C ends the run."_s);
    m_charts.start(); // each chart its stored target; runs on
    return QString();
}

void HeadlessRunner::reportKeyWarning() {
    const QString warning = m_charts.config().secrets().warning();
    if (warning == m_lastKeyWarning)
        return;
    m_lastKeyWarning = warning;
    if (!warning.isEmpty())
        consoleLine(consoleTime() + u" "_s + warning);
}
