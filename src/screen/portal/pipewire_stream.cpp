/*
 * Connects to a PipeWire daemon over a given descriptor and copies areas out of one node's newest
 * video frame. PipeWireRemote::connect() starts a loop thread, and the streams opened on it borrow
 * that loop, its core and its lock. Callbacks on the loop's thread record the format, the newest
 * buffer and failures in the Parts structs; copyLatest() sleeps until a frame or a failure is
 * signalled, then copies under the same lock, so the buffer cannot go back to the producer
 * meanwhile. Streams have to be destroyed before their remote, whose destructor frees the loop
 * they use.
 */
#include "screen/portal/pipewire_stream.h"

#include <QSet>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

void initPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Holds the thread loop's lock for one scope.
class LoopLock {
public:
    // The loop's thread holds this lock while it runs callbacks and lets go of it while it sleeps,
    // so callbacks never overlap with the holder of a LoopLock.
    explicit LoopLock(pw_thread_loop* loop) : m_loop(loop) { pw_thread_loop_lock(m_loop); }
    ~LoopLock() { pw_thread_loop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* m_loop;
};

// Takes either sign, since some errors come from errno and others as a negative return value: 2
// and -2 give the same text.
QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error < 0 ? -error : error));
}

} // namespace

// Everything below is touched only with the loop's lock held (or before the loop runs).
struct PipeWireRemote::Parts {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    QSet<quint32> removed; // nodes that went away: a closed window's stream ends so
    QString failure;
};

PipeWireRemote::PipeWireRemote() : m_parts(std::make_unique<Parts>()) {}

std::variant<std::unique_ptr<PipeWireRemote>, QString> PipeWireRemote::connect(int fd) {
    initPipeWire();
    std::unique_ptr<PipeWireRemote> remote(new PipeWireRemote);
    Parts& parts = *remote->m_parts;
    parts.loop = pw_thread_loop_new("sovra-pipewire", nullptr);
    // Until pw_context_connect_fd() is given fd, each failure has to close it here; from then on
    // PipeWire owns it and closes it, also when that call fails.
    if (!parts.loop) {
        ::close(fd);
        return u"PipeWire: cannot make an event loop: %1"_s.arg(errnoText(errno));
    }
    parts.context = pw_context_new(pw_thread_loop_get_loop(parts.loop), nullptr, 0);
    if (!parts.context) {
        ::close(fd);
        return u"PipeWire: cannot make a context: %1"_s.arg(errnoText(errno));
    }
    if (pw_thread_loop_start(parts.loop) < 0) {
        ::close(fd);
        return u"PipeWire: cannot start the event loop thread"_s;
    }

    // Static because PipeWire keeps a pointer to the table, not a copy. Lambdas without captures
    // serve as its C callbacks, and data carries the Parts.
    static const pw_core_events events = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = [](void* data, uint32_t id, int, int res, const char* message) {
            auto* parts = static_cast<Parts*>(data);
            // Errors of single objects (a stream's node) are the stream's business.
            if (id != PW_ID_CORE)
                return;
            parts->failure = u"PipeWire: the connection failed: %1 (%2)"_s.arg(
                QString::fromUtf8(message), errnoText(res));
            // Wakes the waiters of all streams on this loop, so that each finds the failure now
            // and not at its timeout.
            pw_thread_loop_signal(parts->loop, false);
        };
        return events;
    }();
    static const pw_registry_events registryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global_remove = [](void* data, uint32_t id) {
            auto* parts = static_cast<Parts*>(data);
            parts->removed.insert(id);
            pw_thread_loop_signal(parts->loop, false);
        };
        return events;
    }();
    // The loop's thread is running by now, so the core may be touched only under the lock.
    // Declared after remote, the lock is released first on an early return, which lets remote's
    // destructor stop the thread without holding it.
    LoopLock lock(parts.loop);
    parts.core = pw_context_connect_fd(parts.context, fd, nullptr, 0);
    if (!parts.core)
        return u"PipeWire: cannot connect over the portal's descriptor: %1"_s.arg(errnoText(errno));
    pw_core_add_listener(parts.core, &parts.coreListener, &events, &parts);
    // A stream whose node goes away is merely left without frames; the registry tells.
    parts.registry = pw_core_get_registry(parts.core, PW_VERSION_REGISTRY, 0);
    if (parts.registry)
        pw_registry_add_listener(parts.registry, &parts.registryListener, &registryEvents, &parts);
    return remote;
}

PipeWireRemote::~PipeWireRemote() {
    Parts& parts = *m_parts;
    if (!parts.loop)
        return;
    {
        LoopLock lock(parts.loop);
        if (parts.registry) {
            spa_hook_remove(&parts.registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(parts.registry));
        }
        if (parts.core) {
            spa_hook_remove(&parts.coreListener);
            pw_core_disconnect(parts.core);
        }
    }
    // Called without the lock: stopping joins the loop's thread, which needs the lock to finish
    // its round. Only after that can the context and the loop be freed with no callback running.
    pw_thread_loop_stop(parts.loop);
    if (parts.context)
        pw_context_destroy(parts.context);
    pw_thread_loop_destroy(parts.loop);
}

