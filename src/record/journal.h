#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>

class Config;
class JournalStore;
class QTimer;

// The journal of signal changes: one row per change of a chart's word, with the picture uploaded
// for the reply that changed it, and one per spell in which a chart's run failed; every row names
// its chart as it was called when the row was written (a renamed chart's older rows keep the old
// name). One journal serves every chart of the program. An SQLite database (WAL), opened and
// written only on a thread of its own; the GUI thread hands rows over and never waits for it. The
// last word stored for each chart survives a restart, so a first reply that repeats it is no
// change. A journal written before there were charts is brought up to date when it is opened,
// every row it holds taking the first chart's name; one that cannot be is moved aside as a
// damaged one is.
//
// A database that cannot be written (locked by another program, unwritable, the disk full) is one
// published problem and one console line, and capture goes on: the rows wait in memory, a bounded
// number of them, and are written when it works again. One that will not open as a database is
// moved aside under a dated name, never deleted, and a new one is started. Old changes go by age
// and by size (journal_keep_days, journal_keep_mb), trimmed on the writer thread at open and every
// few minutes.
//
// Lives on the GUI thread; problem() changes and written() is emitted there.
class Journal : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)

public:
    // The journal at path; by default the program's own ($XDG_DATA_HOME/sovra/journal.sqlite).
    explicit Journal(const QString& path = defaultPath(), QObject* parent = nullptr);
    ~Journal() override;

    static QString defaultPath();

    // The name a note without a chart is recorded under, and the one the rows of a journal from
    // before charts take. The first chart watched gives its own; until then kUnnamedChart. The
    // database is opened when the event loop first runs, or at the first note or whenWritten():
    // a name given later is no longer the one the old rows take.
    void setFirstChartName(const QString& name);
    QString firstChartName() const { return m_firstChart; }
    static inline const QString kUnnamedChart = QStringLiteral("CHART");

    // Records the session's run from now on, under its chartName() at each row: its answered
    // frames and its failing spells (a spell ends under the name it began with). A second watch
    // of one session changes nothing. A template so that the journal needs nothing of the capture
    // library (which links it).
    template <typename Session> void watch(Session& session);

    // One reply to an uploaded frame of chart (empty: firstChartName()): a change when word
    // differs from the last one stored for that chart.
    void noteReply(qint64 sentUtcMs, const QString& word, const QString& rule, qint64 http,
                   const QByteArray& png, const QString& chart = {});
    // The chart's run (empty: firstChartName()) failing (text: why), or going on again, at utcMs;
    // a spell is one row. Charts fail and go on each on its own.
    void noteFailing(bool failing, const QString& text,
                     qint64 utcMs = QDateTime::currentMSecsSinceEpoch(), const QString& chart = {});
    // Trims to the limits now rather than at the next round.
    void trimNow();

    // Writes what was handed in, trying once more what waits, then closes the database on its
    // thread; rows that still cannot be written are counted in one console line. Later notes are
    // dropped. For a program on its way out, while the application still lives; the way out
    // (core/worker_threads.h) waits for it. The destructor does the same.
    void close();

    // Finishes once everything handed in so far has been written (or has failed to be).
    QFuture<void> whenWritten();
    // Waits up to msecs for the writes of every journal to end, e.g. before its files go.
    static bool finishWrites(int msecs);
    // Rows (changes, failure spells) handed to any journal of the process that are neither
    // written nor counted lost on the console yet: what a way out that cannot wait any longer
    // for the writer leaves unwritten. Any thread.
    static qint64 unwrittenRows();

    QString path() const { return m_path; }
    // Why changes are not being recorded, or that a damaged journal was moved aside this run;
    // empty while it all works.
    QString problem() const { return m_problem; }

    // How often the journal is trimmed while it runs.
    static constexpr int kTrimEveryMs = 5 * 60 * 1000;

Q_SIGNALS:
    void problemChanged();
    // Rows handed in have been written to the database: a reader opened now finds them.
    void written();

private:
    struct Outcome {
        QString problem;
        bool wrote = false; // rows reached the database
    };
    // note: work that adds at most one row.
    template <typename Work> void post(Work work, bool note);
    // Opens the database, reads the stored words and trims: once, before any other work.
    void begin();
    // False when the session is watched already.
    bool startWatching(QObject* session);
    QString chartOf(const QString& chart) const { return chart.isEmpty() ? m_firstChart : chart; }
    QCoro::Task<> publishWhenDone(QFuture<Outcome> outcome);
    void publish(const Outcome& outcome);
    void retryWhileFailing();

    QString m_path;
    Config* m_config;
    std::shared_ptr<JournalStore> m_store;
    QTimer* m_trimTimer;
    QTimer* m_retryTimer;
    bool m_begun = false;
    QString m_firstChart = kUnnamedChart;
    bool m_firstChartGiven = false;
    QSet<QString> m_failingCharts; // by their names in lower case
    QSet<QObject*> m_watched;
    QString m_problem;
};

template <typename Session> void Journal::watch(Session& session) {
    if (!startWatching(&session))
        return;
    if (session.isFirstChart() && !m_firstChartGiven)
        setFirstChartName(session.chartName());
    connect(&session, &Session::frameAnswered, this, [this, &session](const auto& frame) {
        if (frame.reply.replied)
            noteReply(frame.sentUtcMs, frame.reply.signal, frame.reply.rule, frame.reply.status,
                      frame.png, session.chartName());
    });
    // A spell begins and ends when the session's state did, as the panel's strip shows it, under
    // the name it began with; a chart that goes ends its spell.
    auto spellChart = std::make_shared<QString>();
    connect(&session, &Session::runStateChanged, this, [this, &session, spellChart] {
        const auto state = session.runState();
        const bool failing = state == Session::RunState::NoReply ||
                             state == Session::RunState::CaptureFailed ||
                             state == Session::RunState::Refused;
        if (failing && spellChart->isEmpty())
            *spellChart = session.chartName();
        const QString chart = spellChart->isEmpty() ? session.chartName() : *spellChart;
        noteFailing(failing, session.runProblem(), session.runStateSinceMs(), chart);
        if (!failing)
            spellChart->clear();
    });
    connect(&session, &QObject::destroyed, this, [this, spellChart] {
        if (!spellChart->isEmpty())
            noteFailing(false, QString(), QDateTime::currentMSecsSinceEpoch(), *spellChart);
    });
}
