/*
 * Decides, from a list of windows ordered bottom to top, whether the picture about to be sent
 * would still show what was picked, and words the outcome. findAgain and lookForAnchor both
 * compare names through matchesIdentity, so a chosen window and a region's anchor follow one rule.
 * Their findings come back as a Sight, whose kind the three text functions at the end turn into
 * sentences. No result is remembered between calls: a new id or a learnt identity is only handed
 * back to the caller.
 */
#include "capture/window_watch.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

// Sight's equality compares these ids instead of whole windows, so a match that merely moved or
// was retitled leaves two sights equal. Order counts: 3, 5 differs from 5, 3.
QList<quint32> Sight::matchIds() const {
    QList<quint32> ids;
    for (const WindowInfo& window : matches)
        ids.append(window.id);
    return ids;
}

QString bracketedChart(const QString& title) {
    // Neither bracket may occur inside the captured part, so nested brackets yield the innermost
    // text: "[a[b]]" gives "b".
    static const QRegularExpression bracketed(u"\\[([^\\[\\]]+)\\]"_s);
    QString chart;
    // Each match overwrites the one before, which leaves the last: "[Demo] - [EURUSD,H1]" gives
    // "EURUSD,H1". A last part of blanks trims to empty and so counts as no chart.
    for (const QRegularExpressionMatch& match : bracketed.globalMatch(title))
        chart = match.captured(1).trimmed();
    return chart;
}

QString chartOf(const QString& title) {
    const QString chart = bracketedChart(title);
    return chart.isEmpty() ? title : chart;
}

bool titleMatches(const QString& wanted, const QString& actual) {
    if (wanted.isEmpty())
        return true;
    const QString chart = bracketedChart(wanted);
    // An actual title without brackets gives an empty chart here, which cannot equal the non-empty
    // one wanted, so it does not match.
    return chart.isEmpty() ? wanted == actual : bracketedChart(actual) == chart;
}

// The id is not compared. An identity without any names therefore matches every window that is not
// our own, which is why lookForAnchor asks namesSomething before it relies on this.
bool matchesIdentity(const WindowInfo& window, const WindowIdentity& identity) {
    // A name the identity leaves out (written by hand, or a window that had none) is no test.
    const auto same = [](const QString& wanted, const QString& actual) {
        return wanted.isEmpty() || wanted == actual;
    };
    return !window.ownWindow && same(identity.instanceName, window.instanceName) &&
           same(identity.className, window.className) && titleMatches(identity.title, window.title);
}

// Closed shares Minimised's answer only as a fallback, since a window taken from the list is still
// there. Without a default label, a compiler that checks switches can point out an absence added
// later.
Sight::Kind sightOfAbsence(WindowAbsence absence) {
    switch (absence) {
    case WindowAbsence::OnAnotherDesktop:
        return Sight::Kind::OnAnotherDesktop;
    case WindowAbsence::Shaded:
        return Sight::Kind::Shaded;
    case WindowAbsence::Minimised:
    case WindowAbsence::Closed:
        break;
    }
    return Sight::Kind::Minimised;
}

WindowLookup findAgain(const QList<WindowInfo>& windows, const WindowIdentity& identity) {
    QList<WindowInfo> matches;
    for (const WindowInfo& window : windows) {
        // Minimised windows are collected too, so one shown and one minimised match together are
        // ambiguous; the shown one is not preferred.
        if (matchesIdentity(window, identity))
            matches.append(window);
    }
    Sight sight;
    sight.name = windowLabel(identity);
    if (matches.size() == 1) {
        // A match that shows nothing is reported as a Sight, not as a window, but newId still
        // tells the caller which window to follow from now on.
        if (matches.first().minimised) {
            sight.kind = sightOfAbsence(matches.first().hiddenAs);
            sight.newId = matches.first().id;
            return sight;
        }
        return matches.first();
    }
    // No match gives Closed with an empty list; two or more give Ambiguous with all of them, which
    // sightText lists.
    sight.kind = matches.isEmpty() ? Sight::Kind::Closed : Sight::Kind::Ambiguous;
    sight.matches = matches;
    return sight;
}

namespace {

// The id is left out on purpose of this test: an identity holding only an id counts as unnamed,
// and lookForAnchor then falls back on position.
bool namesSomething(const WindowIdentity& identity) {
    return !identity.instanceName.isEmpty() || !identity.className.isEmpty() ||
           !identity.title.isEmpty();
}

// How an anchor is named in the panel: its title, else its class, else its id.
QString anchorName(const WindowIdentity& anchor) {
    if (!anchor.title.isEmpty())
        return anchor.title;
    if (!anchor.className.isEmpty())
        return anchor.className;
    // Base 16, so an id of 255 reads "0xff".
    return u"0x%1"_s.arg(anchor.id, 0, 16);
}

} // namespace

