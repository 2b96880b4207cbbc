#pragma once

#include "screen/screen_source.h"

// The source of a session without a usable display server: every call fails with one clear
// message, so the window can say why nothing is captured.
class NullScreenSource : public ScreenSource {
public:
    // reason: why there is no display, for the console (e.g. "DISPLAY is not set"); message: the
    // same for the window, with what the user can do about it.
    explicit NullScreenSource(const QString& reason, const QString& message = kNoDesktop);

    static inline const QString kNoDesktop =
        QStringLiteral("No screen to capture: start the program in a desktop session (neither "
                       "DISPLAY nor WAYLAND_DISPLAY is set)");

    DisplayList displays() override;
    GrabResult grab(const DisplayInfo& display, const QRectF& rect, QSize pixelSize) override;
    std::optional<ScreenError> unavailable() const override { return m_error; }

private:
    const ScreenError m_error;
};
