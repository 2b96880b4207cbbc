// The windows inside a Wine virtual desktop (wine explorer /desktop=NAME,WxH program.exe): Wine
// makes each program window an X child of the desktop window, which alone is a top-level window.
#include "screen/x11/x11_session.h"
#include "screen/x11/x11_window_parts.h"
#include "screen/x11/x11_window_source.h"
#include "screen/x11/xcb_reply.h"

using namespace Qt::StringLiterals;
using namespace x11windows;

namespace {

// Wine's desktop window: its program is explorer.exe, which Wine names in WM_CLASS (in either
// string, in any case as Wine versions differ), and it is titled "NAME - Wine desktop". Either
// is taken, so that a desktop whose class a setting changed is still one.
bool isWineDesktop(const WindowInfo& window) {
    const auto explorer = [](const QString& name) {
        return name.compare(u"explorer.exe"_s, Qt::CaseInsensitive) == 0;
    };
    return explorer(window.instanceName) || explorer(window.className) ||
           window.title.endsWith(u"Wine desktop"_s);
}

} // namespace

// Puts after each Wine desktop among windows the windows that show inside it, bottom to top, as
// they would be listed on their own; they are followed from now on (m_containers). Two waits
// however many desktops: their children, then what those are.
std::optional<ScreenError>
X11WindowSource::withDesktopsContents(QList<WindowInfo>& windows,
                                      QHash<xcb_window_t, Facts>& facts) {
    xcb_connection_t* connection = m_session.connection;
    QList<std::pair<qsizetype, xcb_query_tree_cookie_t>> trees;
    for (qsizetype i = 0; i < windows.size(); ++i) {
        if (!windows[i].minimised && isWineDesktop(windows[i])) {
            m_containers.insert(windows[i].id, {windows[i].title, windows[i].geometry});
            trees.append({i, xcb_query_tree(connection, windows[i].id)});
        }
    }
    QList<std::pair<qsizetype, QList<Probe>>> inside;
    for (const auto& [at, cookie] : trees) {
        const auto tree = replyOrNothing(xcb_query_tree_reply, connection, cookie);
        if (!tree)
            continue; // gone meanwhile: its windows with it
        QList<Probe> probes;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            probes.append(sendProbe(children[i]));
        inside.append({at, probes});
    }
    std::optional<ScreenError> failure;
    // From the last desktop back, so that the places of those before stay where they were.
    for (auto each = inside.crbegin(); each != inside.crend(); ++each) {
        QList<WindowInfo> found;
        for (const Probe& probe : each->second) {
            Answer answer = collect(probe);
            if (answer.failure) {
                failure = failure.value_or(*answer.failure);
                continue;
            }
            const WindowState state = stateOf(answer, false);
            // As without a window manager: an unmapped window is listed only when it says it is
            // iconic; one moved off the desktop (Wine's minimised place) is listed minimised.
            const bool shownOrIconic = answer.viewable || answer.wmState == kIconicState;
            const auto* absence = std::get_if<WindowAbsence>(&state);
            if ((!absence || *absence != WindowAbsence::Closed) && shownOrIconic) {
                found.append(answer.info);
                facts.insert(answer.info.id, answer.facts);
            }
        }
        for (qsizetype i = 0; i < found.size(); ++i)
            windows.insert(each->first + 1 + i, found[i]);
    }
    return failure;
}