// Tries the id first, then the names, then the place, each only when the step before found
// nothing. What was found is then compared with the anchor to fill learnt, and with the region to
// fill sight.
AnchorLook lookForAnchor(const QList<WindowInfo>& stack, const WindowIdentity& anchor,
                         const QRect& area) {
    AnchorLook look;
    // QRect's centre is a whole pixel rounded down: an area of 100x100 at 0,0 has its centre at
    // 49,49. The tests of position below all use this one point.
    const QPoint centre = area.center();
    const bool named = namesSomething(anchor);
    std::optional<WindowInfo> found;
    // An id the server has since given to another program's window is no longer the anchor.
    if (anchor.id != 0) {
        for (const WindowInfo& window : stack) {
            // The title is not compared, since a window keeps its id while its title changes; the
            // new title is picked up as learnt further down.
            if (window.id == anchor.id && !window.ownWindow &&
                (anchor.className.isEmpty() || window.className == anchor.className))
                found = window;
        }
    }
    if (!found && named) {
        QList<WindowInfo> matches;
        for (const WindowInfo& window : stack) {
            if (matchesIdentity(window, anchor))
                matches.append(window);
        }
        // Runs from the top of the stack down, so of several matches under the centre the
        // frontmost wins.
        for (qsizetype i = matches.size() - 1; i >= 0 && !found; --i) {
            if (!matches[i].minimised && matches[i].geometry.contains(centre))
                found = matches[i];
        }
        // A single match is taken even when it is minimised or lies elsewhere, and ends as
        // AnchorAway. With several matches and none under the centre, found stays empty and the
        // result is AnchorGone.
        if (!found && matches.size() == 1)
            found = matches.first();
    }
    // A named anchor never gets here: taking whatever lies under the region would put an unrelated
    // window in its place.
    if (!found && !named) {
        // None recorded, or an id alone that holds no window any more: nothing else tells which
        // window it was but where it lay.
        found = windowAt(stack, centre, true);
        // Only a recorded id can have been replaced; an anchor with neither id nor names is simply
        // being found for the first time.
        if (found && anchor.id != 0)
            look.replaced = u"The window the region was picked on (0x%1) is gone; the region now "
                            u"watches '%2', the window under it."_s.arg(anchor.id, 0, 16)
                                .arg(found->title);
    }
    if (!found) {
        // An anchor that recorded nothing cannot be gone, so over the bare desktop the sight stays
        // Clear and window stays empty.
        if (anchor.id != 0 || named)
            look.sight = Sight{Sight::Kind::AnchorGone, anchorName(anchor), {}, {}, std::nullopt};
        return look;
    }
    look.window = found;
    if (found->id != anchor.id || found->instanceName != anchor.instanceName ||
        found->className != anchor.className || found->title != anchor.title) {
        // Starts from a copy so that whatever else the identity holds is carried over; only the id
        // and the three names are renewed.
        WindowIdentity kept = anchor;
        kept.id = found->id;
        kept.instanceName = found->instanceName;
        kept.className = found->className;
        kept.title = found->title;
        look.learnt = kept;
    }
    if (found->minimised || !found->geometry.contains(centre)) {
        // Uses the learnt identity where there is one, so the message shows the window's present
        // title instead of the stored one.
        WindowIdentity now = look.learnt.value_or(anchor);
        look.sight = Sight{Sight::Kind::AnchorAway, anchorName(now), {}, {}, std::nullopt};
    }
    return look;
}

std::optional<WindowInfo> coveringWindow(const QList<WindowInfo>& stack, quint32 anchor,
                                         const QRect& area) {
    // Stays -1 when the anchor is not in the stack, which differs from an anchor at the top: index
    // 2 of 3 gives 3, and the loop below then has nothing to visit.
    qsizetype above = -1;
    for (qsizetype i = 0; i < stack.size(); ++i) {
        if (stack[i].id == anchor)
            above = i + 1;
    }
    if (above < 0)
        return std::nullopt;
    for (qsizetype i = stack.size() - 1; i >= above; --i) {
        const WindowInfo& window = stack[i];
        // Windows of this program count as covering too. Rectangles that merely touch do not
        // intersect: one 10 wide at x 0 and its neighbour at x 10 share no pixel.
        if (!window.minimised && window.geometry.intersects(area))
            return window;
    }
    return std::nullopt;
}

std::optional<WindowInfo> windowAt(const QList<WindowInfo>& stack, QPoint point, bool skipOwn) {
    for (qsizetype i = stack.size() - 1; i >= 0; --i) {
        const WindowInfo& window = stack[i];
        // A minimised window may still carry a geometry, so it has to be passed over before the
        // position is tested.
        if (window.minimised || (skipOwn && window.ownWindow))
            continue;
        if (window.geometry.contains(point))
            return window;
    }
    return std::nullopt;
}

namespace {

// Keeps the quoted texts from showing an empty pair of quotes.
QString titled(const QString& title) {
    return title.isEmpty() ? u"untitled"_s : title;
}

} // namespace

