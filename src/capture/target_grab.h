#pragma once

#include "capture/window_watch.h"
#include "screen/display_choice.h"
#include "screen/screen_source.h"
#include "settings/window_identity.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>

// What a run captures: a rectangle of a display, or of one window.
struct CaptureTarget {
    QRectF region;         // points, from the top-left of the display, or of the window's contents
    DisplayChoice display; // the region's display, and the scale of its points
    // The window the region lies in (X11, through the backend's window source); none: the screen.
    std::optional<WindowIdentity> window;
    // A screen region: the window it lies on, which covers are looked for above; 0: the one
    // found under its centre at the first tick.
    quint32 anchor = 0;
};

// The outcome of one grab on the screen thread: a picture, or none and the message for the window
// (empty when the window is to stay as it is); what the tick saw of the chart; and what it learnt
// of the target (the chosen window's new id, the window a screen region lies on).
struct Grabbed {
    std::optional<QImage> image;
    QString errorMessage;
    Sight sight;
    quint32 foundAnchor = 0;
};

// One tick's grab of target, on the screen thread: the chosen window found (by id, else by class
// and title) and read, or the screen region read after a look for windows over it. Nothing is
// read while the window is not there, nor while a window covers the region and coverBlocks. Every
// failure is on the console before it returns.
Grabbed grabTarget(std::shared_ptr<ScreenSource> source, CaptureTarget target, bool coverBlocks);
