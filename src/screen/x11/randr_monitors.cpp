/*
 * Lists the monitors in two passes: the first takes the rectangles and sends the name requests,
 * the second collects the answers, so the names share about one round trip.
 */
#include "screen/x11/randr_monitors.h"

#include "screen/x11/xcb_reply.h"

#include <xcb/randr.h>

using namespace Qt::StringLiterals;

std::optional<QList<DisplayInfo>> randrMonitors(xcb_connection_t* connection, xcb_window_t root) {
    const auto reply = replyOrNothing(xcb_randr_get_monitors_reply, connection,
                                      xcb_randr_get_monitors(connection, root, 1));
    if (!reply)
        return std::nullopt;
    QList<DisplayInfo> monitors;
    // Runs parallel to monitors by index; nullopt means no request was sent and the numbered name
    // stays.
    QList<std::optional<xcb_get_atom_name_cookie_t>> names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        // The size is read before the append, so numbering starts at "monitor 0".
        monitors.append({u"monitor %1"_s.arg(monitors.size()),
                         QRect(it.data->x, it.data->y, it.data->width, it.data->height)});
        names.append(it.data->name == XCB_ATOM_NONE
                         ? std::nullopt
                         : std::optional(xcb_get_atom_name(connection, it.data->name)));
    }
    // A failed name does not end the loop, as xcb would keep the uncollected replies.
    bool complete = true;
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        if (!names[i])
            continue;
        const auto name = replyOrNothing(xcb_get_atom_name_reply, connection, *names[i]);
        if (name)
            monitors[i].name = QString::fromUtf8(xcb_get_atom_name_name(name.get()),
                                                 xcb_get_atom_name_name_length(name.get()));
        else
            complete = false;
    }
    // X11Session::displays asks again after nullopt, whereas an empty list counts as an answer.
    if (!complete)
        return std::nullopt;
    return monitors;
}
