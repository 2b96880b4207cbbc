#include "screen/x11/x11_window_source.h"

#include "screen/grab_area.h"
#include "screen/x11/x11_session.h"
#include "screen/x11/xcb_error_text.h"
#include "screen/x11/xcb_reply.h"

#include <QDeadlineTimer>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <poll.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>

using namespace Qt::StringLiterals;

namespace {

// WM_STATE's states (ICCCM 4.1.3.1).
constexpr uint32_t kWithdrawnState = 0;
constexpr uint32_t kIconicState = 3;

// How deep below a child of the root the client window is looked for: window managers put it one
// or two frames down.
constexpr int kDeepestClient = 8;

// How many windows stay watched (and redirected) at once: the window being captured and those just
// looked at.
constexpr qsizetype kKeptWatches = 8;

// How long a grab waits for a window it has just asked to draw itself: a program that answers
// at all draws within a few milliseconds; one that takes longer is looked at again at the next
// grab.
constexpr int kDrawWaitMs = 200;

// Property lengths asked for, in 32-bit units: far beyond any real name.
constexpr uint32_t kNameLength = 1024;
constexpr uint32_t kClassLength = 256;
constexpr uint32_t kListLength = 1 << 16;

QString hexId(quint32 id) {
    return u"0x%1"_s.arg(id, 0, 16);
}

QByteArray bytesOf(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_NONE || reply->format != 8)
        return {};
    QByteArray bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                     xcb_get_property_value_length(reply));
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    return bytes;
}

QList<uint32_t> numbersOf(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_NONE || reply->format != 32)
        return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    return QList<uint32_t>(values, values + xcb_get_property_value_length(reply) / 4);
}

// Names are Latin-1 by the old conventions and UTF-8 by what most programs write: UTF-8 where
// they are that, Latin-1 otherwise.
QString textOf(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : decoded;
}

const QString kClosed = u"The window was closed."_s;
const QString kNotShowing = u"The window is minimised or hidden."_s;
const QString kUnreadable = u"The window could not be read."_s;
const QString kNotDrawn = u"The window has not drawn itself yet."_s;

// Sends a request whose failure (the window gone meanwhile) matters to nobody.
void discard(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    xcb_discard_reply(connection, cookie.sequence);
}

} // namespace

struct X11WindowSource::Atoms {
    xcb_atom_t wmState = XCB_NONE;
    xcb_atom_t clientListStacking = XCB_NONE;
    xcb_atom_t netWmName = XCB_NONE;
    xcb_atom_t utf8String = XCB_NONE;
    xcb_atom_t netWmState = XCB_NONE;
    xcb_atom_t netWmStateHidden = XCB_NONE;
    xcb_atom_t netWmPid = XCB_NONE;
};

// The questions about one window, all sent before any answer is awaited.
struct X11WindowSource::Probe {
    xcb_window_t window = 0;
    xcb_get_window_attributes_cookie_t attributes{};
    xcb_get_geometry_cookie_t geometry{};
    xcb_translate_coordinates_cookie_t origin{};
    xcb_get_property_cookie_t wmState{}, wmClass{}, netWmName{}, wmName{}, netWmState{}, netWmPid{};
};

// What the server said of one window.
struct X11WindowSource::Answer {
    WindowInfo info;
    Facts facts;
    bool gone = false; // BadWindow: no such window (any more)
    std::optional<ScreenError> failure;
    bool overrideRedirect = false;
    bool viewable = false;
    std::optional<uint32_t> wmState; // none: no WM_STATE, the window manager does not manage it
    bool hidden = false;             // _NET_WM_STATE_HIDDEN
};

X11WindowSource::X11WindowSource(X11Session& session, QMutex& mutex)
    : m_session(session), m_mutex(mutex), m_displayName(canonicalDisplayName(session.displayName)) {
    m_session.windowEvents = [this](const xcb_generic_event_t& event) { return takeEvent(event); };
    m_session.connectionReplaced = [this] { forgetConnection(); };
}

// The redirects and the Damage objects end with the connection, which the session closes.
X11WindowSource::~X11WindowSource() {
    QMutexLocker lock(&m_mutex);
    m_session.windowEvents = nullptr;
    m_session.connectionReplaced = nullptr;
}

// The server that knew the atoms, the windows, the redirects and Damage objects is gone: all is
// asked for again on the new connection.
void X11WindowSource::forgetConnection() {
    m_atoms.reset();
    m_facts.clear();
    m_watched.clear();
}

