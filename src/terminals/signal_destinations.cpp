#include "terminals/signal_destinations.h"

#include "core/await_future.h"
#include "core/console_line.h"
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
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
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
    QStringList lines;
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
        lines.append(u"Signal not written to %1: %2"_s.arg(folderOf(outcome.path), outcome.reason));
    }
    // A folder the user no longer chose is forgotten quietly.
    m_failures = failures;

    QString text = lines.value(0);
    if (lines.size() > 1)
        text += u" (and %1 more)"_s.arg(lines.size() - 1);
    if (text != m_failureText) {
        m_failureText = text;
        Q_EMIT failureTextChanged();
    }
}
