#pragma once

#include "screen/screen_source.h"

#include <QList>
#include <optional>
#include <xcb/xcb.h>

// The root window's RandR monitors in the server's order, each named by its RandR name or else
// "monitor N"; nothing when the server did not answer in full. Needs RandR 1.5.
std::optional<QList<DisplayInfo>> randrMonitors(xcb_connection_t* connection, xcb_window_t root);
