/*
 * Creates an X window on a connection of its own and changes it as a client program would, then
 * asks the server again and again until the change shows or five seconds have passed. The picture
 * reaches the screen in one of two ways: as a background pixmap that the server repaints by
 * itself, or drawn by a Painter thread on a second connection. Wanted position, size and desktop
 * are stored before the request goes out, because the checks compare the server's answers with
 * them. The first failure stays in m_problem, and from then on no change is waited for.
 */
#include "x11_test_window.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

// ICCCM: WM_STATE's states, WM_NORMAL_HINTS' flags, static gravity.
constexpr uint32_t kNormalState = 1;
// Used both ways: sent in the request to iconify, and expected in WM_STATE once the window manager
// has done it.
constexpr uint32_t kIconicState = 3;
constexpr uint32_t kUSPosition = 1, kUSSize = 2, kPWinGravity = 512;
constexpr uint32_t kStaticGravity = 10;
constexpr uint32_t kStateHint = 2, kInputHint = 1;

// How long a window manager may take over one change: far longer than any takes.
constexpr int kSettleMs = 5000;

// Owns a reply that xcb allocated with malloc and frees it at the end of the scope; a null reply
// is fine, as free ignores it. Two copies would free the same reply twice, so let it be built in
// place by owned and do not copy it.
template <typename T> struct Freed {
    T* reply;
    ~Freed() { std::free(reply); }
    T* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

template <typename T> Freed<T> owned(T* reply) {
    return Freed<T>{reply};
}

// picture's pixels as the server takes them for a drawable of depth 24 or 32: depth 24 with the
// padding byte at 0, as X clients commonly leave it; depth 32 with an opaque alpha.
QImage serverPixels(const QImage& picture, int depth) {
    // RGB32 has 0xff in its top byte. For depth 24 the mask turns 0xff102030 into 0x00102030; for
    // depth 32 the byte stays and serves as full alpha.
    QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    const quint32 mask = depth == 32 ? 0xffffffffu : 0x00ffffffu;
    for (int y = 0; y < pixels.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(pixels.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            row[x] &= mask;
    }
    return pixels;
}

// Puts pixels into drawable, in strips the server takes.
void putPixels(xcb_connection_t* connection, uint32_t drawable, uint32_t gc, int depth,
               const QImage& pixels) {
    // The pixels must be at least one pixel wide, since the strip height is found by dividing by
    // the bytes of a row.
    const qsizetype rowBytes = qsizetype(pixels.width()) * 4;
    // The server states its limit in units of four bytes; 64 bytes are left for the request's
    // header. With a limit of 65535 units, 262076 bytes remain, which is 204 rows of a picture 320
    // wide. One 500 high then goes out as 204, 204 and 92 rows.
    const qsizetype maxBytes = qsizetype(xcb_get_maximum_request_length(connection)) * 4 - 64;
    const int rowsPerStrip = int(std::max<qsizetype>(1, maxBytes / rowBytes));
    for (int top = 0; top < pixels.height(); top += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, pixels.height() - top);
        // A 32-bit QImage has no padding between its rows, so a strip can be sent straight from
        // the image's memory without copying.
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc, uint16_t(pixels.width()),
                      uint16_t(rows), 0, int16_t(top), 0, uint8_t(depth), uint32_t(rowBytes * rows),
                      pixels.constScanLine(top));
    }
}

} // namespace

// Draws the window's picture as a program slow to draw does: a while after each map, then at once
// for every Expose and every new picture. On a connection of its own, so that it draws while the
// test waits.
class X11TestWindow::Painter {
public:
    // When the connection fails, the thread is never started, and connected() tells the owner so.
    // The window must already exist on the server, because this connection did not create it.
    Painter(const QByteArray& display, uint32_t window, int depth, int delayMs,
            const QImage& picture)
        : m_window(window), m_depth(depth), m_delayMs(delayMs),
          m_pixels(serverPixels(picture, depth)) {
        m_connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        // Event masks are kept per client, so selecting here takes no events away from the
        // connection that made the window.
        const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_window, XCB_CW_EVENT_MASK, &events);
        m_gc = xcb_generate_id(m_connection);
        xcb_create_gc(m_connection, m_gc, m_window, 0, nullptr);
        // Selected before the window is mapped: the first map is heard.
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        // Started last, when all that run() reads is set up. From here until the join the thread
        // alone uses m_connection.
        m_thread = std::thread([this] { run(); });
    }
    // The thread has to be joined before the disconnect, as it may be in the middle of drawing. It
    // sees the flag within one poll, about 5 ms.
    ~Painter() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        xcb_disconnect(m_connection);
    }
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    bool connected() const { return m_thread.joinable(); }
    int drawings() const { return m_drawings; }
    // Called from the test's thread; the drawing follows on the painter's next pass. Before the
    // first drawing after a map the new picture is just stored, and that first drawing then shows
    // it.
    void setPicture(const QImage& picture) {
        std::lock_guard lock(m_mutex);
        m_pixels = serverPixels(picture, m_depth);
        m_again = true;
    }

