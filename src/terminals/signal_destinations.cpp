#include "terminals/signal_destinations.h"

#include "core/await_future.h"
#include "core/console_line.h"
#include "core/single_thread_pool.h"
#include "terminals/native_path.h"
#include "terminals/signal_write.h"

#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// One thread, first in first out: overlapping uploads write one after the other.
QThreadPool& writerThread() {
    static QThreadPool* const pool = makeSingleThreadPool(u"signal writer"_s);
    return *pool;
}

QString folderOf(const QByteArray& file) {
    return displayPath(file.left(file.lastIndexOf('/')));
}

} // namespace

SignalDestinations::SignalDestinations(QByteArray alwaysWritten, QObject* parent)
    : QObject(parent), m_alwaysWritten(std::move(alwaysWritten)) {}

QCoro::Task<> SignalDestinations::write(QByteArray word, QList<QByteArray> chosenFolders) {
    QPointer<SignalDestinations> self(this);
    QList<Outcome> outcomes = co_await awaitFuture(QtConcurrent::run(
        &writerThread(), &SignalDestinations::writeAll, word, m_alwaysWritten, chosenFolders));
    if (self)
        publish(outcomes);
}

bool SignalDestinations::finishWrites(int msecs) {
    return writerThread().waitForDone(msecs);
}

QList<SignalDestinations::Outcome> SignalDestinations::writeAll(QByteArray word,
                                                                QByteArray alwaysWritten,
                                                                QList<QByteArray> chosenFolders) {
    QList<Outcome> outcomes;
    outcomes.append(
        {alwaysWritten, writeSignalFile(alwaysWritten, word, FolderCreation::WholeChain)});
    for (const QByteArray& folder : chosenFolders) {
        const QByteArray path = signalFileIn(folder);
        const bool done = std::any_of(outcomes.cbegin(), outcomes.cend(),
                                      [&](const Outcome& outcome) { return outcome.path == path; });
        if (!done)
            outcomes.append({path, writeSignalFile(path, word, FolderCreation::LastOnly)});
    }
    return outcomes;
}

void SignalDestinations::publish(const QList<Outcome>& outcomes) {
    QMap<QByteArray, QString> failures;
    QList<const Outcome*> failing;
    for (const Outcome& outcome : outcomes) {
        const bool wasFailing = m_failures.contains(outcome.path);
        if (outcome.reason.isEmpty()) {
            if (wasFailing)
                consoleLine(u"Signal file written again in %1"_s.arg(folderOf(outcome.path)));
            continue;
        }
        if (!wasFailing)
            consoleLine(
                u"Signal file not written in %1: %2"_s.arg(folderOf(outcome.path), outcome.reason));
        failures.insert(outcome.path, outcome.reason);
        failing.append(&outcome);
    }
    // A folder the user no longer chose is forgotten quietly.
    m_failures = failures;

    // The reason before the folder: a line too long for the panel loses the end of the path.
    QString text;
    if (failing.size() == 1)
        text = u"Signal not written (%1): %2"_s.arg(failing[0]->reason, folderOf(failing[0]->path));
    else if (failing.size() > 1)
        text = u"Signal not written to %1 folders (%2): %3, \u2026"_s.arg(failing.size())
                   .arg(failing[0]->reason, folderOf(failing[0]->path));
    if (text != m_failureText) {
        m_failureText = text;
        Q_EMIT failureTextChanged();
    }
}
