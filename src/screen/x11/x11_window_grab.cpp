// The grabs of a window: its own picture through Composite, else its area of the screen.
#include "screen/grab_area.h"
#include "screen/x11/x11_session.h"
#include "screen/x11/x11_window_parts.h"
#include "screen/x11/x11_window_source.h"
#include "screen/x11/xcb_reply.h"

#include <cmath>
#include <xcb/composite.h>

using namespace Qt::StringLiterals;
using namespace x11windows;

WindowGrab X11WindowSource::grabWindow(const WindowInfo& window, const QRectF& rect,
                                       QSize pixelSize) {
    // A rectangle of no finite size is left to grabArea to refuse. Otherwise the whole pixels it
    // touches are its cover, as grabArea takes them; none of them on the window is an error of
    // its own, as "outside the screen" would mislead.
    const QRectF normal = rect.normalized();
    if (std::isfinite(normal.left()) && std::isfinite(normal.top()) &&
        std::isfinite(normal.right()) && std::isfinite(normal.bottom())) {
        const double left = std::floor(normal.left());
        const double top = std::floor(normal.top());
        const double right = std::max(std::ceil(normal.right()), left + 1);
        const double bottom = std::max(std::ceil(normal.bottom()), top + 1);
        if (right <= 0 || bottom <= 0 || left >= window.geometry.width() ||
            top >= window.geometry.height())
            return ScreenError{
                u"X11 grab of %1,%2 %3x%4 of window %5 (%6x%7): it lies wholly outside the "
                u"window"_s.arg(rect.x())
                    .arg(rect.y())
                    .arg(rect.width())
                    .arg(rect.height())
                    .arg(hexId(window.id))
                    .arg(window.geometry.width())
                    .arg(window.geometry.height()),
                u"The capture region lies entirely outside the window."_s};
    }
    return m_session.hasComposite ? grabOwnPicture(window, rect, pixelSize)
                                  : grabFromScreen(window, rect, pixelSize);
}

namespace {

// A grab's outcome as a window's: the picture, the error, or NotDrawnYet when the reading found
// the window still to draw itself.
WindowGrab asWindowGrab(GrabResult result, bool notDrawn) {
    if (notDrawn)
        return NotDrawnYet{};
    if (auto* error = std::get_if<ScreenError>(&result))
        return std::move(*error);
    return std::get<QImage>(std::move(result));
}

} // namespace

// The window's own pixmap. Its size and border are taken from the last lookup; when the grab finds
// them changed, it is made once more with what it found. Twice at most: a window redirected before
// may turn out to be another one of the same id, which is redirected afresh, and then to have a
// border or size not known yet.
WindowGrab X11WindowSource::grabOwnPicture(const WindowInfo& window, const QRectF& rect,
                                           QSize pixelSize) {
    QSize size = window.geometry.size();
    for (int attempt = 0;; ++attempt) {
        bool stale = false;
        bool notDrawn = false;
        const QRect bounds(QPoint(0, 0), size);
        const DisplayInfo asDisplay{u"window %1"_s.arg(hexId(window.id)), bounds};
        // Only the reading is one at a time; scaling runs on every worker at once.
        GrabResult result =
            grabArea(u"X11"_s, bounds, asDisplay, rect, pixelSize, [&](const QRect& area) {
                QMutexLocker lock(&m_mutex);
                return readOwnPicture(window.id, area, size, stale, notDrawn);
            });
        if (!stale || attempt == 2)
            return asWindowGrab(std::move(result), notDrawn);
        QMutexLocker lock(&m_mutex);
        size = m_facts.value(window.id, Facts{0, 0, size}).size;
    }
}

// area (in window coordinates, inside expected) of window's pixmap. stale: the window turned out
// to have another size or border than was assumed. notDrawn: it is still to draw itself since it
// was shown, resized or redirected, or was shown or resized again while it was read.
GrabResult X11WindowSource::readOwnPicture(xcb_window_t window, const QRect& area, QSize expected,
                                           bool& stale, bool& notDrawn) {
    if (auto lost = m_session.connectionLost())
        return *lost;
    const bool watchedBefore = watchOf(window) != nullptr;
    auto watched = watch(window, true);
    if (auto* error = std::get_if<ScreenError>(&watched))
        return *error;
    if (!drawnNow(window)) {
        notDrawn = true;
        return ScreenError{u"X11 window %1 has not drawn itself yet"_s.arg(hexId(window)),
                           kNotDrawn};
    }
    xcb_connection_t* connection = m_session.connection;
    const Facts assumed = m_facts.value(window);
    // All of it goes out before any answer is awaited; the answers to the requests before the
    // image's are in when it is, so checking them waits for nothing more.
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    const xcb_void_cookie_t naming =
        xcb_composite_name_window_pixmap_checked(connection, window, pixmap);
    const xcb_get_geometry_cookie_t asking = xcb_get_geometry(connection, window);
    bool badMatch = false;
    // The pixmap holds the border too: the contents begin inside it.
    GrabResult pixels =
        m_session.readDrawable(pixmap, area.translated(assumed.border, assumed.border), badMatch);
    const XcbOwned<xcb_generic_error_t> nameError(xcb_request_check(connection, naming));
    xcb_generic_error_t* rawError = nullptr;
    const XcbOwned<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, asking, &rawError));
    const XcbOwned<xcb_generic_error_t> geometryError(rawError);
    if (!nameError) {
        // Sent now rather than with the next request: the pixmap keeps a picture of the window's
        // size alive in the server.
        discard(connection, xcb_free_pixmap_checked(connection, pixmap));
        xcb_flush(connection);
    }

    const auto failed = [&](const QString& what, const QString& message) {
        return ScreenError{u"X11 window %1: %2"_s.arg(hexId(window), what), message};
    };
    if (nameError || !geometry) {
        const xcb_generic_error_t* error = nameError ? nameError.get() : geometryError.get();
        if (auto lost = m_session.connectionLost())
            return *lost;
        const QString what = u"%1 failed: %2"_s.arg(
            nameError ? u"NameWindowPixmap"_s : u"GetGeometry"_s, m_session.whyFailed(error));
        if (error && (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE)) {
            forget(window);
            return failed(what + u" (it is gone)"_s, kClosed);
        }
        // The server names the pixmap of a redirected, viewable window only. One redirected
        // before may have closed, its id now another window's: that one is redirected afresh.
        if (error && error->error_code == XCB_MATCH) {
            if (watchedBefore) {
                forget(window);
                stale = true;
            } else if (Watch* hidden = watchOf(window)) {
                unredirect(*hidden);
            }
            return failed(what + u" (it is not showing)"_s, kNotShowing);
        }
        return failed(what, kUnreadable);
    }
    keepWatched(window);

    const Facts found{geometry->depth, geometry->border_width,
                      QSize(geometry->width, geometry->height)};
    m_facts.insert(window, found);
    const bool readable = (found.depth == 24 && m_session.reads24BitPixmaps) ||
                          (found.depth == 32 && m_session.reads32BitPixmaps);
    if (!readable)
        return failed(u"unsupported pixel format: depth %1"_s.arg(found.depth),
                      u"The window uses a pixel format this program cannot read."_s);
    stale = found.border != assumed.border || found.size != expected;
    if (auto* error = std::get_if<ScreenError>(&pixels)) {
        error->description = failed(error->description, {}).description;
        error->message = kUnreadable;
        return pixels;
    }
    // Shown or resized anew while it was read: what was read may be what lay beneath. The events
    // the server sent before the image are in by now.
    m_session.takeEvents();
    if (const Watch* after = watchOf(window); after && !after->drawn) {
        notDrawn = true;
        return failed(u"shown or resized while it was read"_s, kNotDrawn);
    }
    return pixels;
}