private:
    // With a delay of 200 ms, a map at time 0 sets drawAt; Expose events until 200 ms are dropped,
    // and the first pass after that draws and counts 1. From then on an Expose or a new picture
    // draws at once, until the next map or unmap.
    void run() {
        std::optional<QDeadlineTimer> drawAt;
        bool drawnSinceMap = false;
        while (!m_stop) {
            bool exposed = false;
            // Empties the whole queue before drawing, so a burst of Expose events costs one
            // drawing of the whole picture rather than one each.
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                // The top bit marks events sent by another client; without it they match the same
                // cases.
                switch (event->response_type & 0x7f) {
                case XCB_MAP_NOTIFY:
                    drawAt = QDeadlineTimer(m_delayMs);
                    drawnSinceMap = false;
                    break;
                case XCB_UNMAP_NOTIFY:
                    // A window unmapped before its delay ran out must not be drawn later; the next
                    // map starts a new delay.
                    drawAt.reset();
                    drawnSinceMap = false;
                    break;
                case XCB_EXPOSE:
                    exposed = true;
                    break;
                // Errors of requests nobody checks arrive here too, with response type 0, for
                // example when the window was destroyed under the painter. They are dropped.
                default:
                    break;
                }
                std::free(event);
            }
            // The first drawing comes from the timer, not from an Expose: those that came with the
            // map were already used up while waiting.
            if (drawAt && drawAt->hasExpired()) {
                drawAt.reset();
                drawnSinceMap = true;
                exposed = true;
            }
            {
                // Held while the pixels are sent, so setPicture cannot replace m_pixels halfway
                // through a drawing.
                std::lock_guard lock(m_mutex);
                if (std::exchange(m_again, false))
                    exposed = true;
                if (exposed && drawnSinceMap) {
                    // Counted first: a count of none means nothing was drawn yet.
                    ++m_drawings;
                    putPixels(m_connection, m_window, m_gc, m_depth, m_pixels);
                    xcb_flush(m_connection);
                }
            }
            if (xcb_connection_has_error(m_connection))
                return;
            // Sleeps until an event arrives, at most 5 ms. The limit matters because a stop, a new
            // picture and the end of the delay do not make the socket readable.
            pollfd readable{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&readable, 1, 5);
        }
    }

    xcb_connection_t* m_connection = nullptr;
    const uint32_t m_window;
    uint32_t m_gc = 0;
    const int m_depth;
    const int m_delayMs;
    // Guards m_pixels and m_again, which the test's thread writes and the painter's reads; the two
    // atomics below need no lock.
    std::mutex m_mutex;
    QImage m_pixels;
    bool m_again = false;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_drawings = 0;
    std::thread m_thread;
};

