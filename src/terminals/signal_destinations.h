#pragma once

#include "terminals/signal_write.h"
#include "terminals/status_file.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

// Every place the signal word goes: one file that is always written (the program's own, which
// other readers may expect) and the signal file of each terminal the user chose, each with the
// status file beside it. All writes of the process run one after another on one worker thread, so
// each file always holds one whole word, or whole status lines.
//
// A write that fails is published as failureText (one line naming the folder and the system's
// reason) and printed on the console once when the folder starts failing and once when it works
// again; the other folders go on being written. Published values change only on the owning
// thread.
class SignalDestinations : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString failureText READ failureText NOTIFY failureTextChanged)

public:
    // alwaysWritten: the file written on every signal, with its whole folder chain.
    explicit SignalDestinations(QByteArray alwaysWritten, QObject* parent = nullptr);
    // A word writeSoon still holds goes to the writer thread, unpublished.
    ~SignalDestinations() override;

    // The names of the signal files written, in the always-written file's folder and in each
    // chosen folder, each with its status file (see statusFileBeside); by default the
    // always-written file's own name. Takes effect at the next write; a chart's file names
    // come from chartSignalFileName(), never from outside text.
    void setFileNames(QList<QByteArray> names);
    QList<QByteArray> fileNames() const { return m_fileNames; }
    // The chart its console lines name ("EURUSD_H1: Signal file not written in …"); empty: none.
    void setConsoleName(const QString& name) { m_consoleName = name; }

    // Writes word to the always-written file and to the signal file of each chosen common
    // folder, then publishes the outcome. Completes after every write.
    QCoro::Task<> write(QByteArray word, QList<QByteArray> chosenFolders);
    // The same without waiting for it: the word goes to the writer thread with the next status
    // write started on this turn of the event loop (one trip for a reply's two files), or on its
    // own within kWordHeldAtMost when none comes. Every write started later is written after it.
    void writeSoon(QByteArray word, QList<QByteArray> chosenFolders);
    static constexpr std::chrono::milliseconds kWordHeldAtMost{5};
    // The word last given to write; empty before any.
    QByteArray lastWord() const { return m_lastWord; }
    // The signal files the latest write of a word wrote, the always-written ones first, and when
    // it ended; empty and invalid before any. Changed with wordWritten.
    QList<QByteArray> writtenFiles() const { return m_writtenFiles; }
    QDateTime lastWrittenAt() const { return m_lastWrittenAt; }

    // Writes the status file beside the always-written file and beside the signal file of each
    // chosen common folder, after every write started before it, then publishes the outcome. Its
    // seq is set here, one more than the last written (by this process or the one before).
    QCoro::Task<> writeStatus(RunStatus status, QList<QByteArray> chosenFolders);

    // Waits up to msecs for the writes already started to end, so a program on its way out never
    // leaves a file cut short. True when none is left.
    static bool finishWrites(int msecs);

    // Empty while every folder works; else the reason and the folder of the first failing one
    // (a failing signal file before a failing status file).
    QString failureText() const { return m_failureText; }
    // The signal file of each folder whose latest write failed, with the reason.
    QMap<QByteArray, QString> failures() const { return m_failures; }
    // The same for the status files.
    QMap<QByteArray, QString> statusFailures() const { return m_statusFailures; }

Q_SIGNALS:
    void failureTextChanged();
    // A write of a word ended (see writtenFiles).
    void wordWritten();

private:
    struct Outcome {
        QByteArray path;
        QString reason; // empty: written
    };
    // The file a write goes to in a folder, from the folder's signal file.
    using FileIn = QByteArray (*)(const QByteArray& signalFile);
    // How a kind of file is written (in place, or through a file renamed over it).
    using Write = QString (*)(const QByteArray& path, const QByteArray& content,
                              FolderCreation creation);
    // Where a write goes: the own folder (with its trailing '/') and the files' names.
    struct Files {
        QByteArray ownFolder;
        QList<QByteArray> names;
    };
    Files files() const;
    static QList<Outcome> writeAll(QByteArray content, Files files, QList<QByteArray> chosenFolders,
                                   FileIn fileIn, Write write);
    // On the writer thread: the status with the next seq, everywhere.
    static QList<Outcome> writeNumberedStatus(RunStatus status, Files files,
                                              QList<QByteArray> chosenFolders,
                                              std::shared_ptr<std::optional<quint64>> seq);
    // How one kind of file is named on the console and in the panel.
    struct Kind {
        QString console; // "Signal file"
        QString panel;   // "Signal"
    };
    // Tells the console what changed in failures (the failing files of one kind), keeps the
    // outcomes there and returns the line for the panel.
    static QString publish(const QList<Outcome>& outcomes, QMap<QByteArray, QString>& failures,
                           const Kind& kind, const QString& consoleName);
    void setFailureText();
    // The word writeSoon holds, sent to the writer thread on its own.
    void sendHeldWord();
    // Publishes a word's outcomes (see writtenFiles) and a status write's.
    void tookWord(const QList<Outcome>& outcomes);
    void tookStatus(const QList<Outcome>& outcomes);
    QCoro::Task<> writeWord(QByteArray word, Files files, QList<QByteArray> chosenFolders);

    // A word writeSoon took that has not gone to the writer thread yet.
    struct HeldWord {
        QByteArray word;
        Files files;
        QList<QByteArray> chosenFolders;
    };
    std::optional<HeldWord> m_heldWord;
    QTimer m_sendHeldWord;

    QByteArray m_alwaysWritten;
    QList<QByteArray> m_fileNames;
    QString m_consoleName;
    QByteArray m_lastWord;
    QList<QByteArray> m_writtenFiles;
    QDateTime m_lastWrittenAt;
    // The status file's last seq; read and written on the writer thread only.
    std::shared_ptr<std::optional<quint64>> m_statusSeq;
    QMap<QByteArray, QString> m_failures;
    QMap<QByteArray, QString> m_statusFailures;
    QString m_signalFailureText;
    QString m_statusFailureText;
    QString m_failureText;
};
