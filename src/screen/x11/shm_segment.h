#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <xcb/shm.h>

// A System V shared memory segment the X server writes images into, attached through MIT-SHM on
// one connection. Not thread-safe: the connection's user serialises calls.
class ShmSegment {
public:
    // Makes room for bytes, attaching a new segment when the current one is too small. On failure
    // nothing is attached and the reason is returned.
    std::optional<QString> reserve(xcb_connection_t* connection, size_t bytes);

    // Detaches the segment, if any, from the server and from this process.
    void release(xcb_connection_t* connection);

    xcb_shm_seg_t id() const { return m_segment; }
    const uchar* data() const { return m_address; }

private:
    xcb_shm_seg_t m_segment = 0;
    uchar* m_address = nullptr;
    size_t m_size = 0;
};