// The window counts as managed only if it is not override-redirect, a window manager is expected
// and it is no child of another window; the other kinds are never checked against a manager's
// records. A given picture decides the size and options.size is then ignored. Failures do not
// throw: the constructor returns early with m_problem set, so ask problem() before anything else.
X11TestWindow::X11TestWindow(const Options& options)
    : m_managed(!options.overrideRedirect && options.windowManager && !options.parent),
      m_position(options.position),
      m_size(options.picture.isNull() ? options.size : options.picture.size()),
      m_picture(options.picture) {
    const QByteArray display = options.display.toLocal8Bit();
    int screenNumber = 0;
    // An empty name passes null, which makes xcb read DISPLAY. The screen number comes from the
    // name as well: ":0.1" gives 1, and the loop below steps to that screen.
    m_connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        fail(u"no X display"_s);
        return;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.data;
    m_root = screen->root;
    m_parent = options.parent ? options.parent : m_root;

    // Must stay in the same order as the array below: the name at index i is stored through the
    // pointer at index i.
    const char* const names[] = {"WM_STATE",
                                 "WM_CHANGE_STATE",
                                 "_NET_WM_NAME",
                                 "UTF8_STRING",
                                 "_NET_WM_PID",
                                 "_NET_CLIENT_LIST_STACKING",
                                 "_NET_SUPPORTING_WM_CHECK",
                                 "_NET_WM_STATE",
                                 "_NET_WM_STATE_SHADED",
                                 "_NET_WM_DESKTOP"};
    uint32_t* const atoms[] = {&m_atoms.wmState,           &m_atoms.wmChangeState,
                               &m_atoms.netWmName,         &m_atoms.utf8String,
                               &m_atoms.netWmPid,          &m_atoms.clientListStacking,
                               &m_atoms.supportingWmCheck, &m_atoms.netWmState,
                               &m_atoms.netWmStateShaded,  &m_atoms.netWmDesktop};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    // All requests leave before the first reply is read, so the whole set costs about one round
    // trip instead of one per name.
    for (size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(names[i])), names[i]);
    for (size_t i = 0; i < std::size(names); ++i) {
        const auto reply = owned(xcb_intern_atom_reply(m_connection, cookies[i], nullptr));
        *atoms[i] = reply ? reply->atom : 0;
    }
    if (m_managed) {
        // A manager that follows EWMH keeps one window id of 4 bytes in this root property.
        // Checking it first gives a clear message at once instead of a five second wait for a
        // window nobody manages.
        const auto check = owned(xcb_get_property_reply(m_connection,
                                                        xcb_get_property(m_connection, 0, m_root,
                                                                         m_atoms.supportingWmCheck,
                                                                         XCB_ATOM_WINDOW, 0, 1),
                                                        nullptr));
        if (!check || xcb_get_property_value_length(check.reply) != 4) {
            fail(u"no window manager runs on the display"_s);
            return;
        }
    }

    m_depth = screen->root_depth;
    xcb_visualid_t visual = screen->root_visual;
    if (options.depth == 32 && m_depth != 32) {
        // 0 stands for not found yet: it keeps the outer loop going and, if it is still there
        // after the loop, means failure.
        visual = 0;
        for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem && !visual;
             xcb_depth_next(&depths)) {
            if (depths.data->depth != 32)
                continue;
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
                 xcb_visualtype_next(&visuals)) {
                if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                    visual = visuals.data->visual_id;
                    break;
                }
            }
        }
        if (!visual) {
            fail(u"the server has no visual of depth 32"_s);
            return;
        }
        m_depth = 32;
    }
    // A visual other than the root's needs a colormap of its own and a border pixel.
    m_colormap = xcb_generate_id(m_connection);
    xcb_create_colormap(m_connection, XCB_COLORMAP_ALLOC_NONE, m_colormap, m_root, visual);
    m_window = xcb_generate_id(m_connection);
    // The border colour, with full alpha when the window has an alpha channel; otherwise the top
    // byte is padding.
    const uint32_t yellow = m_depth == 32 ? 0xffffff00u : 0x00ffff00u;
    // A window that draws itself has no background: the server paints nothing there.
    const uint32_t background = options.drawsAfterMs ? XCB_BACK_PIXMAP_NONE : 0;
    // The server reads the values in the order of the mask's bits, lowest first, whatever the
    // order the flags are written in. The first slot serves as pixmap or as pixel, depending on
    // the flag chosen below.
    const uint32_t values[] = {background, yellow, options.overrideRedirect ? 1u : 0u, m_colormap};
    // The origin of a window is inside its border: the contents stay at m_position.
    const int border = m_border = options.borderWidth;
    // With the contents wanted at 100,100 and a border of 5, the window is created at 95,95.
    xcb_create_window(m_connection, m_depth, m_window, m_parent, int16_t(m_position.x() - border),
                      int16_t(m_position.y() - border), uint16_t(m_size.width()),
                      uint16_t(m_size.height()), uint16_t(border), XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      visual,
                      (options.drawsAfterMs ? XCB_CW_BACK_PIXMAP : XCB_CW_BACK_PIXEL) |
                          XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP,
                      values);

    // WM_CLASS is two strings one after the other, instance then class, each ended by a zero byte;
    // the size sent counts both of those bytes.
    const QByteArray wmClass =
        options.instanceName.toUtf8() + '\0' + options.className.toUtf8() + '\0';
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, uint32_t(wmClass.size()), wmClass.constData());
    // Without netWmName just the older WM_NAME is set, as old programs do, so a reader has to fall
    // back to it.
    if (options.netWmName) {
        setTitle(options.title);
    } else {
        const QByteArray latin1 = options.title.toLatin1();
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, uint32_t(latin1.size()), latin1.constData());
    }
    if (options.pid) {
        const uint32_t pid = uint32_t(*options.pid);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_atoms.netWmPid,
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    // Nine words: the flags, here 2 + 1 = 3, then input 1 and the initial state. The rest stay 0,
    // as no flag announces them.
    const uint32_t hints[9] = {kStateHint | kInputHint, 1, kNormalState};
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_HINTS,
                        XCB_ATOM_WM_HINTS, 32, 9, hints);
    // Has to be set before the map, which is when a window manager reads it to place the window.
    setNormalHints();

    m_gc = xcb_generate_id(m_connection);
    m_pixmap = xcb_generate_id(m_connection);
    xcb_create_pixmap(m_connection, m_depth, m_pixmap, m_window, uint16_t(m_size.width()),
                      uint16_t(m_size.height()));
    xcb_create_gc(m_connection, m_gc, m_pixmap, 0, nullptr);
    if (options.drawsAfterMs) {
        // The painter is built here directly, not through paint(), so the depth has to be checked
        // here as well.
        if (m_depth != 24 && m_depth != 32) {
            fail(u"the test window draws 32-bit pixels; the window has depth %1"_s.arg(m_depth));
            return;
        }
        if (m_picture.isNull()) {
            m_picture = QImage(m_size, QImage::Format_RGB32);
            m_picture.fill(Qt::black);
        }
        // The painter names the window on another connection, and the server keeps order only
        // within one. The round trip makes sure the window exists before the painter refers to it.
        sync();
        m_painter =
            std::make_unique<Painter>(display, m_window, m_depth, *options.drawsAfterMs, m_picture);
        if (!m_painter->connected()) {
            fail(u"the painter could not connect to the X display"_s);
            return;
        }
    } else if (!m_picture.isNull() && !paint(m_picture)) {
        return;
    }
    // Nothing to wait for, since a window manager takes no notice of a window before its map. The
    // round trip still makes the id valid for other connections.
    if (!options.mapped) {
        sync();
        return;
    }
    xcb_map_window(m_connection, m_window);
    settle(u"show the window"_s, &X11TestWindow::isShownAsAsked);
}

