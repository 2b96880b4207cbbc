#include "screen/x11/x11_screen_source.h"

#include "core/console_line.h"
#include "screen/grab_area.h"
#include "screen/pixel_buffer_pool.h"
#include "screen/x11/randr_monitors.h"
#include "screen/x11/shm_segment.h"
#include "screen/x11/xcb_error_text.h"
#include "screen/x11/xcb_reply.h"

#include <QtEndian>
#include <cstdlib>
#include <cstring>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

QString describeArea(const QRect& area) {
    return u"%1,%2 %3x%4"_s.arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
}

// Why the root window's pixels cannot be read as 32-bit little-endian BGRX; empty when they can.
QString pixelFormatProblem(const xcb_setup_t* setup, const xcb_screen_t* screen) {
    const xcb_visualtype_t* visual = nullptr;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem && !visual;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual) {
                visual = visuals.data;
                break;
            }
        }
    }
    int bitsPerPixel = 0;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
         xcb_format_next(&formats)) {
        if (formats.data->depth == screen->root_depth)
            bitsPerPixel = formats.data->bits_per_pixel;
    }
    if (!visual)
        return u"the root visual is not listed by the server"_s;
    const bool readable = (screen->root_depth == 24 || screen->root_depth == 32) &&
                          visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                          visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                          visual->blue_mask == 0xff && bitsPerPixel == 32 &&
                          setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    if (readable)
        return {};
    return u"unsupported pixel format: depth %1, %2 bits per pixel, visual class %3, masks "
           u"%4/%5/%6, %7 byte order"_s.arg(screen->root_depth)
               .arg(bitsPerPixel)
               .arg(visual->_class)
               .arg(visual->red_mask, 0, 16)
               .arg(visual->green_mask, 0, 16)
               .arg(visual->blue_mask, 0, 16)
               .arg(setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST ? u"LSB first"_s
                                                                         : u"MSB first"_s);
}

const QString kReadFailed = u"The screen could not be read."_s;

} // namespace

// The connection and what was learnt about the server when it was made.
class X11ScreenSource::Session {
public:
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    int screenNumber = 0;
    QString formatProblem;
    bool hasMonitors = false; // RandR 1.5
    bool sharedMemory = false;
    ShmSegment segment;
    // Where the grabbed pictures are written: a large region's 8 MB reused rather than mapped anew.
    PixelBufferPool pictures;
    // The root window's size as last asked; a GetGeometry round trip per grab costs as much as the
    // pixels of a small one. Forgotten when a grab finds it too large (BadMatch) or a display
    // reaches past it, so a stale layout still gives black rather than an X error.
    std::optional<QRect> knownRoot;
    // The server tells this connection when monitors, outputs or the root window change (see
    // watchLayout); false when it would not take the request, and the displays are then asked for
    // at every call.
    bool hearsOfChanges = false;
    // The displays as last listed, kept until the server reports a change: asking for them costs
    // round trips at every tick, looking for news one read of the socket.
    std::optional<QList<DisplayInfo>> knownDisplays;

    ~Session() {
        segment.release(connection);
        xcb_disconnect(connection);
    }

    std::optional<ScreenError> connectionLost() const {
        const int code = xcb_connection_has_error(connection);
        if (code == 0)
            return std::nullopt;
        return ScreenError{
            u"X11: the connection to the display is gone: %1"_s.arg(describeConnectionError(code)),
            u"The connection to the X display was lost."_s};
    }

    // A failed request: the X error when there is one, else whatever broke the connection.
    ScreenError requestFailed(const QString& request, const xcb_generic_error_t* error) const {
        const int code = xcb_connection_has_error(connection);
        const QString why = error  ? describeXError(*error)
                            : code ? describeConnectionError(code)
                                   : u"no reply"_s;
        return ScreenError{u"X11 %1 failed: %2"_s.arg(request, why), kReadFailed};
    }

