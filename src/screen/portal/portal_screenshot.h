#pragma once

#include "screen/portal/portal_error.h"

#include <QDBusConnection>
#include <QImage>
#include <chrono>
#include <variant>

// One picture of the whole desktop from the portal's Screenshot interface, taken without a
// dialog. The portal writes the picture into a file; it is read and then deleted, so no picture of
// the screen is left behind.
class PortalScreenshot {
public:
    // timeout covers the portal's own permission question, which may wait for the user.
    static std::variant<QImage, PortalError> take(const QDBusConnection& bus,
                                                  std::chrono::milliseconds timeout);
};