// Always 0 for a window whose picture is its background, since the server paints that one without
// the painter.
int X11TestWindow::drawings() const {
    return m_painter ? m_painter->drawings() : 0;
}

X11TestWindow::~X11TestWindow() {
    // The next connection may be given the same ids: the window manager must have let go of this
    // window first, or it takes the next window of that id for this one.
    if (m_managed && m_window && !m_destroyed && !xcb_connection_has_error(m_connection)) {
        // A problem left from earlier would make settle return at once, and the wait for the
        // window manager would be skipped.
        m_problem.clear();
        destroy();
    }
    xcb_disconnect(m_connection); // the server destroys everything the connection made
}

// Keeps the first reason, as later failures mostly follow from it. Returns false so that a caller
// can report and return in one statement.
bool X11TestWindow::fail(const QString& what) {
    if (m_problem.isEmpty())
        m_problem = what;
    return false;
}

// Waits until done holds; done asks the server afresh each time.
bool X11TestWindow::settle(const QString& what, bool (X11TestWindow::*done)() const) {
    // After one failure nothing is waited for, so a broken window costs a suite one timeout and
    // not one for every later call.
    if (!m_problem.isEmpty())
        return false;
    QDeadlineTimer deadline(kSettleMs);
    // The check comes before the deadline, so a change that already holds returns without
    // sleeping, and one that arrives in the last pause still counts.
    while (!(this->*done)()) {
        if (xcb_connection_has_error(m_connection))
            return fail(
                u"lost the X display while waiting for the window manager to %1"_s.arg(what));
        if (deadline.hasExpired()) {
            // Asked once more for the message alone; -1 or none stands for a question the server
            // did not answer.
            const std::optional<QPoint> at = contentsOrigin();
            const std::optional<QSize> size = contentsSize();
            const std::optional<uint32_t> state = wmState();
            return fail(
                u"the window manager did not %1 within %2 ms (window 0x%3 now at %4,%5 %6x%7, "
                u"WM_STATE %8, %9)"_s.arg(what)
                    .arg(kSettleMs)
                    .arg(m_window, 0, 16)
                    .arg(at ? at->x() : -1)
                    .arg(at ? at->y() : -1)
                    .arg(size ? size->width() : -1)
                    .arg(size ? size->height() : -1)
                    .arg(state ? QString::number(*state) : u"none"_s)
                    .arg(viewable() ? u"viewable"_s : u"not viewable"_s));
        }
        QThread::msleep(2);
    }
    return true;
}

