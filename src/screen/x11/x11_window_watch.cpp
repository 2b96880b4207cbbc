// The windows watched for their grabs: redirected, their drawing and their events followed, and
// let go of.
#include "screen/x11/x11_session.h"
#include "screen/x11/x11_window_parts.h"
#include "screen/x11/x11_window_source.h"
#include "screen/x11/xcb_reply.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <limits>
#include <poll.h>
#include <xcb/composite.h>
#include <xcb/damage.h>

using namespace Qt::StringLiterals;
using namespace x11windows;

void X11WindowSource::becomeUndrawn(Watch& watched) {
    watched.drawn = watched.damage == 0;
    watched.asked = false;
    watched.newsFrom = std::numeric_limits<unsigned int>::max();
}

bool X11WindowSource::hasDrawnItself(const WindowInfo& window) {
    QMutexLocker lock(&m_mutex);
    if (m_session.connectionLost() || !m_session.hasDamage)
        return true;
    // A window that cannot be watched (gone meanwhile) is the lookups' to tell of.
    if (std::holds_alternative<ScreenError>(watch(window.id, false)))
        return true;
    keepWatched(window.id);
    return drawnNow(window.id);
}

X11WindowSource::Watch* X11WindowSource::watchOf(xcb_window_t window) {
    for (Watch& watched : m_watched) {
        if (watched.window == window)
            return &watched;
    }
    return nullptr;
}

