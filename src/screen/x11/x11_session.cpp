#include "screen/x11/x11_session.h"

#include "core/console_line.h"
#include "screen/x11/randr_monitors.h"
#include "screen/x11/xcb_error_text.h"
#include "screen/x11/xcb_reply.h"

#include <QtEndian>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

using namespace Qt::StringLiterals;

namespace {

QString describeArea(const QRect& area) {
    return u"%1,%2 %3x%4"_s.arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
}

int bitsPerPixel(const xcb_setup_t* setup, int depth) {
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
         xcb_format_next(&formats)) {
        if (formats.data->depth == depth)
            return formats.data->bits_per_pixel;
    }
    return 0;
}

// Whether pixmaps of depth hold the 32-bit little-endian pixels read() copies out.
bool readsPixmapsOf(const xcb_setup_t* setup, int depth) {
    return bitsPerPixel(setup, depth) == 32 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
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
    const int bits = bitsPerPixel(setup, screen->root_depth);
    if (!visual)
        return u"the root visual is not listed by the server"_s;
    const bool readable = (screen->root_depth == 24 || screen->root_depth == 32) &&
                          visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                          visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                          visual->blue_mask == 0xff && bits == 32 &&
                          setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    if (readable)
        return {};
    return u"unsupported pixel format: depth %1, %2 bits per pixel, visual class %3, masks "
           u"%4/%5/%6, %7 byte order"_s.arg(screen->root_depth)
               .arg(bits)
               .arg(visual->_class)
               .arg(visual->red_mask, 0, 16)
               .arg(visual->green_mask, 0, 16)
               .arg(visual->blue_mask, 0, 16)
               .arg(setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST ? u"LSB first"_s
                                                                         : u"MSB first"_s);
}

const QString kReadFailed = u"The screen could not be read."_s;

// Copies count pixels with the padding byte set, in one pass that costs about a memcpy. Four at a
// time so that even -O2 turns the inner loop into vector instructions. X pads 32-bit pixels with a
// byte of no meaning (a window of depth 32 keeps its alpha there); Qt's RGB32 wants it at 0xff.
void copyOpaque(const uchar* __restrict in, uchar* __restrict out, size_t count) {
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

} // namespace

std::variant<std::unique_ptr<X11Session>, QString> X11Session::open(const QString& displayName,
                                                                    bool sharedMemory) {
    const QByteArray name = displayName.toLocal8Bit();
    const QString shownName = displayName.isEmpty() ? qEnvironmentVariable("DISPLAY") : displayName;
    std::unique_ptr<X11Session> session(new X11Session);
    session->displayName = shownName;
    session->m_asksSharedMemory = sharedMemory;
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
    session->reads24BitPixmaps = readsPixmapsOf(setup, 24);
    session->reads32BitPixmaps = readsPixmapsOf(setup, 32);

    // Every question is asked before the first answer is awaited: one round trip for the
    // extensions, one for their versions.
    xcb_connection_t* connection = session->connection;
    xcb_prefetch_extension_data(connection, &xcb_randr_id);
    xcb_prefetch_extension_data(connection, &xcb_composite_id);
    xcb_prefetch_extension_data(connection, &xcb_damage_id);
    if (sharedMemory)
        xcb_prefetch_extension_data(connection, &xcb_shm_id);
    const auto present = [connection](xcb_extension_t* extension) {
        const xcb_query_extension_reply_t* reply = xcb_get_extension_data(connection, extension);
        return reply && reply->present;
    };
    const bool hasRandr = present(&xcb_randr_id);
    const bool hasComposite = present(&xcb_composite_id);
    const bool hasDamage = present(&xcb_damage_id);
    const bool hasShm = sharedMemory && present(&xcb_shm_id);
    xcb_randr_query_version_cookie_t randrVersion{};
    xcb_composite_query_version_cookie_t compositeVersion{};
    xcb_damage_query_version_cookie_t damageVersion{};
    xcb_shm_query_version_cookie_t shmVersion{};
    if (hasRandr)
        randrVersion = xcb_randr_query_version(connection, 1, 5);
    if (hasComposite)
        compositeVersion = xcb_composite_query_version(connection, 0, 4);
    // The extension is not ready for use until its version has been asked for.
    if (hasDamage)
        damageVersion = xcb_damage_query_version(connection, 1, 1);
    if (hasShm)
        shmVersion = xcb_shm_query_version(connection);
    if (hasRandr) {
        const auto version =
            replyOrNothing(xcb_randr_query_version_reply, connection, randrVersion);
        session->hasMonitors =
            version && (version->major_version > 1 ||
                        (version->major_version == 1 && version->minor_version >= 5));
    }
    if (hasComposite) {
        // NameWindowPixmap came with 0.2.
        const auto version =
            replyOrNothing(xcb_composite_query_version_reply, connection, compositeVersion);
        session->hasComposite =
            version && (version->major_version > 0 || version->minor_version >= 2);
    }
    if (hasDamage) {
        const auto version =
            replyOrNothing(xcb_damage_query_version_reply, connection, damageVersion);
        session->hasDamage =
            version && (version->major_version > 1 ||
                        (version->major_version == 1 && version->minor_version >= 1));
        session->damageEvent = xcb_get_extension_data(connection, &xcb_damage_id)->first_event;
    }
    if (hasShm)
        session->sharedMemory =
            replyOrNothing(xcb_shm_query_version_reply, connection, shmVersion) != nullptr;
    session->watchLayout();
    if (const int code = xcb_connection_has_error(connection))
        return u"lost X display \"%1\" while starting: %2"_s.arg(shownName,
                                                                 describeConnectionError(code));
    return session;
}