bool X11WindowSource::readsCoveredWindows() const {
    return m_session.hasComposite; // learnt when connecting, never changed
}

QString X11WindowSource::displayName() const {
    return m_displayName;
}

// Why no lookup can be made now: the connection is lost, or the atoms, asked for once, could not
// be had.
std::optional<ScreenError> X11WindowSource::lookupTrouble() {
    if (auto lost = m_session.connectionLost())
        return lost;
    if (m_atoms)
        return std::nullopt;
    static const char* const names[] = {
        "WM_STATE",      "_NET_CLIENT_LIST_STACKING", "_NET_WM_NAME", "UTF8_STRING",
        "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",      "_NET_WM_PID"};
    xcb_connection_t* connection = m_session.connection;
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(connection, 0, uint16_t(std::strlen(names[i])), names[i]);
    xcb_atom_t atoms[std::size(names)] = {};
    std::optional<ScreenError> failure;
    for (size_t i = 0; i < std::size(names); ++i) {
        xcb_generic_error_t* rawError = nullptr;
        const XcbOwned<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection, cookies[i], &rawError));
        const XcbOwned<xcb_generic_error_t> error(rawError);
        if (reply)
            atoms[i] = reply->atom;
        else if (!failure)
            failure =
                ScreenError{u"X11 InternAtom of %1 failed: %2"_s.arg(
                                QLatin1StringView(names[i]), m_session.whyFailed(error.get())),
                            u"The windows could not be listed."_s};
    }
    if (failure)
        return failure;
    m_atoms = std::make_unique<Atoms>(
        Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6]});
    return std::nullopt;
}

X11WindowSource::Probe X11WindowSource::sendProbe(xcb_window_t window) const {
    xcb_connection_t* connection = m_session.connection;
    const auto property = [&](xcb_atom_t name, xcb_atom_t type, uint32_t length) {
        return xcb_get_property(connection, 0, window, name, type, 0, length);
    };
    Probe probe;
    probe.window = window;
    probe.attributes = xcb_get_window_attributes(connection, window);
    probe.geometry = xcb_get_geometry(connection, window);
    probe.origin = xcb_translate_coordinates(connection, window, m_session.root, 0, 0);
    probe.wmState = property(m_atoms->wmState, m_atoms->wmState, 2);
    probe.wmClass = property(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kClassLength);
    probe.netWmName = property(m_atoms->netWmName, m_atoms->utf8String, kNameLength);
    // Asked for every time, though only needed without _NET_WM_NAME: it costs no wait.
    probe.wmName = property(XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kNameLength);
    probe.netWmState = property(m_atoms->netWmState, XCB_ATOM_ATOM, 64);
    probe.netWmPid = property(m_atoms->netWmPid, XCB_ATOM_CARDINAL, 1);
    return probe;
}

