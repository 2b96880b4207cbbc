#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

// Every place the signal word goes: one file that is always written (the program's own, which
// other readers may expect) and the signal file of each terminal the user chose. All writes of
// the process run one after another on one worker thread, so each file always holds one whole
// word.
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

    // Writes word to the always-written file and to the signal file of each chosen common
    // folder, then publishes the outcome. Completes after every write.
    QCoro::Task<> write(QByteArray word, QList<QByteArray> chosenFolders);

    // Waits up to msecs for the writes already started to end, so a program on its way out never
    // leaves a file cut short. True when none is left.
    static bool finishWrites(int msecs);

    // Empty while every folder works; else the reason and the folder of the first failing one.
    QString failureText() const { return m_failureText; }
    // The signal file of each folder whose latest write failed, with the reason.
    QMap<QByteArray, QString> failures() const { return m_failures; }

Q_SIGNALS:
    void failureTextChanged();

private:
    struct Outcome {
        QByteArray path;
        QString reason; // empty: written
    };
    static QList<Outcome> writeAll(QByteArray word, QByteArray alwaysWritten,
                                   QList<QByteArray> chosenFolders);
    void publish(const QList<Outcome>& outcomes);

    QByteArray m_alwaysWritten;
    QMap<QByteArray, QString> m_failures;
    QString m_failureText;
};
