#include "app/headless_runner.h"

#include "app/failure_spell.h"
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "core/console_line.h"
#include "settings/config.h"
#include "settings/secret_store.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

HeadlessRunner::HeadlessRunner(CaptureSession& session, QObject* parent)
    : QObject(parent), m_session(session), m_spell(new FailureSpell(session, this)) {
    connect(m_spell, &FailureSpell::began, this, &HeadlessRunner::reportSpellBegan);
    connect(m_spell, &FailureSpell::ended, this, &HeadlessRunner::reportSpellEnded);
    connect(&session, &CaptureSession::signalChanged, this, &HeadlessRunner::reportSignal);
    connect(&session.capture(), &CaptureService::errorMessageChanged, this,
            &HeadlessRunner::reportError);
    connect(&session.config().secrets(), &SecretStore::warningChanged, this,
            &HeadlessRunner::reportKeyWarning);
}

QString HeadlessRunner::start() {
    if (QString missing = m_session.missingSettings(); !missing.isEmpty())
        return missing;
    reportKeyWarning();
    consoleLine(u"Capturing without a window every %1 s; SIGTERM or Ctrl+C ends the run."_s.arg(
        double(CaptureService::tickInterval(m_session.config().intervalSec()).count()) / 1000.0));
    m_session.start(); // the stored region on its stored display; runs on
    return QString();
}

// Two replies of the same word are no change; an error is news until it repeats.
void HeadlessRunner::reportSignal() {
    const QString word = m_session.signalWord();
    const QString text = m_session.signalText();
    const QString now = word.isEmpty() ? text : word;
    if (now == m_lastReported)
        return;
    m_lastReported = now;
    consoleLine(consoleTime() + u" "_s + text);
}

void HeadlessRunner::reportError() {
    const QString error = m_session.capture().errorMessage();
    if (error == m_lastError)
        return;
    m_lastError = error; // a cleared error makes its return news again
    if (!error.isEmpty())
        consoleLine(consoleTime() + u" "_s + error);
}

void HeadlessRunner::reportKeyWarning() {
    const QString warning = m_session.config().secrets().warning();
    if (warning == m_lastKeyWarning)
        return;
    m_lastKeyWarning = warning;
    if (!warning.isEmpty())
        consoleLine(consoleTime() + u" "_s + warning);
}

void HeadlessRunner::reportSpellBegan() {
    consoleLine(consoleTime() + u" Signal relay failing: "_s +
                m_session.stateLineAt(QDateTime::currentMSecsSinceEpoch()));
}

void HeadlessRunner::reportSpellEnded() {
    consoleLine(consoleTime() + u" Signal relay works again"_s);
}