X11WindowSource::Answer X11WindowSource::collect(const Probe& probe) const {
    xcb_connection_t* connection = m_session.connection;
    Answer answer;
    answer.info.id = probe.window;
    // Every reply is taken, also after a failure, so that none is left queued.
    const auto take = [&](auto wait, auto cookie, const char* request) {
        xcb_generic_error_t* rawError = nullptr;
        auto reply = wait(connection, cookie, &rawError);
        const XcbOwned<xcb_generic_error_t> error(rawError);
        if (!reply && !answer.gone && !answer.failure) {
            if (error && (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE))
                answer.gone = true;
            else
                answer.failure = ScreenError{u"X11 %1 of window %2 failed: %3"_s.arg(
                                                 QLatin1StringView(request), hexId(probe.window),
                                                 m_session.whyFailed(error.get())),
                                             u"The windows could not be looked at."_s};
        }
        return XcbOwned<std::remove_pointer_t<decltype(reply)>>(reply);
    };
    const auto attributes =
        take(xcb_get_window_attributes_reply, probe.attributes, "GetWindowAttributes");
    const auto geometry = take(xcb_get_geometry_reply, probe.geometry, "GetGeometry");
    const auto origin = take(xcb_translate_coordinates_reply, probe.origin, "TranslateCoordinates");
    const auto wmState = take(xcb_get_property_reply, probe.wmState, "GetProperty WM_STATE");
    const auto wmClass = take(xcb_get_property_reply, probe.wmClass, "GetProperty WM_CLASS");
    const auto netWmName =
        take(xcb_get_property_reply, probe.netWmName, "GetProperty _NET_WM_NAME");
    const auto wmName = take(xcb_get_property_reply, probe.wmName, "GetProperty WM_NAME");
    const auto netWmState =
        take(xcb_get_property_reply, probe.netWmState, "GetProperty _NET_WM_STATE");
    const auto netWmPid = take(xcb_get_property_reply, probe.netWmPid, "GetProperty _NET_WM_PID");
    if (answer.gone || answer.failure)
        return answer;

    answer.overrideRedirect = attributes->override_redirect;
    answer.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    answer.facts = {geometry->depth, geometry->border_width,
                    QSize(geometry->width, geometry->height)};
    // The origin of a window is inside its border: this is where its contents begin.
    answer.info.geometry = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    if (const QList<uint32_t> state = numbersOf(wmState.get()); !state.isEmpty())
        answer.wmState = state.first();
    const QList<QByteArray> names = bytesOf(wmClass.get()).split('\0');
    answer.info.instanceName = textOf(names.value(0));
    answer.info.className = textOf(names.value(1));
    if (netWmName && netWmName->type == m_atoms->utf8String)
        answer.info.title = QString::fromUtf8(bytesOf(netWmName.get()));
    else if (wmName && wmName->type == XCB_ATOM_STRING)
        answer.info.title = QString::fromLatin1(bytesOf(wmName.get()));
    else
        answer.info.title = textOf(bytesOf(wmName.get()));
    answer.hidden = numbersOf(netWmState.get()).contains(m_atoms->netWmStateHidden);
    const QList<uint32_t> pid = numbersOf(netWmPid.get());
    answer.info.ownWindow = !pid.isEmpty() && pid.first() == uint32_t(getpid());
    answer.info.minimised = !answer.viewable || answer.hidden || answer.wmState == kIconicState;
    return answer;
}

// Shown, minimised, closed or not to be told; what a grab needs of it is kept.
WindowState X11WindowSource::stateOf(const Answer& answer) {
    if (answer.failure)
        return *answer.failure;
    // A window the manager let go of (withdrawn) is as good as closed: it shows nothing and
    // comes back, if ever, as a new one.
    const bool managed =
        !answer.overrideRedirect && answer.wmState && *answer.wmState != kWithdrawnState;
    if (answer.gone || !managed) {
        forget(answer.info.id);
        return WindowAbsence::Closed;
    }
    m_facts.insert(answer.info.id, answer.facts);
    // A window that stops showing without an unmap of its own (its frame unmapped) loses its
    // picture all the same: it is to draw itself again once it shows.
    if (Watch* watched = watchOf(answer.info.id); watched && !answer.viewable) {
        watched->mapped = false;
        becomeUndrawn(*watched);
    } else if (watched) {
        watched->mapped = true;
    }
    if (answer.info.minimised)
        return WindowAbsence::Minimised;
    return answer.info;
}

WindowState X11WindowSource::window(quint32 id) {
    QMutexLocker lock(&m_mutex);
    if (auto trouble = lookupTrouble())
        return *trouble;
    return stateOf(collect(sendProbe(id)));
}

WindowList X11WindowSource::windows() {
    QMutexLocker lock(&m_mutex);
    if (auto trouble = lookupTrouble())
        return *trouble;
    bool listed = false;
    auto clients = stackingClients(listed);
    if (!listed)
        clients = treeClients();
    if (auto* error = std::get_if<ScreenError>(&clients))
        return *error;

    QList<Probe> probes;
    for (xcb_window_t client : std::get<QList<xcb_window_t>>(clients))
        probes.append(sendProbe(client));
    QHash<xcb_window_t, Facts> facts;
    QList<WindowInfo> windows;
    std::optional<ScreenError> failure;
    for (const Probe& probe : probes) {
        const Answer answer = collect(probe);
        if (answer.failure) {
            failure = failure.value_or(*answer.failure); // the other answers are still taken
            continue;
        }
        const WindowState state = stateOf(answer);
        if (!std::holds_alternative<WindowAbsence>(state) ||
            std::get<WindowAbsence>(state) == WindowAbsence::Minimised) {
            windows.append(answer.info);
            facts.insert(answer.info.id, answer.facts);
        }
    }
    if (failure)
        return *failure;
    m_facts = facts; // what is not listed is gone
    for (const Watch& watched : std::as_const(m_watched)) {
        if (!facts.contains(watched.window))
            release(watched);
    }
    m_watched.removeIf([&facts](const Watch& each) { return !facts.contains(each.window); });
    return windows;
}

