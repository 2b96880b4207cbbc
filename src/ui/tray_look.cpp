#include "ui/tray_look.h"

#include "ui/chart_word.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"

#include <QPainter>
#include <QPolygonF>
#include <QStringList>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tray_look {

namespace {

constexpr qreal kGrid = 16.0;

Shape wordShape(const QString& signalWord) {
    if (signalWord == u"BUY"_s)
        return Shape::Up;
    if (signalWord == u"SELL"_s)
        return Shape::Down;
    if (signalWord == u"HOLD"_s)
        return Shape::Bar;
    return Shape::Dot;
}

// Markup's three characters as characters no reader takes for markup.
QString withoutMarkupCharacters(const QString& text) {
    QString out = text;
    out.replace(u'&', u'\uFF06');
    out.replace(u'<', u'\uFF1C');
    out.replace(u'>', u'\uFF1E');
    return out;
}

// Digits and the exclamation mark on a grid of 3 by 5 cells (the narrow one and the mark one cell
// wide), drawn as squares of two units: crisp at 16 pixels, where a font's digits are a blur.
struct Glyph {
    int columns;
    const char* rows[5];
};
constexpr Glyph kDigits[10] = {
    {3, {"111", "101", "101", "101", "111"}}, {3, {"010", "110", "010", "010", "111"}},
    {3, {"111", "001", "111", "100", "111"}}, {3, {"111", "001", "111", "001", "111"}},
    {3, {"101", "101", "111", "001", "001"}}, {3, {"111", "100", "111", "001", "111"}},
    {3, {"111", "100", "111", "101", "111"}}, {3, {"111", "001", "001", "001", "001"}},
    {3, {"111", "101", "111", "101", "111"}}, {3, {"111", "101", "111", "001", "111"}}};
constexpr Glyph kNarrowOne{1, {"1", "1", "1", "1", "1"}};
constexpr Glyph kExclamation{1, {"1", "1", "1", "0", "1"}};
constexpr qreal kCell = 2.0;

// The glyphs of the mark's count, the exclamation mark first for a fault, each with the gap that
// follows it. Two digits (10 to 16) stand closer; beside the exclamation mark the one is narrow,
// which leaves the mark its gap: "!12" never reads as the "12" of every chart live.
QList<std::pair<Glyph, qreal>> countGlyphs(const Mark& mark) {
    QList<std::pair<Glyph, qreal>> glyphs;
    const int count = std::clamp(mark.count, 0, 99);
    const bool fault = mark.shape == Shape::CountFault;
    const qreal gap = count >= 10 ? 1.0 : 2.0;
    if (fault)
        glyphs.append({kExclamation, gap});
    if (count >= 10)
        glyphs.append({fault && count / 10 == 1 ? kNarrowOne : kDigits[count / 10], gap});
    glyphs.append({kDigits[count % 10], 0.0});
    return glyphs;
}

void drawCount(QPainter& painter, const Mark& mark) {
    const QList<std::pair<Glyph, qreal>> glyphs = countGlyphs(mark);
    qreal width = 0;
    for (const auto& [glyph, gap] : glyphs)
        width += glyph.columns * kCell + gap;
    qreal x = std::floor((kGrid - width) / 2.0);
    constexpr qreal top = 3.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (const auto& [glyph, gap] : glyphs) {
        for (int row = 0; row < 5; ++row) {
            for (int column = 0; column < glyph.columns; ++column) {
                if (glyph.rows[row][column] == '1')
                    painter.drawRect(QRectF(x + column * kCell, top + row * kCell, kCell, kCell));
            }
        }
        x += glyph.columns * kCell + gap;
    }
}

// What a chart's line says of a state that is not live, in a few words.
QString shortState(CaptureSession::RunState state) {
    switch (state) {
    case CaptureSession::RunState::NoReply:
        return u"no answer"_s;
    case CaptureSession::RunState::CaptureFailed:
        return u"nothing sent"_s;
    case CaptureSession::RunState::Refused:
        return u"refused"_s;
    case CaptureSession::RunState::Stopped:
        return u"stopped"_s;
    case CaptureSession::RunState::Running:
        break;
    }
    return QString();
}

QString clockText(const QDateTime& at, const QDateTime& now) {
    const QDateTime local = at.toLocalTime();
    const bool today = local.date() == now.toLocalTime().date();
    return local.toString(today ? u"HH:mm:ss"_s : u"yyyy-MM-dd HH:mm:ss"_s);
}

} // namespace

Mark markForCharts(const QList<CaptureSession::RunState>& states) {
    const auto live =
        int(std::count(states.cbegin(), states.cend(), CaptureSession::RunState::Running));
    const bool anyRuns =
        std::any_of(states.cbegin(), states.cend(), [](CaptureSession::RunState state) {
            return state != CaptureSession::RunState::Stopped;
        });
    if (!anyRuns)
        return {Shape::Ring, panel_style::gray()};
    if (live == states.size())
        return {Shape::Count, panel_style::accent(), live};
    return {Shape::CountFault, panel_style::warning(), live};
}

