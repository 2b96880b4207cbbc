#pragma once

// What the parts of X11WindowSource share: its atoms, the questions a lookup asks of a window and
// the answers, the texts its errors show, and the reading of properties. Only its own files
// include this.
#include "screen/x11/x11_window_source.h"

#include <QByteArray>
#include <QStringDecoder>
#include <cstdint>
#include <xcb/xcb.h>

namespace x11windows {

using namespace Qt::StringLiterals;

// WM_STATE's states (ICCCM 4.1.3.1).
inline constexpr uint32_t kWithdrawnState = 0;
inline constexpr uint32_t kIconicState = 3;
// _NET_WM_DESKTOP of a window shown on every desktop.
inline constexpr uint32_t kAllDesktops = 0xffffffff;

// How deep below a child of the root the client window is looked for: window managers put it one
// or two frames down.
inline constexpr int kDeepestClient = 8;

// How many windows stay watched (and redirected) at once: the window being captured and those just
// looked at.
inline constexpr qsizetype kKeptWatches = 8;

// How long a grab waits for a window it has just asked to draw itself: a program that answers
// at all draws within a few milliseconds; one that takes longer is looked at again at the next
// grab.
inline constexpr int kDrawWaitMs = 200;

// Property lengths asked for, in 32-bit units: far beyond any real name.
inline constexpr uint32_t kNameLength = 1024;
inline constexpr uint32_t kClassLength = 256;
inline constexpr uint32_t kListLength = 1 << 16;

inline QString hexId(quint32 id) {
    return u"0x%1"_s.arg(id, 0, 16);
}

inline QByteArray bytesOf(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_NONE || reply->format != 8)
        return {};
    QByteArray bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                     xcb_get_property_value_length(reply));
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    return bytes;
}

inline QList<uint32_t> numbersOf(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_NONE || reply->format != 32)
        return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    return QList<uint32_t>(values, values + xcb_get_property_value_length(reply) / 4);
}

// Names are Latin-1 by the old conventions and UTF-8 by what most programs write: UTF-8 where
// they are that, Latin-1 otherwise.
inline QString textOf(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : decoded;
}

inline const QString kClosed = u"The window was closed."_s;
inline const QString kNotShowing = u"The window is minimised or hidden."_s;
inline const QString kUnreadable = u"The window could not be read."_s;
inline const QString kNotDrawn = u"The window has not drawn itself yet."_s;

// Sends a request whose failure (the window gone meanwhile) matters to nobody.
inline void discard(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    xcb_discard_reply(connection, cookie.sequence);
}

} // namespace x11windows

struct X11WindowSource::Atoms {
    xcb_atom_t wmState = XCB_NONE;
    xcb_atom_t clientListStacking = XCB_NONE;
    xcb_atom_t netWmName = XCB_NONE;
    xcb_atom_t utf8String = XCB_NONE;
    xcb_atom_t netWmState = XCB_NONE;
    xcb_atom_t netWmStateHidden = XCB_NONE;
    xcb_atom_t netWmPid = XCB_NONE;
    xcb_atom_t supportingWmCheck = XCB_NONE;
    xcb_atom_t netWmDesktop = XCB_NONE;
    xcb_atom_t netCurrentDesktop = XCB_NONE;
    xcb_atom_t netWmStateShaded = XCB_NONE;
};

// The questions about one window, all sent before any answer is awaited.
struct X11WindowSource::Probe {
    xcb_window_t window = 0;
    xcb_get_window_attributes_cookie_t attributes{};
    xcb_get_geometry_cookie_t geometry{};
    xcb_translate_coordinates_cookie_t origin{};
    xcb_get_property_cookie_t wmState{}, wmClass{}, netWmName{}, wmName{}, netWmState{}, netWmPid{},
        netWmDesktop{}, currentDesktop{};
    xcb_query_tree_cookie_t tree{};
};

// What the server said of one window.
struct X11WindowSource::Answer {
    WindowInfo info;
    Facts facts;
    bool gone = false; // BadWindow: no such window (any more)
    std::optional<ScreenError> failure;
    bool overrideRedirect = false;
    bool inputOnly = false;
    bool hasClass = false; // WM_CLASS set
    bool viewable = false;
    xcb_window_t parent = 0;
    std::optional<uint32_t> wmState; // none: no WM_STATE, the window manager does not manage it
    bool hidden = false;             // _NET_WM_STATE_HIDDEN
};
