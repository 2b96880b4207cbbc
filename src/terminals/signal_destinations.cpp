#include "terminals/signal_destinations.h"

#include "core/await_future.h"
#include "core/console_line.h"
#include "core/single_thread_pool.h"
#include "terminals/native_path.h"
#include "terminals/signal_write.h"
#include "terminals/status_file.h"

#include <QFile>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// One thread, first in first out: overlapping uploads write one after the other. On the way out
// after the grabs and before the journal: the terminal's file is what must be whole first.
constexpr int kWriterRank = 20;

QThreadPool& writerThread() {
    static QThreadPool* const pool = makeSingleThreadPool(u"signal writer"_s, kWriterRank);
    return *pool;
}

QString folderOf(const QByteArray& file) {
    return displayPath(file.left(file.lastIndexOf('/')));
}

QByteArray theSignalFile(const QByteArray& signalFile) {
    return signalFile;
}

} // namespace

SignalDestinations::SignalDestinations(QByteArray alwaysWritten, QObject* parent)
    : QObject(parent),
      m_alwaysWritten(std::move(alwaysWritten)), m_fileNames{m_alwaysWritten.mid(
                                                     m_alwaysWritten.lastIndexOf('/') + 1)},
      m_statusSeq(std::make_shared<std::optional<quint64>>()) {
    m_sendHeldWord.setSingleShot(true);
    m_sendHeldWord.setTimerType(Qt::PreciseTimer);
    // Longer than the status write's own turn of the event loop, which comes first.
    m_sendHeldWord.setInterval(kWordHeldAtMost);
    connect(&m_sendHeldWord, &QTimer::timeout, this, &SignalDestinations::sendHeldWord);
}

SignalDestinations::~SignalDestinations() {
    if (m_heldWord)
        (void)QtConcurrent::run(&writerThread(), &SignalDestinations::writeAll, m_heldWord->word,
                                m_heldWord->files, m_heldWord->chosenFolders, &theSignalFile,
                                &writeSignalFile);
}

void SignalDestinations::setFileNames(QList<QByteArray> names) {
    names.removeAll(QByteArray());
    if (names.isEmpty() || names == m_fileNames)
        return;
    m_fileNames = std::move(names);
    // The seq goes on from the first status file's, which may be another file now.
    m_statusSeq = std::make_shared<std::optional<quint64>>();
}

SignalDestinations::Files SignalDestinations::files() const {
    return {m_alwaysWritten.left(m_alwaysWritten.lastIndexOf('/') + 1), m_fileNames};
}

QCoro::Task<> SignalDestinations::write(QByteArray word, QList<QByteArray> chosenFolders) {
    sendHeldWord(); // an older word goes first
    m_lastWord = word;
    QCoro::Task<> written = writeWord(std::move(word), files(), std::move(chosenFolders));
    co_await written;
}

void SignalDestinations::writeSoon(QByteArray word, QList<QByteArray> chosenFolders) {
    sendHeldWord(); // an older word goes first: every word given is written
    m_lastWord = word;
    m_heldWord = HeldWord{std::move(word), files(), std::move(chosenFolders)};
    m_sendHeldWord.start();
}

void SignalDestinations::sendHeldWord() {
    m_sendHeldWord.stop();
    if (!m_heldWord)
        return;
    HeldWord held = std::move(*m_heldWord);
    m_heldWord.reset();
    writeWord(std::move(held.word), std::move(held.files), std::move(held.chosenFolders));
}

QCoro::Task<> SignalDestinations::writeWord(QByteArray word, Files files,
                                            QList<QByteArray> chosenFolders) {
    QPointer<SignalDestinations> self(this);
    QList<Outcome> outcomes = co_await awaitFuture(QtConcurrent::run(
        &writerThread(), &SignalDestinations::writeAll, std::move(word), std::move(files),
        std::move(chosenFolders), &theSignalFile, &writeSignalFile));
    if (self)
        tookWord(outcomes);
}

void SignalDestinations::tookWord(const QList<Outcome>& outcomes) {
    m_writtenFiles.clear();
    for (const Outcome& outcome : outcomes)
        if (outcome.reason.isEmpty())
            m_writtenFiles.append(outcome.path);
    m_lastWrittenAt = QDateTime::currentDateTime();
    m_signalFailureText =
        publish(outcomes, m_failures, {u"Signal file"_s, u"Signal"_s}, m_consoleName);
    setFailureText();
    Q_EMIT wordWritten();
}

void SignalDestinations::tookStatus(const QList<Outcome>& outcomes) {
    m_statusFailureText =
        publish(outcomes, m_statusFailures, {u"Status file"_s, u"Status file"_s}, m_consoleName);
    setFailureText();
}