X11Session::~X11Session() {
    segment.release(connection);
    xcb_disconnect(connection);
}

std::optional<ScreenError> X11Session::connectionLost() const {
    const int code = xcb_connection_has_error(connection);
    if (code == 0)
        return std::nullopt;
    return ScreenError{
        u"X11: the connection to display %1 is gone (%2); connecting again every %3 s"_s
            .arg(displayName, describeConnectionError(code))
            .arg(kReconnectInterval.count() / 1000.0),
        u"The X display %1 is gone; capturing goes on when it is back."_s.arg(displayName)};
}

std::optional<ScreenError> X11Session::reconnectIfLost() {
    std::optional<ScreenError> lost = connectionLost();
    if (!lost) {
        m_lastReconnect.invalidate();
        return std::nullopt;
    }
    if (m_lastReconnect.isValid() && !m_lastReconnect.hasExpired(kReconnectInterval.count()))
        return lost;
    m_lastReconnect.start();
    // The display as first named: a display that went away is looked for where it was. Why the
    // attempt failed is left unsaid, so that the spell keeps its one line.
    auto opened = open(displayName, m_asksSharedMemory);
    auto* fresh = std::get_if<std::unique_ptr<X11Session>>(&opened);
    if (!fresh)
        return lost;
    X11Session& next = **fresh;
    // The shared memory was attached on the old connection; the picture pool stays, as it is
    // bound to no connection (and releaseUnusedMemory reaches it without the mutex).
    segment.release(connection);
    std::swap(connection, next.connection); // next closes the old connection as it goes
    root = next.root;
    screenNumber = next.screenNumber;
    formatProblem = next.formatProblem;
    hasMonitors = next.hasMonitors;
    sharedMemory = next.sharedMemory;
    hasComposite = next.hasComposite;
    hasDamage = next.hasDamage;
    damageEvent = next.damageEvent;
    reads24BitPixmaps = next.reads24BitPixmaps;
    reads32BitPixmaps = next.reads32BitPixmaps;
    hearsOfChanges = next.hearsOfChanges;
    knownRoot.reset();
    knownDisplays.reset();
    m_layoutNews = true;
    m_lastReconnect.invalidate();
    if (connectionReplaced)
        connectionReplaced();
    return std::nullopt;
}

QString X11Session::whyFailed(const xcb_generic_error_t* error) const {
    const int code = xcb_connection_has_error(connection);
    return error ? describeXError(*error) : code ? describeConnectionError(code) : u"no reply"_s;
}

ScreenError X11Session::requestFailed(const QString& request,
                                      const xcb_generic_error_t* error) const {
    return ScreenError{u"X11 %1 failed: %2"_s.arg(request, whyFailed(error)), kReadFailed};
}

std::variant<QRect, ScreenError> X11Session::rootBounds() const {
    xcb_generic_error_t* rawError = nullptr;
    const XcbOwned<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), &rawError));
    const XcbOwned<xcb_generic_error_t> error(rawError);
    if (!reply)
        return requestFailed(u"GetGeometry of the root window"_s, error.get());
    return QRect(0, 0, reply->width, reply->height);
}

std::variant<QRect, ScreenError> X11Session::cachedRootBounds() {
    if (!knownRoot) {
        auto bounds = rootBounds();
        if (auto* error = std::get_if<ScreenError>(&bounds))
            return *error;
        knownRoot = std::get<QRect>(bounds);
    }
    return *knownRoot;
}