// The server handles a connection's requests in order, so the reply to this harmless question
// proves that those before it are done. It says nothing about the window manager, which acts
// later; settle covers that.
void X11TestWindow::sync() const {
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

// Position and size as the user chose them, and static gravity: the window manager puts the
// contents, not its frame, where asked.
void X11TestWindow::setNormalHints() {
    // WM_SIZE_HINTS has 18 words: the flags first, position and size in words 1 to 4, gravity in
    // the last. The flags add up to 1 + 2 + 512 = 515, and words without a flag are ignored.
    uint32_t hints[18] = {};
    hints[0] = kUSPosition | kUSSize | kPWinGravity;
    hints[1] = uint32_t(m_position.x());
    hints[2] = uint32_t(m_position.y());
    hints[3] = uint32_t(m_size.width());
    hints[4] = uint32_t(m_size.height());
    hints[17] = kStaticGravity;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

// Puts picture into the background pixmap and has the server show it anew; a window that draws
// itself draws it.
bool X11TestWindow::paint(const QImage& picture) {
    // putPixels sends four bytes for each pixel, which fits no other depth, such as 16.
    if (m_depth != 24 && m_depth != 32)
        return fail(
            u"the test window paints 32-bit pixels; the window has depth %1"_s.arg(m_depth));
    // Returns before anything is drawn, unlike the way below; drawings() shows when the painter
    // has got to it.
    if (m_painter) {
        m_painter->setPicture(picture);
        m_picture = picture;
        return true;
    }
    // The order matters: X leaves open whether drawing into a pixmap that is already a background
    // shows up, so it is set again after each drawing. Clearing an area of size 0 by 0 at the
    // origin covers the whole window.
    putPixels(m_connection, m_pixmap, m_gc, m_depth, serverPixels(picture, m_depth));
    xcb_change_window_attributes(m_connection, m_window, XCB_CW_BACK_PIXMAP, &m_pixmap);
    xcb_clear_area(m_connection, 0, m_window, 0, 0, 0, 0);
    sync();
    m_picture = picture;
    return true;
}

// The property's first word is the state. None is returned when the property is missing, as for a
// window never managed or already withdrawn, and when the window itself is gone.
std::optional<uint32_t> X11TestWindow::wmState() const {
    const auto reply = owned(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, m_window, m_atoms.wmState, m_atoms.wmState, 0, 2),
        nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.reply) < 4)
        return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.reply));
}

// Viewable means that the window and all its ancestors are mapped, so a window inside an unmapped
// frame does not count.
bool X11TestWindow::viewable() const {
    const auto reply = owned(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, m_window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Translated into the parent's coordinates rather than read from the geometry: a window manager
// may put the window into a frame, and its geometry would then be relative to that frame.
std::optional<QPoint> X11TestWindow::contentsOrigin() const {
    const auto reply = owned(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, m_window, m_parent, 0, 0), nullptr));
    if (!reply)
        return std::nullopt;
    return QPoint(reply->dst_x, reply->dst_y);
}

// Width and height are those of the contents, without the border, and so compare directly with
// m_size.
std::optional<QSize> X11TestWindow::contentsSize() const {
    const auto reply = owned(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_window), nullptr));
    if (!reply)
        return std::nullopt;
    return QSize(reply->width, reply->height);
}