QCoro::Task<> SignalDestinations::writeStatus(RunStatus status, QList<QByteArray> chosenFolders) {
    QPointer<SignalDestinations> self(this);
    m_sendHeldWord.stop();
    std::optional<HeldWord> held = std::exchange(m_heldWord, std::nullopt);
    // One trip to the writer thread: the word held for this reply first, then the status.
    const auto writeBoth = [held, status = std::move(status), files = files(),
                            chosenFolders = std::move(chosenFolders), seq = m_statusSeq]() mutable {
        std::pair<QList<Outcome>, QList<Outcome>> outcomes;
        if (held)
            outcomes.first =
                writeAll(std::move(held->word), std::move(held->files),
                         std::move(held->chosenFolders), &theSignalFile, &writeSignalFile);
        outcomes.second = writeNumberedStatus(std::move(status), std::move(files),
                                              std::move(chosenFolders), std::move(seq));
        return outcomes;
    };
    // Started as its own statement: GCC 12 mishandles temporaries inside a co_await expression.
    QFuture<std::pair<QList<Outcome>, QList<Outcome>>> written =
        QtConcurrent::run(&writerThread(), std::move(writeBoth));
    const std::pair<QList<Outcome>, QList<Outcome>> outcomes =
        co_await awaitFuture(std::move(written));
    if (!self)
        co_return;
    if (held)
        tookWord(outcomes.first);
    tookStatus(outcomes.second);
}

bool SignalDestinations::finishWrites(int msecs) {
    return writerThread().waitForDone(msecs);
}

QList<SignalDestinations::Outcome>
SignalDestinations::writeNumberedStatus(RunStatus status, Files files,
                                        QList<QByteArray> chosenFolders,
                                        std::shared_ptr<std::optional<quint64>> seq) {
    // Numbered on from the file an earlier run left, so a reader sees seq grow across restarts.
    if (!*seq) {
        QFile earlier(QFile::decodeName(statusFileBeside(files.ownFolder + files.names.first())));
        *seq = earlier.open(QIODevice::ReadOnly) ? statusFileSeq(earlier.read(4096)) : 0;
    }
    status.seq = ++**seq;
    return writeAll(statusFileText(status), std::move(files), std::move(chosenFolders),
                    &statusFileBeside, &replaceFile);
}

QList<SignalDestinations::Outcome> SignalDestinations::writeAll(QByteArray content, Files files,
                                                                QList<QByteArray> chosenFolders,
                                                                FileIn fileIn, Write write) {
    QList<Outcome> outcomes;
    const auto writeOnce = [&](const QByteArray& path, FolderCreation creation) {
        const bool done = std::any_of(outcomes.cbegin(), outcomes.cend(),
                                      [&](const Outcome& outcome) { return outcome.path == path; });
        if (!done)
            outcomes.append({path, write(path, content, creation)});
    };
    for (const QByteArray& name : files.names)
        writeOnce(fileIn(files.ownFolder + name), FolderCreation::WholeChain);
    for (const QByteArray& folder : chosenFolders)
        for (const QByteArray& name : files.names)
            writeOnce(fileIn(signalFileIn(folder, name)), FolderCreation::LastOnly);
    return outcomes;
}

QString SignalDestinations::publish(const QList<Outcome>& outcomes,
                                    QMap<QByteArray, QString>& failures, const Kind& kind,
                                    const QString& consoleName) {
    QMap<QByteArray, QString> failing;
    QList<const Outcome*> failed;
    // One line a folder, though a chart's files may have two names in it.
    QStringList told;
    const auto tell = [&told, &consoleName](const QString& folder, const QString& line) {
        if (!told.contains(folder)) {
            told.append(folder);
            consoleLine(consoleName.isEmpty() ? line : consoleName + u": "_s + line);
        }
    };
    for (const Outcome& outcome : outcomes) {
        const bool wasFailing = failures.contains(outcome.path);
        const QString folder = folderOf(outcome.path);
        if (outcome.reason.isEmpty()) {
            if (wasFailing)
                tell(folder, u"%1 written again in %2"_s.arg(kind.console, folder));
            continue;
        }
        if (!wasFailing)
            tell(folder, u"%1 not written in %2: %3"_s.arg(kind.console, folder, outcome.reason));
        failing.insert(outcome.path, outcome.reason);
        failed.append(&outcome);
    }
    // A folder the user no longer chose is forgotten quietly.
    failures = failing;

    // A folder holds the files of a chart under two names: the panel counts folders.
    QStringList folders;
    for (const Outcome* outcome : failed)
        if (const QString folder = folderOf(outcome->path); !folders.contains(folder))
            folders.append(folder);
    // The reason before the folder: a line too long for the panel loses the end of the path.
    if (folders.size() == 1)
        return u"%1 not written (%2): %3"_s.arg(kind.panel, failed[0]->reason, folders[0]);
    if (folders.size() > 1)
        return u"%1 not written to %2 folders (%3): %4, \u2026"_s.arg(kind.panel)
            .arg(folders.size())
            .arg(failed[0]->reason, folders[0]);
    return QString();
}

void SignalDestinations::setFailureText() {
    // A signal that is not written matters more than its status.
    const QString text = m_signalFailureText.isEmpty() ? m_statusFailureText : m_signalFailureText;
    if (text != m_failureText) {
        m_failureText = text;
        Q_EMIT failureTextChanged();
    }
}
