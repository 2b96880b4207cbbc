#include "screen/x11/shm_segment.h"

#include "screen/x11/xcb_error_text.h"
#include "screen/x11/xcb_reply.h"

#include <cerrno>
#include <sys/ipc.h>
#include <sys/shm.h>

using namespace Qt::StringLiterals;

std::optional<QString> ShmSegment::reserve(xcb_connection_t* connection, size_t bytes) {
    if (m_address && m_size >= bytes)
        return std::nullopt;
    release(connection);
    constexpr size_t kStep = size_t(1) << 20; // fewer re-attachments as grabs grow
    const size_t size = (bytes + kStep - 1) / kStep * kStep;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0)
        return u"shmget of %1 bytes failed: %2"_s.arg(size).arg(qt_error_string(errno));
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        const QString reason = qt_error_string(errno);
        shmctl(id, IPC_RMID, nullptr);
        return u"shmat failed: %1"_s.arg(reason);
    }
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    const XcbOwned<xcb_generic_error_t> error(
        xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, id, 0)));
    // Marked for removal at once: it goes away when both sides have let go, even after a crash.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        shmdt(address);
        return u"ShmAttach failed: %1"_s.arg(describeXError(*error));
    }
    m_segment = segment;
    m_address = static_cast<uchar*>(address);
    m_size = size;
    return std::nullopt;
}

void ShmSegment::release(xcb_connection_t* connection) {
    if (!m_address)
        return;
    // Checked, so a failure never piles up unread in the connection's event queue.
    std::free(xcb_request_check(connection, xcb_shm_detach_checked(connection, m_segment)));
    shmdt(m_address);
    m_address = nullptr;
    m_size = 0;
}
