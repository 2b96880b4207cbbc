#pragma once

#include "capture/target_grab.h"
#include "screen/display_choice.h"

#include <QString>
#include <variant>

class Config;
class ScreenSource;

// What the stored settings ask a Start to capture.
struct StoredTarget {
    CaptureTarget target;
    bool partlyOutside = false; // a screen region reaching past its display
    // Why the stored window under a screen region was not taken (unreadable); the console's line.
    // The window under the region is then looked for afresh.
    QString anchorTrouble;
};

// Why the stored settings cannot start: everything known for the console, one sentence for the
// window.
struct StartRefusal {
    QString console;
    QString message;
};

// The stored region on its stored display, found among screens (as the desktop shows them now), or
// in the stored window wherever that is. A display that is not connected, screens that could not
// be listed, a rectangle wholly outside its display, and a stored window that cannot be read, that
// belongs to another display or that this desktop cannot see, are refusals. A screen region's
// anchor stored on another display keeps its names but not its id, which means another window
// here. Reads source only for what it can do (cheap; any thread).
std::variant<StoredTarget, StartRefusal>
storedTarget(const Config& config, const DesktopScreenList& screens, ScreenSource& source);