// A window shown anew, resized or just redirected: only drawing after it is asked to draw counts,
// as the server reports the whole window damaged when a Damage is made, and again when the window
// is mapped and its picture made afresh from what lay beneath. Where nothing tells when it draws,
// it is taken as drawn.
// shows, with the pixels. When it has moved since the lookup, the grab is made once more there.
WindowGrab X11WindowSource::grabFromScreen(const WindowInfo& window, const QRectF& rect,
                                           QSize pixelSize) {
    QPoint origin = window.geometry.topLeft();
    for (int attempt = 0;; ++attempt) {
        std::variant<QRect, ScreenError> root;
        {
            QMutexLocker lock(&m_mutex);
            if (auto lost = m_session.connectionLost())
                return *lost;
            root = m_session.cachedRootBounds();
        }
        if (auto* error = std::get_if<ScreenError>(&root))
            return *error;
        bool again = false;
        bool notDrawn = false;
        const DisplayInfo asDisplay{u"window %1"_s.arg(hexId(window.id)),
                                    QRect(origin, window.geometry.size())};
        GrabResult result = grabArea(
            u"X11"_s, std::get<QRect>(root), asDisplay, rect, pixelSize, [&](const QRect& area) {
                QMutexLocker lock(&m_mutex);
                xcb_connection_t* connection = m_session.connection;
                auto watched = watch(window.id, false);
                if (auto* error = std::get_if<ScreenError>(&watched))
                    return GrabResult(*error);
                if (!drawnNow(window.id)) {
                    notDrawn = true;
                    return GrabResult(ScreenError{
                        u"X11 window %1 has not drawn itself yet"_s.arg(hexId(window.id)),
                        kNotDrawn});
                }
                const auto attributes = xcb_get_window_attributes(connection, window.id);
                const auto where =
                    xcb_translate_coordinates(connection, window.id, m_session.root, 0, 0);
                bool outsideRoot = false;
                GrabResult pixels = m_session.read(area, outsideRoot);
                xcb_generic_error_t* rawError = nullptr;
                const XcbOwned<xcb_get_window_attributes_reply_t> shown(
                    xcb_get_window_attributes_reply(connection, attributes, &rawError));
                const XcbOwned<xcb_generic_error_t> error(rawError);
                const auto now = replyOrNothing(xcb_translate_coordinates_reply, connection, where);
                if (!shown || !now) {
                    if (auto lost = m_session.connectionLost())
                        return GrabResult(*lost);
                    forget(window.id);
                    return GrabResult(ScreenError{
                        u"X11 window %1: GetWindowAttributes failed: %2 (it is gone)"_s.arg(
                            hexId(window.id), m_session.whyFailed(error.get())),
                        kClosed});
                }
                if (shown->map_state != XCB_MAP_STATE_VIEWABLE)
                    return GrabResult(ScreenError{
                        u"X11 window %1 is not viewable"_s.arg(hexId(window.id)), kNotShowing});
                if (attempt == 0 && outsideRoot) {
                    m_session.forgetLayout();
                    again = true;
                }
                if (attempt == 0 && QPoint(now->dst_x, now->dst_y) != origin) {
                    origin = QPoint(now->dst_x, now->dst_y);
                    again = true;
                }
                keepWatched(window.id);
                // Shown or resized anew while it was read: what was read may be what lay
                // beneath.
                m_session.takeEvents();
                if (const Watch* after = watchOf(window.id); after && !after->drawn) {
                    notDrawn = true;
                    return GrabResult(
                        ScreenError{u"X11 window %1 was shown or resized while it was read"_s.arg(
                                        hexId(window.id)),
                                    kNotDrawn});
                }
                return pixels;
            });
        if (!again)
            return asWindowGrab(std::move(result), notDrawn);
    }
}
