#pragma once

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

struct XcbFree {
    void operator()(void* pointer) const { std::free(pointer); }
};
// Replies and errors xcb hands over are the caller's to free().
template <typename T> using XcbOwned = std::unique_ptr<T, XcbFree>;

// The reply, or nothing; an error reply is freed here rather than left queued as an event.
template <typename Reply, typename Cookie>
XcbOwned<Reply> replyOrNothing(Reply* (*wait)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                               xcb_connection_t* connection, Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    XcbOwned<Reply> reply(wait(connection, cookie, &error));
    std::free(error);
    return reply;
}