// The window manager's own list, bottom to top; listed is false where it keeps none.
std::variant<QList<xcb_window_t>, ScreenError> X11WindowSource::stackingClients(bool& listed) {
    xcb_connection_t* connection = m_session.connection;
    xcb_generic_error_t* rawError = nullptr;
    const XcbOwned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, m_session.root, m_atoms->clientListStacking,
                         XCB_ATOM_WINDOW, 0, kListLength),
        &rawError));
    const XcbOwned<xcb_generic_error_t> error(rawError);
    if (!reply)
        return ScreenError{u"X11 GetProperty _NET_CLIENT_LIST_STACKING of the root window failed: "
                           u"%1"_s.arg(m_session.whyFailed(error.get())),
                           u"The windows could not be listed."_s};
    listed = reply->type == XCB_ATOM_WINDOW && reply->format == 32;
    return numbersOf(reply.get());
}

// The client windows of the window tree, bottom to top: below each child of the root that is not
// override-redirect, the window with WM_STATE nearest to it (the child itself, else the first one
// found a level down, and so on). Each level of all the children is asked about at once.
std::variant<QList<xcb_window_t>, ScreenError> X11WindowSource::treeClients() {
    xcb_connection_t* connection = m_session.connection;
    const auto treeFailed = [this](xcb_window_t window, const xcb_generic_error_t* error) {
        return ScreenError{u"X11 QueryTree of window %1 failed: %2"_s.arg(
                               hexId(window), m_session.whyFailed(error)),
                           u"The windows could not be listed."_s};
    };
    xcb_generic_error_t* rawError = nullptr;
    const XcbOwned<xcb_query_tree_reply_t> top(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, m_session.root), &rawError));
    const XcbOwned<xcb_generic_error_t> topError(rawError);
    if (!top)
        return treeFailed(m_session.root, topError.get());

    struct Search {
        xcb_window_t topLevel = 0;
        QList<xcb_window_t> level; // the windows of this depth below topLevel, in tree order
        xcb_window_t client = 0;
    };
    QList<Search> searches;
    const xcb_window_t* children = xcb_query_tree_children(top.get());
    for (int i = 0; i < xcb_query_tree_children_length(top.get()); ++i)
        searches.append({children[i], {children[i]}, 0});

    // Override-redirect children (menus, tooltips) are left out, with all below them.
    QList<xcb_get_window_attributes_cookie_t> attributes;
    for (const Search& search : searches)
        attributes.append(xcb_get_window_attributes(connection, search.topLevel));
    for (qsizetype i = 0; i < searches.size(); ++i) {
        const auto reply =
            replyOrNothing(xcb_get_window_attributes_reply, connection, attributes[i]);
        if (!reply || reply->override_redirect)
            searches[i].level.clear(); // gone in the meantime, or not managed
    }

    for (int depth = 0; depth < kDeepestClient; ++depth) {
        struct Asked {
            qsizetype search;
            xcb_window_t window;
            xcb_get_property_cookie_t state;
            xcb_query_tree_cookie_t tree;
        };
        QList<Asked> asked;
        for (qsizetype i = 0; i < searches.size(); ++i) {
            for (xcb_window_t window : std::as_const(searches[i].level)) {
                asked.append({i, window,
                              xcb_get_property(connection, 0, window, m_atoms->wmState,
                                               m_atoms->wmState, 0, 0),
                              xcb_query_tree(connection, window)});
            }
            searches[i].level.clear();
        }
        if (asked.isEmpty())
            break;
        for (const Asked& each : asked) {
            Search& search = searches[each.search];
            const auto state = replyOrNothing(xcb_get_property_reply, connection, each.state);
            const auto tree = replyOrNothing(xcb_query_tree_reply, connection, each.tree);
            if (search.client)
                continue;
            if (state && state->type != XCB_NONE) {
                search.client = each.window;
                search.level.clear();
            } else if (tree) {
                const xcb_window_t* below = xcb_query_tree_children(tree.get());
                for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
                    search.level.append(below[i]);
            }
        }
        if (auto lost = m_session.connectionLost())
            return *lost;
    }
    QList<xcb_window_t> clients;
    for (const Search& search : searches) {
        if (search.client)
            clients.append(search.client);
    }
    return clients;
}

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