QString PipeWireRemote::failure() const {
    LoopLock lock(m_parts->loop);
    return m_parts->failure;
}

struct PipeWireStream::Parts {
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_video_info_raw format{};
    bool hasFormat = false;
    pw_buffer* held = nullptr; // the newest frame, kept from the producer until a newer one
    QString failure;
};

namespace {

// Covers the formats that open() offers, all of four bytes a pixel, which the copy relies on.
// Anything else gives nullopt and is refused in param_changed, so copyLatest() may dereference the
// result unchecked once hasFormat is set.
std::optional<QImage::Format> imageFormat(spa_video_format format) {
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        return QImage::Format_RGB32; // B, G, R, X in memory: RGB32 on a little-endian machine
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        return QImage::Format_RGBX8888;
    default:
        return std::nullopt;
    }
}

const pw_stream_events& streamEvents() {
    using Parts = PipeWireStream::Parts;
    static const pw_stream_events events = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = [](void* data, pw_stream_state, pw_stream_state state,
                                  const char* error) {
            auto* parts = static_cast<Parts*>(data);
            if (state == PW_STREAM_STATE_ERROR)
                parts->failure = u"PipeWire stream failed: %1"_s.arg(
                    QString::fromUtf8(error ? error : "unknown error"));
            else if (state == PW_STREAM_STATE_UNCONNECTED)
                parts->failure = u"PipeWire stream was disconnected"_s;
            pw_thread_loop_signal(parts->loop, false);
        };
        events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
            auto* parts = static_cast<Parts*>(data);
            if (id != SPA_PARAM_Format || !param)
                return;
            spa_video_info_raw format{};
            uint32_t mediaType = 0;
            uint32_t mediaSubtype = 0;
            if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
                mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
                spa_format_video_raw_parse(param, &format) < 0 || !imageFormat(format.format)) {
                parts->hasFormat = false;
                return;
            }
            parts->format = format;
            parts->hasFormat = true;
            // Frames in memory this process can map; DMA-BUF would need a GPU to read.
            uint8_t buffer[256];
            spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
            // One bit for each memory type accepted: 1 << 1 for MemPtr and 1 << 2 for MemFd make
            // 6. Sent in answer to each usable format, as the buffers are negotiated after it.
            const auto* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                SPA_PARAM_BUFFERS_dataType,
                SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
            pw_stream_update_params(parts->stream, &buffers, 1);
        };
        events.remove_buffer = [](void* data, pw_buffer* buffer) {
            auto* parts = static_cast<Parts*>(data);
            // PipeWire frees buffers when the format is renegotiated or the stream ends.
            // Forgetting the held one here keeps copyLatest() from reading freed memory and makes
            // it wait for a new frame.
            if (parts->held == buffer)
                parts->held = nullptr;
        };
        events.process = [](void* data) {
            auto* parts = static_cast<Parts*>(data);
            pw_buffer* newest = nullptr;
            // Drains the queue and keeps the last buffer: with A, B and C waiting, A and B go
            // straight back to the producer and C stays.
            while (pw_buffer* buffer = pw_stream_dequeue_buffer(parts->stream)) {
                if (newest)
                    pw_stream_queue_buffer(parts->stream, newest);
                newest = buffer;
            }
            if (!newest)
                return;
            const spa_data& plane = newest->buffer->datas[0];
            // A frame that is unmapped, empty or marked corrupted goes back at once, and the frame
            // held before it stays available to readers.
            if (!plane.data || !plane.chunk || plane.chunk->size == 0 ||
                (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
                pw_stream_queue_buffer(parts->stream, newest);
                return;
            }
            if (parts->held)
                pw_stream_queue_buffer(parts->stream, parts->held);
            parts->held = newest;
            pw_thread_loop_signal(parts->loop, false);
        };
        return events;
    }();
    return events;
}

} // namespace

PipeWireStream::PipeWireStream(PipeWireRemote& remote, quint32 nodeId)
    : m_remote(remote), m_nodeId(nodeId), m_parts(std::make_unique<Parts>()) {}

std::variant<std::unique_ptr<PipeWireStream>, QString> PipeWireStream::open(PipeWireRemote& remote,
                                                                            quint32 nodeId) {
    std::unique_ptr<PipeWireStream> stream(new PipeWireStream(remote, nodeId));
    Parts& parts = *stream->m_parts;
    parts.loop = remote.m_parts->loop;
    LoopLock lock(parts.loop);
    if (!remote.m_parts->failure.isEmpty())
        return remote.m_parts->failure;
    pw_properties* properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                  "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr);
    parts.stream = pw_stream_new(remote.m_parts->core, "sovra-capture", properties);
    if (!parts.stream)
        return u"PipeWire: cannot make a stream for node %1: %2"_s.arg(nodeId).arg(
            errnoText(errno));
    pw_stream_add_listener(parts.stream, &parts.listener, &streamEvents(), &parts);

    spa_rectangle defaultSize{1920, 1080};
    spa_rectangle minSize{1, 1};
    spa_rectangle maxSize{16384, 16384};
    spa_fraction defaultRate{30, 1};
    spa_fraction minRate{0, 1};
    spa_fraction maxRate{1000, 1};
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    // The count 5 covers the default and the four alternatives after it, which is why BGRx stands
    // there twice.
    const auto* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
    // MAP_BUFFERS has PipeWire map the memory, so that plane.data can be read. As RT_PROCESS is
    // not among the flags, process runs on the loop's thread and not on a realtime one; the loop's
    // lock is therefore enough to guard held.
    const int connected = pw_stream_connect(
        parts.stream, PW_DIRECTION_INPUT, nodeId,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), &format, 1);
    if (connected < 0)
        return u"PipeWire: cannot connect to node %1: %2"_s.arg(nodeId).arg(errnoText(connected));
    return stream;
}

