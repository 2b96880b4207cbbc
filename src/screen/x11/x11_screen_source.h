#pragma once

#include "screen/screen_source.h"

#include <QMutex>
#include <memory>
#include <optional>
#include <variant>

class X11Session;
class X11WindowSource;

// Grabs from an X server through one xcb connection that every worker thread shares, one call at a
// time; the windows of other programs (windowSource) are seen and read through the same one. The
// displays are the root window's RandR monitors in the server's order, or the whole root window
// when RandR has none to offer; the list is kept between calls until the server reports a change of
// monitors, outputs or root window, so a monitor unplugged is gone at the next call. Pixels come
// through MIT-SHM when the server can share memory with this process and through plain GetImage
// otherwise; neither includes the pointer. Reads TrueColor screens of depth 24 or 32 with 32-bit
// little-endian pixels; any other pixel format fails every grab with a ScreenError.
//
// A connection that breaks (the X server ended or was restarted) fails every call with one and
// the same ScreenError while the display is opened again every couple of seconds, at a call; once
// it answers, the monitors, the windows and their redirects and Damage watches are learnt afresh
// on the new connection and calls work again.
class X11ScreenSource : public ScreenSource {
public:
    enum class Transfer {
        SharedMemoryWhenPossible,
        Plain, // always GetImage
    };

    // Connects to displayName (empty: the one DISPLAY names). On failure, why no server answered.
    static std::variant<std::unique_ptr<X11ScreenSource>, QString>
    connect(const QString& displayName = {},
            Transfer transfer = Transfer::SharedMemoryWhenPossible);
    ~X11ScreenSource() override;

    DisplayList displays() override;
    GrabResult grab(const DisplayInfo& display, const QRectF& rect, QSize pixelSize) override;
    void releaseUnusedMemory() override;
    // Never null: this server's top-level windows, read through X Composite where it has it.
    WindowSource* windowSource() override;

    // Whether grabs go through shared memory; false for good once the server has refused it.
    bool usesSharedMemory() const;

private:
    class ReconnectingWindows;
    explicit X11ScreenSource(std::unique_ptr<X11Session> session);
    std::optional<ScreenError> reconnectIfLost();
    template <typename Result> Result sayLost(Result result);

    mutable QMutex m_mutex; // guards m_session: its requests and shared memory, one at a time
    std::unique_ptr<X11Session> m_session;
    std::unique_ptr<X11WindowSource> m_windows;
    std::unique_ptr<ReconnectingWindows> m_reconnectingWindows; // what windowSource() hands out
};
