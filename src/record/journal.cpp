#include "record/journal.h"

#include "core/await_future.h"
#include "core/single_thread_pool.h"
#include "record/journal_database.h"
#include "record/journal_store.h"
#include "record/thread_task.h"
#include "settings/config.h"

#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// Every journal of the process writes on this one thread, first in first out. On the way out after
// the signal files and before the readers.
constexpr int kWriterRank = 30;

QThreadPool& writerThread() {
    static QThreadPool* const pool = makeSingleThreadPool(u"journal writer"_s, kWriterRank, true);
    return *pool;
}

// Rows handed to a journal of the process that are neither written nor counted lost on the console
// yet: each note still queued counts one, then the rows it left waiting in its store.
std::atomic<qint64>& unwritten() {
    static std::atomic<qint64> rows = 0;
    return rows;
}

qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

// The settings keep both within bounds (at most ten years, 100000 MB), far from overflowing.
JournalStore::Limits limitsOf(const Config& config) {
    constexpr double kDayMs = 24.0 * 3600 * 1000;
    return {qint64(config.journalKeepDays() * kDayMs),
            qint64(config.journalKeepMb() * 1024 * 1024)};
}

} // namespace

Journal::Journal(const QString& path, QObject* parent)
    : QObject(parent), m_path(path), m_config(new Config(this)),
      m_store(std::make_shared<JournalStore>(path)), m_trimTimer(new QTimer(this)),
      m_retryTimer(new QTimer(this)) {
    m_trimTimer->setInterval(kTrimEveryMs);
    connect(m_trimTimer, &QTimer::timeout, this, &Journal::trimNow);
    m_trimTimer->start();
    // Rows that wait are tried again even while no change comes to carry them.
    m_retryTimer->setInterval(int(JournalStore::kRetryPauseMs));
    connect(m_retryTimer, &QTimer::timeout, this, &Journal::retryWhileFailing);
    // Not at once: the first chart's name may still be given.
    QTimer::singleShot(0, this, &Journal::begin);
}

void Journal::begin() {
    if (m_begun || !m_store)
        return;
    m_begun = true;
    trimNow(); // opens it, reads the last words and trims
}

void Journal::setFirstChartName(const QString& name) {
    if (name.isEmpty())
        return;
    m_firstChart = name;
    m_firstChartGiven = true;
    if (m_store)
        writerThread().start([store = m_store, name] { store->setFirstChartName(name); });
}

bool Journal::startWatching(QObject* session) {
    if (m_watched.contains(session))
        return false;
    m_watched.insert(session);
    connect(session, &QObject::destroyed, this, [this, session] { m_watched.remove(session); });
    return true;
}

Journal::~Journal() {
    close();
}

void Journal::close() {
    if (!m_store)
        return;
    m_trimTimer->stop();
    m_retryTimer->stop();
    // The connection closes on its own thread, after the rows handed in before; what cannot be
    // written even now is counted on the console, never dropped unsaid.
    writerThread().start([store = std::move(m_store)]() mutable {
        const qsizetype waiting = store->pendingRows();
        store->finish(now());
        unwritten() -= waiting;
        store.reset();
    });
}

QString Journal::defaultPath() {
    return defaultJournalFile();
}

template <typename Work> void Journal::post(Work work, bool note) {
    if (!m_store) // closed: the run is over
        return;
    if (!m_begun)
        begin();
    if (note)
        ++unwritten();
    publishWhenDone(runOnThread<Outcome>(
        writerThread(), [store = m_store, work = std::move(work), note]() mutable {
            const qint64 before = store->rowsWritten();
            const qsizetype waiting = store->pendingRows();
            work(*store);
            unwritten() += store->pendingRows() - waiting - (note ? 1 : 0);
            return Outcome{store->problem(), store->rowsWritten() != before};
        }));
}

QCoro::Task<> Journal::publishWhenDone(QFuture<Outcome> outcome) {
    QPointer<Journal> self(this);
    const Outcome done = co_await awaitFuture(std::move(outcome));
    if (self)
        self->publish(done);
}

void Journal::noteReply(qint64 sentUtcMs, const QString& word, const QString& rule, qint64 http,
                        const QByteArray& png, const QString& chart) {
    post([reply = JournalStore::Reply{chartOf(chart), sentUtcMs, word, rule, http, png}](
             JournalStore& store) mutable { store.addReply(std::move(reply), now()); },
         true);
}

void Journal::noteFailing(bool failing, const QString& text, qint64 utcMs, const QString& chart) {
    const QString name = chartOf(chart);
    const QString key = name.toLower();
    if (failing == m_failingCharts.contains(key))
        return; // a changed reason while failing is the same spell
    if (failing) {
        m_failingCharts.insert(key);
        post([name, utcMs,
              text](JournalStore& store) { store.failureStarted(name, utcMs, text, now()); },
             true);
    } else {
        m_failingCharts.remove(key);
        post([name, utcMs](JournalStore& store) { store.failureEnded(name, utcMs, now()); }, true);
    }
}

void Journal::trimNow() {
    post([limits = limitsOf(*m_config)](JournalStore& store) { store.trim(limits, now()); }, false);
}

void Journal::retryWhileFailing() {
    post([](JournalStore& store) { store.retry(now()); }, false);
}

QFuture<void> Journal::whenWritten() {
    begin();
    return runOnThread<void>(writerThread(), [] {});
}

qint64 Journal::unwrittenRows() {
    return unwritten().load();
}

bool Journal::finishWrites(int msecs) {
    return writerThread().waitForDone(msecs);
}

void Journal::publish(const Outcome& outcome) {
    if (outcome.problem.isEmpty())
        m_retryTimer->stop();
    else if (!m_retryTimer->isActive())
        m_retryTimer->start();
    if (outcome.problem != m_problem) {
        m_problem = outcome.problem;
        Q_EMIT problemChanged();
    }
    if (outcome.wrote)
        Q_EMIT written();
}
