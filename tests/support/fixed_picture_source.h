#pragma once

#include "screen/screen_source.h"

#include <QMutex>
#include <atomic>
#include <functional>
#include <optional>

// A desktop that is one picture, for tests and benchmarks. Grabs crop, black-fill and scale it
// exactly like the X11 backend does the screen (one point is one pixel of the picture).
// Thread-safe; every setter takes effect from the next call.
class FixedPictureSource : public ScreenSource {
public:
    // displays lie on the picture in its pixel coordinates; none given: one display covering it.
    explicit FixedPictureSource(const QImage& desktop, const QList<DisplayInfo>& displays = {});

    DisplayList displays() override;
    GrabResult grab(const DisplayInfo& display, const QRectF& rect, QSize pixelSize) override;
    void releaseUnusedMemory() override { ++m_releaseCount; }

    void setDesktop(const QImage& desktop);
    // Runs at the start of every grab, on the grabbing thread, with no lock held: a test can hold
    // grabs there (a gate) or make them slow.
    void setGrabHook(std::function<void()> hook);
    // While set, displays() or grab() fail with it.
    void setDisplaysError(const std::optional<ScreenError>& error);
    void setGrabError(const std::optional<ScreenError>& error);

    // Grabs begun so far, failed and unfinished ones included.
    int grabCount() const { return m_grabCount.load(); }
    // Times the source was told to free what it keeps for the next grab.
    int releaseCount() const { return m_releaseCount.load(); }

private:
    mutable QMutex m_mutex;
    QImage m_desktop; // guarded by m_mutex, like everything below
    QList<DisplayInfo> m_displays;
    std::function<void()> m_hook;
    std::optional<ScreenError> m_displaysError;
    std::optional<ScreenError> m_grabError;
    std::atomic<int> m_grabCount{0};
    std::atomic<int> m_releaseCount{0};
};
