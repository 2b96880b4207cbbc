#pragma once

#include <QString>
#include <QtGlobal>
#include <variant>

// The window a capture region is anchored to, as stored in the "region_window" setting: which
// window system found it, and on X11 the window's id with what finds it again when the id has
// changed (a program restarted makes a new window): its WM_CLASS and its title at pick time.
//
// Stored as one line of JSON, e.g.
//   {"system":"x11","display":":0","id":"0x1e00007","instance":"terminal64.exe",
//    "class":"terminal64.exe","title":"EURUSD,H1"}
// or, for a window shared through the desktop portal, which names none of these:
//   {"system":"portal"}
// An id of "0x0" (or none) is a window known only by class and title: it is looked for by them.
struct WindowIdentity {
    enum class System { X11, Portal };
    System system = System::X11;
    QString display; // X11: the display the id belongs to, e.g. ":0"
    quint32 id = 0;
    QString instanceName; // WM_CLASS, first string
    QString className;    // WM_CLASS, second string
    QString title;

    bool operator==(const WindowIdentity&) const = default;
};

// Why a stored identity cannot be used: one sentence for the window and the console.
struct WindowIdentityError {
    QString message;
};

// The setting's text for identity.
QString windowIdentityText(const WindowIdentity& identity);

// The identity a setting's text holds, or why it holds none: not JSON, not an object, an unknown
// system, an id that is no number, no class and no title to find it by, or an empty text.
std::variant<WindowIdentity, WindowIdentityError> readWindowIdentity(const QString& text);

// The window a screen region was picked on, as stored in the "region_anchor_window" setting: the
// same JSON as an identity (the region on the screen, not in the window), or, as files from
// before it named windows hold it, its X id alone ("0x2a00003"). An empty text is no anchor (an
// identity that names nothing); anything else that is neither is an error.
std::variant<WindowIdentity, WindowIdentityError> readAnchorIdentity(const QString& text);

// How a window is named to the user: its title in quotes, else its class, else its id.
QString windowLabel(const WindowIdentity& identity);
