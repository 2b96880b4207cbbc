#pragma once

#include "screen/screen_source.h"

#include <memory>

// The backend for this session, chosen once at start-up and named in one console line: the desktop
// portal in a Wayland session (WAYLAND_DISPLAY set or XDG_SESSION_TYPE=wayland), X11 when an X
// server answers, otherwise a source whose every call fails with a clear message.
std::unique_ptr<ScreenSource> createScreenSource();

// The backend of this process, created by the first call; the window, the picker and a run
// without a window all read the screen through it.
std::shared_ptr<ScreenSource> sessionScreenSource();
