#include "app/display_end_notice.h"

#include "core/console_line.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

// Qt's connection, while a notice lives (null otherwise, and off X11); read at exit.
xcb_connection_t* g_connection = nullptr;
QByteArray g_display;

QtMessageHandler g_previousHandler = nullptr;

void sayTheDisplayEnded() {
    consoleLine(
        u"The display %1 is gone; the window ends."_s.arg(QString::fromLocal8Bit(g_display)));
}

// Runs at exit(): the connection is still open then, as Qt exits from inside the event loop.
void sayWhetherTheDisplayEnded() {
    if (g_connection && xcb_connection_has_error(g_connection))
        sayTheDisplayEnded();
}

// Qt says the connection broke just before it calls exit(), which would destroy the process's
// statics under the worker threads still running (a journal opening its database crashed there):
// the end comes here instead, said, with the status exit() would have given.
void endWhenTheConnectionBreaks(QtMsgType type, const QMessageLogContext& context,
                                const QString& message) {
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    if (g_connection && type == QtWarningMsg && message.startsWith(u"The X11 connection broke"_s)) {
        sayTheDisplayEnded();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

} // namespace

DisplayEndNotice::DisplayEndNotice() {
    static const bool registered = std::atexit(sayWhetherTheDisplayEnded) == 0;
    if (!registered)
        return;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        g_connection = x11->connection();
        g_display = qgetenv("DISPLAY");
        g_previousHandler = qInstallMessageHandler(endWhenTheConnectionBreaks);
    }
}

// A way out of the program's own: Qt closes the connection later, so nothing is read of it.
DisplayEndNotice::~DisplayEndNotice() {
    if (g_connection)
        qInstallMessageHandler(g_previousHandler);
    g_connection = nullptr;
}
