/*
 * Picks the screen backend from the environment and keeps one for the whole process. Wayland is
 * tested first, then DISPLAY, then whether the X server really answers; a source that cannot grab
 * stands in when these fail, so callers get an object in each case.
 */
#include "screen/screen_backend.h"

#include "core/console_line.h"
#include "screen/null_screen_source.h"
#include "screen/portal/portal_screen_source.h"
#include "screen/x11/x11_screen_source.h"

using namespace Qt::StringLiterals;

// A Wayland session has no X server to read from (at most XWayland, which shows only X windows):
// there the desktop portal is the way to the screen.
std::unique_ptr<ScreenSource> createScreenSource() {
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    // Tested ahead of DISPLAY, which XWayland sets in a Wayland session too.
    if (!wayland.isEmpty() || qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland"_s) {
        consoleLine(u"Screen capture: desktop portal, as this is a Wayland session (%1)"_s.arg(
            wayland.isEmpty() ? u"XDG_SESSION_TYPE is wayland"_s
                              : u"WAYLAND_DISPLAY is %1"_s.arg(wayland)));
        return std::make_unique<PortalScreenSource>();
    }
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) {
        consoleLine(
            u"Screen capture: none, as DISPLAY is not set and this is no Wayland session"_s);
        return std::make_unique<NullScreenSource>(u"DISPLAY is not set"_s);
    }
    auto connected = X11ScreenSource::connect();
    if (auto* source = std::get_if<std::unique_ptr<X11ScreenSource>>(&connected)) {
        consoleLine(
            u"Screen capture: X11, as this is an X11 session (DISPLAY is %1)"_s.arg(display));
        // The move is needed because source points at a unique_ptr, which cannot be copied into
        // the returned base-class pointer.
        return std::move(*source);
    }
    consoleLine(u"Screen capture: none, as the X server does not answer (%1)"_s.arg(
        std::get<QString>(connected)));
    return std::make_unique<NullScreenSource>(
        std::get<QString>(connected),
        u"No screen to capture: the X display that DISPLAY names (%1) does not answer."_s.arg(
            display));
}

// The static is initialised once even if several threads make the first call together; later
// changes to the environment have no effect.
std::shared_ptr<ScreenSource> sessionScreenSource() {
    static const std::shared_ptr<ScreenSource> source = createScreenSource();
    return source;
}