    std::variant<QRect, ScreenError> rootBounds() const {
        xcb_generic_error_t* rawError = nullptr;
        const XcbOwned<xcb_get_geometry_reply_t> reply(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), &rawError));
        const XcbOwned<xcb_generic_error_t> error(rawError);
        if (!reply)
            return requestFailed(u"GetGeometry of the root window"_s, error.get());
        return QRect(0, 0, reply->width, reply->height);
    }

    std::variant<QRect, ScreenError> cachedRootBounds() {
        if (!knownRoot) {
            auto bounds = rootBounds();
            if (auto* error = std::get_if<ScreenError>(&bounds))
                return *error;
            knownRoot = std::get<QRect>(bounds);
        }
        return *knownRoot;
    }

    // Asks the server to report what changes the displays: RandR's screen, CRTC and output changes
    // (a monitor unplugged, moved or resized) and the root window's ConfigureNotify, which the
    // server also sends when a client sets or deletes a monitor and when the root is resized.
    void watchLayout() {
        const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        XcbOwned<xcb_generic_error_t> error(xcb_request_check(
            connection,
            xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &structure)));
        if (!error && hasMonitors) {
            error.reset(xcb_request_check(
                connection,
                xcb_randr_select_input_checked(connection, root,
                                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                                   XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE)));
        }
        hearsOfChanges = !error;
    }

    DisplayList displays() {
        if (auto lost = connectionLost())
            return *lost;
        if (!hearsOfChanges || newsArrived())
            knownDisplays.reset();
        if (knownDisplays)
            return *knownDisplays;
        // Without RandR 1.5 there are no monitors to list: the root window stands for them.
        const std::optional<QList<DisplayInfo>> listed =
            hasMonitors ? randrMonitors(connection, root) : QList<DisplayInfo>();
        QList<DisplayInfo> monitors = listed.value_or(QList<DisplayInfo>());
        if (monitors.isEmpty()) {
            auto bounds = rootBounds();
            if (auto* error = std::get_if<ScreenError>(&bounds))
                return *error;
            monitors = {{u"X screen %1"_s.arg(screenNumber), std::get<QRect>(bounds)}};
        }
        if (listed) // a list made of a failed answer is asked for again next time
            knownDisplays = monitors;
        return monitors;
    }

    // Forgets what was learnt of the layout, so that the next call asks the server.
    void forgetLayout() {
        knownRoot.reset();
        knownDisplays.reset();
    }

    // Pixels of area in root window coordinates; area lies inside the root window as far as is
    // known. outsideRoot says whether the server found it reaching past the root (BadMatch).
    GrabResult read(const QRect& area, bool& outsideRoot) {
        outsideRoot = false;
        if (!formatProblem.isEmpty())
            return ScreenError{u"X11: "_s + formatProblem,
                               u"The screen uses a pixel format this program cannot read."_s};
        const size_t bytes = size_t(area.width()) * size_t(area.height()) * 4;
        if (sharedMemory) {
            if (const std::optional<QString> problem = segment.reserve(connection, bytes)) {
                sharedMemory = false;
                consoleLine(
                    u"Screen capture: the X server does not share memory with this "
                    u"program (%1); reading the screen through GetImage instead."_s.arg(*problem));
            }
        }
        return sharedMemory ? readShared(area, bytes, outsideRoot)
                            : readPlain(area, bytes, outsideRoot);
    }

private:
    // Whether the server sent anything since the last look; every event is taken off the queue.
    // Only layout changes are selected, and anything else (an error of a request nobody waited
    // for) is no reason to trust the list less, but no reason to tell them apart either.
    bool newsArrived() {
        bool any = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            any = true;
            std::free(event);
        }
        return any;
    }

    // The request's name is only put together on failure: formatting it costs more than a small
    // grab's pixels.
    GrabResult readShared(const QRect& area, size_t bytes, bool& outsideRoot) {
        xcb_generic_error_t* rawError = nullptr;
        const XcbOwned<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            connection,
            xcb_shm_get_image(connection, root, area.x(), area.y(), area.width(), area.height(),
                              ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment.id(), 0),
            &rawError));
        const XcbOwned<xcb_generic_error_t> error(rawError);
        if (!reply) {
            outsideRoot = error && error->error_code == XCB_MATCH;
            return requestFailed(u"ShmGetImage of %1"_s.arg(describeArea(area)), error.get());
        }
        if (reply->size < bytes)
            return ScreenError{
                u"X11 ShmGetImage of %1 returned %2 bytes, not %3"_s.arg(describeArea(area))
                    .arg(reply->size)
                    .arg(bytes),
                kReadFailed};
        return toImage(segment.data(), area.size());
    }

    GrabResult readPlain(const QRect& area, size_t bytes, bool& outsideRoot) {
        xcb_generic_error_t* rawError = nullptr;
        const XcbOwned<xcb_get_image_reply_t> reply(
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, area.x(),
                                              area.y(), area.width(), area.height(), ~0u),
                                &rawError));
        const XcbOwned<xcb_generic_error_t> error(rawError);
        if (!reply) {
            outsideRoot = error && error->error_code == XCB_MATCH;
            return requestFailed(u"GetImage of %1"_s.arg(describeArea(area)), error.get());
        }
        const size_t length = size_t(xcb_get_image_data_length(reply.get()));
        if (length < bytes)
            return ScreenError{
                u"X11 GetImage of %1 returned %2 bytes, not %3"_s.arg(describeArea(area))
                    .arg(length)
                    .arg(bytes),
                kReadFailed};
        return toImage(xcb_get_image_data(reply.get()), area.size());
    }

    // X pads 32-bit pixels with a byte of no meaning; Qt's RGB32 wants it at 0xff. Rows arrive
    // unpadded and the pool's are packed too, so the picture is one run of pixels.
    GrabResult toImage(const uchar* pixels, QSize size) {
        QImage image = pictures.take(size, QImage::Format_RGB32);
        if (image.isNull())
            return ScreenError{
                u"X11: out of memory for %1x%2 pixels"_s.arg(size.width()).arg(size.height()),
                u"There is not enough memory to capture the screen."_s};
        copyOpaque(pixels, image.bits(), size_t(size.width()) * size_t(size.height()));
        return image;
    }

    // Copies count pixels with the padding byte set, in one pass that costs about a memcpy. Four at
    // a time so that even -O2 turns the inner loop into vector instructions.
    static void copyOpaque(const uchar* __restrict in, uchar* __restrict out, size_t count) {
        constexpr quint32 kOpaque = 0xff000000u;
        size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            quint32 block[4];
            std::memcpy(block, in + 4 * i, sizeof block);
            for (quint32& pixel : block)
                pixel = qFromLittleEndian(pixel) | kOpaque;
            std::memcpy(out + 4 * i, block, sizeof block);
        }
        for (; i < count; ++i) {
            const quint32 pixel = qFromLittleEndian<quint32>(in + 4 * i) | kOpaque;
            std::memcpy(out + 4 * i, &pixel, sizeof pixel);
        }
    }
};

