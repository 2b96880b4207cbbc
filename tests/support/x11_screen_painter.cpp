#include "x11_screen_painter.h"

#include <algorithm>
#include <cstdlib>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

X11ScreenPainter::X11ScreenPainter() {
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        m_problem = u"no X display"_s;
        return;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.data;
    m_depth = screen->root_depth;
    m_screenSize = QSize(screen->width_in_pixels, screen->height_in_pixels);
    if (m_depth != 24 && m_depth != 32) {
        m_problem = u"the painter draws 32-bit pixels; the screen has depth %1"_s.arg(m_depth);
        return;
    }

    // Override-redirect: no window manager moves it or puts a frame around it.
    m_window = xcb_generate_id(m_connection);
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(m_connection, m_depth, m_window, screen->root, 0, 0,
                      uint16_t(m_screenSize.width()), uint16_t(m_screenSize.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    m_gc = xcb_generate_id(m_connection);
    xcb_create_gc(m_connection, m_gc, m_window, 0, nullptr); // draws in black (pixel 0) at first
    // The picture goes into a pixmap that is the window's background, so the server itself
    // restores whatever other windows uncover (Xvfb keeps no contents of covered windows).
    m_pixmap = xcb_generate_id(m_connection);
    xcb_create_pixmap(m_connection, m_depth, m_pixmap, m_window, uint16_t(m_screenSize.width()),
                      uint16_t(m_screenSize.height()));
    const xcb_rectangle_t whole{0, 0, uint16_t(m_screenSize.width()),
                                uint16_t(m_screenSize.height())};
    xcb_poly_fill_rectangle(m_connection, m_pixmap, m_gc, 1, &whole);
    xcb_change_window_attributes(m_connection, m_window, XCB_CW_BACK_PIXMAP, &m_pixmap);
    xcb_map_window(m_connection, m_window);
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

X11ScreenPainter::~X11ScreenPainter() {
    xcb_disconnect(m_connection);
}

void X11ScreenPainter::paint(const QImage& picture, QPoint at) {
    QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    // Sent with the padding byte at 0, as X clients commonly leave it.
    for (int y = 0; y < pixels.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(pixels.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            row[x] &= 0x00ffffffu;
    }
    const qsizetype rowBytes = qsizetype(pixels.width()) * 4;
    // Strips of whole rows, each within the largest request the server takes.
    const qsizetype maxBytes = qsizetype(xcb_get_maximum_request_length(m_connection)) * 4 - 64;
    const int rowsPerStrip = int(std::max<qsizetype>(1, maxBytes / rowBytes));
    for (int top = 0; top < pixels.height(); top += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, pixels.height() - top);
        QByteArray strip;
        strip.reserve(rowBytes * rows);
        for (int y = top; y < top + rows; ++y)
            strip.append(reinterpret_cast<const char*>(pixels.constScanLine(y)), rowBytes);
        xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_pixmap, m_gc,
                      uint16_t(pixels.width()), uint16_t(rows), int16_t(at.x()),
                      int16_t(at.y() + top), 0, m_depth, uint32_t(strip.size()),
                      reinterpret_cast<const uint8_t*>(strip.constData()));
    }
    xcb_clear_area(m_connection, 0, m_window, 0, 0, 0, 0); // shows the background anew
    // A round trip: everything sent before it has been carried out when the reply comes.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}
