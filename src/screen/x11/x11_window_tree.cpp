// The lists of client windows a lookup probes: the window manager's, else the window tree's.
#include "screen/x11/x11_session.h"
#include "screen/x11/x11_window_parts.h"
#include "screen/x11/x11_window_source.h"
#include "screen/x11/xcb_reply.h"

using namespace Qt::StringLiterals;
using namespace x11windows;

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

// The children of the root, bottom to top, where no window manager runs: a program's windows are
// those themselves. Which of them count is for their probes to tell.
std::variant<QList<xcb_window_t>, ScreenError> X11WindowSource::topLevels() {
    xcb_connection_t* connection = m_session.connection;
    xcb_generic_error_t* rawError = nullptr;
    const XcbOwned<xcb_query_tree_reply_t> top(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, m_session.root), &rawError));
    const XcbOwned<xcb_generic_error_t> error(rawError);
    if (!top)
        return ScreenError{u"X11 QueryTree of window %1 failed: %2"_s.arg(
                               hexId(m_session.root), m_session.whyFailed(error.get())),
                           u"The windows could not be listed."_s};
    const xcb_window_t* children = xcb_query_tree_children(top.get());
    return QList<xcb_window_t>(children, children + xcb_query_tree_children_length(top.get()));
}
