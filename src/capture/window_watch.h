#pragma once

#include "screen/window_source.h"
#include "settings/window_identity.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>
#include <variant>

// What a tick sees of the picture it is about to send: the chosen window is there (or, for a
// screen region, the window it was picked on lies under it with nothing over it), or why the
// picture would not be the chart.
struct Sight {
    enum class Kind {
        Clear,     // send
        Covered,   // a screen region (or a window read off the screen) has another window over it
        Minimised, // the chosen window shows nothing
        OnAnotherDesktop, // the chosen window is on a desktop other than the one shown
        Shaded,           // the chosen window is rolled up to its title bar
        Closed,           // the chosen window is gone, and no single window matches it
        Ambiguous,        // several windows match the one chosen
        OtherChart,       // the chosen window is there, but its title names another chart
        ComingBack,       // the chosen window shows again, but has not drawn itself since
        AnchorGone,       // a screen region: the window it was picked on is closed
        AnchorAway,       // a screen region: the window it was picked on no longer lies under it
    };
    Kind kind = Kind::Clear;
    // The chosen window (windowLabel); for OtherChart the chart it was picked on, quoted; for
    // Covered the covering window's title; for AnchorGone and AnchorAway the anchor's title.
    QString name;
    QString shows;                // OtherChart: the chart the window shows now
    QList<WindowInfo> matches;    // Ambiguous: every window that matches
    std::optional<quint32> newId; // the chosen window found again under another id

    bool operator==(const Sight& other) const {
        return kind == other.kind && name == other.name && shows == other.shows &&
               matchIds() == other.matchIds();
    }
    QList<quint32> matchIds() const;
};

// The chart a window's title names: in a trading terminal's title ("12345678 - Broker: Demo
// Account - [EURUSD,H1]") the last bracketed part, "EURUSD,H1"; empty when there is none.
QString bracketedChart(const QString& title);

// How a title is named in the panel: its chart where it has one, else the whole title.
QString chartOf(const QString& title);

// Whether a window titled actual shows what a window titled wanted did: where wanted names a
// chart in brackets, that chart (the account and broker before it may change); otherwise the
// whole title. An empty wanted is no test.
bool titleMatches(const QString& wanted, const QString& actual);

// The sight of a chosen window that is there but shows nothing (absence other than Closed).
Sight::Kind sightOfAbsence(WindowAbsence absence);

// A window found for a stored identity, or what was found instead.
using WindowLookup = std::variant<WindowInfo, Sight>;

// Whether window is the one identity names by WM_CLASS and title (titleMatches; never a window of
// our own); a name the identity leaves empty is not compared. The one rule for a window checked
// under its id and for one looked for again.
bool matchesIdentity(const WindowInfo& window, const WindowIdentity& identity);

// The chosen window among windows (the full list, bottom to top) when its id is gone or unknown:
// the one window that matches by WM_CLASS and title, else Closed (none) or Ambiguous (several).
WindowLookup findAgain(const QList<WindowInfo>& windows, const WindowIdentity& identity);

// What a tick makes of the window a screen region was picked on (its anchor).
struct AnchorLook {
    // Clear (the anchor lies under the region's centre, shown), AnchorGone or AnchorAway; covers
    // are looked for apart.
    Sight sight;
    std::optional<WindowInfo> window; // the anchor in the stack, when it is there
    // The anchor to keep from now on, when it differs from the one looked for: found again under
    // another id, named for the first time (an id stored alone), or its title changed.
    std::optional<WindowIdentity> learnt;
    // Set when an anchor known by its id alone is gone and the window under the region was
    // taken in its stead: the console's line about it.
    QString replaced;
};

// Looks for anchor in stack (bottom to top) for a region covering area (desktop pixels). An
// anchor that names nothing is the window under the region's centre (this program's own left
// out), or none when the region lies on the bare desktop. One known by id is that window while
// its id holds a window of its class; otherwise the window that matches its class and title
// (preferring one under the region's centre), or, for an id stored without names, the window
// under the region's centre.
AnchorLook lookForAnchor(const QList<WindowInfo>& stack, const WindowIdentity& anchor,
                         const QRect& area);

// The topmost window of stack (bottom to top) that lies above the window anchor and overlaps area
// (desktop pixels), minimised ones left out; nothing when none does or anchor is not in stack.
std::optional<WindowInfo> coveringWindow(const QList<WindowInfo>& stack, quint32 anchor,
                                         const QRect& area);

// The topmost window of stack whose contents hold point (desktop pixels), minimised ones and,
// when skipOwn, this program's own left out.
std::optional<WindowInfo> windowAt(const QList<WindowInfo>& stack, QPoint point, bool skipOwn);

// The panel's and the console's text for a sight that is not clear. blocks: nothing is sent.
QString sightText(const Sight& sight, bool blocks);
// Why a sight that blocks sends nothing, as a clause to follow "Nothing sent: ": "the chart window
// 'EURUSD,H1' is minimised"; empty for a clear sight.
QString sightReason(const Sight& sight);
// The console's line when an episode of sight ends.
QString sightEndedText(const Sight& sight);
