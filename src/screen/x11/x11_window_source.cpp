#include "screen/x11/x11_window_source.h"

#include "screen/x11/x11_session.h"
#include "screen/x11/x11_window_parts.h"
#include "screen/x11/xcb_error_text.h"
#include "screen/x11/xcb_reply.h"

#include <cstring>
#include <iterator>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace x11windows;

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
    m_managerCheck = 0;
    m_containers.clear();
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
    static const std::pair<const char*, xcb_atom_t Atoms::*> names[] = {
        {"WM_STATE", &Atoms::wmState},
        {"_NET_CLIENT_LIST_STACKING", &Atoms::clientListStacking},
        {"_NET_WM_NAME", &Atoms::netWmName},
        {"UTF8_STRING", &Atoms::utf8String},
        {"_NET_WM_STATE", &Atoms::netWmState},
        {"_NET_WM_STATE_HIDDEN", &Atoms::netWmStateHidden},
        {"_NET_WM_PID", &Atoms::netWmPid},
        {"_NET_SUPPORTING_WM_CHECK", &Atoms::supportingWmCheck},
        {"_NET_WM_DESKTOP", &Atoms::netWmDesktop},
        {"_NET_CURRENT_DESKTOP", &Atoms::netCurrentDesktop},
        {"_NET_WM_STATE_SHADED", &Atoms::netWmStateShaded},
    };
    xcb_connection_t* connection = m_session.connection;
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i)
        cookies[i] =
            xcb_intern_atom(connection, 0, uint16_t(std::strlen(names[i].first)), names[i].first);
    auto atoms = std::make_unique<Atoms>();
    std::optional<ScreenError> failure;
    for (size_t i = 0; i < std::size(names); ++i) {
        xcb_generic_error_t* rawError = nullptr;
        const XcbOwned<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection, cookies[i], &rawError));
        const XcbOwned<xcb_generic_error_t> error(rawError);
        if (reply)
            (*atoms).*names[i].second = reply->atom;
        else if (!failure)
            failure = ScreenError{
                u"X11 InternAtom of %1 failed: %2"_s.arg(QLatin1StringView(names[i].first),
                                                         m_session.whyFailed(error.get())),
                u"The windows could not be listed."_s};
    }
    if (failure)
        return failure;
    m_atoms = std::move(atoms);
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
    probe.netWmDesktop = property(m_atoms->netWmDesktop, XCB_ATOM_CARDINAL, 1);
    probe.tree = xcb_query_tree(connection, window);
    probe.currentDesktop = xcb_get_property(connection, 0, m_session.root,
                                            m_atoms->netCurrentDesktop, XCB_ATOM_CARDINAL, 0, 1);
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
    const auto netWmDesktop =
        take(xcb_get_property_reply, probe.netWmDesktop, "GetProperty _NET_WM_DESKTOP");
    const auto currentDesktop =
        replyOrNothing(xcb_get_property_reply, m_session.connection, probe.currentDesktop);
    const auto tree = take(xcb_query_tree_reply, probe.tree, "QueryTree");
    if (answer.gone || answer.failure)
        return answer;

    answer.overrideRedirect = attributes->override_redirect;
    answer.parent = tree->parent;
    answer.inputOnly = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
    answer.hasClass = wmClass && wmClass->type != XCB_NONE;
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
    const QList<uint32_t> netStates = numbersOf(netWmState.get());
    answer.hidden = netStates.contains(m_atoms->netWmStateHidden);
    const QList<uint32_t> pid = numbersOf(netWmPid.get());
    answer.info.ownWindow = !pid.isEmpty() && pid.first() == uint32_t(getpid());
    answer.info.minimised = !answer.viewable || answer.hidden || answer.wmState == kIconicState;
    // What the window manager says of a window that shows nothing, rather than "minimised": on
    // another desktop (all desktops: 0xFFFFFFFF), or rolled up.
    const QList<uint32_t> desktop = numbersOf(netWmDesktop.get());
    const QList<uint32_t> current = numbersOf(currentDesktop.get());
    if (!desktop.isEmpty() && !current.isEmpty() && desktop.first() != kAllDesktops &&
        desktop.first() != current.first())
        answer.info.hiddenAs = WindowAbsence::OnAnotherDesktop;
    else if (netStates.contains(m_atoms->netWmStateShaded))
        answer.info.hiddenAs = WindowAbsence::Shaded;
    if (answer.info.hiddenAs != WindowAbsence::Minimised)
        answer.info.minimised = true;
    return answer;
}

// Shown, minimised, closed or not to be told; what a grab needs of it is kept. Under a window
// manager the windows are those it manages (WM_STATE); without one, those a program shows as its
// own (WM_CLASS), but never a menu, a tooltip or a window that shows nothing (input-only).
WindowState X11WindowSource::stateOf(Answer& answer, bool managerRuns) {
    if (answer.failure)
        return *answer.failure;
    // Inside a Wine desktop, as without a window manager: it manages none of them.
    const auto container = m_containers.constFind(answer.parent);
    const bool inside = container != m_containers.cend();
    // A window the manager let go of (withdrawn) is as good as closed: it shows nothing and
    // comes back, if ever, as a new one.
    const bool client =
        !answer.overrideRedirect &&
        (managerRuns && !inside ? answer.wmState && *answer.wmState != kWithdrawnState
                                : !answer.inputOnly && answer.hasClass);
    if (answer.gone || !client) {
        forget(answer.info.id);
        return WindowAbsence::Closed;
    }
    if (inside) {
        answer.info.container = container->title;
        // Wine shows a window minimised inside its desktop by moving it off the desktop's area.
        if (!answer.info.geometry.intersects(container->geometry))
            answer.info.minimised = true;
    }
    m_facts.insert(answer.info.id, answer.facts);
    // A window that stops showing without an unmap of its own (its frame unmapped) loses its
    // picture all the same: it is to draw itself again once it shows.
    if (Watch* watched = watchOf(answer.info.id); watched && !answer.viewable) {
        watched->mapped = false;
        becomeUndrawn(*watched);
        unredirect(*watched);
    } else if (watched) {
        watched->mapped = true;
    }
    if (answer.info.minimised)
        return answer.info.hiddenAs;
    return answer.info;
}

