#include "app/display_end_notice.h"

#include "core/console_line.h"

#include <QGuiApplication>
#include <cstdlib>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

// Qt's connection, while a notice lives (null otherwise, and off X11); read at exit.
xcb_connection_t* g_connection = nullptr;
QByteArray g_display;

// Runs at exit(): the connection is still open then, as Qt exits from inside the event loop.
void sayWhetherTheDisplayEnded() {
    if (g_connection && xcb_connection_has_error(g_connection))
        consoleLine(
            u"The display %1 is gone; the window ends."_s.arg(QString::fromLocal8Bit(g_display)));
}

} // namespace

DisplayEndNotice::DisplayEndNotice() {
    static const bool registered = std::atexit(sayWhetherTheDisplayEnded) == 0;
    if (!registered)
        return;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        g_connection = x11->connection();
        g_display = qgetenv("DISPLAY");
    }
}

// A way out of the program's own: Qt closes the connection later, so nothing is read of it.
DisplayEndNotice::~DisplayEndNotice() {
    g_connection = nullptr;
}
