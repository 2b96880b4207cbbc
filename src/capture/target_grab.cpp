#include "capture/target_grab.h"

#include "screen/window_source.h"

#include <QStringList>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

Grabbed failed(const ScreenError& error) {
    Grabbed grabbed;
    grabbed.errorMessage = u"Screen capture failed: "_s + error.message;
    grabbed.failureLine = u"Screen capture failed: "_s + error.description;
    return grabbed;
}

std::optional<Grabbed> unusableSize(const QRectF& region, const std::optional<QSize>& pixelSize) {
    if (pixelSize)
        return std::nullopt;
    return failed(
        {u"the capture rectangle %1, %2, %3 x %4 has no usable pixel size"_s.arg(region.x())
             .arg(region.y())
             .arg(region.width())
             .arg(region.height()),
         u"The capture rectangle is too large or not a number."_s});
}

Sight sightOf(Sight::Kind kind, const QString& name) {
    Sight sight;
    sight.kind = kind;
    sight.name = name;
    return sight;
}

// The chosen window now: by its id while that is the window chosen (matchesIdentity, as for a
// window looked for again), else found again by class and title; or the sight that says why there
// is none to grab.
std::variant<WindowInfo, Sight, ScreenError> lookUpWindow(WindowSource& windows,
                                                          const WindowIdentity& identity) {
    // The chosen window under its id, showing another chart than it was picked on.
    std::optional<WindowInfo> otherChart;
    if (identity.id != 0) {
        WindowState state = windows.window(identity.id);
        if (const auto* error = std::get_if<ScreenError>(&state))
            return *error;
        if (const auto* absence = std::get_if<WindowAbsence>(&state);
            absence && *absence != WindowAbsence::Closed)
            return sightOf(sightOfAbsence(*absence), windowLabel(identity));
        if (const auto* window = std::get_if<WindowInfo>(&state)) {
            if (matchesIdentity(*window, identity))
                return *window;
            // An id the server has given to another program's window since is no longer the
            // chart; one of the chart's program is the chart's window showing another chart.
            if (!window->ownWindow &&
                (identity.className.isEmpty() || window->className == identity.className))
                otherChart = *window;
        }
    }
    WindowList listed = windows.windows();
    if (const auto* error = std::get_if<ScreenError>(&listed))
        return *error;
    WindowLookup found = findAgain(std::get<QList<WindowInfo>>(listed), identity);
    if (auto* sight = std::get_if<Sight>(&found)) {
        if (sight->kind == Sight::Kind::Closed && otherChart) {
            Sight other = sightOf(Sight::Kind::OtherChart, u"'%1'"_s.arg(chartOf(identity.title)));
            other.shows = chartOf(otherChart->title);
            return other;
        }
        return *sight;
    }
    return std::get<WindowInfo>(found);
}

// The window over area above anchor in stack: the window read off the screen (no Composite), or
// the screen region's window.
Sight coverIn(const QList<WindowInfo>& stack, quint32 anchor, const QRect& area) {
    if (const std::optional<WindowInfo> cover = coveringWindow(stack, anchor, area))
        return sightOf(Sight::Kind::Covered, cover->title);
    return {};
}

// The same, listing the windows now; a listing that fails says nothing of covers: the grab goes
// on.
Sight coverOf(WindowSource& windows, quint32 anchor, const QRect& area) {
    WindowList listed = windows.windows();
    const auto* stack = std::get_if<QList<WindowInfo>>(&listed);
    return stack ? coverIn(*stack, anchor, area) : Sight{};
}

Grabbed grabWindow(WindowSource& windows, const CaptureTarget& target, bool coverBlocks) {
    const WindowIdentity& identity = *target.window;
    auto looked = lookUpWindow(windows, identity);
    if (const auto* error = std::get_if<ScreenError>(&looked))
        return failed(*error);
    if (auto* sight = std::get_if<Sight>(&looked)) {
        Grabbed away;
        away.sight = *sight;
        return away;
    }
    const WindowInfo& window = std::get<WindowInfo>(looked);
    Grabbed grabbed;
    if (window.id != identity.id)
        grabbed.sight.newId = window.id;

    const std::optional<QSize> pixelSize = grabPixelSize(target.region);
    if (auto refused = unusableSize(target.region, pixelSize))
        return *refused;
    const QRectF rect = pointsToPixels(target.region, target.display.scale);
    if (!windows.readsCoveredWindows()) {
        const QRect area = rect.normalized().translated(window.geometry.topLeft()).toAlignedRect() &
                           window.geometry;
        Sight cover = coverOf(windows, window.id, area);
        cover.newId = grabbed.sight.newId;
        grabbed.sight = cover;
        if (cover.kind == Sight::Kind::Covered && coverBlocks)
            return grabbed;
    }
    WindowGrab result = windows.grabWindow(window, rect, *pixelSize);
    if (const auto* error = std::get_if<ScreenError>(&result)) {
        Grabbed failure = failed(*error);
        failure.sight = grabbed.sight;
        return failure;
    }
    if (std::holds_alternative<NotDrawnYet>(result)) {
        Sight comingBack = sightOf(Sight::Kind::ComingBack, windowLabel(identity));
        comingBack.newId = grabbed.sight.newId;
        grabbed.sight = comingBack;
        return grabbed;
    }
    grabbed.image = std::get<QImage>(result);
    return grabbed;
}

} // namespace

