#pragma once

#include <QObject>
#include <QString>

class CaptureSession;
class FailureSpell;

// The program's face without a window: the session started at once with the stored settings. The
// console is its only face: one line, with the time, for each change of signal word, each error
// once until it changes, and one as a spell in which the signal is not relayed has lasted (see
// FailureSpell) and one as it ends.
class HeadlessRunner : public QObject {
    Q_OBJECT

public:
    explicit HeadlessRunner(CaptureSession& session, QObject* parent = nullptr);

    // Starts capturing and returns an empty text, or returns why it cannot start.
    QString start();

private:
    void reportSignal();
    void reportError();
    void reportKeyWarning();
    void reportSpellBegan();
    void reportSpellEnded();

    CaptureSession& m_session;
    FailureSpell* m_spell;
    QString m_lastReported; // the signal word, or the whole text of an error
    QString m_lastError;
    QString m_lastKeyWarning;
};