// The watch on window, begun at its first grab: its structure events selected, redirected when
// asked (and not yet), and its drawing watched where the server has Damage; an error when the
// window is gone or cannot be looked at.
std::variant<X11WindowSource::Watch*, ScreenError> X11WindowSource::watch(xcb_window_t window,
                                                                          bool redirect) {
    xcb_connection_t* connection = m_session.connection;
    if (Watch* known = watchOf(window)) {
        // Watched for a screen region before, and now grabbed for its own picture.
        if (redirect && !known->redirected) {
            XcbOwned<xcb_generic_error_t> error(xcb_request_check(
                connection, xcb_composite_redirect_window_checked(
                                connection, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
            known->redirected = true;
            known->ours = !error;
            becomeUndrawn(*known);
        }
        return known;
    }
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const xcb_void_cookie_t selecting =
        xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &events);
    xcb_void_cookie_t redirecting{};
    if (redirect)
        redirecting = xcb_composite_redirect_window_checked(connection, window,
                                                            XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    Watch fresh;
    fresh.window = window;
    fresh.redirected = redirect;
    xcb_void_cookie_t creating{};
    if (m_session.hasDamage) {
        fresh.damage = xcb_generate_id(connection);
        creating = xcb_damage_create_checked(connection, fresh.damage, window,
                                             XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
    const auto attributes = xcb_get_window_attributes(connection, window);
    const auto geometry = xcb_get_geometry(connection, window);
    const XcbOwned<xcb_generic_error_t> selectError(xcb_request_check(connection, selecting));
    // A compositing manager may have redirected it for good (BadAccess): its pixmap is there all
    // the same.
    const XcbOwned<xcb_generic_error_t> redirectError(
        redirect ? xcb_request_check(connection, redirecting) : nullptr);
    const XcbOwned<xcb_generic_error_t> damageError(
        fresh.damage ? xcb_request_check(connection, creating) : nullptr);
    xcb_generic_error_t* rawError = nullptr;
    const XcbOwned<xcb_get_window_attributes_reply_t> shown(
        xcb_get_window_attributes_reply(connection, attributes, &rawError));
    const XcbOwned<xcb_generic_error_t> attributesError(rawError);
    const auto size = replyOrNothing(xcb_get_geometry_reply, connection, geometry);
    fresh.ours = redirect && !redirectError;
    if (damageError)
        fresh.damage = 0;
    if (selectError || !shown || !size) {
        if (auto lost = m_session.connectionLost())
            return *lost;
        release(fresh);
        m_facts.remove(window);
        const xcb_generic_error_t* error = selectError ? selectError.get() : attributesError.get();
        const bool gone =
            error && (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE);
        return ScreenError{
            u"X11 window %1: watching it failed: %2%3"_s.arg(
                hexId(window), m_session.whyFailed(error), gone ? u" (it is gone)"_s : QString()),
            gone ? kClosed : kUnreadable};
    }
    fresh.mapped = shown->map_state == XCB_MAP_STATE_VIEWABLE;
    fresh.size = QSize(size->width, size->height);
    // Redirected, its new pixmap holds whatever lay there until it draws.
    becomeUndrawn(fresh);
    m_watched.append(fresh);
    keepWatched(window);
    return watchOf(window);
}

// Whether window has drawn itself since it was last shown, resized or redirected, as far as the
// server has told. One that has not is asked to, once a time, and given a moment: the Damage is
// emptied first, so that the drawing asked for is told whatever came before, then an Expose of
// all of it sent (its contents stay as they are where it has no background).
bool X11WindowSource::drawnNow(xcb_window_t window) {
    m_session.takeEvents();
    Watch* watched = watchOf(window);
    // Gone meanwhile, or not showing: the reading says so.
    if (!watched || watched->drawn || !watched->mapped)
        return true;
    if (watched->asked)
        return false;
    watched->asked = true;
    xcb_connection_t* connection = m_session.connection;
    watched->newsFrom =
        xcb_damage_subtract_checked(connection, watched->damage, XCB_NONE, XCB_NONE).sequence;
    xcb_discard_reply(connection, watched->newsFrom);
    discard(connection, xcb_clear_area_checked(connection, 1, window, 0, 0, 0, 0));
    xcb_flush(connection);
    const QDeadlineTimer deadline(kDrawWaitMs);
    for (;;) {
        m_session.takeEvents();
        watched = watchOf(window);
        if (!watched || watched->drawn)
            return true;
        if (deadline.hasExpired() || m_session.connectionLost())
            return false;
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&readable, 1, int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

// The events of the windows watched: drawn on (DamageNotify), shown, hidden, resized, destroyed.
// Whatever concerns the root window is the layout's.
bool X11WindowSource::takeEvent(const xcb_generic_event_t& event) {
    const uint8_t type = event.response_type & 0x7f;
    const bool synthetic = event.response_type & 0x80;
    xcb_connection_t* connection = m_session.connection;
    if (m_session.hasDamage && type == m_session.damageEvent + XCB_DAMAGE_NOTIFY) {
        const auto& notice = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
        // Emptied, so that the server tells of the next drawing too.
        discard(connection,
                xcb_damage_subtract_checked(connection, notice.damage, XCB_NONE, XCB_NONE));
        // What came before the Damage was last emptied for it is no news: the whole window the
        // server reports at once when the Damage is made, and drawing before the window was
        // asked to draw.
        if (Watch* watched = watchOf(notice.drawable);
            watched && watched->damage == notice.damage && event.full_sequence >= watched->newsFrom)
            watched->drawn = true;
        return true;
    }
    // Shown anew or hidden: its picture is made afresh, and it is to draw itself again.
    const auto undrawn = [this](xcb_window_t window, bool mapped) {
        if (Watch* watched = watchOf(window)) {
            watched->mapped = mapped;
            becomeUndrawn(*watched);
        }
    };
    switch (type) {
    case XCB_MAP_NOTIFY: {
        const auto& map = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        if (map.event == m_session.root)
            return false;
        undrawn(map.window, true);
        return true;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto& unmap = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
        if (unmap.event == m_session.root)
            return false;
        // The window manager's synthetic one (ICCCM's withdrawal) tells nothing new.
        if (!synthetic)
            undrawn(unmap.window, false);
        return true;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (configure.event == m_session.root)
            return false;
        // The window manager's synthetic ones tell where the frame moved; only the server's
        // tell a new size.
        Watch* watched = watchOf(configure.window);
        const QSize size(configure.width, configure.height);
        if (watched && !synthetic && size != watched->size) {
            watched->size = size;
            undrawn(configure.window, watched->mapped);
        }
        return true;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto& destroy = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        if (destroy.event == m_session.root)
            return false;
        // Its redirection and its Damage went with it.
        m_watched.removeIf([&](const Watch& each) { return each.window == destroy.window; });
        m_facts.remove(destroy.window);
        return true;
    }
    case XCB_REPARENT_NOTIFY:
        return reinterpret_cast<const xcb_reparent_notify_event_t&>(event).event != m_session.root;
    case XCB_GRAVITY_NOTIFY:
        return reinterpret_cast<const xcb_gravity_notify_event_t&>(event).event != m_session.root;
    case XCB_CIRCULATE_NOTIFY:
        return reinterpret_cast<const xcb_circulate_notify_event_t&>(event).event != m_session.root;
    default:
        return false;
    }
}

// Lets go of what watching a window took in the server: its redirection where this connection
// made it, its Damage, its events. Requests for a window gone fail, to nobody's concern.
void X11WindowSource::release(const Watch& watched) {
    xcb_connection_t* connection = m_session.connection;
    if (watched.ours)
        discard(connection, xcb_composite_unredirect_window_checked(
                                connection, watched.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    if (watched.damage)
        discard(connection, xcb_damage_destroy_checked(connection, watched.damage));
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    discard(connection, xcb_change_window_attributes_checked(connection, watched.window,
                                                             XCB_CW_EVENT_MASK, &none));
    xcb_flush(connection);
}

// Gives back the redirection of a window a lookup or a grab found not showing: its next grab
// redirects it afresh (its picture is made anew when it shows again all the same), and one that is
// never grabbed again costs the server nothing. Not at its unmap event: a window manager that
// reparents a window unmaps and maps it between a grab's redirection and its reading.
void X11WindowSource::unredirect(Watch& watched) {
    if (watched.ours) {
        xcb_connection_t* connection = m_session.connection;
        discard(connection, xcb_composite_unredirect_window_checked(
                                connection, watched.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        xcb_flush(connection);
    }
    watched.redirected = false;
    watched.ours = false;
}

// Forgets what was learnt of a window that is gone or let go of: its id may come back as another
// window's.
void X11WindowSource::forget(xcb_window_t window) {
    m_facts.remove(window);
    if (const Watch* watched = watchOf(window))
        release(*watched);
    m_watched.removeIf([window](const Watch& each) { return each.window == window; });
}

// Puts window last among those watched, letting go of the longest unread ones beyond
// kKeptWatches: each redirected one costs the server a pixmap of the window's size.
void X11WindowSource::keepWatched(xcb_window_t window) {
    const auto at = std::find_if(m_watched.begin(), m_watched.end(),
                                 [window](const Watch& each) { return each.window == window; });
    if (at == m_watched.end())
        return;
    const Watch kept = *at;
    m_watched.erase(at);
    m_watched.append(kept);
    while (m_watched.size() > kKeptWatches)
        release(m_watched.takeFirst());
}

// The window's area of the screen, where it is now: the server tells where, and whether it still
