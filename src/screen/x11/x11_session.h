#pragma once

#include "screen/pixel_buffer_pool.h"
#include "screen/screen_source.h"
#include "screen/x11/shm_segment.h"

#include <QElapsedTimer>
#include <QList>
#include <QRect>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <xcb/xcb.h>

// The one xcb connection an X11ScreenSource and its window source share, with what was learnt of
// the server when it was made, and the reading of pixels both grabs go through. Not thread-safe:
// the screen source's mutex guards every use.
class X11Session {
public:
    // Connects to displayName (empty: the one DISPLAY names); sharedMemory: whether to try
    // MIT-SHM at all. On failure, why no server answered.
    static std::variant<std::unique_ptr<X11Session>, QString> open(const QString& displayName,
                                                                   bool sharedMemory);
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    int screenNumber = 0;
    // The display connected to, as the user named it (DISPLAY when nothing was named).
    QString displayName;
    QString formatProblem;    // why the root window's pixels cannot be read; empty when they can
    bool hasMonitors = false; // RandR 1.5
    bool sharedMemory = false;
    // Composite 0.2 or later: a window's own picture can be named as a pixmap.
    bool hasComposite = false;
    // Damage 1.1 or later: the server tells when a window is drawn on; damageEvent is the code of
    // its DamageNotify event.
    bool hasDamage = false;
    uint8_t damageEvent = 0;
    // Whether the server's pixmaps of depth 24 and of depth 32 hold 32-bit little-endian pixels,
    // the one layout read() turns into pictures.
    bool reads24BitPixmaps = false;
    bool reads32BitPixmaps = false;
    ShmSegment segment;
    // Where the grabbed pictures are written: a large region's 8 MB reused rather than mapped anew.
    PixelBufferPool pictures;
    // The root window's size as last asked; a GetGeometry round trip per grab costs as much as the
    // pixels of a small one. Forgotten when a grab finds it too large (BadMatch) or a display
    // reaches past it, so a stale layout still gives black rather than an X error.
    std::optional<QRect> knownRoot;
    // The server tells this connection when monitors, outputs or the root window change (see
    // watchLayout); false when it would not take the request, and the displays are then asked for
    // at every call.
    bool hearsOfChanges = false;
    // The displays as last listed, kept until the server reports a change: asking for them costs
    // round trips at every tick, looking for news one read of the socket.
    std::optional<QList<DisplayInfo>> knownDisplays;
    // Given every event that concerns a window rather than the layout (the window source's), which
    // it says it took; set by the window source for as long as it lives.
    std::function<bool(const xcb_generic_event_t&)> windowEvents;
    // Called when reconnect() has put a new connection in place of a lost one: whatever a source
    // learnt or made on the old one (atoms, windows, redirects, Damage objects) died with it.
    // Set by the window source for as long as it lives.
    std::function<void()> connectionReplaced;

    // How long a lost connection waits between attempts to open the display again.
    static constexpr std::chrono::milliseconds kReconnectInterval{2000};

    // Takes every event the server has sent off the queue: the windows' to windowEvents, the rest
    // noted as news of the layout.
    void takeEvents();

    std::optional<ScreenError> connectionLost() const;
    // When the connection is lost (the X server ended or restarted), opens the same display again,
    // at most once every kReconnectInterval, and on success takes the new connection in place of
    // the old (telling connectionReplaced). Nothing while the connection works, or works again;
    // otherwise connectionLost()'s error, the same at every call of one spell.
    std::optional<ScreenError> reconnectIfLost();
    // A failed request: the X error when there is one, else whatever broke the connection.
    ScreenError requestFailed(const QString& request, const xcb_generic_error_t* error) const;
    // Why the request failed, in words: the X error, else the connection's trouble, else "no
    // reply".
    QString whyFailed(const xcb_generic_error_t* error) const;

    std::variant<QRect, ScreenError> rootBounds() const;
    std::variant<QRect, ScreenError> cachedRootBounds();
    DisplayList displays();
    // Forgets what was learnt of the layout, so that the next call asks the server.
    void forgetLayout();

    // Pixels of area in root window coordinates; area lies inside the root window as far as is
    // known. outsideRoot says whether the server found it reaching past the root (BadMatch).
    GrabResult read(const QRect& area, bool& outsideRoot);
    // Pixels of area of drawable, a window or pixmap of 32-bit pixels (the caller knows its
    // depth), through shared memory while the server takes it and GetImage otherwise. badMatch
    // says whether the server found area reaching past the drawable.
    GrabResult readDrawable(xcb_drawable_t drawable, const QRect& area, bool& badMatch);

private:
    X11Session() = default;
    bool m_asksSharedMemory = false; // what open() was asked for, asked again at reconnect()
    QElapsedTimer m_lastReconnect;   // invalid: no attempt in this spell
    // Asks the server to report what changes the displays (see hearsOfChanges).
    void watchLayout();
    bool newsArrived();
    bool m_layoutNews = false; // an event since the displays were last listed
    GrabResult readShared(xcb_drawable_t drawable, const QRect& area, size_t bytes, bool& badMatch);
    GrabResult readPlain(xcb_drawable_t drawable, const QRect& area, size_t bytes, bool& badMatch);
    GrabResult toImage(const uchar* pixels, QSize size);
};