// Whether a window manager runs: the root names its check window (_NET_SUPPORTING_WM_CHECK),
// and that window names itself, as a manager that ended leaves the root's property behind but
// not its window. Asked with every lookup, as a manager may start or end at any time; its answer
// comes with the lookup's, so it costs no wait of its own once the check window is known.
X11WindowSource::ManagerQuestion X11WindowSource::askForManager() const {
    xcb_connection_t* connection = m_session.connection;
    ManagerQuestion question;
    question.root = xcb_get_property(connection, 0, m_session.root, m_atoms->supportingWmCheck,
                                     XCB_ATOM_WINDOW, 0, 1);
    question.known = m_managerCheck;
    if (question.known)
        question.check = xcb_get_property(connection, 0, question.known, m_atoms->supportingWmCheck,
                                          XCB_ATOM_WINDOW, 0, 1);
    return question;
}

bool X11WindowSource::managerAnswered(const ManagerQuestion& question) {
    xcb_connection_t* connection = m_session.connection;
    const auto namedBy = [&](xcb_get_property_cookie_t cookie) {
        const auto reply = replyOrNothing(xcb_get_property_reply, connection, cookie);
        return xcb_window_t(numbersOf(reply.get()).value(0, 0));
    };
    const xcb_window_t named = namedBy(question.root);
    xcb_window_t self = question.known ? namedBy(question.check) : 0;
    if (named && named != question.known)
        self = namedBy(xcb_get_property(connection, 0, named, m_atoms->supportingWmCheck,
                                        XCB_ATOM_WINDOW, 0, 1));
    m_managerCheck = named;
    return named && self == named;
}

WindowState X11WindowSource::window(quint32 id) {
    QMutexLocker lock(&m_mutex);
    if (auto trouble = lookupTrouble())
        return *trouble;
    const ManagerQuestion manager = askForManager();
    const Probe probe = sendProbe(id);
    const bool managerRuns = managerAnswered(manager);
    Answer answer = collect(probe);
    return stateOf(answer, managerRuns);
}

// The windows listed, bottom to top. The window manager's list is taken where it keeps one, but
// not trusted blindly: a manager that replaced another may leave the old one's list on the root
// (seen with xfwm4 over openbox: an empty list while the chart was managed). A list that is empty,
// or names a window gone or not managed, gives way to the window tree.
WindowList X11WindowSource::windows() {
    QMutexLocker lock(&m_mutex);
    if (auto trouble = lookupTrouble())
        return *trouble;
    const bool managerRuns = managerAnswered(askForManager());
    bool listed = false;
    std::variant<QList<xcb_window_t>, ScreenError> clients;
    if (managerRuns)
        clients = stackingClients(listed);
    for (;;) {
        if (!listed)
            clients = managerRuns ? treeClients() : topLevels();
        if (auto* error = std::get_if<ScreenError>(&clients))
            return *error;
        bool stale = false;
        auto windows = probed(std::get<QList<xcb_window_t>>(clients), managerRuns, stale);
        if (listed && (stale || std::get<QList<xcb_window_t>>(clients).isEmpty())) {
            listed = false;
            continue;
        }
        return windows;
    }
}

// The windows of clients that are to be listed; stale: one of them turned out gone or not a
// window to list at all.
WindowList X11WindowSource::probed(const QList<xcb_window_t>& clients, bool managerRuns,
                                   bool& stale) {
    QList<Probe> probes;
    for (xcb_window_t client : clients)
        probes.append(sendProbe(client));
    QHash<xcb_window_t, Facts> facts;
    QList<WindowInfo> windows;
    std::optional<ScreenError> failure;
    m_containers.clear(); // found again below, with the windows inside them
    for (const Probe& probe : probes) {
        Answer answer = collect(probe);
        if (answer.failure) {
            failure = failure.value_or(*answer.failure); // the other answers are still taken
            continue;
        }
        const WindowState state = stateOf(answer, managerRuns);
        // Without a window manager a window unmapped is minimised once it was seen, but listed
        // only when it says it is iconic: programs keep many such windows that never show
        // (Wine's 1x1 "Default IME" ones).
        const bool shownOrIconic = answer.viewable || answer.wmState == kIconicState;
        const auto* absence = std::get_if<WindowAbsence>(&state);
        if (absence && *absence == WindowAbsence::Closed)
            stale = true;
        if (!absence || (*absence != WindowAbsence::Closed && (managerRuns || shownOrIconic))) {
            windows.append(answer.info);
            facts.insert(answer.info.id, answer.facts);
        }
    }
    if (failure)
        return *failure;
    if (auto inside = withDesktopsContents(windows, facts); inside)
        return *inside;
    m_facts = facts; // what is not listed is gone
    for (const Watch& watched : std::as_const(m_watched)) {
        if (!facts.contains(watched.window))
            release(watched);
    }
    m_watched.removeIf([&facts](const Watch& each) { return !facts.contains(each.window); });
    return windows;
}
