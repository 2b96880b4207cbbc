#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// One change of signal word as the journal keeps it.
struct ChangeRow {
    qint64 id = 0;      // rising with time; the newest has the largest
    qint64 utcMs = 0;   // when the frame that changed it was sent, UTC milliseconds
    QString word;       // the signal as received
    QString rule;       // the rule that named it; empty when none
    qint64 http = 0;    // the reply's status
    qint64 replies = 0; // replies since the previous change, this one included
    QString chart = {}; // the chart's name when it was written; empty in a journal not yet
                        // brought up to date for charts
};

// One spell in which the run sent nothing or heard nothing back.
struct FailureRow {
    qint64 id = 0;
    qint64 startUtcMs = 0;
    qint64 endUtcMs = 0; // 0 while it lasts
    QString text;
    QString chart = {}; // as for a change
};