Grabbed grabTarget(std::shared_ptr<ScreenSource> source, CaptureTarget target, bool coverBlocks) {
    if (target.window) {
        WindowSource* windows = source->windowSource();
        if (!windows) // checked at Start; a source does not lose its windows
            return failed({u"the screen backend has no window source"_s,
                           u"This desktop does not let the program see other windows."_s});
        return grabWindow(*windows, target, coverBlocks);
    }

    const DisplayChoice& choice = target.display;
    const QRectF& region = target.region;
    DisplayInfo display{choice.name, {}};
    if (!isSharedWindowDisplay(choice.name)) {
        DisplayList listed = source->displays();
        if (const auto* error = std::get_if<ScreenError>(&listed))
            return failed(*error);
        const auto& displays = std::get<QList<DisplayInfo>>(listed);
        if (displays.isEmpty()) {
            Grabbed none;
            none.failureLine = u"No displays available to capture"_s;
            return none;
        }
        const std::optional<qsizetype> index = findDisplay(displays, choice);
        if (!index) {
            QStringList names;
            for (const DisplayInfo& one : displays)
                names.append(u"\"%1\""_s.arg(one.name));
            return failed({u"display \"%1\" is not among the displays (%2)"_s.arg(
                               choice.name, names.join(u", "_s)),
                           u"The display \"%1\" is no longer connected."_s.arg(choice.name)});
        }
        display = displays[*index];
    }

    const std::optional<QSize> pixelSize = grabPixelSize(region);
    if (auto refused = unusableSize(region, pixelSize))
        return *refused;
    // One pixel per point is sent, whatever the display's scale.
    const double scale = source->measuresInPoints() ? 1.0 : choice.scale;
    const QRectF rect = pointsToPixels(region, scale);

    Grabbed grabbed;
    std::optional<WindowInfo> anchor; // the region's window, drawn when the grab began
    WindowSource* windows = source->windowSource();
    if (windows) {
        const QRect area = rect.normalized().translated(display.geometry.topLeft()).toAlignedRect();
        // One listing a tick: the window the region was picked on and the covers come from it.
        WindowList listed = windows->windows();
        if (const auto* stack = std::get_if<QList<WindowInfo>>(&listed)) {
            AnchorLook look = lookForAnchor(*stack, target.anchor, area);
            if (look.learnt) {
                look.learnt->display = windows->displayName();
                grabbed.anchor = look.learnt;
                grabbed.anchorNote = look.replaced;
            }
            grabbed.sight = look.sight;
            if (look.window && look.sight.kind == Sight::Kind::Clear)
                grabbed.sight = coverIn(*stack, look.window->id, area);
            // Back under the region (restored, reopened, resized), it shows black or what lay
            // beneath until it has drawn itself.
            if (look.window && grabbed.sight.kind == Sight::Kind::Clear &&
                !windows->hasDrawnItself(*look.window)) {
                const WindowIdentity& now = look.learnt ? *look.learnt : target.anchor;
                grabbed.sight = sightOf(Sight::Kind::ComingBack, windowLabel(now));
                return grabbed;
            }
            if (grabbed.sight.kind == Sight::Kind::Clear)
                anchor = look.window;
            // Covered, or the window gone or away from the region: what lies there now is not
            // the chart.
            if (grabbed.sight.kind != Sight::Kind::Clear && coverBlocks)
                return grabbed;
        }
    }
    GrabResult result = source->grab(display, rect, *pixelSize);
    if (const auto* error = std::get_if<ScreenError>(&result)) {
        Grabbed failure = failed(*error);
        failure.sight = grabbed.sight;
        failure.anchor = grabbed.anchor;
        failure.anchorNote = grabbed.anchorNote;
        return failure;
    }
    // Shown anew while the screen was read: what was read may be what lay beneath it.
    if (anchor && !windows->hasDrawnItself(*anchor)) {
        grabbed.sight =
            sightOf(Sight::Kind::ComingBack, windowLabel(grabbed.anchor.value_or(target.anchor)));
        return grabbed;
    }
    grabbed.image = std::get<QImage>(result);
    return grabbed;
}
