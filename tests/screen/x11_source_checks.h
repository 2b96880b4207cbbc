#pragma once

// What the X11 suites share: a connection that says why it failed, a grab's picture, and the
// listing and state of windows as the suites compare them.
#include "screen/window_source.h"
#include "screen/x11/x11_screen_source.h"

#include <QtTest>
#include <memory>
#include <optional>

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

// A window's state in words: "shown", "minimised", "on another desktop", "shaded", "closed", or
// the error.
inline QString stateName(const WindowState& state) {
    if (std::holds_alternative<WindowInfo>(state))
        return QStringLiteral("shown");
    if (const auto* absence = std::get_if<WindowAbsence>(&state))
        return *absence == WindowAbsence::Minimised          ? QStringLiteral("minimised")
               : *absence == WindowAbsence::OnAnotherDesktop ? QStringLiteral("on another desktop")
               : *absence == WindowAbsence::Shaded           ? QStringLiteral("shaded")
                                                             : QStringLiteral("closed");
    return QStringLiteral("error: ") + std::get<ScreenError>(state).description;
}

// The windows the source lists; none after a warning with the error.
inline QList<WindowInfo> listed(WindowSource& source) {
    const WindowList list = source.windows();
    if (const auto* error = std::get_if<ScreenError>(&list)) {
        qWarning("%s", qPrintable(error->description));
        return {};
    }
    return std::get<QList<WindowInfo>>(list);
}

// The window of id among windows.
inline std::optional<WindowInfo> find(const QList<WindowInfo>& windows, quint32 id) {
    for (const WindowInfo& window : windows)
        if (window.id == id)
            return window;
    return std::nullopt;
}
