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
    // A screen region: the window it was picked on (its anchor), which is to lie under it and
    // above which covers are looked for. One that names nothing is the window found under the
    // region's centre at the first tick.
    WindowIdentity anchor;
};

// The outcome of one grab on the screen thread: a picture, or none and the message for the window
// (empty when the window is to stay as it is); what the tick saw of the chart; and what it learnt
// of the target (the chosen window's new id, the window a screen region lies on).
struct Grabbed {
    std::optional<QImage> image;
    QString errorMessage;
    // The console's line for a grab that failed, with everything known; empty when it did not.
    QString failureLine;
    Sight sight;
    // The screen region's anchor to keep from now on, when it changed; anchorNote: a line for
    // the console about it, when it was taken afresh.
    std::optional<WindowIdentity> anchor;
    QString anchorNote;
};

// One tick's grab of target, on the screen thread: the chosen window found (by id, else by class
// and title) and read, or the screen region read after a look at the window it was picked on and
// for windows over it. Nothing is read while the window is not there or has not drawn itself, nor
// while the region's window is gone, away from it or covered and coverBlocks. Prints nothing: the
// caller tells of failures once a spell.
Grabbed grabTarget(std::shared_ptr<ScreenSource> source, CaptureTarget target, bool coverBlocks);
