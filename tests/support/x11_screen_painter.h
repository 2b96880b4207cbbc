#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <cstdint>

struct xcb_connection_t;

// A borderless window over the whole first screen of the X display DISPLAY names, drawn on
// through a connection of its own: whatever it shows is what a grab must then find on the screen,
// also after other windows lay over it for a while.
class X11ScreenPainter {
public:
    X11ScreenPainter();
    ~X11ScreenPainter();
    X11ScreenPainter(const X11ScreenPainter&) = delete;
    X11ScreenPainter& operator=(const X11ScreenPainter&) = delete;

    // Empty when the window is up; otherwise why not.
    QString problem() const { return m_problem; }
    QSize screenSize() const { return m_screenSize; }

    // Draws picture with its top-left at `at` (screen coordinates) and returns once the server has
    // drawn it.
    void paint(const QImage& picture, QPoint at = {});

private:
    xcb_connection_t* m_connection = nullptr;
    uint32_t m_window = 0;
    uint32_t m_gc = 0;
    uint32_t m_pixmap = 0;
    uint8_t m_depth = 0;
    QSize m_screenSize;
    QString m_problem;
};
