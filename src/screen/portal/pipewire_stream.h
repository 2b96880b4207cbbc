#pragma once

#include "screen/pixel_buffer_pool.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

// A connection to the PipeWire daemon over a descriptor someone else opened (the portal's
// restricted remote), with its own event loop thread. Streams on it share that thread.
class PipeWireRemote {
public:
    // Takes over fd, also on failure.
    static std::variant<std::unique_ptr<PipeWireRemote>, QString> connect(int fd);
    ~PipeWireRemote();
    PipeWireRemote(const PipeWireRemote&) = delete;
    PipeWireRemote& operator=(const PipeWireRemote&) = delete;

    // Why the connection broke (the daemon went away or closed it); empty while it works.
    QString failure() const;

private:
    friend class PipeWireStream;
    PipeWireRemote();

    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// Video frames of one PipeWire node, received on the remote's thread. The newest frame is held
// until a newer one arrives; readers copy what they need out of it. Offers 32-bit RGB formats in
// shared memory only. Thread-safe.
class PipeWireStream {
public:
    // remote must outlive the stream.
    static std::variant<std::unique_ptr<PipeWireStream>, QString> open(PipeWireRemote& remote,
                                                                       quint32 nodeId);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // The newest frame's size and the pixels of area (frame pixels, clipped to the frame) as an
    // RGB32-compatible image, read from that same frame; waits up to timeout for a first frame.
    struct Copy {
        QSize frameSize;
        QImage pixels;
    };
    using AreaOf = std::function<QRect(QSize frameSize)>;
    std::variant<Copy, QString> copyLatest(const AreaOf& area, std::chrono::milliseconds timeout);

    // Why the stream cannot deliver any more frames (it failed, or its node went away); empty while
    // it can.
    QString failure() const;

    // Frees the memory kept for the next copy.
    void releaseUnusedMemory() { m_pictures.releaseUnused(); }

    struct Parts; // what the PipeWire thread shares with the readers

private:
    PipeWireStream(PipeWireRemote& remote, quint32 nodeId);
    QString failureLocked() const; // with the loop's lock held

    PipeWireRemote& m_remote;
    const quint32 m_nodeId;
    std::unique_ptr<Parts> m_parts;
    PixelBufferPool m_pictures; // a large area's copies reuse their memory
};
