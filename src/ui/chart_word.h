#pragma once

// The word a chart relays now, as the signal board and the tray name it beside the chart's name.

#include <QString>
#include <QtGlobal>

class CaptureSession;

struct ChartWord {
    QString word;       // empty: none yet
    QString rule;       // of the latest reply that named it
    qint64 sinceMs = 0; // when the accepted reply that named it was sent, UTC ms; 0: not known
};

// The word of the chart's latest accepted reply and since when it has stood, from the chart's
// timeline: a word stands until another is named or an outage ends it, and is still the word the
// terminal keeps (dimmed where it is shown) through the outage. Before the run's first accepted
// reply, the word the session still shows from before, with no age.
ChartWord chartWord(const CaptureSession& chart);

// The word in one letter, so that it reads without its colour: "B", "S", "H" for BUY, SELL and
// HOLD (exact, as the colours take them), "?" for any other word, "–" for none.
QString wordLetter(const QString& word);

// A word from the server as one short line: at most maxChars characters (the last then "…"),
// line breaks and other control characters as spaces.
QString shortWord(const QString& word, qsizetype maxChars = 24);
