#pragma once

// What the X11 suites share: a connection that says why it failed, and a grab's picture.
#include "screen/window_source.h"
#include "screen/x11/x11_screen_source.h"

#include <QtTest>
#include <memory>

// The source on display (empty: DISPLAY); null after a warning that says why.
inline std::unique_ptr<X11ScreenSource> connectTo(const QString& display,
                                                  X11ScreenSource::Transfer transfer) {
    auto connected = X11ScreenSource::connect(display, transfer);
    if (auto* why = std::get_if<QString>(&connected)) {
        qWarning("%s", qPrintable(*why));
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<X11ScreenSource>>(connected));
}

// The grab's picture; null after a warning with the error.
inline QImage grabbed(const GrabResult& result) {
    if (const auto* error = std::get_if<ScreenError>(&result)) {
        qWarning("%s", qPrintable(error->description));
        return {};
    }
    return std::get<QImage>(result);
}

// A window's grab's picture; null after a warning with the error, or that it has not drawn
// itself.
inline QImage grabbed(const WindowGrab& result) {
    if (const auto* error = std::get_if<ScreenError>(&result)) {
        qWarning("%s", qPrintable(error->description));
        return {};
    }
    if (std::holds_alternative<NotDrawnYet>(result)) {
        qWarning("the window has not drawn itself yet");
        return {};
    }
    return std::get<QImage>(result);
}
