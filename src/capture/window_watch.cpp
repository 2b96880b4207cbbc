#include "capture/window_watch.h"

#include <QStringList>

using namespace Qt::StringLiterals;

QList<quint32> Sight::matchIds() const {
    QList<quint32> ids;
    for (const WindowInfo& window : matches)
        ids.append(window.id);
    return ids;
}

bool matchesIdentity(const WindowInfo& window, const WindowIdentity& identity) {
    // A name the identity leaves out (written by hand, or a window that had none) is no test.
    const auto same = [](const QString& wanted, const QString& actual) {
        return wanted.isEmpty() || wanted == actual;
    };
    return !window.ownWindow && same(identity.instanceName, window.instanceName) &&
           same(identity.className, window.className) && same(identity.title, window.title);
}

WindowLookup findAgain(const QList<WindowInfo>& windows, const WindowIdentity& identity) {
    QList<WindowInfo> matches;
    for (const WindowInfo& window : windows) {
        if (matchesIdentity(window, identity))
            matches.append(window);
    }
    Sight sight;
    sight.name = windowLabel(identity);
    if (matches.size() == 1) {
        if (matches.first().minimised) {
            sight.kind = Sight::Kind::Minimised;
            sight.newId = matches.first().id;
            return sight;
        }
        return matches.first();
    }
    sight.kind = matches.isEmpty() ? Sight::Kind::Closed : Sight::Kind::Ambiguous;
    sight.matches = matches;
    return sight;
}

std::optional<WindowInfo> coveringWindow(const QList<WindowInfo>& stack, quint32 anchor,
                                         const QRect& area) {
    qsizetype above = -1;
    for (qsizetype i = 0; i < stack.size(); ++i) {
        if (stack[i].id == anchor)
            above = i + 1;
    }
    if (above < 0)
        return std::nullopt;
    for (qsizetype i = stack.size() - 1; i >= above; --i) {
        const WindowInfo& window = stack[i];
        if (!window.minimised && window.geometry.intersects(area))
            return window;
    }
    return std::nullopt;
}

std::optional<WindowInfo> windowAt(const QList<WindowInfo>& stack, QPoint point, bool skipOwn) {
    for (qsizetype i = stack.size() - 1; i >= 0; --i) {
        const WindowInfo& window = stack[i];
        if (window.minimised || (skipOwn && window.ownWindow))
            continue;
        if (window.geometry.contains(point))
            return window;
    }
    return std::nullopt;
}

namespace {

QString titled(const QString& title) {
    return title.isEmpty() ? u"untitled"_s : title;
}

} // namespace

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
    case Sight::Kind::Closed:
        return u"The chart window %1 is closed: looking for it. Open it again or pick the region "
               u"again."_s.arg(sight.name);
    case Sight::Kind::Ambiguous: {
        QStringList named;
        for (const WindowInfo& window : sight.matches)
            named.append(u"0x%1 '%2'"_s.arg(window.id, 0, 16).arg(window.title));
        return u"Several windows match the chart window %1 (%2): nothing is sent. Close all but "
               u"one, or pick the region again."_s.arg(sight.name, named.join(u", "_s));
    }
    }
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
    case Sight::Kind::Closed:
        return u"the chart window %1 is closed"_s.arg(sight.name);
    case Sight::Kind::Ambiguous:
        return u"several windows match the chart window %1"_s.arg(sight.name);
    }
    return {};
}

QString sightEndedText(const Sight& sight) {
    switch (sight.kind) {
    case Sight::Kind::Clear:
        return {};
    case Sight::Kind::Covered:
        return u"The capture region is no longer covered."_s;
    case Sight::Kind::Minimised:
    case Sight::Kind::Closed:
    case Sight::Kind::Ambiguous:
        return u"The chart window %1 is back: capture goes on."_s.arg(sight.name);
    }
    return {};
}
