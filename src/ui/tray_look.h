#pragma once

// The tray icon's rules, kept free of widgets: what the icon shows for the run and its word, and
// what its tooltip says.

#include "capture/capture_session.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

namespace tray_look {

// What the icon shows. Each state has a shape of its own, so that the icon reads without its
// colour (a colour-blind eye, a monochrome panel theme); the colour says it once more.
enum class Shape {
    Up,    // BUY: a triangle pointing up
    Down,  // SELL: a triangle pointing down
    Bar,   // HOLD: a flat bar
    Dot,   // running, with none of the three words (yet): a disc
    Fault, // the signal is not relayed: a disc with an exclamation mark
    Ring,  // stopped: an outline of the disc, the tray showing through
    // Several charts:
    Count,      // every chart live: a square of the count of charts, in white digits
    CountFault, // some chart not live: the fault's exclamation mark beside the count of live ones
};

struct Mark {
    Shape shape = Shape::Ring;
    QColor colour;
    int count = 0; // Count and CountFault: how many charts are live
    bool operator==(const Mark&) const = default;
};

// While frames go out and are answered: the word's shape in the colour guide's colour (green
// BUY, red SELL, grey for the rest; exact words, as the panel takes them). Orange with the fault
// mark while the server is silent or refuses the uploads or nothing is sent, whatever the last
// word was; a grey outline when stopped, as no word is current then.
Mark markFor(CaptureSession::RunState state, const QString& signalWord);

// With several charts, the states of all of them: a blue square with the count while every chart
// is live (its word is on the board and in the menu); the fault's orange with its exclamation mark
// and the count of live charts as soon as one is not while another runs; a grey outline when none
// runs. Square where the single chart's marks are round or pointed, so a count never reads as a
// word.
Mark markForCharts(const QList<CaptureSession::RunState>& states);

// The mark painted on a transparent square of side pixels, drawn on a grid of 16 so that it is
// crisp at the 16 pixels of a small panel; filled shapes have a thin darker rim that stands out on
// a panel of their own colour.
QImage markImage(const Mark& mark, int side);

// What the tooltip says, one line each: the word (or that none has come yet), the time of the last
// reply in local time (with its date when it is not from today), the rule that named the word, and,
// unless frames are answered, what holds the run up: the session's state line (with how long it
// has lasted), or what is missing to start.
struct ToolTipFacts {
    CaptureSession::RunState state = CaptureSession::RunState::Stopped;
    QString signalWord;
    QString rule;
    QDateTime lastReply; // invalid before the first reply
    QString stateLine;   // CaptureSession::stateLineAt(); empty while Running
    QString missing;     // why Start cannot start; empty when it can
};
// Plain text that every tray shows as it is. A tray reads the tooltip as plain text (as the
// tray protocol has it), as Pango markup, or as rich text when it looks like some, and
// no spelling of "<", ">" and "&" reads right in all of them; so those of outside text (a rule, a
// window's title) are given as their full-width forms, which no tray takes for markup.
QString toolTipText(const ToolTipFacts& facts, const QDateTime& now);

// One chart among several, for the tooltip and the menu.
struct ChartFacts {
    QString name;
    ToolTipFacts facts; // its word is the chart's current one (chart_word.h)
};
// The tooltip with several charts: how many are live, what is missing to start (when it is given:
// the settings every chart shares), then one line per chart: its name and word, and the time of the
// last reply while it is live, or what holds it up (its state line). Plain text, as toolTipText().
QString chartsToolTipText(const QList<ChartFacts>& charts, const QString& missing,
                          const QDateTime& now);
// The menu's line for a chart: its name and word (cut short), and, unless it is live, in a few
// words why not: "EURUSD_H1: BUY", "GBPUSD: SELL (no answer)". Plain text, to be escaped for a
// menu entry, which takes "&" for its shortcut.
QString chartMenuLine(const ChartFacts& chart);

} // namespace tray_look
