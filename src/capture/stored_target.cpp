/*
 * Turns the stored settings into a target that grabTarget can use, or into a refusal with one text
 * for the console and one for the window. A stored window takes precedence and is handled by
 * inWindow, which checks the window's system and display; otherwise the region is checked against
 * its connected display. Nothing is grabbed or looked up on screen here, so a window that has
 * since closed is noticed only at a tick.
 */
#include "capture/stored_target.h"

#include "screen/window_source.h"
#include "settings/config.h"
#include "settings/window_identity.h"

using namespace Qt::StringLiterals;

namespace {

// For refusals whose single sentence serves both the console and the window.
StartRefusal refusal(const QString& message) {
    return {message, message};
}

std::variant<StoredTarget, StartRefusal> inWindow(const Config& config,
                                                  const QList<DesktopScreen>& screens,
                                                  ScreenSource& source, const QString& stored) {
    auto read = readWindowIdentity(stored);
    if (const auto* error = std::get_if<WindowIdentityError>(&read))
        return refusal(error->message);
    const WindowIdentity& identity = std::get<WindowIdentity>(read);
    StoredTarget found;
    // Relative to the window's contents, so it is not compared with any display's size.
    found.target.region = config.regionRect();
    if (identity.system == WindowIdentity::System::Portal) {
        if (!source.measuresInPoints())
            return refusal(u"The region lies in a window shared through the desktop portal, "
                           u"which this desktop does not use. Pick the region again."_s);
        // target.window stays unset here, so grabTarget takes its display path, with this name
        // standing for the shared window.
        found.target.display.name = sharedWindowDisplay(config.chartGroup());
        return found;
    }
    WindowSource* windows = source.windowSource();
    if (!windows)
        return refusal(
            u"The region lies in the window %1, but this desktop does not let the "
            u"program see other windows. Pick the region again."_s.arg(windowLabel(identity)));
    const QString here = windows->displayName();
    const QString there = canonicalDisplayName(identity.display);
    // An identity stored without a display name passes as belonging here. The comparison needs the
    // canonical form, since the stored name may be spelt differently.
    if (!there.isEmpty() && there != here)
        return refusal(u"The chart window %1 was chosen on display %2, not on this one (%3). "
                       u"Pick the region again."_s.arg(windowLabel(identity), there, here));
    // The window may lie on any display; its points are those of the display it was picked on,
    // where that is still connected.
    if (const std::optional<DisplayChoice> display =
            displayChoiceFor(config.regionDisplay(), screens))
        found.target.display = *display;
    else if (config.regionScale() > 0)
        found.target.display.scale = config.regionScale();
    // The id is kept as stored: grabTarget tries it first and falls back to class and title when
    // it no longer fits.
    found.target.window = identity;
    return found;
}

} // namespace

std::variant<StoredTarget, StartRefusal>
storedTarget(const Config& config, const DesktopScreenList& screens, ScreenSource& source) {
    // Has to precede the stored window's branch too, as both need the list of screens.
    if (const auto* error = std::get_if<ScreenError>(&screens))
        return StartRefusal{u"the screens could not be listed: "_s + error->description,
                            u"Screen capture failed: "_s + error->message};
    const QList<DesktopScreen>& listed = std::get<QList<DesktopScreen>>(screens);
    // From here on the stored display only supplies the scale of the points, so a disconnected one
    // does not refuse the start.
    if (const std::optional<QString> stored = config.regionWindow())
        return inWindow(config, listed, source, *stored);

    const QString name = config.regionDisplay();
    const std::optional<DisplayChoice> display = displayChoiceFor(name, listed);
    if (!display)
        return StartRefusal{
            u"the region's display \"%1\" is not connected"_s.arg(name),
            u"The display \"%1\" is not connected. Select the region again."_s.arg(name)};
    StoredTarget found;
    const QRectF region = config.regionRect();
    // A display of unknown size gives nothing to measure against, so the region counts as inside.
    const Placement placement =
        display->size.isEmpty() ? Placement::Inside : placementOf(region, display->size);
    // Only a region wholly outside is refused; one that overlaps the edge starts, with
    // partlyOutside set at the end.
    if (placement == Placement::Outside)
        return StartRefusal{
            u"the region %1, %2, %3 x %4 lies outside its display (%5 x %6 points)"_s
                .arg(region.x())
                .arg(region.y())
                .arg(region.width())
                .arg(region.height())
                .arg(display->size.width())
                .arg(display->size.height()),
            u"The capture region lies entirely outside the screen. Select the region again."_s};
    found.target.region = region;
    found.target.display = *display;
    auto anchor = readAnchorIdentity(config.regionAnchorText());
    // An unreadable anchor does not stop the start: target.anchor stays default, and the error
    // travels along in anchorTrouble.
    if (const auto* error = std::get_if<WindowIdentityError>(&anchor)) {
        found.anchorTrouble = error->message;
    } else {
        found.target.anchor = std::get<WindowIdentity>(anchor);
        const WindowSource* windows = source.windowSource();
        const QString there = canonicalDisplayName(found.target.anchor.display);
        // Only the id is cleared; title and class remain for finding the window. Without a window
        // source, or without a stored display name, there is nothing to compare and the id stays.
        if (windows && !there.isEmpty() && there != windows->displayName())
            found.target.anchor.id = 0;
    }
    found.partlyOutside = placement == Placement::PartlyOutside;
    return found;
}