// The managed windows from bottom to top, read from the root; up to 65536 ids. Empty when no
// window manager keeps the list.
QList<uint32_t> X11TestWindow::stacking() const {
    const auto reply = owned(
        xcb_get_property_reply(m_connection,
                               xcb_get_property(m_connection, 0, m_root, m_atoms.clientListStacking,
                                                XCB_ATOM_WINDOW, 0, 1 << 16),
                               nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto* ids = static_cast<const uint32_t*>(xcb_get_property_value(reply.reply));
    // The length is in bytes: 12 bytes are three ids.
    return QList<uint32_t>(ids, ids + xcb_get_property_value_length(reply.reply) / 4);
}

// A failed query gives no value, which never equals a position, so it counts as not there yet.
bool X11TestWindow::isWhereAsked() const {
    return contentsOrigin() == m_position;
}

bool X11TestWindow::isOfAskedSize() const {
    return contentsSize() == m_size;
}

// For a managed window it is not enough to be visible in the right place: the manager must also
// have set its state and listed it, or a suite could look for the window before it can be found in
// the list.
bool X11TestWindow::isShownAsAsked() const {
    if (!viewable() || !isWhereAsked())
        return false;
    return !m_managed || (wmState() == kNormalState && stacking().contains(m_window));
}

// The last entry is the topmost. For an empty list the index is -1 and value() gives 0, which is
// no window's id.
bool X11TestWindow::isOnTop() const {
    return stacking().value(stacking().size() - 1) == m_window;
}

bool X11TestWindow::isIconic() const {
    return wmState() == kIconicState && !viewable();
}

// State 0 is ICCCM's withdrawn; a manager may also remove the property. A destroyed window gives
// no state either, so the same check serves withdraw and destroy.
bool X11TestWindow::isLetGo() const {
    const std::optional<uint32_t> state = wmState();
    return (!state || *state == 0) && !stacking().contains(m_window);
}

// Returns true once the contents are at position. The hints are renewed as well, so that a later
// map asks for the new place and not the first one.
bool X11TestWindow::move(QPoint position) {
    m_position = position;
    setNormalHints();
    // A window manager takes the contents' position (static gravity) and does away with the
    // border; without one the window's position is its border's.
    const int border = m_managed ? 0 : m_border;
    // For 100,100 and a border of 5, an unmanaged window is sent to 95,95 and a managed one to
    // 100,100. A negative coordinate survives the cast: -5 travels as 0xfffffffb, which the server
    // reads as signed.
    const uint32_t values[] = {uint32_t(position.x() - border), uint32_t(position.y() - border)};
    xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    sync();
    return settle(u"move the window to %1,%2"_s.arg(position.x()).arg(position.y()),
                  &X11TestWindow::isWhereAsked);
}

bool X11TestWindow::resize(const QImage& picture) {
    // A program that draws itself draws what it shows next; after the resize it draws it whole.
    if (m_painter && !paint(picture))
        return false;
    // Set before the request, as isOfAskedSize compares with it and setNormalHints writes it.
    m_size = picture.size();
    setNormalHints();
    const uint32_t values[] = {uint32_t(m_size.width()), uint32_t(m_size.height())};
    xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    sync();
    if (!settle(u"resize the window to %1x%2"_s.arg(m_size.width()).arg(m_size.height()),
                &X11TestWindow::isOfAskedSize))
        return false;
    // A pixmap of the new size; the window keeps the old one as its background until it has the
    // new one.
    xcb_free_pixmap(m_connection, m_pixmap);
    m_pixmap = xcb_generate_id(m_connection);
    xcb_create_pixmap(m_connection, m_depth, m_pixmap, m_window, uint16_t(m_size.width()),
                      uint16_t(m_size.height()));
    // The painter already has the picture from the start of this method; otherwise it goes into
    // the new pixmap, which paint also makes the background.
    return m_painter || paint(picture);
}

bool X11TestWindow::setPicture(const QImage& picture) {
    // Refused before anything reaches the server: the pixmap has the window's size, so a change of
    // size has to go through resize.
    if (picture.size() != m_size)
        return fail(u"a picture of %1x%2 for a window of %3x%4"_s.arg(picture.width())
                        .arg(picture.height())
                        .arg(m_size.width())
                        .arg(m_size.height()));
    return paint(picture);
}

// Sets both names: UTF-8 for readers of _NET_WM_NAME, Latin-1 for the older WM_NAME, where
// characters outside Latin-1 are lost. There is nothing to wait for, so the result is just whether
// the window has had no problem so far.
bool X11TestWindow::setTitle(const QString& title) {
    const QByteArray utf8 = title.toUtf8();
    const QByteArray latin1 = title.toLatin1();
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_atoms.netWmName,
                        m_atoms.utf8String, 8, uint32_t(utf8.size()), utf8.constData());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, uint32_t(latin1.size()), latin1.constData());
    sync();
    return m_problem.isEmpty();
}