PipeWireStream::~PipeWireStream() {
    Parts& parts = *m_parts;
    if (!parts.stream)
        return;
    LoopLock lock(parts.loop);
    // Removed first, so that the state change caused by the destruction does not reach Parts.
    spa_hook_remove(&parts.listener);
    pw_stream_destroy(parts.stream); // gives back the held frame too
}

// The widest cause comes first: a broken connection, then a removed node, then the stream's own
// error. The remote's Parts are read too, which the same lock guards.
QString PipeWireStream::failureLocked() const {
    if (!m_remote.m_parts->failure.isEmpty())
        return m_remote.m_parts->failure;
    if (m_remote.m_parts->removed.contains(m_nodeId))
        return u"PipeWire node %1 is gone"_s.arg(m_nodeId);
    return m_parts->failure;
}

QString PipeWireStream::failure() const {
    LoopLock lock(m_parts->loop);
    return failureLocked();
}

std::variant<PipeWireStream::Copy, QString>
PipeWireStream::copyLatest(const AreaOf& area, std::chrono::milliseconds timeout) {
    Parts& parts = *m_parts;
    LoopLock lock(parts.loop);
    timespec deadline{};
    // An absolute time, so that wake-ups for other streams or for state changes do not lengthen
    // the wait: with a timeout of 2 s, a wake-up after 1.5 s leaves 0.5 s. A frame already held is
    // copied without waiting.
    pw_thread_loop_get_time(parts.loop, &deadline, int64_t(timeout.count()) * SPA_NSEC_PER_MSEC);
    while (!(parts.held && parts.hasFormat) && failureLocked().isEmpty()) {
        if (pw_thread_loop_timed_wait_full(parts.loop, &deadline) != 0)
            break;
    }
    // Checked before the held frame is used, so an old picture is not served once its source is
    // gone.
    if (QString failure = failureLocked(); !failure.isEmpty())
        return failure;
    if (!parts.held || !parts.hasFormat)
        return u"PipeWire node %1 delivered no frame within %2 s"_s.arg(m_nodeId).arg(
            double(timeout.count()) / 1000.0);

    const QSize size(int(parts.format.size.width), int(parts.format.size.height));
    const spa_data& plane = parts.held->buffer->datas[0];
    // Some producers leave the stride out: rows are then packed, four bytes a pixel.
    const qsizetype stride = plane.chunk->stride > 0 ? plane.chunk->stride : size.width() * 4;
    const size_t offset = std::min<size_t>(plane.chunk->offset, plane.maxsize);
    // Each row must hold the full width and the last row must end inside the buffer: 1920x1080
    // with stride 7680 at offset 0 needs 8294400 bytes.
    if (stride < size.width() * 4 || offset + size_t(stride) * size.height() > plane.maxsize)
        return u"PipeWire node %1: a %2x%3 frame does not fit its buffer (stride %4, %5 bytes)"_s
            .arg(m_nodeId)
            .arg(size.width())
            .arg(size.height())
            .arg(stride)
            .arg(plane.maxsize);

    // area is called with the lock held and gets the size of the very frame being copied. What it
    // asks for outside the frame is cut off; with nothing left, the copy carries the frame size
    // and a null image.
    const QRect wanted = area(size) & QRect(QPoint(0, 0), size);
    QImage pixels;
    if (!wanted.isEmpty()) {
        pixels = m_pictures.take(wanted.size(), *imageFormat(parts.format.format));
        if (pixels.isNull())
            return u"PipeWire node %1: out of memory for %2x%3 pixels"_s.arg(m_nodeId)
                .arg(wanted.width())
                .arg(wanted.height());
        // The first byte of the area: with stride 7680, x 100 and y 10 it lies 10 * 7680 + 100 * 4
        // = 77200 bytes after the frame's start.
        const auto* first = static_cast<const uchar*>(plane.data) + offset +
                            qsizetype(wanted.y()) * stride + qsizetype(wanted.x()) * 4;
        for (int y = 0; y < pixels.height(); ++y) {
            const uchar* in = first + qsizetype(y) * stride;
            uchar* row = pixels.scanLine(y);
            std::memcpy(row, in, size_t(pixels.width()) * 4);
            // The fourth byte carries no meaning (or an alpha the screen does not have): opaque.
            for (int x = 0; x < pixels.width(); ++x)
                row[4 * x + 3] = 0xff;
        }
    }
    return Copy{size, pixels};
}
