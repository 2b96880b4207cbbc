#pragma once

#include <QString>

class QSqlError;

// What keeps the journal from being written, for the panel and the console: each problem is one
// console line when it begins (and one when writes work again), and a notice of a database moved
// aside stays for the run.
class JournalProblem {
public:
    explicit JournalProblem(QString path) : m_path(std::move(path)) {}

    // Why rows are not being written; empty while they are. Then the notice of a database moved
    // aside this run, if any.
    QString text() const { return m_failure.isEmpty() ? m_movedAside : m_failure; }
    bool failing() const { return !m_failure.isEmpty(); }
    // Why, in the database's own words, for the console line that counts rows lost at the end.
    QString detail() const { return m_failureDetail; }

    // A call to the database failed: said when writes begin to fail.
    void failed(const QSqlError& error);
    // text: what the user reads (said when it changes); detail: the same in a few words.
    void failed(const QString& text, const QString& detail);
    // Rows are written again.
    void cleared();

    // The database was kept as movedTo: why says why, e.g. "could not be read (…)".
    void movedAside(const QString& why, const QString& movedTo);

private:
    const QString m_path;
    QString m_failure;
    QString m_failureDetail;
    QString m_movedAside;
};

// Why a journal is moved aside.
enum class SetAsideReason {
    Damaged,  // it will not open, or read, as a database
    Outdated, // an earlier version's tables could not be brought up to date
};

// Moves the journal at path and its log aside under a dated name, never deleting anything, and
// tells problem: true when it went, so that a new one can start there. detail: the database's
// words.
bool setJournalAside(const QString& path, SetAsideReason reason, const QString& detail,
                     JournalProblem& problem);
