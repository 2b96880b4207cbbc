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
// screen region, nothing lies over it), or why the picture would not be the chart.
struct Sight {
    enum class Kind {
        Clear,     // send
        Covered,   // a screen region (or a window read off the screen) has another window over it
        Minimised, // the chosen window shows nothing
        Closed,    // the chosen window is gone, and no single window matches it
        Ambiguous, // several windows match the one chosen
    };
    Kind kind = Kind::Clear;
    QString name;                 // the chosen window (windowLabel), or the covering window's title
    QList<WindowInfo> matches;    // Ambiguous: every window that matches
    std::optional<quint32> newId; // the chosen window found again under another id

    bool operator==(const Sight& other) const {
        return kind == other.kind && name == other.name && matchIds() == other.matchIds();
    }
    QList<quint32> matchIds() const;
};

// A window found for a stored identity, or what was found instead.
using WindowLookup = std::variant<WindowInfo, Sight>;

// Whether window is the one identity names by WM_CLASS and title (never a window of our own); a
// name the identity leaves empty is not compared.
bool matchesIdentity(const WindowInfo& window, const WindowIdentity& identity);

// The chosen window among windows (the full list, bottom to top) when its id is gone or unknown:
// the one window that matches by WM_CLASS and title, else Closed (none) or Ambiguous (several).
WindowLookup findAgain(const QList<WindowInfo>& windows, const WindowIdentity& identity);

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