bool X11TestWindow::raise() {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    sync();
    // Without a manager there is no stacking list to compare with, and the server has carried out
    // the request itself by now.
    if (!m_managed)
        return m_problem.isEmpty();
    return settle(u"raise the window"_s, &X11TestWindow::isOnTop);
}

// A client cannot iconify itself; ICCCM has it send WM_CHANGE_STATE to the root, with a mask that
// delivers it to the window manager. Where no manager sets WM_STATE, the wait ends in its timeout.
bool X11TestWindow::iconify() {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = m_window;
    message.type = m_atoms.wmChangeState;
    message.data.data32[0] = kIconicState;
    xcb_send_event(m_connection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    sync();
    return settle(u"iconify the window"_s, &X11TestWindow::isIconic);
}

// Mapping is also how ICCCM has an iconified window return to the normal state, so no message is
// needed. The window must come back at m_position.
bool X11TestWindow::restore() {
    xcb_map_window(m_connection, m_window);
    sync();
    return settle(u"show the window again"_s, &X11TestWindow::isShownAsAsked);
}

// The window itself stays and can be mapped again with restore.
bool X11TestWindow::withdraw() {
    xcb_unmap_window(m_connection, m_window);
    // ICCCM 4.1.4: also a synthetic UnmapNotify, which tells an iconified window's withdrawal.
    xcb_unmap_notify_event_t notice{};
    notice.response_type = XCB_UNMAP_NOTIFY;
    notice.event = m_root;
    notice.window = m_window;
    xcb_send_event(m_connection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&notice));
    sync();
    return settle(u"let go of the window"_s, &X11TestWindow::isLetGo);
}

bool X11TestWindow::destroy() {
    xcb_destroy_window(m_connection, m_window);
    sync();
    // Set before the wait, so that the destructor does not destroy the window a second time even
    // if the manager was slow to forget it.
    m_destroyed = true;
    if (!m_managed)
        return m_problem.isEmpty();
    return settle(u"forget the window"_s, &X11TestWindow::isLetGo);
}

// A request to the window manager about this window (EWMH's client messages to the root).
void X11TestWindow::askManager(uint32_t type, std::initializer_list<uint32_t> data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = m_window;
    message.type = type;
    int i = 0;
    for (uint32_t each : data)
        message.data.data32[i++] = each;
    xcb_send_event(m_connection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    sync();
}

// A missing property has format 0 and gives an empty list. At most 64 values are read, enough for
// the short lists asked for here.
QList<uint32_t> X11TestWindow::numbers(uint32_t window, uint32_t property, uint32_t type) const {
    const auto reply = owned(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 64), nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.reply));
    return QList<uint32_t>(values, values + xcb_get_property_value_length(reply.reply) / 4);
}

bool X11TestWindow::shade() {
    constexpr uint32_t kAdd = 1;
    // Add, the state, no second state, and 1 for a request that comes from an ordinary
    // application.
    askManager(m_atoms.netWmState, {kAdd, m_atoms.netWmStateShaded, 0, 1});
    return settle(u"shade the window"_s, &X11TestWindow::isShaded);
}

bool X11TestWindow::toDesktop(uint32_t desktop) {
    // Stored first, since isOnAskedDesktop compares with it. The 1 in the message again names an
    // ordinary application as the source.
    m_desktop = desktop;
    askManager(m_atoms.netWmDesktop, {desktop, 1});
    return settle(u"put the window on desktop %1"_s.arg(desktop), &X11TestWindow::isOnAskedDesktop);
}

bool X11TestWindow::isShaded() const {
    return numbers(m_window, m_atoms.netWmState, XCB_ATOM_ATOM).contains(m_atoms.netWmStateShaded);
}

bool X11TestWindow::isOnAskedDesktop() const {
    // A property not set yet reads as 0xffffffff, so it is not mistaken for desktop 0.
    return numbers(m_window, m_atoms.netWmDesktop, XCB_ATOM_CARDINAL).value(0, 0xffffffffu) ==
           m_desktop;
}

// Takes events off the queue and drops them until xcb returns null, which means the connection has
// ended. Called on a healthy display, it blocks the calling thread.
void X11TestWindow::waitUntilDisconnected() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(m_connection))
        std::free(event);
}