// blocks changes the wording only for Covered, AnchorGone and AnchorAway; the other kinds that
// give a text say that nothing is sent whatever its value.
QString sightText(const Sight& sight, bool blocks) {
    switch (sight.kind) {
    case Sight::Kind::Clear:
        return {};
    case Sight::Kind::Covered:
        return blocks
                   ? u"Another window ('%1') covers the capture region: nothing is sent. Move it "
                     u"aside."_s.arg(titled(sight.name))
                   : u"Another window ('%1') covers the capture region: move it aside."_s.arg(
                         titled(sight.name));
    case Sight::Kind::Minimised:
        return u"The chart window %1 is minimised: nothing is sent. Restore the window or pick "
               u"the region again."_s.arg(sight.name);
    case Sight::Kind::OnAnotherDesktop:
        return u"The chart window %1 is on another desktop: nothing is sent. Switch to its desktop "
               u"or pick the region again."_s.arg(sight.name);
    case Sight::Kind::Shaded:
        return u"The chart window %1 is shaded (rolled up to its title bar): nothing is sent. "
               u"Unshade it or pick the region again."_s.arg(sight.name);
    case Sight::Kind::Closed:
        return u"The chart window %1 is closed: looking for it. Open it again or pick the region "
               u"again."_s.arg(sight.name);
    case Sight::Kind::OtherChart:
        // Both values go in with one arg call, so a "%2" inside the shown chart's title is not
        // mistaken for the second placeholder.
        return u"The chart window now shows '%1' (picked on %2): nothing is sent. Show that chart "
               u"again or pick the region again."_s.arg(sight.shows, sight.name);
    case Sight::Kind::ComingBack:
        return u"The chart window %1 is coming back: nothing is sent until it has drawn "
               u"itself."_s.arg(sight.name);
    case Sight::Kind::AnchorGone:
        return blocks ? u"The window the region was picked on ('%1') is gone: nothing is sent. "
                        u"Open it again or pick the region again."_s.arg(titled(sight.name))
                      : u"The window the region was picked on ('%1') is gone: what is sent may "
                        u"not be the chart."_s.arg(titled(sight.name));
    case Sight::Kind::AnchorAway:
        return blocks ? u"The window the region was picked on ('%1') no longer lies under the "
                        u"region: nothing is sent. Move it back or pick the region again."_s.arg(
                            titled(sight.name))
                      : u"The window the region was picked on ('%1') no longer lies under the "
                        u"region: what is sent may not be the chart."_s.arg(titled(sight.name));
    case Sight::Kind::Ambiguous: {
        QStringList named;
        // The title is inserted last, so a percent sign in it cannot be taken for a placeholder.
        for (const WindowInfo& window : sight.matches)
            named.append(u"0x%1 '%2'"_s.arg(window.id, 0, 16).arg(window.title));
        return u"Several windows match the chart window %1 (%2): nothing is sent. Close all but "
               u"one, or pick the region again."_s.arg(sight.name, named.join(u", "_s));
    }
    }
    // Every kind returns inside the switch; this only serves a value outside the enumeration.
    return {};
}

QString sightReason(const Sight& sight) {
    switch (sight.kind) {
    case Sight::Kind::Clear:
        return {};
    case Sight::Kind::Covered:
        return u"another window ('%1') covers the capture region"_s.arg(titled(sight.name));
    case Sight::Kind::Minimised:
        return u"the chart window %1 is minimised"_s.arg(sight.name);
    case Sight::Kind::OnAnotherDesktop:
        return u"the chart window %1 is on another desktop"_s.arg(sight.name);
    case Sight::Kind::Shaded:
        return u"the chart window %1 is shaded"_s.arg(sight.name);
    case Sight::Kind::Closed:
        return u"the chart window %1 is closed"_s.arg(sight.name);
    // Unlike sightText, the clause leaves out the list of matching windows.
    case Sight::Kind::Ambiguous:
        return u"several windows match the chart window %1"_s.arg(sight.name);
    case Sight::Kind::OtherChart:
        return u"the chart window now shows '%1', not %2"_s.arg(sight.shows, sight.name);
    case Sight::Kind::ComingBack:
        return u"the chart window %1 is coming back and has not drawn itself yet"_s.arg(sight.name);
    case Sight::Kind::AnchorGone:
        return u"the window the region was picked on ('%1') is gone"_s.arg(titled(sight.name));
    case Sight::Kind::AnchorAway:
        return u"the window the region was picked on ('%1') no longer lies under the region"_s.arg(
            titled(sight.name));
    }
    return {};
}

// Takes the sight that has ended, not the one that follows it, so the name is that of the window
// or chart that was missing.
QString sightEndedText(const Sight& sight) {
    switch (sight.kind) {
    case Sight::Kind::Clear:
        return {};
    case Sight::Kind::Covered:
        return u"The capture region is no longer covered."_s;
    case Sight::Kind::Minimised:
    case Sight::Kind::OnAnotherDesktop:
    case Sight::Kind::Shaded:
    case Sight::Kind::Closed:
    case Sight::Kind::Ambiguous:
    case Sight::Kind::ComingBack:
        return u"The chart window %1 is back: capture goes on."_s.arg(sight.name);
    case Sight::Kind::OtherChart:
        return u"The chart window shows %1 again: capture goes on."_s.arg(sight.name);
    case Sight::Kind::AnchorGone:
    case Sight::Kind::AnchorAway:
        return u"The window the region was picked on is under the region again."_s;
    }
    return {};
}