std::variant<std::unique_ptr<X11ScreenSource>, QString>
X11ScreenSource::connect(const QString& displayName, Transfer transfer) {
    const QByteArray name = displayName.toLocal8Bit();
    const QString shownName = displayName.isEmpty() ? qEnvironmentVariable("DISPLAY") : displayName;
    auto session = std::make_unique<Session>();
    session->connection =
        xcb_connect(name.isEmpty() ? nullptr : name.constData(), &session->screenNumber);
    if (const int code = xcb_connection_has_error(session->connection))
        return u"cannot connect to X display \"%1\": %2"_s.arg(shownName,
                                                               describeConnectionError(code));

    const xcb_setup_t* setup = xcb_get_setup(session->connection);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < session->screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return u"X display \"%1\" has no screen %2"_s.arg(shownName).arg(session->screenNumber);
    session->root = screens.data->root;
    session->formatProblem = pixelFormatProblem(setup, screens.data);

    xcb_connection_t* connection = session->connection;
    xcb_prefetch_extension_data(connection, &xcb_randr_id);
    if (transfer == Transfer::SharedMemoryWhenPossible)
        xcb_prefetch_extension_data(connection, &xcb_shm_id);
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr && randr->present) {
        const auto version = replyOrNothing(xcb_randr_query_version_reply, connection,
                                            xcb_randr_query_version(connection, 1, 5));
        session->hasMonitors =
            version && (version->major_version > 1 ||
                        (version->major_version == 1 && version->minor_version >= 5));
    }
    if (transfer == Transfer::SharedMemoryWhenPossible) {
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
        if (shm && shm->present) {
            const auto version = replyOrNothing(xcb_shm_query_version_reply, connection,
                                                xcb_shm_query_version(connection));
            session->sharedMemory = version != nullptr;
        }
    }
    session->watchLayout();
    if (const int code = xcb_connection_has_error(connection))
        return u"lost X display \"%1\" while starting: %2"_s.arg(shownName,
                                                                 describeConnectionError(code));
    return std::unique_ptr<X11ScreenSource>(new X11ScreenSource(std::move(session)));
}

X11ScreenSource::X11ScreenSource(std::unique_ptr<Session> session)
    : m_session(std::move(session)) {}

X11ScreenSource::~X11ScreenSource() = default;

DisplayList X11ScreenSource::displays() {
    QMutexLocker lock(&m_mutex);
    return m_session->displays();
}

GrabResult X11ScreenSource::grab(const DisplayInfo& display, const QRectF& rect, QSize pixelSize) {
    // The root's size is taken from the cache; when it turns out stale (the grab reached past the
    // root), it is asked for afresh and the grab made once more.
    for (int attempt = 0;; ++attempt) {
        std::variant<QRect, ScreenError> root;
        {
            QMutexLocker lock(&m_mutex);
            if (auto lost = m_session->connectionLost())
                return *lost;
            // A display reaching past the known root may mean the root has grown since.
            if (m_session->knownRoot && !m_session->knownRoot->contains(display.geometry))
                m_session->forgetLayout();
            root = m_session->cachedRootBounds();
        }
        if (auto* error = std::get_if<ScreenError>(&root))
            return *error;
        bool staleRoot = false;
        // Only the reading is one at a time; scaling runs on every worker at once.
        GrabResult result = grabArea(u"X11"_s, std::get<QRect>(root), display, rect, pixelSize,
                                     [this, attempt, &staleRoot](const QRect& area) {
                                         QMutexLocker lock(&m_mutex);
                                         bool outsideRoot = false;
                                         GrabResult pixels = m_session->read(area, outsideRoot);
                                         if (outsideRoot && attempt == 0) {
                                             m_session->forgetLayout();
                                             staleRoot = true;
                                         }
                                         return pixels;
                                     });
        if (!staleRoot)
            return result;
    }
}

void X11ScreenSource::releaseUnusedMemory() {
    m_session->pictures.releaseUnused(); // the pool guards itself: no wait for a grab under way
}

bool X11ScreenSource::usesSharedMemory() const {
    QMutexLocker lock(&m_mutex);
    return m_session->sharedMemory;
}