// RandR's screen, CRTC and output changes (a monitor unplugged, moved or resized) and the root
// window's ConfigureNotify, which the server also sends when a client sets or deletes a monitor
// and when the root is resized.
void X11Session::watchLayout() {
    const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    XcbOwned<xcb_generic_error_t> error(xcb_request_check(
        connection,
        xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &structure)));
    if (!error && hasMonitors) {
        error.reset(xcb_request_check(
            connection, xcb_randr_select_input_checked(connection, root,
                                                       XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                                           XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                                           XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE)));
    }
    hearsOfChanges = !error;
}

DisplayList X11Session::displays() {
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

void X11Session::forgetLayout() {
    knownRoot.reset();
    knownDisplays.reset();
}

GrabResult X11Session::read(const QRect& area, bool& outsideRoot) {
    outsideRoot = false;
    if (!formatProblem.isEmpty())
        return ScreenError{u"X11: "_s + formatProblem,
                           u"The screen uses a pixel format this program cannot read."_s};
    return readDrawable(root, area, outsideRoot);
}

GrabResult X11Session::readDrawable(xcb_drawable_t drawable, const QRect& area, bool& badMatch) {
    badMatch = false;
    const size_t bytes = size_t(area.width()) * size_t(area.height()) * 4;
    if (sharedMemory) {
        if (const std::optional<QString> problem = segment.reserve(connection, bytes)) {
            sharedMemory = false;
            consoleLine(
                u"Screen capture: the X server does not share memory with this "
                u"program (%1); reading the screen through GetImage instead."_s.arg(*problem));
        }
    }
    return sharedMemory ? readShared(drawable, area, bytes, badMatch)
                        : readPlain(drawable, area, bytes, badMatch);
}

// Whether the server sent anything but the windows' events since the last look. Only layout
// changes are selected besides those, and anything else (an error of a request nobody waited for)
// is no reason to trust the list less, but no reason to tell them apart either.
bool X11Session::newsArrived() {
    takeEvents();
    return std::exchange(m_layoutNews, false);
}

void X11Session::takeEvents() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection)) {
        const XcbOwned<xcb_generic_event_t> event(raw);
        if (!windowEvents || !windowEvents(*event))
            m_layoutNews = true;
    }
}

// The request's name is only put together on failure: formatting it costs more than a small grab's
// pixels.
GrabResult X11Session::readShared(xcb_drawable_t drawable, const QRect& area, size_t bytes,
                                  bool& badMatch) {
    xcb_generic_error_t* rawError = nullptr;
    const XcbOwned<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        connection,
        xcb_shm_get_image(connection, drawable, area.x(), area.y(), area.width(), area.height(),
                          ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment.id(), 0),
        &rawError));
    const XcbOwned<xcb_generic_error_t> error(rawError);
    if (!reply) {
        badMatch = error && error->error_code == XCB_MATCH;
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

GrabResult X11Session::readPlain(xcb_drawable_t drawable, const QRect& area, size_t bytes,
                                 bool& badMatch) {
    xcb_generic_error_t* rawError = nullptr;
    const XcbOwned<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(connection,
                            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, area.x(),
                                          area.y(), area.width(), area.height(), ~0u),
                            &rawError));
    const XcbOwned<xcb_generic_error_t> error(rawError);
    if (!reply) {
        badMatch = error && error->error_code == XCB_MATCH;
        return requestFailed(u"GetImage of %1"_s.arg(describeArea(area)), error.get());
    }
    const size_t length = size_t(xcb_get_image_data_length(reply.get()));
    if (length < bytes)
        return ScreenError{u"X11 GetImage of %1 returned %2 bytes, not %3"_s.arg(describeArea(area))
                               .arg(length)
                               .arg(bytes),
                           kReadFailed};
    return toImage(xcb_get_image_data(reply.get()), area.size());
}

// Rows arrive unpadded and the pool's are packed too, so the picture is one run of pixels.
GrabResult X11Session::toImage(const uchar* pixels, QSize size) {
    QImage image = pictures.take(size, QImage::Format_RGB32);
    if (image.isNull())
        return ScreenError{
            u"X11: out of memory for %1x%2 pixels"_s.arg(size.width()).arg(size.height()),
            u"There is not enough memory to capture the screen."_s};
    copyOpaque(pixels, image.bits(), size_t(size.width()) * size_t(size.height()));
    return image;
}
