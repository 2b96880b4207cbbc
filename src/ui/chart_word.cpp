/*
 * Finds the word a chart stands at and shortens words for display, as one letter or one line.
 */
#include "ui/chart_word.h"

#include "capture/capture_session.h"
#include "capture/signal_timeline.h"

using namespace Qt::StringLiterals;

ChartWord chartWord(const CaptureSession& chart) {
    const QList<SignalTimeline::Segment> segments = chart.timeline().segments();
    // Newest first, passing over outages: after BUY and then an outage the result is still BUY,
    // with BUY's own start time.
    for (auto segment = segments.crbegin(); segment != segments.crend(); ++segment) {
        if (!segment->isOutage())
            return {segment->word, segment->rule, segment->startMs};
    }
    return {chart.signalWord(), QString(), 0};
}

QString wordLetter(const QString& word) {
    if (word.isEmpty())
        return u"\u2013"_s;
    if (word == u"BUY"_s)
        return u"B"_s;
    if (word == u"SELL"_s)
        return u"S"_s;
    if (word == u"HOLD"_s)
        return u"H"_s;
    return u"?"_s;
}

QString shortWord(const QString& word, qsizetype maxChars) {
    // With maxChars 24, a word of 30 characters becomes its first 23 and the ellipsis.
    QString line = word.size() > maxChars ? word.first(maxChars - 1) + u'\u2026' : word;
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return line;
}
