#pragma once

#include "capture/frame_reuse.h"
#include "capture/window_watch.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <mutex>

// One chart's state shared by its capture loop (on the GUI thread), the screen thread that grabs
// and encodes its frames and the network thread that carries their replies: the single-flight
// flag of its grab, the last frame encoded, what the last grab saw, and the way back to the loop.
class ChartLane {
public:
    explicit ChartLane(QObject* owner) : m_owner(owner) {}
    ChartLane(const ChartLane&) = delete;
    ChartLane& operator=(const ChartLane&) = delete;

    // Set by a tick, cleared by the screen thread as soon as its grab is done.
    std::atomic<bool> isCapturing{false};
    PreviousFrame previous;

    // Screen thread only: what the last grab made known, so that a grab that brings nothing new
    // is told with its reply rather than on its own (one trip to the GUI thread a frame).
    Sight lastSight;
    bool lastCoverBlocks = false;
    bool lastFailed = true;

    // Runs work on the owner's thread, from any thread; dropped once the owner is going.
    void post(std::function<void()> work) {
        std::lock_guard lock(m_mutex);
        if (m_owner)
            QMetaObject::invokeMethod(m_owner, std::move(work), Qt::QueuedConnection);
    }
    // Called by the owner on its way out, before anything posted could find it gone.
    void disown() {
        std::lock_guard lock(m_mutex);
        m_owner = nullptr;
    }

private:
    std::mutex m_mutex;
    QObject* m_owner; // guarded by m_mutex
};