Mark markFor(CaptureSession::RunState state, const QString& signalWord) {
    switch (state) {
    case CaptureSession::RunState::Running:
        return {wordShape(signalWord), panel_text::signalColour(signalWord)};
    case CaptureSession::RunState::NoReply:
    case CaptureSession::RunState::CaptureFailed:
    case CaptureSession::RunState::Refused:
        return {Shape::Fault, panel_style::warning()};
    case CaptureSession::RunState::Stopped:
        break;
    }
    return {Shape::Ring, panel_style::gray()};
}

QImage markImage(const Mark& mark, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / kGrid, side / kGrid);
    // Outlines on half units lie on whole pixels at 16: a one-unit rim covers one row of pixels.
    const QPen rim(mark.colour.darker(140), 1.0);
    const QBrush fill(mark.colour);
    const QRectF disc(1.5, 1.5, 13.0, 13.0);
    switch (mark.shape) {
    case Shape::Up:
        painter.setPen(rim);
        painter.setBrush(fill);
        painter.drawPolygon(QPolygonF{{8.0, 1.5}, {14.5, 13.5}, {1.5, 13.5}});
        break;
    case Shape::Down:
        painter.setPen(rim);
        painter.setBrush(fill);
        painter.drawPolygon(QPolygonF{{1.5, 2.5}, {14.5, 2.5}, {8.0, 14.5}});
        break;
    case Shape::Bar:
        painter.setPen(rim);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(1.5, 5.5, 13.0, 5.0), 1.5, 1.5);
        break;
    case Shape::Dot:
        painter.setPen(rim);
        painter.setBrush(fill);
        painter.drawEllipse(disc);
        break;
    case Shape::Fault:
        painter.setPen(rim);
        painter.setBrush(fill);
        painter.drawEllipse(disc);
        // The mark in white, two units wide: its stem, then its point.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(7.0, 3.0, 2.0, 7.0));
        painter.drawRect(QRectF(7.0, 11.0, 2.0, 2.0));
        break;
    case Shape::Count:
    case Shape::CountFault:
        // Square, where the single chart's marks are round or pointed: it never reads as a word.
        painter.setPen(rim);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(0.5, 0.5, 15.0, 15.0), 2.5, 2.5);
        drawCount(painter, mark);
        break;
    case Shape::Ring:
        // Two units: an outline that still reads at 16 pixels.
        painter.setPen(QPen(mark.colour, 2.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(2.0, 2.0, 12.0, 12.0));
        break;
    }
    return image;
}

QString toolTipText(const ToolTipFacts& facts, const QDateTime& now) {
    QStringList lines;
    lines << (facts.signalWord.isEmpty() ? u"SOVRA Capture: no signal"_s
                                         : u"SOVRA Capture: "_s + facts.signalWord);
    if (facts.lastReply.isValid()) {
        lines << u"Last reply "_s + clockText(facts.lastReply, now);
    } else {
        lines << u"No reply yet"_s;
    }
    if (!facts.rule.isEmpty())
        lines << u"Rule: "_s + facts.rule;
    if (facts.state == CaptureSession::RunState::Stopped && !facts.missing.isEmpty())
        lines << facts.missing;
    else if (!facts.stateLine.isEmpty())
        lines << facts.stateLine;
    else if (facts.state == CaptureSession::RunState::Stopped)
        lines << u"Stopped"_s;
    return withoutMarkupCharacters(lines.join(u'\n'));
}

QString chartsToolTipText(const QList<ChartFacts>& charts, const QString& missing,
                          const QDateTime& now) {
    const auto live = std::count_if(charts.cbegin(), charts.cend(), [](const ChartFacts& chart) {
        return chart.facts.state == CaptureSession::RunState::Running;
    });
    QStringList lines{u"SOVRA Capture: %1 of %2 charts live"_s.arg(live).arg(charts.size())};
    if (!missing.isEmpty())
        lines << missing;
    for (const ChartFacts& chart : charts) {
        const ToolTipFacts& facts = chart.facts;
        QString line = chart.name + u": "_s +
                       (facts.signalWord.isEmpty() ? u"no signal"_s : shortWord(facts.signalWord));
        if (facts.state == CaptureSession::RunState::Running) {
            line += facts.lastReply.isValid() ? u", last reply "_s + clockText(facts.lastReply, now)
                                              : u", no reply yet"_s;
        } else {
            line += u" \u2014 "_s + (facts.stateLine.isEmpty() ? u"Stopped"_s : facts.stateLine);
        }
        lines << line;
    }
    return withoutMarkupCharacters(lines.join(u'\n'));
}

QString chartMenuLine(const ChartFacts& chart) {
    const ToolTipFacts& facts = chart.facts;
    QString line = chart.name + u": "_s +
                   (facts.signalWord.isEmpty() ? u"\u2013"_s : shortWord(facts.signalWord));
    if (facts.state != CaptureSession::RunState::Running)
        line += u" ("_s + shortState(facts.state) + u')';
    return line;
}

} // namespace tray_look
