/*
 * Keeps the one current reason why the journal is not written, and prints it to the console
 * without repeating it at each retry. Both ways to report a failure set the same two strings,
 * while the notice of a moved database is held apart and outlives them. setJournalAside() moves
 * the file, then tells the same object either the new name or why the move failed.
 */
#include "record/journal_problem.h"

#include "core/console_line.h"
#include "record/journal_database.h"

#include <QFileInfo>
#include <QSqlError>

using namespace Qt::StringLiterals;

void JournalProblem::failed(const QSqlError& error) {
    QString detail = error.databaseText();
    if (detail.isEmpty())
        detail = error.text();
    // One line as writes begin to fail, whatever the database says while they go on failing.
    const QString text = faultText(faultOf(error), detail);
    // A failure already standing keeps this quiet: a lock followed by a full disk gives one
    // console line, while the stored text moves on to the full disk.
    if (m_failure.isEmpty())
        consoleLine(consoleTime() + u" "_s + text);
    m_failure = text;
    m_failureDetail = detail;
}

void JournalProblem::failed(const QString& text, const QString& detail) {
    // Here the whole text is compared, so a retry that fails in the same words says nothing and a
    // different reason gets its own line.
    if (m_failure != text)
        consoleLine(consoleTime() + u" "_s + text);
    m_failure = text;
    m_failureDetail = detail;
}

void JournalProblem::cleared() {
    if (!m_failure.isEmpty())
        consoleLine(consoleTime() + u" Journal written again: "_s + m_path);
    m_failure.clear();
}

void JournalProblem::movedAside(const QString& why, const QString& movedTo) {
    m_movedAside = u"The journal %1; it was kept as %2 and a new one started."_s.arg(
        why, QFileInfo(movedTo).fileName());
    consoleLine(consoleTime() + u" "_s + m_movedAside + u" ("_s + movedTo + u")"_s);
}

bool setJournalAside(const QString& path, SetAsideReason reason, const QString& detail,
                     JournalProblem& problem) {
    QString error;
    const QString moved = moveAside(path, &error);
    const QString why = reason == SetAsideReason::Damaged
                            ? u"could not be read (%1)"_s.arg(detail)
                            : u"could not be brought up to date for charts (%1)"_s.arg(detail);
    // moveAside() reports failure by an empty name; false then tells the caller not to start a new
    // journal at path.
    if (moved.isEmpty()) {
        const QString what = reason == SetAsideReason::Damaged
                                 ? u"is damaged (%1)"_s.arg(detail)
                                 : u"could not be brought up to date for charts (%1)"_s.arg(detail);
        problem.failed(
            u"Journal not written: %1 %2 and could not be moved aside (%3); capture "
            u"goes on."_s.arg(path, what, error),
            u"%1, and could not be moved aside: %2"_s.arg(
                reason == SetAsideReason::Damaged ? u"damaged"_s : u"not up to date"_s, error));
        return false;
    }
    problem.movedAside(why, moved);
    return true;
}
